/*
 * Recovers the rule application behind one proof entry by replaying the prover's split search on
 * the conclusion. Each connected, convex selection is split into piece and rest, and each
 * alternative of the canonical piece's class yields a rule identity and a rewritten identity to
 * compare with the two premises in either order.
 */
#include "identity/proof_step.h"

#include "identity/subcircuit.h"

namespace trevalon {

std::optional<ProofStep> find_proof_step(const IdentityProver& prover, const IdentityCirc& conclusion,
                                         const IdentityCirc& first, std::size_t first_idx,
                                         const IdentityCirc& second, std::size_t second_idx) {
  const GateSubsets& subsets = combinations(conclusion.len());
  const WireTable table(conclusion);
  // The same selections, in the same order, as `par_subcircuit_splits`.
  for (std::size_t s = 0; s < subsets.size(); ++s) {
    GateMask mask = 0;
    // Bit i marks instruction i, e.g. subset {0, 2, 3} gives mask 0b1101, that is 13.
    for (uint8_t i : subsets[s]) mask |= GateMask{1} << i;
    if (!table.is_connected(mask) || !table.is_convex(mask)) continue;
    const std::optional<std::pair<Circ, Circ>> split = split_selection(conclusion, mask);
    if (!split) continue;
    const auto& [piece, rest] = *split;
    const auto [piece_rep, perm] = piece.representative_with_perm();
    const auto it = prover.circ_map().find(piece_rep);
    if (it == prover.circ_map().end()) continue;
    const Circ piece_inv = piece_rep.inverse();
    // The alternatives are stored for the canonical piece, so the rest is relabelled by the same
    // permutation to share their labels; the replacement is carried back by its inverse into the
    // piece's own labels.
    const Circ rest_relabelled = rest.permut(perm);
    for (const Circ& alternative : it->second) {
      const IdentityCirc rule = rotate_representative(alternative + piece_inv);
      const IdentityCirc rewritten = rotate_representative(alternative + rest_relabelled);
      const bool in_order = rule == first && rewritten == second;
      if (!in_order && !(rule == second && rewritten == first)) continue;
      ProofStep step;
      for (uint8_t i : subsets[s]) step.cut.push_back(i);
      step.piece = piece;
      step.replacement = alternative.permut(perm.inv());
      step.rule = in_order ? first_idx : second_idx;
      step.rewritten = in_order ? second_idx : first_idx;
      return step;
    }
  }
  return std::nullopt;
}

}  // namespace trevalon
