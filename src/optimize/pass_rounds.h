// The driver of the passes that see the whole circuit: rounds of rotation
// merging over parities, cancellation through commuting gates and
// one-qubit runs, then the cz blocks on trial, each change taken only when
// the program gets cheaper and recorded as one step of the run.
//
// Every step names its replacement gates as the program after it holds
// them, so that a certificate names what the program holds.
//
// Thread safety: works on the caller's program and steps only.
#ifndef TREVALON_OPTIMIZE_PASS_ROUNDS_H_
#define TREVALON_OPTIMIZE_PASS_ROUNDS_H_

#include <vector>

#include "circ/program.h"
#include "optimize/cost.h"
#include "optimize/halt.h"
#include "optimize/optimizer.h"
#include "optimize/output_gates.h"

namespace trevalon {

// Rounds of the passes (rotations on one parity merged, pairs cancelled
// across gates they commute with, one-qubit runs shortened), each change a
// step appended to `steps`, until none finds anything or `halt` is due.
// `cost` is the program's and kept current. True when any changed the
// program.
bool pass_rounds(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, OutputGates gates,
                 const OptimizeOptions& options, const Halt& halt);

// `pass_rounds`, then the cz blocks (two_qubit_blocks.h) tried with the
// rounds after them, kept only when all of it is cheaper than before it or
// costs the same with fewer two-qubit gates. True when the program changed.
bool run_passes(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, OutputGates gates,
                const OptimizeOptions& options, const Halt& halt);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_PASS_ROUNDS_H_
