// Search checkpoints: a search stopped after any level, saved, loaded and
// continued leaves the map (buckets, triples, surface gates, their order) and
// the counters of the search that never stopped, whichever execution saved,
// loaded or continued it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/search_checkpoint.h"
#include "map_test_support.h"
#include "search/search.h"
#include "state/gates.h"
#include "temp_dir_test.h"

namespace trevalon {
namespace {

// Builds the evaluator through from_optional_seed, so the same qubit count and seed always give
// the same evaluator; the second test shows that reopen refuses an evaluator built from another
// seed.
Evaluator make_evaluator(uint32_t n, uint64_t seed) {
  Rng64 rng = Rng64::from_optional_seed(seed);
  return Evaluator::from_random(n, rng);
}

// One search to checkpoint: the qubit count, the gate set, the largest circuit size searched and
// whether the canonical or the naive search runs.
struct Case {
  uint32_t nqubits;
  std::vector<Gate16> gates;
  std::size_t max_size;
  SearchKind kind;
};

// Every max_size here is at least 3, so the stops 1, 3 and max_size in the first test all fall
// within the search.
std::vector<Case> cases() {
  return {{3, {gates::H(), gates::T(), gates::CX()}, 5, SearchKind::kCanonical},
          {2, {gates::H(), gates::S(), gates::CX()}, 5, SearchKind::kCanonical},
          {2, {gates::H(), gates::T(), gates::CX()}, 4, SearchKind::kNaive}};
}

// Describes a case as the run a checkpoint records: gates by display name, the instructions
// generate_instructions expands them to, the size and the seed; the second test shows that a
// differing size or seed is refused.
CheckpointRun run_of(const Case& c, uint64_t seed) {
  CheckpointRun run;
  run.kind = c.kind;
  run.nqubits = c.nqubits;
  run.max_size = c.max_size;
  run.seed = seed;
  for (Gate16 g : c.gates) run.gate_names.push_back(g.display_name());
  run.instrs = generate_instructions(c.nqubits, c.gates);
  return run;
}

class SearchCheckpointTest : public testing::TempDirTest {
 protected:
  // Counts the directory's direct entries, files and subdirectories alike, without recursing into
  // them.
  static std::size_t entries_in(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
  }
};

// Which execution saves and loads, and which continues: each of both.
struct Executions {
  Execution saving;
  Execution continuing;
};

TEST_F(SearchCheckpointTest, AContinuedSearchEndsAsOneThatNeverStopped) {
  constexpr uint64_t kSeed = 3;
  // The two pairs swap roles, so each execution both saves and continues once.
  constexpr Executions kExecutions[] = {{Execution::kSequential, Execution::kParallel},
                                        {Execution::kParallel, Execution::kSequential}};
  for (const Case& c : cases()) {
    const Evaluator ev = make_evaluator(c.nqubits, kSeed);
    const CheckpointRun run = run_of(c, kSeed);
    // The reference: one search from the start that never stops, with default options.
    const SearchResult whole = continue_search(ev, run.instrs, c.max_size, c.kind, search_start(ev));
    // With stop == max_size the watch never stops the search, so every level is saved and nothing
    // is left for the continuation.
    for (const uint32_t stop : {std::size_t{1}, std::size_t{3}, c.max_size}) {
      for (const auto [saving, continuing] : kExecutions) {
        {
          // The name joins stop, the saving execution, the qubit count and the kind, so each pass
          // gets its own directory; start throws on a directory that already holds a checkpoint
          // (see the last check of the next test).
          const std::string dir = path("ck" + std::to_string(stop) + std::to_string(int(saving)) +
                                       std::to_string(c.nqubits) + std::to_string(int(c.kind)));
          SearchCheckpoint saver = SearchCheckpoint::start(dir, run, ev);
          std::vector<uint32_t> saved;
          SearchOptions first;
          first.execution = saving;
          // The watch returns true to go on; s.size <= stop lets levels 1..stop finish and stops
          // before level stop + 1, so level_done fires exactly stop times, as the asserts check.
          first.watch = [&](const SearchStatus& s) { return s.size <= stop; };
          first.level_done = [&](const LevelSnapshot& level) {
            saved.push_back(level.size);
            saver.save(level, saving);
          };
          continue_search(ev, run.instrs, c.max_size, c.kind, search_start(ev), first);
          saver.finish();
          ASSERT_EQ(saved.size(), stop);
          EXPECT_EQ(saved.back(), stop);

          // reopen reads the last level saved, so its size is stop; load then gives the start
          // state that continue_search takes in place of search_start.
          SearchCheckpoint reopened = SearchCheckpoint::reopen(dir, run, ev);
          EXPECT_EQ(reopened.info().size, stop);
          SearchOptions rest;
          rest.execution = continuing;
          std::vector<uint32_t> later;
          rest.level_done = [&](const LevelSnapshot& level) {
            later.push_back(level.size);
            reopened.save(level, continuing);
          };
          const SearchResult resumed =
              continue_search(ev, run.instrs, c.max_size, c.kind, reopened.load(continuing), rest);
          reopened.finish();
          EXPECT_EQ(testing::bucket_texts(resumed.map), testing::bucket_texts(whole.map)) << "stop " << stop;
          EXPECT_EQ(resumed.counters, whole.counters);
          // Levels stop + 1 through max_size remain, so the continuation saves max_size - stop
          // more levels.
          EXPECT_EQ(later.size(), c.max_size - stop);
          // The last save holds the end of the search: continuing it does nothing more.
          const SearchResult done = continue_search(ev, run.instrs, c.max_size, c.kind,
                                                    SearchCheckpoint::reopen(dir, run, ev).load(saving));
          EXPECT_EQ(testing::bucket_texts(done.map), testing::bucket_texts(whole.map));
          // Only the last level and the one before it are kept.
          EXPECT_LE(entries_in(dir), 3u);
        }
      }
    }
  }
}

TEST_F(SearchCheckpointTest, AnotherRunIsRefusedWithEveryDifference) {
  // Saves only levels 1 and 2 of the first case, although the recorded run names max_size 5.
  const Case c = cases()[0];
  const Evaluator ev = make_evaluator(c.nqubits, 3);
  const CheckpointRun run = run_of(c, 3);
  SearchCheckpoint saver = SearchCheckpoint::start(path("ck"), run, ev);
  SearchOptions options;
  options.level_done = [&](const LevelSnapshot& level) { saver.save(level, Execution::kParallel); };
  continue_search(ev, run.instrs, 2, c.kind, search_start(ev), options);
  saver.finish();

  CheckpointRun other = run;
  // Both fields differ; the message lists each difference as the checkpoint's value and then the
  // value "here", size before seed.
  other.seed = 4;
  other.max_size = 6;
  try {
    SearchCheckpoint::reopen(path("ck"), other, make_evaluator(c.nqubits, 4));
    FAIL() << "reopened a checkpoint of another run";
  } catch (const CheckpointError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the checkpoint in " + path("ck") + " belongs to another run: size 5 (here 6), seed 3 (here 4)");
  }
  // The same run with an evaluator of another seed.
  EXPECT_THROW(SearchCheckpoint::reopen(path("ck"), run, make_evaluator(c.nqubits, 4)), CheckpointError);
  // start refuses a directory that already holds a checkpoint rather than overwriting it.
  EXPECT_THROW(SearchCheckpoint::start(path("ck"), run, ev), CheckpointError);
}

}  // namespace
}  // namespace trevalon
