// The level watcher of a search and the filtered, parallel simplification:
// both change how the classes are computed, never which ones or their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oneapi/tbb/global_control.h"
#include "search/ecc.h"
#include "io/ecc_records.h"
#include "map_test_support.h"
#include "search/search.h"

namespace trevalon {
namespace {

struct GateCase {
  uint32_t nqubits;
  std::vector<Gate16> gates;
  std::size_t max_size;
};

std::vector<GateCase> gate_cases() {
  return {{3, {gates::H(), gates::T(), gates::CX()}, 5},
          {2, {gates::H(), gates::S(), gates::CX()}, 5},
          {1, {gates::H(), gates::T()}, 6}};
}

// Stopping before the level of size s leaves exactly the map of max_size
// s - 1 (the same buckets and triples in the same order), and the root
// alone for s = 1.
TEST(SearchLevels, StoppingEqualsASmallerMaxSize) {
  for (const GateCase& c : gate_cases()) {
    const Evaluator ev = testing::seeded_evaluator(c.nqubits, 7);
    for (bool naive : {false, true}) {
      for (uint32_t stop = 1; stop <= c.max_size; ++stop) {
        std::vector<SearchStatus> starts;
        SearchOptions options;
        options.watch = [&](const SearchStatus& s) {
          if (s.level_explored == 0) starts.push_back(s);
          return s.size < stop;
        };
        SearchResult watched = naive ? generate_naive(ev, c.gates, c.max_size, options)
                                     : generate(ev, c.gates, c.max_size, options);
        SearchResult smaller = naive ? generate_naive(ev, c.gates, stop - 1) : generate(ev, c.gates, stop - 1);
        ASSERT_EQ(watched.stopped_at, std::optional<uint32_t>(stop));
        if (stop == 1) {  // max_size 0 still tries the one-instruction circuits
          EXPECT_EQ(watched.map.size(), 1u);
          continue;
        }
        EXPECT_EQ(testing::bucket_texts(watched.map), testing::bucket_texts(smaller.map));
        ASSERT_EQ(starts.size(), stop);
        EXPECT_EQ(starts.back().classes, smaller.map.size());
        for (uint32_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i].size, i + 1);
      }
    }
  }
}

TEST(SearchLevels, StatusesFollowTheWork) {
  const Evaluator ev = testing::seeded_evaluator(3, 5);
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX()};
  std::vector<SearchStatus> seen;
  SearchOptions options;
  options.watch = [&](const SearchStatus& s) {
    seen.push_back(s);
    return true;
  };
  SearchResult r = generate(ev, gates, 4, options);
  EXPECT_FALSE(r.stopped_at.has_value());
  ASSERT_FALSE(seen.empty());
  // A level starts with the root (size 1) and ends when its queue is used up.
  EXPECT_EQ(seen.front().size, 1u);
  EXPECT_EQ(seen.front().level_queued, 1u);
  uint64_t explored_levels = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LE(seen[i].level_explored, seen[i].level_queued);
    if (seen[i].level_explored == 0) {
      EXPECT_EQ(seen[i].size, seen[i - 1].size + 1);
      EXPECT_EQ(seen[i - 1].level_explored, seen[i - 1].level_queued);
      explored_levels += seen[i - 1].level_queued;
    }
  }
  EXPECT_EQ(seen.back().size, 4u);
  EXPECT_EQ(explored_levels + seen.back().level_queued, r.counters.explored);
  EXPECT_EQ(seen.back().counters, r.counters);
  EXPECT_EQ(seen.back().classes, r.map.size());
  uint64_t circuits = 0;
  for (const auto& b : r.map.buckets()) circuits += b.ecc.circuits().size();
  EXPECT_EQ(seen.back().circuits, circuits);
}

// The filter keeps exactly the classes of the whole result that are big
// enough, in the same order; the pool and the calling thread agree.
TEST(SimplifyOptions, FilteredAndParallelMatchTheSequentialWhole) {
  for (const GateCase& c : gate_cases()) {
    const Evaluator ev = testing::seeded_evaluator(c.nqubits, 3);
    SearchResult r = generate(ev, c.gates, c.max_size);
    SimplifyOptions sequential;
    sequential.execution = Execution::kSequential;
    const ECCs whole = r.map.simplify(sequential);
    ASSERT_EQ(whole.size(), r.map.size());
    for (std::size_t min_circuits : {0u, 1u, 2u, 3u}) {
      std::vector<ECC> expected;
      for (const ECC& e : whole.eccs()) {
        if (e.size() >= min_circuits) expected.push_back(e);
      }
      for (int threads : {1, 2}) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        for (Execution execution : {Execution::kSequential, Execution::kParallel}) {
          const ECCs got = r.map.simplify({execution, min_circuits});
          EXPECT_TRUE(got == ECCs(expected, whole.nqubits())) << c.nqubits << " qubits, min " << min_circuits;
        }
      }
    }
    if (c.nqubits == 3) {
      EXPECT_TRUE(r.map.simplify({Execution::kSequential, 2}) == whole.filter_single());
    }
  }
}

// What the command line writes: the classes of two or more circuits as
// record bytes. Searching, simplifying and encoding on the pool with one or
// two threads gives the bytes of the sequential search, whole
// simplification, filter and streamed encoding.
TEST(SimplifyOptions, FilesAreByteIdenticalAcrossThreadsAndExecutions) {
  const std::optional<Gate16> rz = Gate16::from_name("rz(pi/3)");  // a rotation the registry holds
  ASSERT_TRUE(rz.has_value());
  std::vector<GateCase> cases = gate_cases();
  cases.push_back({2, {gates::H(), gates::X(), gates::CX(), gates::S()}, 5});
  cases.push_back({3, {gates::H(), gates::T(), gates::SWAP()}, 4});
  cases.push_back({2, {gates::H(), *rz, gates::CX()}, 4});
  for (const GateCase& c : cases) {
    const Evaluator ev = testing::seeded_evaluator(c.nqubits, 13);
    SearchOptions sequential_search;
    sequential_search.execution = Execution::kSequential;
    SearchResult seq = generate(ev, c.gates, c.max_size, sequential_search);
    const ECCs filtered = seq.map.simplify({Execution::kSequential, 1}).filter_single();
    std::string expected;
    RecordWriter streamed(&expected);
    write_eccs(streamed, filtered);
    streamed.flush();
    EXPECT_EQ(eccs_to_bytes(filtered, {Execution::kSequential}), expected);
    for (int threads : {1, 2}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      SearchResult par = generate(ev, c.gates, c.max_size);
      EXPECT_EQ(eccs_to_bytes(par.map.simplify({Execution::kParallel, 2}), {Execution::kParallel}), expected)
          << threads << " threads";
    }
  }
}

// Encoding on the pool cuts the classes into windows and chunks; a
// collection larger than a window (every class repeated) encodes to the
// bytes of the streamed encoding.
TEST(RecordEncodeOptions, ManyWindowsGiveTheStreamedBytes) {
  const Evaluator ev = testing::seeded_evaluator(2, 5);
  const std::vector<Gate16> gate_set = {gates::H(), gates::S(), gates::CX()};
  const ECCs some = generate(ev, gate_set, 4).map.simplify();
  std::vector<ECC> many;
  while (many.size() < 100000) many.insert(many.end(), some.eccs().begin(), some.eccs().end());
  const ECCs eccs(std::move(many), 2);
  std::string expected;
  RecordWriter streamed(&expected);
  write_eccs(streamed, eccs);
  streamed.flush();
  for (int threads : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    EXPECT_EQ(eccs_to_bytes(eccs, {Execution::kParallel}), expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace trevalon
