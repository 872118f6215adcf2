// Rewrite: one replacement of a convex piece of a program by an equal
// circuit, and the rule that applies it, which the certificate states and
// an independent checker replays.
//
// Meaning: the instructions at `positions` (the piece Q, on program qubits)
// equal, up to global phase, `replacement` followed by the wire move σ
// (`moves`: the content of wire a goes to wire σ(a); wires not listed stay).
// Applying it keeps the instructions before the first position, then the
// instructions between the positions that the piece depends on (its
// ancestors there, in order), then the replacement, then every other
// instruction from the first position on, each of its qubits w renamed
// σ⁻¹(w). So no swap gate is added: the program so rewritten equals the old
// one followed by P(σ).
//
// Plain values; any thread.
#ifndef TREVALON_OPTIMIZE_REWRITE_H_
#define TREVALON_OPTIMIZE_REWRITE_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "circ/program.h"

namespace trevalon {

struct RewriteStep {
  std::vector<std::size_t> positions;  // increasing, in the program before the step
  std::vector<ProgramInstr> piece;     // the instructions at `positions`
  std::size_t class_index = 0;         // the class piece and replacement share
  std::vector<ProgramInstr> replacement;
  std::vector<std::pair<uint32_t, uint32_t>> moves;  // (a, σ(a)) for every a with σ(a) != a
};

// Whether the instructions at `positions` (increasing, below size()) form a
// convex piece: no path of shared wires leaves the piece and comes back.
bool is_convex(const Program& program, const std::vector<std::size_t>& positions);

// The program after `step`, by the rule above. The caller guarantees that
// the positions are convex and the moves a permutation of program qubits.
Program apply_rewrite(const Program& program, const RewriteStep& step);

// Where an in-place rewrite put what it changed, in the program after it.
struct RewrittenSpan {
  std::size_t replaced_at = 0;  // the replacement's first position (where it would stand when empty)
  // The instructions of the piece's old span that it depends on, moved
  // before the replacement (increasing); the span's other instructions
  // keep their order on their wires and their place after the piece's.
  std::vector<std::size_t> ancestors;
};

// `program` made the program after `step`, in place: the work is over the
// piece's span and the instructions after it are moved (and renamed when
// the step moves wires), not copied one by one. Same guarantees as
// `apply_rewrite`; invalidates references to program.instrs().
RewrittenSpan rewrite_in_place(Program& program, const RewriteStep& step);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_REWRITE_H_
