#include "optimize/convex_pieces.h"

#include <algorithm>
#include <limits>

namespace trevalon {
namespace {

constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();

// Marks of program wires during one walk, by wire index.
constexpr uint8_t kPieceWire = 1;
constexpr uint8_t kTaintedWire = 2;

// Above this many tainted wires the next instruction touching one is first
// looked for among the next kScanPerTainted positions per tainted wire, one
// by one, before a search on each tainted wire's list: a scan costs the
// distance, the searches cost the tainted wires.
constexpr std::size_t kTaintedSearches = 4;
constexpr std::size_t kScanPerTainted = 4;

// The walk's marks: one byte per program wire, all zero between walks. One
// per thread, so concurrent walks share nothing and none allocates per call.
std::vector<uint8_t>& thread_marks(uint32_t nqubits) {
  thread_local std::vector<uint8_t> marks;
  if (marks.size() < nqubits) marks.resize(nqubits, 0);
  return marks;
}

}  // namespace

struct ConvexPieces::Walk {
  const PieceLimits& limits;
  const std::function<void(const std::vector<std::size_t>&)>& visit;
  std::vector<uint8_t>& marks;
  std::vector<std::size_t> chosen;
  std::vector<uint32_t> wires;    // qubits of the piece
  std::vector<uint32_t> tainted;  // wires carrying a gate that depends on the piece

  bool has_wire(uint32_t q) const { return (marks[q] & kPieceWire) != 0; }
  bool is_tainted(uint32_t q) const { return (marks[q] & kTaintedWire) != 0; }
  void add_wire(uint32_t q) {
    marks[q] |= kPieceWire;
    wires.push_back(q);
  }
  void taint(uint32_t q) {
    marks[q] |= kTaintedWire;
    tainted.push_back(q);
  }
  void drop_wires_to(std::size_t size) {
    for (std::size_t k = size; k < wires.size(); ++k) marks[wires[k]] &= static_cast<uint8_t>(~kPieceWire);
    wires.resize(size);
  }
  void drop_taints_to(std::size_t size) {
    for (std::size_t k = size; k < tainted.size(); ++k) marks[tainted[k]] &= static_cast<uint8_t>(~kTaintedWire);
    tainted.resize(size);
  }
  // Leaves every mark zero, also when a visit throws.
  ~Walk() {
    drop_wires_to(0);
    drop_taints_to(0);
  }
};

ConvexPieces::ConvexPieces(const Program& program) : program_(program), on_wire_(program.nqubits()) {
  const auto& instrs = program.instrs();
  for (std::size_t j = 0; j < instrs.size(); ++j) {
    for (uint32_t q : instrs[j].used()) on_wire_[q].push_back(j);
  }
}

void ConvexPieces::update(std::size_t first, std::size_t old_end, std::size_t new_end,
                          std::span<const std::pair<uint32_t, uint32_t>> renames) {
  for (std::vector<std::size_t>& list : on_wire_) {
    const auto lo = std::lower_bound(list.begin(), list.end(), first);
    if (lo == list.end()) continue;
    const auto rest = list.erase(lo, std::lower_bound(lo, list.end(), old_end));
    if (new_end != old_end) {
      for (auto it = rest; it != list.end(); ++it) *it = *it - old_end + new_end;
    }
  }
  // What stood on `from` after the edit now stands on `to`.
  std::vector<std::vector<std::size_t>> tails;
  for (const auto& [from, to] : renames) {
    std::vector<std::size_t>& list = on_wire_[from];
    const auto lo = std::lower_bound(list.begin(), list.end(), new_end);
    tails.emplace_back(lo, list.end());
    list.erase(lo, list.end());
  }
  for (std::size_t k = 0; k < renames.size(); ++k) {
    std::vector<std::size_t>& list = on_wire_[renames[k].second];
    list.insert(list.end(), tails[k].begin(), tails[k].end());
  }
  const auto& instrs = program_.instrs();
  for (std::size_t j = first; j < new_end; ++j) {
    for (uint32_t q : instrs[j].used()) {
      std::vector<std::size_t>& list = on_wire_[q];
      list.insert(std::lower_bound(list.begin(), list.end(), j), j);
    }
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
  Walk walk{limits, visit, thread_marks(program_.nqubits()), {start}, {}, {}};
  for (uint32_t q : first.used()) walk.add_wire(q);
  visit(walk.chosen);
  extend(walk, start + 1);
}

void ConvexPieces::extend(Walk& walk, std::size_t from) const {
  if (walk.chosen.size() >= walk.limits.max_size) return;
  bool open_wire = false;
  std::size_t j = kEnd;
  for (uint32_t q : walk.wires) {
    if (walk.is_tainted(q)) continue;
    open_wire = true;
    j = std::min(j, next_on(q, from));
  }
  if (!open_wire) return;
  // While the piece may still gain a wire, whether that wire is tainted
  // matters, so the gates that spread the taint are followed in order. Once
  // it has all its qubits, a gate off its wires can join no piece, and the
  // taint reaches its open wires only through their own next gates.
  if (walk.wires.size() < walk.limits.max_qubits) {
    std::size_t search_from = from;
    if (walk.tainted.size() > kTaintedSearches) {
      // Near gates are found by looking at each; past a few per tainted
      // wire, the lists' searches cost less than the gates of other wires
      // in between.
      const auto& instrs = program_.instrs();
      const std::size_t scan_end = std::min({j, instrs.size(), from + kScanPerTainted * walk.tainted.size()});
      for (; search_from < scan_end; ++search_from) {
        const ProgramInstr& in = instrs[search_from];
        if (walk.is_tainted(in.qubits[0]) || (in.nqubits == 2 && walk.is_tainted(in.qubits[1]))) break;
      }
      if (search_from < scan_end) j = search_from;
    }
    if (search_from < j) {
      for (uint32_t q : walk.tainted) j = std::min(j, next_on(q, search_from));
    }
  }
  if (j == kEnd) return;

  const ProgramInstr& in = program_.instrs()[j];
  bool touches_tainted = false;
  std::size_t new_wires = 0;
  for (uint32_t q : in.used()) {
    touches_tainted |= walk.is_tainted(q);
    new_wires += walk.has_wire(q) ? 0 : 1;
  }
  if (!touches_tainted && walk.wires.size() + new_wires <= walk.limits.max_qubits) {
    const std::size_t wires_before = walk.wires.size();
    for (uint32_t q : in.used()) {
      if (!walk.has_wire(q)) walk.add_wire(q);
    }
    walk.chosen.push_back(j);
    walk.visit(walk.chosen);
    extend(walk, j + 1);
    walk.chosen.pop_back();
    walk.drop_wires_to(wires_before);
  }
  // Left out: it depends on the piece (it is on one of these wires), so
  // everything after it on its wires does too.
  const std::size_t tainted_before = walk.tainted.size();
  for (uint32_t q : in.used()) {
    if (!walk.is_tainted(q)) walk.taint(q);
  }
  extend(walk, j + 1);
  walk.drop_taints_to(tainted_before);
}

}  // namespace trevalon
