// Blocks of two qubits rewritten whole: a convex set of instructions on at
// most two wires replaced by other gates on those wires. The finder here
// looks for one shape: cx(a, b), phase rotations on a and b, cx(a, b) whose
// rotations on b add to ±pi/2. That block is a cz and phases
//   cx . (e^{i alpha x_a} (x) e^{i beta x_b}) . cx
//     = e^{i (alpha + beta) x_a} e^{i beta x_b} e^{-2 i beta x_a x_b},
// and e^{-2 i beta x_a x_b} is cz for beta = ±pi/2, so it is written with one
// cx, h cx h, instead of two. The new phases on a and b cost gates until the
// rotation merging takes them in, so the optimiser tries the blocks together
// with the passes after them and keeps the lot only when it is cheaper
// (controlled phases of pi, as adders built on the Fourier basis hold).
//
// A step's meaning, which the rewrite certificate states and its checker
// replays: each block's positions are convex on the block's qubits (no
// instruction outside the block touches them between its first and last
// position, and the block's instructions touch no other qubit), and the
// replacement, on those qubits, equals their product up to global phase.
// Applying the step puts each replacement at its block's first position and
// deletes the block's other instructions. All facts refer to the program
// before the step.
//
// Plain functions on values; any thread.
#ifndef TREVALON_OPTIMIZE_TWO_QUBIT_BLOCKS_H_
#define TREVALON_OPTIMIZE_TWO_QUBIT_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "circ/local_gate.h"
#include "circ/program.h"
#include "optimize/output_gates.h"

namespace trevalon {

struct QubitBlock {
  std::vector<std::size_t> positions;  // increasing
  // Gates on the block's qubits, in order.
  std::vector<std::pair<GateRef, std::vector<uint32_t>>> replacement;
};

// Disjoint blocks (no position in two of them), applied at once.
struct BlocksStep {
  std::vector<QubitBlock> blocks;
};

// The blocks of `program` that are a cz and phases written with two cx,
// each rewritten as a phase of `gates` on a, h cx h, and a phase on b
// (before or after the h cx h, by where a rotation on b stands to merge
// with it); earlier blocks first, each cx in one block at most.
// Deterministic. Empty when there is none.
BlocksStep find_cz_blocks(const Program& program, OutputGates gates);

// `program` after `step`, sharing its table of local gates. Throws
// ProgramError, with `program` untouched, for positions out of range or not
// increasing, a position in two blocks, a block on more than two qubits or
// not convex on them, or a replacement gate off the block's qubits. The
// meaning of the blocks is the caller's to guarantee.
Program apply_blocks(const Program& program, const BlocksStep& step);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_TWO_QUBIT_BLOCKS_H_
