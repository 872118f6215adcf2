// Whether two instructions of a program commute up to global phase, and
// what each gate of the program is, for passes that move gates past others.
//
// Rules on known gates answer most pairs at once: instructions on disjoint
// wires, two diagonal gates, a diagonal gate touching a cx only on its
// control, an x on a cx target, two cx sharing only controls or only
// targets, an instruction and itself. Any other pair is decided by the dense
// product on the union of their wires (at most 4 qubits), remembered per
// pair of gates and the way their qubits overlap, so each distinct case is
// computed once.
//
// Thread safety: an instance caches as it answers; one thread at a time.
// It keeps a reference to the program, which must outlive it and not
// change.
#ifndef TREVALON_OPTIMIZE_GATE_COMMUTATION_H_
#define TREVALON_OPTIMIZE_GATE_COMMUTATION_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <tuple>

#include "absl/container/flat_hash_map.h"
#include "circ/complex_matrix.h"
#include "circ/program.h"

namespace trevalon {

// What the rules need to know of a gate, from its matrix.
struct GateFacts {
  ComplexMatrix matrix;
  uint8_t nqubits = 0;
  bool diagonal = false;  // every off-diagonal entry ~ 0
  bool is_x = false;      // one qubit, x up to global phase
  bool is_cx = false;     // two qubits, cx (control first) up to global phase
};

// A number per gate of a program, equal for equal `ProgramGate`s: a key for
// caches of facts about gates.
inline uint32_t program_gate_key(ProgramGate gate) {
  return gate.is_local() ? (1u << 31) | gate.local_index() : gate.registered().id();
}

// Tolerance of the dense comparisons, per entry.
inline constexpr double kDenseTolerance = 1e-9;

// Whether b = lambda a for some |lambda| = 1, entry by entry within
// kDenseTolerance; matrices of the same shape.
bool equal_up_to_phase(const ComplexMatrix& a, const ComplexMatrix& b);

// The matrix product a * b (b acts first).
ComplexMatrix multiply(const ComplexMatrix& a, const ComplexMatrix& b);

class Commutation {
 public:
  explicit Commutation(const Program& program) : program_(program) {}

  const GateFacts& facts(ProgramGate gate);
  // Whether `a` and `b`, instructions of the program, commute up to global
  // phase.
  bool commute(const ProgramInstr& a, const ProgramInstr& b);

 private:
  bool dense_commute(const ProgramInstr& a, const ProgramInstr& b);

  const Program& program_;
  // A deque, so references to earlier facts survive later insertions.
  std::deque<GateFacts> facts_;
  absl::flat_hash_map<uint32_t, std::size_t> index_;  // gate key -> entry of facts_
  // (gate of a, gate of b, overlap pattern) -> commute
  absl::flat_hash_map<std::tuple<uint32_t, uint32_t, uint32_t>, bool> dense_;
};

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_GATE_COMMUTATION_H_
