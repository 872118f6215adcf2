// Phase folding: rotations on the same parity of a program's paths merged
// into one, wherever in the program they stand.
//
// In the sum-over-paths form of a program every wire carries an affine
// parity of path variables (a set of variables and a constant bit): each
// wire starts with a variable of its own, cx a,b adds a's parity to b's,
// x flips the constant, swap exchanges two parities, a gate whose matrix
// is diagonal (of one or two qubits) keeps them, and any other gate gives
// each wire it touches a fresh variable. A one-qubit diagonal gate of angle
// theta on a wire of parity f adds the phase theta * f to the path, and
// such phases simply add: rotations on equal variable sets merge into one
// rotation by the signed sum of their angles (a complemented constant
// negates, up to global phase) standing where the first of them stood.
// The rewrite certificate's "merge" step states exactly this, and its
// checker tracks the parities with its own code.
//
// Parities are kept as 128-bit XOR hashes of fixed pseudo-random keys, one
// per variable, so a cx costs O(1) whatever the parity's size, and the pass
// is linear in the program's length (one hash lookup per rotation) and
// does not depend on its width beyond one parity per wire. Two different
// variable sets are taken for one only when their hashes collide, about
// 2^-128 per pair.
//
// Plain functions on values; any thread, any number at once.
#ifndef TREVALON_OPTIMIZE_PHASE_FOLDING_H_
#define TREVALON_OPTIMIZE_PHASE_FOLDING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "circ/local_gate.h"
#include "circ/program.h"
#include "optimize/output_gates.h"

namespace trevalon {

// Rotations on one parity merged into one place.
struct MergeGroup {
  std::vector<std::size_t> rotations;  // increasing positions, at least 2, one-qubit diagonal gates
  std::vector<GateRef> replacement;    // one-qubit gates on rotations[0]'s qubit; may be empty
  uint32_t qubit = 0;                  // rotations[0]'s qubit, which the certificate names
};

// Disjoint groups, applied at once; positions refer to the program before
// the step.
struct MergeStep {
  std::vector<MergeGroup> groups;
};

struct PhaseFoldingOptions {
  // The gate set replacements are written in.
  OutputGates gates = OutputGates::kCliffordT;
};

// Every merge of rotations on one parity that saves: a group is emitted
// only when its replacement (the fewest gates of `options.gates` for the
// group's angle sum) has fewer gates than the group and no more T-like
// rotations (t, tdg, and any angle not a multiple of pi/2), or as many gates
// and fewer T-like ones. Angles that are multiples of pi/4 add
// exactly; others add as doubles. The rotations of one parity may form
// several groups: of the splits tried (all in one group; other angles
// apart from multiples of pi/4; and those apart by odd and even multiples)
// the one leaving the fewest T-like rotations, then the fewest gates, is
// taken.
// Groups come in order of their first position; the same program gives
// the same step. An empty step when nothing saves.
MergeStep find_phase_merges(const Program& program, const PhaseFoldingOptions& options);

// The program after `step`: each group's first rotation replaced by its
// replacement (in order, on that rotation's qubit), its other rotations
// deleted, every other instruction kept in order. Checks the positions
// only, not that the merge is sound (which the certificate's checker
// does). Throws ProgramError for positions out of range or not increasing,
// a group of fewer than two rotations or whose first is not a one-qubit
// instruction on `qubit`, groups that overlap, or a replacement gate that is not of
// one qubit.
Program apply_merge(const Program& program, const MergeStep& step);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_PHASE_FOLDING_H_
