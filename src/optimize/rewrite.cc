#include "optimize/rewrite.h"

#include <algorithm>

#include "absl/container/flat_hash_map.h"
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

Program apply_rewrite(const Program& program, const RewriteStep& step) {
  const auto& instrs = program.instrs();
  Program out = program.empty_copy();
  if (step.positions.empty()) return program;
  const std::size_t first = step.positions.front();
  const std::size_t last = step.positions.back();

  // Ancestors of the piece between its ends, found walking back.
  std::vector<bool> in_piece(last - first + 1, false);
  for (std::size_t p : step.positions) in_piece[p - first] = true;
  std::vector<bool> ancestor(last - first + 1, false);
  absl::flat_hash_set<uint32_t> wires;
  for (std::size_t j = last + 1; j-- > first;) {
    if (in_piece[j - first]) {
      add_wires(instrs[j], wires);
    } else if (touches(instrs[j], wires)) {
      ancestor[j - first] = true;
      add_wires(instrs[j], wires);
    }
  }

  absl::flat_hash_map<uint32_t, uint32_t> rename;  // w -> σ⁻¹(w)
  for (const auto& [a, b] : step.moves) rename[b] = a;
  auto append_renamed = [&](const ProgramInstr& in) {
    std::array<uint32_t, 2> q = in.qubits;
    for (uint8_t k = 0; k < in.nqubits; ++k) {
      if (auto it = rename.find(q[k]); it != rename.end()) q[k] = it->second;
    }
    out.append(in.gate, std::span<const uint32_t>(q.data(), in.nqubits));
  };

  for (std::size_t j = 0; j < first; ++j) out.append(instrs[j].gate, instrs[j].used());
  for (std::size_t j = first; j <= last; ++j) {
    if (ancestor[j - first]) out.append(instrs[j].gate, instrs[j].used());
  }
  for (const ProgramInstr& in : step.replacement) out.append(in.gate, in.used());
  for (std::size_t j = first; j <= last; ++j) {
    if (!in_piece[j - first] && !ancestor[j - first]) append_renamed(instrs[j]);
  }
  for (std::size_t j = last + 1; j < instrs.size(); ++j) append_renamed(instrs[j]);
  return out;
}

}  // namespace trevalon
