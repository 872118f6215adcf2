#include "optimize/convex_pieces.h"

#include <algorithm>
#include <limits>

namespace trevalon {
namespace {

constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();

bool has(const std::vector<uint32_t>& set, uint32_t q) {
  return std::find(set.begin(), set.end(), q) != set.end();
}

}  // namespace

struct ConvexPieces::Walk {
  const PieceLimits& limits;
  const std::function<void(const std::vector<std::size_t>&)>& visit;
  std::vector<std::size_t> chosen;
  std::vector<uint32_t> wires;    // qubits of the piece
  std::vector<uint32_t> tainted;  // wires carrying a gate that depends on the piece
};

ConvexPieces::ConvexPieces(const Program& program) : program_(program), on_wire_(program.nqubits()) {
  const auto& instrs = program.instrs();
  for (std::size_t j = 0; j < instrs.size(); ++j) {
    for (uint32_t q : instrs[j].used()) on_wire_[q].push_back(j);
  }
}

std::size_t ConvexPieces::next_on(uint32_t wire, std::size_t from) const {
  const auto& list = on_wire_[wire];
  auto it = std::lower_bound(list.begin(), list.end(), from);
  return it == list.end() ? kEnd : *it;
}

void ConvexPieces::starts_reaching(std::size_t position, std::size_t depth, std::vector<std::size_t>& out) const {
  out.push_back(position);
  for (uint32_t q : program_.instrs()[position].used()) {
    const auto& list = on_wire_[q];
    auto it = std::lower_bound(list.begin(), list.end(), position);
    for (std::size_t k = 0; k < depth && it != list.begin(); ++k) out.push_back(*--it);
  }
}

std::optional<std::size_t> ConvexPieces::next_on_wire(uint32_t wire, std::size_t from) const {
  const std::size_t j = next_on(wire, from);
  return j == kEnd ? std::nullopt : std::optional<std::size_t>(j);
}

void ConvexPieces::for_each(std::size_t start, const PieceLimits& limits,
                            const std::function<void(const std::vector<std::size_t>&)>& visit) const {
  const ProgramInstr& first = program_.instrs()[start];
  if (first.nqubits > limits.max_qubits || limits.max_size == 0) return;
  Walk walk{limits, visit, {start}, {}, {}};
  for (uint32_t q : first.used()) walk.wires.push_back(q);
  visit(walk.chosen);
  extend(walk, start + 1);
}

void ConvexPieces::extend(Walk& walk, std::size_t from) const {
  if (walk.chosen.size() >= walk.limits.max_size) return;
  bool open_wire = false;
  std::size_t j = kEnd;
  for (uint32_t q : walk.wires) {
    if (has(walk.tainted, q)) continue;
    open_wire = true;
    j = std::min(j, next_on(q, from));
  }
  if (!open_wire) return;
  for (uint32_t q : walk.tainted) j = std::min(j, next_on(q, from));
  if (j == kEnd) return;

  const ProgramInstr& in = program_.instrs()[j];
  bool touches_tainted = false;
  std::size_t new_wires = 0;
  for (uint32_t q : in.used()) {
    touches_tainted |= has(walk.tainted, q);
    new_wires += has(walk.wires, q) ? 0 : 1;
  }
  if (!touches_tainted && walk.wires.size() + new_wires <= walk.limits.max_qubits) {
    const std::size_t wires_before = walk.wires.size();
    for (uint32_t q : in.used()) {
      if (!has(walk.wires, q)) walk.wires.push_back(q);
    }
    walk.chosen.push_back(j);
    walk.visit(walk.chosen);
    extend(walk, j + 1);
    walk.chosen.pop_back();
    walk.wires.resize(wires_before);
  }
  // Left out: it depends on the piece (it is on one of these wires), so
  // everything after it on its wires does too.
  const std::size_t tainted_before = walk.tainted.size();
  for (uint32_t q : in.used()) {
    if (!has(walk.tainted, q)) walk.tainted.push_back(q);
  }
  extend(walk, j + 1);
  walk.tainted.resize(tainted_before);
}

}  // namespace trevalon
