#include "utils/parallel_stable_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "oneapi/tbb/global_control.h"

namespace trevalon {
namespace {

// Many ties (keys below 50) and a payload that records the original
// position, so any reordering of equal keys shows.
std::vector<std::pair<int, int>> tied_items(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<std::pair<int, int>> items(n);
  for (std::size_t i = 0; i < n; ++i) items[i] = {static_cast<int>(rng() % 50), static_cast<int>(i)};
  return items;
}

class ParallelStableSort : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ParallelStableSort, EqualsStdStableSort) {
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  auto expected = tied_items(GetParam());
  std::stable_sort(expected.begin(), expected.end(), by_key);
  for (int threads : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    for (Execution execution : {Execution::kSequential, Execution::kParallel}) {
      auto items = tied_items(GetParam());
      parallel_stable_sort(items, by_key, execution);
      EXPECT_EQ(items, expected);
    }
  }
}

// Keys that moving empties, as the classes of a simplification: a merge
// that compared elements another piece had already moved away would cut
// its runs at the wrong places.
TEST(ParallelStableSortMoves, KeysEmptiedByMovingSortLikeStdStableSort) {
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::vector<std::pair<std::vector<int>, int>> expected;
  for (const auto& [key, pos] : tied_items(20011)) expected.push_back({std::vector<int>(3, key), pos});
  auto items = expected;
  std::stable_sort(expected.begin(), expected.end(), by_key);
  for (int threads : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    auto sorted = items;
    parallel_stable_sort(sorted, by_key, Execution::kParallel);
    EXPECT_EQ(sorted, expected);
  }
}

// Empty, below the parallel threshold, and sizes that do not split evenly
// into the chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, ParallelStableSort, ::testing::Values(0, 1, 100, 4096, 10007, 100000));

}  // namespace
}  // namespace trevalon
