/*
 * Tests the optimizer and its convex-piece enumerator on random programs of H, T, TDG, X and CX,
 * using a class index built once from a size-3 search. Each result is checked by replaying its
 * recorded steps from the input with the apply functions and comparing the replay with the
 * returned program, with convexity required of each rewrite at the point it applies. Further tests
 * check that sequential and parallel runs agree, that huge, infinite and short time limits behave,
 * that restore_order ends with swaps that put each qubit back on its wire, and that a stop flag
 * ends an unlimited run.
 */
#include "optimize/optimizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "map_test_support.h"
#include "oneapi/tbb/global_control.h"
#include "optimize/convex_pieces.h"
#include "program_simulation.h"

namespace trevalon {
namespace {

using testing::searched_map;
using testing::seeded_evaluator;

// Each gate lands on a random qubit a; about two in five are CX to b = (a + 1 + r) % n with r
// below n - 1, so b never equals a (n = 4, a = 3, r = 0 gives b = 0). n must be at least 2.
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
    // Each piece must start at its start position, hold at most 4 gates, touch at most 3 qubits
    // and be convex.
    pieces.for_each(start, limits, [&](const std::vector<std::size_t>& positions) {
      ++count;
      EXPECT_EQ(positions.front(), start);
      EXPECT_LE(positions.size(), limits.max_size);
      EXPECT_LE(p.slice(positions).qubit_map.size(), limits.max_qubits);
      EXPECT_TRUE(is_convex(p, positions));
    });
  }
  // More pieces than start positions, so at least one start yields more than one piece.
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
  // Taking in the h(1) between the two cx gates makes the set convex.
  EXPECT_TRUE(is_convex(p, {0, 1, 2}));
}

const ClassIndex& small_index() {
  // Built once and shared by every test: a size-3 search under seed 3, simplified and indexed with
  // a seed-5 evaluator.
  static const ClassIndex index = [] {
    const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX(), gates::X()};
    return ClassIndex(searched_map(seeded_evaluator(3, 3), gates, 3).simplify(), seeded_evaluator(3, 5));
  }();
  return index;
}

