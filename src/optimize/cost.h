// Cost of a run of instructions under the measure an optimisation lowers:
// the measure's own count first (gates, T gates, two-qubit gates), then the
// total gate count, compared lexicographically, so a rewrite that keeps the
// measure but drops gates still counts as progress.
//
// Plain values; any thread.
#ifndef TREVALON_OPTIMIZE_COST_H_
#define TREVALON_OPTIMIZE_COST_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "circ/instr.h"
#include "circ/local_gate.h"
#include "circ/program.h"

namespace trevalon {

enum class CostModel { kGates, kT, kCx };

// "gates", "t" or "cx"; none for anything else.
std::optional<CostModel> cost_model_from_name(std::string_view name);

struct Cost {
  int64_t primary = 0;  // the measure's count
  int64_t gates = 0;    // every instruction

  friend auto operator<=>(const Cost&, const Cost&) = default;
  Cost& operator+=(const Cost& o) {
    primary += o.primary;
    gates += o.gates;
    return *this;
  }
  Cost& operator-=(const Cost& o) {
    primary -= o.primary;
    gates -= o.gates;
    return *this;
  }
};

// The cost of one gate: T and T† count for kT, gates of two qubits for kCx.
Cost gate_cost(Gate16 gate, CostModel model);
// The same for a gate by value: a local gate is never t, tdg or a
// registered gate of any kind.
Cost gate_cost(const GateRef& gate, CostModel model);
Cost cost_of(std::span<const Instr32> instrs, CostModel model);
Cost cost_of(std::span<const ProgramInstr> instrs, CostModel model);
inline Cost program_cost(const Program& p, CostModel model) { return cost_of(p.instrs(), model); }

// What a program holds, as the command line reports it: every gate, T gates
// (t and tdg), gates of two qubits, and cx gates alone.
struct GateCounts {
  int64_t gates = 0;
  int64_t t = 0;
  int64_t two_qubit = 0;
  int64_t cx = 0;
};
GateCounts gate_counts(std::span<const ProgramInstr> instrs);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_COST_H_
