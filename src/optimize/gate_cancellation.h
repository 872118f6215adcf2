// Cancellation through commuting gates: a gate meets, further along its
// wires, a gate on the same qubits in the same order with which it cancels
// (h h, cx cx, t tdg, ...) or merges into fewer gates of the output set
// (two phase rotations into one), past every gate between that it commutes
// with.
//
// A step's meaning, which the rewrite certificate states and its checker
// replays: for each pair (first, second), the instruction at `first`
// commutes up to global phase with every instruction strictly between the
// two that shares a qubit with it, and `replacement` equals, up to global
// phase, the instruction at `second` applied after the one at `first`.
// Applying the step deletes every `first` and puts each pair's replacement
// in the place of its `second`. All facts refer to the program before the
// step.
//
// The search looks at most a fixed number of instructions ahead along a
// gate's wires, so a step costs time linear in the program's length,
// whatever its width. Commutation is decided by rules on known gates
// (diagonal gates, x on a cx target, cx pairs sharing only controls or only
// targets) and otherwise by dense matrices, cached per pair of gates and
// the way their qubits overlap.
//
// Plain functions on values; any thread.
#ifndef TREVALON_OPTIMIZE_GATE_CANCELLATION_H_
#define TREVALON_OPTIMIZE_GATE_CANCELLATION_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "circ/local_gate.h"
#include "circ/program.h"
#include "optimize/output_gates.h"

namespace trevalon {

struct CancelPair {
  std::size_t first = 0;   // first < second; the same qubits, in the same order
  std::size_t second = 0;
  // Gates on qubits of `second`, in order; empty when the two cancel.
  std::vector<std::pair<GateRef, std::vector<uint32_t>>> replacement;
};

// Disjoint pairs (no position in two of them), applied at once.
struct CancelStep {
  std::vector<CancelPair> pairs;
};

// The pairs of `program` that cancel or merge into fewer gates of `gates`,
// each first gate paired with the first partner found along its wires,
// earlier first gates first. Deterministic. Empty when there is none.
CancelStep find_cancellations(const Program& program, OutputGates gates);

// `program` after `step`, sharing its table of local gates. Throws
// ProgramError, with `program` untouched, for a position out of range, a
// pair whose first is not before its second or whose instructions differ in
// qubits, a position in two pairs, or a replacement gate off the second's
// qubits. The meaning of the pairs is the caller's to guarantee.
Program apply_cancel(const Program& program, const CancelStep& step);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_GATE_CANCELLATION_H_