// Replays the steps by the stated rule and expects the result.
void expect_replays_to(const Program& input, const OptimizeResult& result) {
  // Each step is applied to the program as the steps before it left it.
  Program replay = input;
  for (const OptimizeStep& any : result.steps) {
    if (const MergeStep* merge = std::get_if<MergeStep>(&any)) {
      replay = apply_merge(replay, *merge);
      continue;
    }
    if (const CancelStep* cancel = std::get_if<CancelStep>(&any)) {
      replay = apply_cancel(replay, *cancel);
      continue;
    }
    if (const RunsStep* runs = std::get_if<RunsStep>(&any)) {
      replay = apply_runs(replay, *runs);
      continue;
    }
    if (const BlocksStep* blocks = std::get_if<BlocksStep>(&any)) {
      replay = apply_blocks(replay, *blocks);
      continue;
    }
    if (const SwapsStep* swaps = std::get_if<SwapsStep>(&any)) {
      // A swaps step may only be the last step; apply_swaps changes replay in place.
      EXPECT_EQ(&any, &result.steps.back());
      apply_swaps(replay, *swaps);
      continue;
    }
    // Any step that is not one of the kinds above must be a rewrite, or std::get throws; its
    // positions must be convex in the program as it stands at that step.
    const RewriteStep& step = std::get<RewriteStep>(any);
    ASSERT_TRUE(is_convex(replay, step.positions));
    replay = apply_rewrite(replay, step);
  }
  EXPECT_EQ(replay, result.program);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(OptimizerTest, SequentialAndParallelWalksAgreeWhenTheyEndByTheirSteps) {
  const ClassIndex& index = small_index();
  // Caps the parallel run at two threads while this test runs.
  tbb::global_control two(tbb::global_control::max_allowed_parallelism, 2);
  const Program input = random_program(4, 60, 7);
  // A 600 s limit so that both runs end after their search steps, not by the clock; only then must
  // their results match.
  OptimizeOptions options{.time_limit_seconds = 600, .seed = 11, .search_steps = 6, .walks = 3};
  options.execution = Execution::kParallel;
  const OptimizeResult parallel = optimize(input, index, options);
  options.execution = Execution::kSequential;
  const OptimizeResult sequential = optimize(input, index, options);
  EXPECT_EQ(parallel.program, sequential.program);
  EXPECT_EQ(parallel.relabelling, sequential.relabelling);
  EXPECT_LE(parallel.program.size(), input.size());
  expect_replays_to(input, parallel);
}

// Spans the clock cannot hold used to overflow into a deadline in the past,
// which silently skipped the search.
TEST(OptimizerTest, TimeLimitsBeyondTheClockMeanNoLimit) {
  const Program input = random_program(4, 60, 7);
  // With no limit set, this run is the greedy baseline that the 600 s run must improve on.
  OptimizeOptions options{.seed = 11, .search_steps = 6, .walks = 2};
  const OptimizeResult greedy = optimize(input, small_index(), options);
  options.time_limit_seconds = 600;
  const OptimizeResult bounded = optimize(input, small_index(), options);
  ASSERT_LT(bounded.program.size(), greedy.program.size());  // the search finds more here
  // Each of these spans must give exactly the 600 s result.
  for (double seconds : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
    options.time_limit_seconds = seconds;
    const OptimizeResult unbounded = optimize(input, small_index(), options);
    EXPECT_EQ(unbounded.program, bounded.program) << seconds;
    EXPECT_EQ(unbounded.relabelling, bounded.relabelling) << seconds;
  }
}

// The greedy pass used to run to its end whatever the limit (a 40,500-gate
// circuit with a 5 s limit took 54 s).
TEST(OptimizerTest, TheTimeLimitBoundsTheGreedyPass) {
  // 20,000 gates with a 0.3 s limit; the run must end well within 3 s and still replay.
  const Program input = random_program(6, 20000, 3);
  const OptimizeOptions options{.time_limit_seconds = 0.3, .walks = 1};
  const auto begin = std::chrono::steady_clock::now();
  const OptimizeResult result = optimize(input, small_index(), options);
  EXPECT_LT(seconds_since(begin), 3.0);
  EXPECT_LE(result.program.size(), input.size());
  expect_replays_to(input, result);
}

// Programs the greedy pass leaves relabelled: with restore_order the result
// ends with the swaps (or comes from the pass without moves), keeps the
// input's order qubit for qubit and costs no more than the input.
TEST(OptimizerTest, RestoringTheOrderKeepsEachQubitOnItsWire) {
  std::size_t relabelled = 0, swapped = 0;
  for (uint64_t seed = 0; seed < 60; ++seed) {
    const Program input = random_program(4, 30, seed);
    OptimizeOptions options{.seed = 3};
    const OptimizeResult moved = optimize(input, small_index(), options);
    // Only inputs whose greedy result is relabelled count; the others need no swaps.
    if (swaps_needed(moved.relabelling) == 0) continue;
    ++relabelled;
    options.restore_order = true;
    const OptimizeResult result = optimize(input, small_index(), options);
    // With restore_order the relabelling must be the identity.
    EXPECT_EQ(result.relabelling, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_LE(result.program.size(), input.size());
    // Counts results ending with a swaps step; at least one must (the others come from the pass
    // without moves).
    swapped += !result.steps.empty() && std::holds_alternative<SwapsStep>(result.steps.back());
    const testing::State state = testing::random_state(4, seed);
    // Both programs run on the same random state, seeded by the input's seed, and must agree up to
    // phase.
    EXPECT_TRUE(testing::same_up_to_phase(testing::simulate(result.program, state), testing::simulate(input, state)))
        << seed;
    expect_replays_to(input, result);
  }
  EXPECT_GT(relabelled, 10u);
  EXPECT_GT(swapped, 0u);
}

// Runs each stop test once in each execution mode.
class OptimizerStopTest : public ::testing::TestWithParam<Execution> {};

TEST_P(OptimizerStopTest, AStopFlagEndsAnUnlimitedRunWithAValidResult) {
  const Program input = random_program(5, 400, 9);
  std::atomic<bool> stop{false};
  OptimizeProgress progress;
  // An infinite time limit, so only the stop flag can end the run.
  OptimizeOptions options{.time_limit_seconds = std::numeric_limits<double>::infinity(), .walks = 2};
  options.execution = GetParam();
  options.stop = &stop;
  options.progress = &progress;
  std::future<OptimizeResult> run =
      std::async(std::launch::async, [&] { return optimize(input, small_index(), options); });
  // Stops after 300 ms; the result must come within 1 s, be smaller than the input and replay, and
  // the progress snapshot's best gate count must equal the result's size.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto sent = std::chrono::steady_clock::now();
  stop = true;
  const OptimizeResult result = run.get();
  EXPECT_LT(seconds_since(sent), 1.0);
  EXPECT_LT(result.program.size(), input.size());
  expect_replays_to(input, result);
  const OptimizeProgress::Snapshot seen = progress.snapshot();
  ASSERT_TRUE(seen.best.has_value());
  EXPECT_EQ(seen.best->gates, static_cast<int64_t>(result.program.size()));
}

INSTANTIATE_TEST_SUITE_P(BothExecutions, OptimizerStopTest,
                         ::testing::Values(Execution::kParallel, Execution::kSequential));

}  // namespace
}  // namespace trevalon
