// ProofStep: how one derived proof entry follows from its two premises, and
// the search that recovers it from the prover's rules.
//
// A derived entry X (a canonical identity) is cut into a piece S (some of
// its instructions) and the rest R, so that S followed by R is again an
// identity; S is replaced by an alternative A from S's class. The premises
// are the rule identity, the canonical form of "A then S^-1", and the
// rewritten identity, the canonical form of "A then R". S and A are stated
// in X's own qubit labels (up to the wrap-around of the cycle), so a reader
// or an independent checker can redo the step from X alone.
//
// Thread safety: plain values; `find_proof_step` only reads the prover.
#ifndef TREVALON_IDENTITY_PROOF_STEP_H_
#define TREVALON_IDENTITY_PROOF_STEP_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "circ/circuit.h"
#include "identity/eccprove.h"
#include "identity/idcircuit.h"

namespace trevalon {

struct ProofStep {
  // Indices of the instructions of the conclusion that form S, ascending.
  std::vector<std::size_t> cut;
  // S as the cut takes it out: the cut instructions in the conclusion's
  // qubit labels, except that instructions reached by wrapping around the
  // end of the cycle come to the front carried back through its
  // permutation.
  Circ piece;
  // A, in the qubit labels of `piece` (it may carry a permutation).
  Circ replacement;
  // Indices, into the proof's entries, of the rule identity and of the
  // rewritten identity (the entry's two premises, in some order).
  std::size_t rule = 0;
  std::size_t rewritten = 0;

  friend bool operator==(const ProofStep&, const ProofStep&) = default;
};

// The first rule application of `prover` on `conclusion` (in split order,
// then alternative order, ignoring size limits) whose rule identity and
// rewritten identity are `first` and `second` in either order; `rule` and
// `rewritten` get `first_idx` or `second_idx` accordingly. Nothing when no
// application gives that pair. Aborts for 20 or more instructions, as rule
// rounds do.
std::optional<ProofStep> find_proof_step(const IdentityProver& prover, const IdentityCirc& conclusion,
                                         const IdentityCirc& first, std::size_t first_idx,
                                         const IdentityCirc& second, std::size_t second_idx);

}  // namespace trevalon

#endif  // TREVALON_IDENTITY_PROOF_STEP_H_
