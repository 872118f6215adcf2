#include "optimize/optimizer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "map_test_support.h"
#include "oneapi/tbb/global_control.h"
#include "optimize/convex_pieces.h"

namespace trevalon {
namespace {

using testing::searched_map;
using testing::seeded_evaluator;

Program random_program(uint32_t n, std::size_t len, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::vector<Gate16> one = {gates::H(), gates::T(), gates::TDG(), gates::X()};
  Program p(n);
  for (std::size_t i = 0; i < len; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng() % n);
    if (rng() % 5 < 2) {
      const uint32_t b = (a + 1 + static_cast<uint32_t>(rng() % (n - 1))) % n;
      const uint32_t q[2] = {a, b};
      p.append(gates::CX(), q);
    } else {
      p.append(one[rng() % one.size()], std::span<const uint32_t>(&a, 1));
    }
  }
  return p;
}

TEST(ConvexPiecesTest, EveryPieceIsConvexAndWithinItsLimits) {
  const Program p = random_program(5, 40, 1);
  const ConvexPieces pieces(p);
  const PieceLimits limits{.max_size = 4, .max_qubits = 3};
  std::size_t count = 0;
  for (std::size_t start = 0; start < p.size(); ++start) {
    pieces.for_each(start, limits, [&](const std::vector<std::size_t>& positions) {
      ++count;
      EXPECT_EQ(positions.front(), start);
      EXPECT_LE(positions.size(), limits.max_size);
      EXPECT_LE(p.slice(positions).qubit_map.size(), limits.max_qubits);
      EXPECT_TRUE(is_convex(p, positions));
    });
  }
  EXPECT_GT(count, p.size());
}

TEST(ConvexPiecesTest, ThePathThroughAnOutsideGateIsNotConvex) {
  // cx(0,1) h(1) cx(0,1): {0, 2} leaves through h(1) and comes back.
  Program p(2);
  const uint32_t q01[2] = {0, 1};
  const uint32_t q1 = 1;
  p.append(gates::CX(), q01);
  p.append(gates::H(), std::span<const uint32_t>(&q1, 1));
  p.append(gates::CX(), q01);
  EXPECT_FALSE(is_convex(p, {0, 2}));
  EXPECT_TRUE(is_convex(p, {0, 1, 2}));
}

TEST(OptimizerTest, SequentialAndParallelWalksAgreeWhenTheyEndByTheirSteps) {
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX(), gates::X()};
  const ClassIndex index(searched_map(seeded_evaluator(3, 3), gates, 3).simplify(), seeded_evaluator(3, 5));
  tbb::global_control two(tbb::global_control::max_allowed_parallelism, 2);
  const Program input = random_program(4, 60, 7);
  OptimizeOptions options{.time_limit_seconds = 600, .seed = 11, .search_steps = 6, .walks = 3};
  options.execution = Execution::kParallel;
  const OptimizeResult parallel = optimize(input, index, options);
  options.execution = Execution::kSequential;
  const OptimizeResult sequential = optimize(input, index, options);
  EXPECT_EQ(parallel.program, sequential.program);
  EXPECT_EQ(parallel.relabelling, sequential.relabelling);
  EXPECT_LE(parallel.program.size(), input.size());
  // Replaying the steps by the stated rule ends in the result.
  Program replay = input;
  for (const RewriteStep& step : parallel.steps) {
    ASSERT_TRUE(is_convex(replay, step.positions));
    replay = apply_rewrite(replay, step);
  }
  EXPECT_EQ(replay, parallel.program);
}

}  // namespace
}  // namespace trevalon
