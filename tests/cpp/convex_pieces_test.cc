// The piece walker against a brute force over position sets, and its wire
// lists after in-place rewrites against lists built afresh.
#include "optimize/convex_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "circ/builtin_gates.h"
#include "optimize/rewrite.h"

namespace trevalon {
namespace {

// Mostly cx, so that the taint of a left-out gate spreads over many wires.
Program random_program(uint32_t n, std::size_t len, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Program p(n);
  for (std::size_t i = 0; i < len; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng() % n);
    if (rng() % 4 != 0) {
      const uint32_t q[2] = {a, (a + 1 + static_cast<uint32_t>(rng() % (n - 1))) % n};
      p.append(gates::CX(), q);
    } else {
      p.append(gates::H(), std::span<const uint32_t>(&a, 1));
    }
  }
  return p;
}

// Every increasing set from `start` within the limits whose each gate shares
// a wire with those before it, and which `is_convex` accepts.
void brute_force(const Program& p, const PieceLimits& limits, std::vector<std::size_t>& chosen,
                 std::set<std::vector<std::size_t>>& out) {
  std::set<uint32_t> wires;
  for (std::size_t j : chosen) wires.insert(p.instrs()[j].used().begin(), p.instrs()[j].used().end());
  if (wires.size() > limits.max_qubits) return;
  if (is_convex(p, chosen)) out.insert(chosen);
  if (chosen.size() == limits.max_size) return;
  for (std::size_t j = chosen.back() + 1; j < p.size(); ++j) {
    const auto used = p.instrs()[j].used();
    if (std::none_of(used.begin(), used.end(), [&](uint32_t q) { return wires.count(q) != 0; })) continue;
    chosen.push_back(j);
    brute_force(p, limits, chosen, out);
    chosen.pop_back();
  }
}

struct WalkCase {
  uint32_t nqubits;
  std::size_t length;
  PieceLimits limits;
};

class ConvexPiecesWalkTest : public ::testing::TestWithParam<WalkCase> {};

// A non-convex set may still lead to convex supersets, so the brute force
// goes on past the sets it refuses.
TEST_P(ConvexPiecesWalkTest, FindsExactlyTheConvexConnectedPieces) {
  const WalkCase& c = GetParam();
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const Program p = random_program(c.nqubits, c.length, seed);
    const ConvexPieces pieces(p);
    for (std::size_t start = 0; start < p.size(); ++start) {
      std::vector<std::vector<std::size_t>> walked;
      pieces.for_each(start, c.limits, [&](const std::vector<std::size_t>& positions) { walked.push_back(positions); });
      std::set<std::vector<std::size_t>> expected;
      std::vector<std::size_t> chosen{start};
      brute_force(p, c.limits, chosen, expected);
      EXPECT_EQ(std::set<std::vector<std::size_t>>(walked.begin(), walked.end()), expected)
          << "seed " << seed << " start " << start;
      EXPECT_EQ(walked.size(), expected.size()) << "a piece visited twice, seed " << seed << " start " << start;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, ConvexPiecesWalkTest,
                         ::testing::Values(WalkCase{3, 14, {4, 3}}, WalkCase{6, 16, {4, 3}},
                                           WalkCase{12, 18, {5, 4}}, WalkCase{12, 18, {6, 2}},
                                           // Wide pieces of few gates: the taint spreads far while
                                           // the piece may still gain wires.
                                           WalkCase{14, 30, {3, 6}}, WalkCase{10, 24, {4, 8}}));

// The lists answer as fresh ones do for every wire and position.
void expect_same_lists(const Program& p, const ConvexPieces& kept) {
  const ConvexPieces fresh(p);
  for (uint32_t q = 0; q < p.nqubits(); ++q) {
    for (std::size_t from = 0; from <= p.size(); ++from) {
      ASSERT_EQ(kept.next_on_wire(q, from), fresh.next_on_wire(q, from)) << "wire " << q << " from " << from;
    }
  }
}

// Pieces cut by the walker and replaced by gates of other wires, shorter,
// longer or as long, with and without wire moves.
TEST(ConvexPiecesTest, UpdateFollowsRewritesInPlace) {
  std::mt19937_64 rng(5);
  Program p = random_program(6, 100, 9);
  ConvexPieces pieces(p);
  for (int round = 0; round < 40; ++round) {
    ASSERT_GT(p.size(), 0u);
    const std::size_t start = rng() % p.size();
    std::vector<std::vector<std::size_t>> found;
    pieces.for_each(start, {4, 3}, [&](const std::vector<std::size_t>& positions) { found.push_back(positions); });
    RewriteStep step;
    step.positions = found[rng() % found.size()];
    std::vector<uint32_t> wires;
    for (std::size_t j : step.positions) {
      step.piece.push_back(p.instrs()[j]);
      for (uint32_t q : p.instrs()[j].used()) {
        if (std::find(wires.begin(), wires.end(), q) == wires.end()) wires.push_back(q);
      }
    }
    for (std::size_t k = rng() % (step.positions.size() + 2); k-- > 0;) {
      step.replacement.push_back({gates::X(), 1, {wires[rng() % wires.size()], 0}});
    }
    if (wires.size() >= 2 && rng() % 2 == 0) step.moves = {{wires[0], wires[1]}, {wires[1], wires[0]}};
    const std::size_t old_end = step.positions.back() + 1;
    const std::size_t new_end = old_end - step.positions.size() + step.replacement.size();
    rewrite_in_place(p, step);
    std::vector<std::pair<uint32_t, uint32_t>> renames;
    for (const auto& [a, b] : step.moves) renames.emplace_back(b, a);
    pieces.update(start, old_end, new_end, renames);
    expect_same_lists(p, pieces);
  }
}

}  // namespace
}  // namespace trevalon
