/*
 * Tests the exact one-qubit Clifford+T table. Each word of gates is turned into an ExactU2 by
 * chaining the exact forms from exact_clifford_t with then. shortest_clifford_t_word must return a
 * word that is no longer than the original, equals it as a gate list on qubit 0, and has a t_count
 * that matches a recount of its gates. The exhaustive test covers both output gate sets, and
 * hand-picked cases pin exact lengths and T counts. The last test fixes which gates have exact
 * forms and shows that canonical keys identify equal products.
 */
#include "optimize/clifford_t_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "pass_step_checks.h"
#include "program_simulation.h"

namespace trevalon {
namespace {

using testing::equal_gate_lists;
using testing::on_qubit;
using testing::rz;
using testing::t_count;

const Gate16 H = gates::H(), X = gates::X(), T = gates::T(), TDG = gates::TDG(), Z = gates::Z(), S = gates::S();

// Every word of at most five gates: the table's word has the same product
// and is no longer.
TEST(CliffordTWordsTest, TableWordsAreShortestAndEqual) {
  for (OutputGates gates : {OutputGates::kCliffordT, OutputGates::kCliffordTSZ}) {
    std::vector<GateRef> alphabet = {H, X, T, TDG};
    if (gates == OutputGates::kCliffordTSZ) alphabet.insert(alphabet.end(), {S, gates::SDG(), Z});
    // words keeps every word built so far, starting from the empty one. Each round extends only
    // the words of length length - 1, so length 5 tries 4^5 = 1024 words with four letters and 7^5
    // = 16807 with seven.
    std::vector<std::vector<GateRef>> words = {{}};
    for (int length = 1; length <= 5; ++length) {
      std::vector<std::vector<GateRef>> next;
      for (const auto& w : words) {
        if (static_cast<int>(w.size()) != length - 1) continue;
        for (const GateRef& g : alphabet) {
          next.push_back(w);
          next.back().push_back(g);
        }
      }
      for (const auto& w : next) {
        ExactU2 u;
        // The default ExactU2 starts the product. The empty word leaves it as it is, and
        // WordsKnownByHand expects a zero-gate word for that case.
        for (const GateRef& g : w) u = u.then(*exact_clifford_t(g));
        const std::optional<CliffordTWord> found = shortest_clifford_t_word(u, gates);
        ASSERT_TRUE(found);
        // Only "no longer" is required, because a shorter word can have the same product, as (h
        // s)^3 does.
        EXPECT_LE(found->gates.size(), w.size());
        EXPECT_TRUE(equal_gate_lists(on_qubit(w, 0), on_qubit(found->gates, 0)));
        EXPECT_EQ(found->t_count, t_count(found->gates));
      }
      words.insert(words.end(), next.begin(), next.end());
    }
    EXPECT_GT(clifford_t_table_size(gates), 1000u);
  }
}

TEST(CliffordTWordsTest, WordsKnownByHand) {
  struct Case {
    OutputGates gates;
    std::vector<GateRef> word;
    std::size_t size;
    int t;
  };
  // Each case gives the expected length and T count of the word the table returns for that gate
  // set.
  for (const Case& c : std::vector<Case>{
           {OutputGates::kCliffordT, {}, 0, 0},
           {OutputGates::kCliffordT, {S}, 2, 2},               // t t
           {OutputGates::kCliffordT, {Z}, 3, 0},               // h x h, not t^4
           {OutputGates::kCliffordTSZ, {Z}, 1, 0},
           {OutputGates::kCliffordT, {H, S, H, S, H, S}, 0, 0},  // (h s)^3 is a global phase
           {OutputGates::kCliffordTSZ, {T, H, T, H, T}, 5, 3},
       }) {
    ExactU2 u;
    for (const GateRef& g : c.word) u = u.then(*exact_clifford_t(g));
    const std::optional<CliffordTWord> found = shortest_clifford_t_word(u, c.gates);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->gates.size(), c.size);
    EXPECT_EQ(found->t_count, c.t);
    EXPECT_TRUE(equal_gate_lists(on_qubit(c.word, 0), on_qubit(found->gates, 0)));
  }
}

TEST(CliffordTWordsTest, ExactFormsOfCliffordTGatesOnly) {
  // Rotations by multiples of pi/4 are exact whatever their name; y is i x z.
  EXPECT_TRUE(exact_clifford_t(rz(M_PI / 4)));
  EXPECT_TRUE(exact_clifford_t(rz(-3 * M_PI / 4)));
  EXPECT_TRUE(exact_clifford_t(*Gate16::from_name("y")));
  EXPECT_FALSE(exact_clifford_t(rz(0.3)));
  EXPECT_FALSE(exact_clifford_t(gates::CX()));
  const ExactU2 y = *exact_clifford_t(*Gate16::from_name("y"));
  // Z is applied first and then X. Equal canonical keys stand for equal products, and the next
  // line shows the key still tells y from x.
  const ExactU2 xz = ExactU2().then(*exact_clifford_t(Z)).then(*exact_clifford_t(X));
  EXPECT_EQ(y.canonical_key(), xz.canonical_key());
  EXPECT_FALSE(y.canonical_key() == exact_clifford_t(X)->canonical_key());
}

}  // namespace
}  // namespace trevalon
