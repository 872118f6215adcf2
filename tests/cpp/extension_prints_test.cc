// Fingerprinting a level's extensions elsewhere: the queued circuits sent
// as instruction indices, fingerprinted in slices (as workers would) and
// recorded by the search give the map of a search that computed them itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "circ/symbolic_gate.h"
#include "search/extension_prints.h"
#include "map_test_support.h"
#include "search/search.h"

namespace trevalon {
namespace {

// Fingerprints `sent` in `slices` contiguous slices of rows, each on its
// own, and joins the arrays in order.
void fingerprint_in_slices(const Evaluator& ev, std::span<const Instr32> instrs, SearchKind kind,
                           const QueuedCircuits& sent, std::size_t slices, ExtensionPrints& out) {
  // out is reset first, so that after the loop it holds only the appended slices, whatever it held
  // on entry.
  out = {};
  for (std::size_t s = 0; s < slices; ++s) {
    // The bounds split the rows with no gap or overlap. With 7 rows and 3 slices they are 0..2,
    // 2..4 and 4..7. With fewer rows than slices some slices are empty, for example 1 row in 4
    // slices gives bounds 0,0,0,0,1.
    const std::size_t lo = sent.rows * s / slices, hi = sent.rows * (s + 1) / slices;
    QueuedCircuits slice{hi - lo, sent.length, {}};
    // indices is row-major with length entries per row, so rows lo..hi are the entries lo*length
    // up to hi*length.
    slice.indices.assign(sent.indices.begin() + static_cast<std::ptrdiff_t>(lo * sent.length),
                         sent.indices.begin() + static_cast<std::ptrdiff_t>(hi * sent.length));
    ExtensionPrints part;
    fingerprint_extensions(ev, instrs, kind, slice, part);
    // keys and npairs hold one entry per circuit, and each circuit's perms sit together in one
    // run. Appending the parts in slice order therefore gives the same arrays as fingerprinting
    // all rows at once.
    out.keys.insert(out.keys.end(), part.keys.begin(), part.keys.end());
    out.npairs.insert(out.npairs.end(), part.npairs.begin(), part.npairs.end());
    out.perms.insert(out.perms.end(), part.perms.begin(), part.perms.end());
  }
}

struct SliceCase {
  uint32_t nqubits;
  std::vector<Gate16> gates;
  std::size_t max_size;
  SearchKind kind;
  Execution execution;
  // batch_rows becomes fingerprint_batch_rows for the search. slices is how many pieces each
  // received batch is cut into.
  std::size_t batch_rows;
  std::size_t slices;
};

class ExtensionPrintsTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ExtensionPrintsTest, SlicesRecordedInOrderGiveTheSearchsMap) {
  const SliceCase& c = GetParam();
  const Evaluator ev = testing::seeded_evaluator(c.nqubits, 5);
  const std::vector<Instr32> instrs = generate_instructions(c.nqubits, c.gates);
  std::size_t batches = 0;
  SearchOptions options;
  options.execution = c.execution;
  options.fingerprint_batch_rows = c.batch_rows;
  std::deque<QueuedCircuits> in_flight;
  std::size_t most_in_flight = 0;
  // Each sent batch is queued, and most_in_flight records how deep the queue ever gets.
  options.fingerprint_send = [&](const QueuedCircuits& sent) {
    in_flight.push_back(sent);
    most_in_flight = std::max(most_in_flight, in_flight.size());
  };
  options.fingerprint_receive = [&](std::size_t rows, ExtensionPrints& out) {
    ++batches;
    // The receive must answer the oldest batch, so its row count is checked against the front of
    // the queue before it is fingerprinted.
    ASSERT_EQ(in_flight.front().rows, rows);
    fingerprint_in_slices(ev, instrs, c.kind, in_flight.front(), c.slices, out);
    in_flight.pop_front();
  };
  const SearchResult split = continue_search(ev, instrs, c.max_size, c.kind, search_start(ev), options);
  SearchOptions plain;
  plain.execution = c.execution;
  const SearchResult whole = continue_search(ev, instrs, c.max_size, c.kind, search_start(ev), plain);
  EXPECT_GT(batches, c.max_size);  // several batches per level, not one
  EXPECT_TRUE(in_flight.empty());
  // A depth of 1 means every sent batch was received before the next one was sent.
  EXPECT_EQ(most_in_flight, 1u);
  EXPECT_EQ(split.counters, whole.counters);
  // The maps are compared through bucket_texts, together with the counters on the line before.
  EXPECT_EQ(testing::bucket_texts(split.map), testing::bucket_texts(whole.map));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionPrintsTest,
    ::testing::Values(
        SliceCase{3, {gates::H(), gates::T(), gates::CX()}, 4, SearchKind::kCanonical, Execution::kParallel, 7, 3},
        SliceCase{3, {gates::H(), gates::T(), gates::CX()}, 4, SearchKind::kCanonical, Execution::kSequential, 50,
                  2},
        SliceCase{2, {gates::H(), gates::S(), gates::CX()}, 5, SearchKind::kNaive, Execution::kParallel, 5, 4},
        SliceCase{1, {gates::H(), gates::T()}, 6, SearchKind::kCanonical, Execution::kParallel, 1, 1}));

// Circuits over the symbol budget are evaluated elsewhere all the same but
// recorded and counted as by the search that never evaluates them.
TEST(ExtensionPrints, SymbolBudgetAppliesToFingerprintsFromElsewhere) {
  const Evaluator ev = testing::seeded_evaluator(2, 5);
  std::vector<Gate16> gate_list = {gates::H(), gates::CX()};
  // One symbolic rz gate is added for each angle sum from AngleSum::enumerate(2), so that longer
  // circuits can exceed the budget of one symbol use set below.
  for (const AngleSum& angle : AngleSum::enumerate(2)) {
    gate_list.push_back(register_symbolic_gate(SymbolicGate{GateFamily::kRz, angle}));
  }
  const std::vector<Instr32> instrs = generate_instructions(2, gate_list);
  SearchOptions plain;
  plain.max_symbol_uses = 1;
  SearchOptions split = plain;
  // A single slot is enough here, because each send is followed by its receive before the next
  // send, as the depth check above shows.
  QueuedCircuits in_flight;
  split.fingerprint_batch_rows = 9;
  split.fingerprint_send = [&](const QueuedCircuits& sent) { in_flight = sent; };
  split.fingerprint_receive = [&](std::size_t, ExtensionPrints& out) {
    fingerprint_in_slices(ev, instrs, SearchKind::kCanonical, in_flight, 2, out);
  };
  const SearchResult whole = continue_search(ev, instrs, 4, SearchKind::kCanonical, search_start(ev), plain);
  const SearchResult sliced = continue_search(ev, instrs, 4, SearchKind::kCanonical, search_start(ev), split);
  EXPECT_EQ(sliced.counters, whole.counters);
  EXPECT_EQ(testing::bucket_texts(sliced.map), testing::bucket_texts(whole.map));
}

// The arrays hold, per tried circuit in (row, instruction) order, what the
// evaluator computes for that circuit on its own.
TEST(ExtensionPrints, EntriesAreTheEvaluatorsFingerprints) {
  const Evaluator ev = testing::seeded_evaluator(3, 9);
  const std::vector<Instr32> instrs = generate_instructions(3, std::vector<Gate16>{gates::H(), gates::CX()});
  // There are two rows of two instructions each: row 0 is instructions 0 then 4, and row 1 is 5
  // then 1.
  const QueuedCircuits sent{2, 2, {0, 4, 5, 1}};
  ExtensionPrints out;
  fingerprint_extensions(ev, instrs, SearchKind::kCanonical, sent, out);
  // Each row is extended by every instruction, so there are 2 * instrs.size() entries, indexed k =
  // r * instrs.size() + j. For example, r = 1 and j = 0 gives k = instrs.size().
  ASSERT_EQ(out.keys.size(), 2 * instrs.size());
  std::size_t perm = 0;
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t j = 0; j < instrs.size(); ++j) {
      const std::vector<Instr32> circuit = {instrs[sent.indices[2 * r]], instrs[sent.indices[2 * r + 1]], instrs[j]};
      const Evaluation e = ev.evaluate_multiple(circuit);
      const std::size_t k = r * instrs.size() + j;
      EXPECT_EQ(out.keys[k], e.back.hash_value());
      ASSERT_EQ(out.npairs[k], e.pairs.size());
      // Each pair is stored flattened as two raw words, front then back, in the order of e.pairs.
      for (const auto& [front, back] : e.pairs) {
        EXPECT_EQ(out.perms[perm++], front.raw());
        EXPECT_EQ(out.perms[perm++], back.raw());
      }
    }
  }
  // perm must end exactly at the end of perms, so no permutation is left over after the last
  // circuit.
  EXPECT_EQ(perm, out.perms.size());
}

}  // namespace
}  // namespace trevalon
