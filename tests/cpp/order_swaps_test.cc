#include "optimize/order_swaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "program_simulation.h"

namespace trevalon {
namespace {

using testing::random_state;
using testing::same_up_to_phase;
using testing::simulate;

// Wire k carries what r[k] names, after exchanging the wires of each pair.
std::vector<uint32_t> after_pairs(std::vector<uint32_t> r, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  for (const auto& [a, b] : pairs) std::swap(r[a], r[b]);
  return r;
}

TEST(OrderSwapsTest, EveryPermutationOfFourIsUndoneByNMinusCyclesSwaps) {
  std::vector<uint32_t> r = {0, 1, 2, 3};
  const std::vector<uint32_t> identity = r;
  do {
    const auto pairs = order_restoring_pairs(r);
    EXPECT_EQ(after_pairs(r, pairs), identity);
    EXPECT_EQ(pairs.size(), swaps_needed(r));
  } while (std::next_permutation(r.begin(), r.end()));
  EXPECT_EQ(swaps_needed(std::vector<uint32_t>{1, 0, 3, 2}), 2u);  // two cycles of two
  EXPECT_EQ(swaps_needed(std::vector<uint32_t>{1, 2, 3, 0}), 3u);  // one cycle of four
  EXPECT_EQ(swaps_needed(identity), 0u);
}

TEST(OrderSwapsTest, BothFormsMoveWireContentsAsTheRelabellingSays) {
  // A program leaving input qubit r[k] on wire k, then the swaps: the input's order again.
  const std::vector<uint32_t> r = {2, 0, 3, 1};
  Program relabelled(4);
  // The exchanges in reverse order leave input qubit r[k] on wire k.
  const auto pairs = order_restoring_pairs(r);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    const uint32_t q[2] = {it->first, it->second};
    relabelled.append(gates::SWAP(), q);
  }
  for (SwapForm form : {SwapForm::kSwapGate, SwapForm::kThreeCx}) {
    Program p = relabelled;
    apply_swaps(p, order_swaps(r, form));
    const testing::State in = random_state(4, 5);
    EXPECT_TRUE(same_up_to_phase(simulate(p, in), in));
    EXPECT_EQ(p.size(), relabelled.size() + pairs.size() * (form == SwapForm::kSwapGate ? 1 : 3));
  }
}

TEST(OrderSwapsTest, CostsCountTheWrittenGates) {
  EXPECT_EQ(swaps_cost(2, SwapForm::kThreeCx, CostModel::kGates), (Cost{6, 6}));
  EXPECT_EQ(swaps_cost(2, SwapForm::kThreeCx, CostModel::kCx), (Cost{6, 6}));
  EXPECT_EQ(swaps_cost(2, SwapForm::kThreeCx, CostModel::kT), (Cost{0, 6}));
  EXPECT_EQ(swaps_cost(2, SwapForm::kSwapGate, CostModel::kGates), (Cost{2, 2}));
  Program with_swap(2);
  const uint32_t q[2] = {0, 1};
  EXPECT_EQ(swap_form_for(with_swap), SwapForm::kThreeCx);
  with_swap.append(gates::SWAP(), q);
  EXPECT_EQ(swap_form_for(with_swap), SwapForm::kSwapGate);
}

}  // namespace
}  // namespace trevalon
