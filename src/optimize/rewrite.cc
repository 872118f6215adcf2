/*
 * Applies one rewrite step to a program and decides whether a set of positions is convex.
 * is_convex walks forward over the piece's span, tainting the wires of outside instructions that
 * follow from the piece. rewrite_in_place walks the span backward to find the piece's ancestors,
 * rebuilds it as ancestors, replacement, then the rest, and renames qubits from the rest on.
 * apply_rewrite runs the in-place form on a copy.
 */
#include "optimize/rewrite.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"

namespace trevalon {
namespace {

bool touches(const ProgramInstr& in, const absl::flat_hash_set<uint32_t>& wires) {
  for (uint32_t q : in.used()) {
    if (wires.contains(q)) return true;
  }
  return false;
}

void add_wires(const ProgramInstr& in, absl::flat_hash_set<uint32_t>& wires) {
  for (uint32_t q : in.used()) wires.insert(q);
}

}  // namespace

bool is_convex(const Program& program, const std::vector<std::size_t>& positions) {
  if (positions.empty()) return true;
  const auto& instrs = program.instrs();
  absl::flat_hash_set<uint32_t> piece_wires;
  // For example, a piece at 0 and 2 on q0, with cx q0,q1 outside at 1, taints q0 and q1, so 2
  // returns false.
  absl::flat_hash_set<uint32_t> tainted;  // wires carrying a descendant outside the piece
  std::size_t next = 0;
  for (std::size_t j = positions.front(); j <= positions.back(); ++j) {
    if (next < positions.size() && positions[next] == j) {
      if (touches(instrs[j], tainted)) return false;
      add_wires(instrs[j], piece_wires);
      ++next;
    } else if (touches(instrs[j], piece_wires) || touches(instrs[j], tainted)) {
      add_wires(instrs[j], tainted);
    }
  }
  return true;
}

RewrittenSpan rewrite_in_place(Program& program, const RewriteStep& step) {
  // An empty step leaves the program as it is.
  if (step.positions.empty()) return {};
  const auto& instrs = program.instrs();
  const std::size_t first = step.positions.front();
  const std::size_t last = step.positions.back();

  // Ancestors of the piece between its ends, found walking back.
  std::vector<bool> in_piece(last - first + 1, false);
  for (std::size_t p : step.positions) in_piece[p - first] = true;
  std::vector<bool> ancestor(last - first + 1, false);
  absl::flat_hash_set<uint32_t> wires;
  // The form `j-- > first` stops cleanly when first is 0. An outside instruction sharing a wire
  // with the piece or with an ancestor already found is itself an ancestor.
  for (std::size_t j = last + 1; j-- > first;) {
    if (in_piece[j - first]) {
      add_wires(instrs[j], wires);
    } else if (touches(instrs[j], wires)) {
      ancestor[j - first] = true;
      add_wires(instrs[j], wires);
    }
  }

  std::vector<std::pair<uint32_t, uint32_t>> renames;  // (w, σ⁻¹(w))
  renames.reserve(step.moves.size());
  // Each move (a, σ(a)) is reversed, so that the rename maps σ(a) back to a.
  for (const auto& [a, b] : step.moves) renames.emplace_back(b, a);
  RewrittenSpan out;
  std::vector<ProgramInstr> span;  // what stands from `first` to the end of the old piece's span
  span.reserve(last - first + 1 + step.replacement.size());
  for (std::size_t j = first; j <= last; ++j) {
    if (!ancestor[j - first]) continue;
    out.ancestors.push_back(first + span.size());
    span.push_back(instrs[j]);
  }
  // Recorded before the insert, so an empty replacement still gets the place it would take.
  out.replaced_at = first + span.size();
  span.insert(span.end(), step.replacement.begin(), step.replacement.end());
  // Ancestors and the replacement keep their qubit names; only the instructions from here on are
  // renamed.
  const std::size_t renamed_from = first + span.size();
  for (std::size_t j = first; j <= last; ++j) {
    if (!in_piece[j - first] && !ancestor[j - first]) span.push_back(instrs[j]);
  }
  // The span may be longer or shorter than last - first + 1, which shifts every later position.
  program.replace(first, last + 1, span);
  program.rename_qubits(renamed_from, renames);
  return out;
}

Program apply_rewrite(const Program& program, const RewriteStep& step) {
  Program out = program;
  rewrite_in_place(out, step);
  return out;
}

}  // namespace trevalon
