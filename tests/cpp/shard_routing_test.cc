// The search with its map's shards kept apart, as a cluster runs it: workers
// route slices of each batch to the owners of the keys, owners record, and a
// driver that holds only the queue rows and the bucket order merges. Every
// shard must end byte for byte as the one-process search leaves it.
#include "search/shard_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/checkpoint_state.h"
#include "io/search_checkpoint.h"
#include "map_test_support.h"
#include "search/search.h"
#include "state/gates.h"
#include "temp_dir_test.h"

namespace trevalon {
namespace {

using testing::seeded_evaluator;

// owner_of_shard maps each of the kMapShards shards to an owner index, owners holds one map per
// owner, and order lists the shard of each bucket in creation order, starting with the root's.
struct ShardedRun {
  std::vector<uint8_t> owner_of_shard;
  std::vector<RawECCs> owners;
  std::vector<uint8_t> order;
};

// The driver's loop of the cluster search, with owners and workers in this process.
ShardedRun run_sharded(const Evaluator& ev, std::span<const Instr32> instrs, std::size_t max_size, SearchKind kind,
                       uint32_t owners, uint32_t workers, std::size_t batch_rows) {
  ShardedRun run;
  // Shard s goes to owner s * owners / kMapShards, which gives each owner a contiguous range of
  // shards in shard order, keeps every index below owners, and leaves some owners with none when
  // there are more owners than shards.
  for (uint32_t s = 0; s < kMapShards; ++s) run.owner_of_shard.push_back(static_cast<uint8_t>(s * owners / kMapShards));
  for (uint32_t o = 0; o < owners; ++o) run.owners.emplace_back(ev);
  // The root's bucket is created first, so its shard opens the order, as in the one-process map.
  run.order.push_back(static_cast<uint8_t>(shard_of(ev.initial_key())));
  const std::size_t ninstrs = instrs.size();
  // Each row is a queued circuit as a list of instruction indices, starting with the empty
  // circuit; cells keeps each row's value that is later passed as extends, kNilIndex for the root.
  std::vector<std::vector<uint16_t>> rows = {{}};
  std::vector<uint32_t> cells = {AliasList::kNilIndex};
  // Level size extends rows of size - 1 instructions; the loop ends early once a level queues
  // nothing.
  for (uint32_t size = 1; size <= max_size && !rows.empty(); ++size) {
    std::vector<std::vector<uint16_t>> next_rows;
    std::vector<uint32_t> next_cells;
    // Rows are handled in batches of batch_rows, and the last batch may be shorter.
    for (std::size_t first = 0; first < rows.size(); first += batch_rows) {
      const std::size_t n = std::min(batch_rows, rows.size() - first);
      std::vector<std::vector<RoutedPrints>> by_worker(workers);
      for (uint32_t w = 0; w < workers; ++w) {
        // Worker w takes the batch rows from n * w / workers up to n * (w + 1) / workers, which
        // together cover all n rows once; with n = 1 and 3 workers, workers 0 and 1 get empty
        // slices and worker 2 gets row 0.
        const std::size_t lo = n * w / workers, hi = n * (w + 1) / workers;
        // A slice of hi - lo rows, each of size - 1 instructions, concatenated into indices.
        QueuedCircuits slice{hi - lo, size - 1, {}};
        for (std::size_t r = lo; r < hi; ++r) {
          slice.indices.insert(slice.indices.end(), rows[first + r].begin(), rows[first + r].end());
        }
        // lo gives the slice's first row within the batch, so routed results name batch rows;
        // by_worker[w] ends with one RoutedPrints per owner, since it is indexed by owner below.
        route_extensions(ev, instrs, kind, slice, lo, run.owner_of_shard, owners, by_worker[w]);
      }
      const std::vector<uint32_t> extends(cells.begin() + first, cells.begin() + first + n);
      std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> created;
      for (uint32_t o = 0; o < owners; ++o) {
        std::vector<RoutedPrints> parts;
        for (uint32_t w = 0; w < workers; ++w) parts.push_back(by_worker[w][o]);
        RecordedBatch out;
        // Each owner records everything routed to it, with the parts in worker order.
        record_routed(run.owners[o], instrs, parts, extends, size, out);
        for (std::size_t i = 0; i < out.created.size(); ++i) {
          created.emplace_back(out.created[i], out.cells[i], out.shards[i]);
        }
      }
      // Each created index is row * ninstrs + instruction within the batch, so sorting arranges
      // the owners' buckets by row, then instruction; the test expects that to be the one-process
      // order.
      std::sort(created.begin(), created.end());
      for (const auto& [k, cell, shard] : created) {
        run.order.push_back(shard);
        // At the last level buckets are recorded but nothing is queued for another level.
        if (size == max_size) continue;
        // Decodes the created index: with 9 instructions, k = 20 is row 2 of the batch extended by
        // instruction 2.
        std::vector<uint16_t> row = rows[first + k / ninstrs];
        row.push_back(static_cast<uint16_t>(k % ninstrs));
        next_rows.push_back(std::move(row));
        next_cells.push_back(cell);
      }
    }
    rows = std::move(next_rows);
    cells = std::move(next_cells);
  }
  return run;
}

struct RoutingCase {
  uint32_t nqubits;
  std::vector<Gate16> gates;
  std::size_t max_size;
  SearchKind kind;
  uint32_t owners;
  uint32_t workers;
  std::size_t batch_rows;
};

class ShardRoutingTest : public testing::TempDirTest {
 protected:
  // Encodes shard s of a map into the file "shard", overwritten on each call, and returns its
  // seal, so equal seals stand for equal shard bytes.
  FileSeal seal_of(const RawECCs& map, uint32_t s, std::span<const Instr32> instrs) {
    const InstrTable table(instrs);
    return write_unsynced_file(path("shard"), [&](SealedOutput& out) { encode_shard(out, map, s, table); });
  }
};

TEST_F(ShardRoutingTest, OwnersEndAsTheOneProcessSearch) {
  // The cases vary the owners from 1 to 16, the workers from 1 to 4 and the batch from one row to
  // 1000; one case runs the naive search.
  const std::vector<RoutingCase> cases = {
      {3, {gates::H(), gates::T(), gates::CX()}, 5, SearchKind::kCanonical, 3, 2, 7},
      {2, {gates::H(), gates::S(), gates::CX()}, 5, SearchKind::kCanonical, 16, 3, 1},
      {3, {gates::H(), gates::CX()}, 4, SearchKind::kNaive, 1, 1, 1000},
      {2, {gates::H(), gates::T(), gates::CX()}, 4, SearchKind::kCanonical, 5, 4, 3},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE("qubits " + std::to_string(c.nqubits) + ", owners " + std::to_string(c.owners));
    const Evaluator ev = seeded_evaluator(c.nqubits, 5);
    const std::vector<Instr32> instrs = generate_instructions(c.nqubits, c.gates);
    SearchOptions sequential;
    sequential.execution = Execution::kSequential;
    const SearchResult alone = continue_search(ev, instrs, c.max_size, c.kind, search_start(ev), sequential);
    const ShardedRun run = run_sharded(ev, instrs, c.max_size, c.kind, c.owners, c.workers, c.batch_rows);
    // The driver's bucket order must equal the one-process map's before any shard is compared.
    EXPECT_EQ(run.order, std::vector<uint8_t>(alone.map.order().begin(), alone.map.order().end()));
    for (uint32_t s = 0; s < kMapShards; ++s) {
      const RawECCs& owner = run.owners[run.owner_of_shard[s]];
      EXPECT_EQ(owner.shard(s).size(), alone.map.shard(s).size()) << "shard " << s;
      EXPECT_EQ(seal_of(owner, s, instrs), seal_of(alone.map, s, instrs)) << "shard " << s;
    }
  }
}

// Owners write their shards of the checkpoint, the driver commits the
// level: it loads as the one-process map, and each owner's shards load alone.
TEST_F(ShardRoutingTest, OwnersWriteTheCheckpointTheDriverCommits) {
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX()};
  const Evaluator ev = seeded_evaluator(3, 9);
  const std::vector<Instr32> instrs = generate_instructions(3, gates);
  const std::size_t max_size = 4;
  const SearchResult alone = search(ev, instrs, max_size);
  const ShardedRun run = run_sharded(ev, instrs, max_size, SearchKind::kCanonical, 3, 2, 16);
  CheckpointRun about;
  about.nqubits = 3;
  about.max_size = max_size;
  about.seed = 9;
  about.gate_names = {"h", "t", "cx"};
  about.instrs = instrs;
  const std::string dir = path("ck");
  SearchCheckpoint driver = SearchCheckpoint::start(dir, about, ev);
  SearchCheckpoint::WrittenLevel level;
  // The level the driver commits: size max_size, with the one-process counters and the sharded
  // order.
  level.size = static_cast<uint32_t>(max_size);
  level.counters = alone.counters;
  level.order = run.order;
  std::vector<std::vector<uint32_t>> owned(run.owners.size());
  // owned[o] lists owner o's shards in increasing order; the entries write_shard_files returns are
  // taken in the same order and stored in level.shards by shard.
  for (uint32_t s = 0; s < kMapShards; ++s) owned[run.owner_of_shard[s]].push_back(s);
  for (std::size_t o = 0; o < run.owners.size(); ++o) {
    const auto entries = write_shard_files(dir, level.size, run.owners[o], owned[o], instrs);
    for (std::size_t i = 0; i < owned[o].size(); ++i) level.shards[owned[o][i]] = entries[i];
  }
  // A shard file of another length (another level's, a torn write) is refused, and nothing is committed.
  const std::string shard = path("ck/level-4/shard-03");
  const std::string bytes = read_file(shard);
  { std::ofstream(shard, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 1); }
  EXPECT_THROW(driver.save_written(level), CheckpointError);
  // The refused save leaves no committed checkpoint, although start had already been called on the
  // directory.
  EXPECT_FALSE(SearchCheckpoint::exists(dir));
  { std::ofstream(shard, std::ios::binary | std::ios::trunc) << bytes; }
  driver.save_written(level);
  const SearchCheckpoint reopened = SearchCheckpoint::reopen(dir, about, ev);
  EXPECT_EQ(testing::bucket_texts(reopened.load(Execution::kSequential).map), testing::bucket_texts(alone.map));
  // Loading only owner 0's shards gives those shards exactly, while a shard of owner 1 stays
  // empty.
  const RawECCs first_owner = reopened.load_shards(owned[0]);
  for (const uint32_t s : owned[0]) EXPECT_EQ(seal_of(first_owner, s, instrs), seal_of(alone.map, s, instrs));
  EXPECT_EQ(first_owner.shard(owned[1][0]).size(), 0u);
}

TEST(ShardRouting, MalformedPartsRecordNothing) {
  const Evaluator ev = seeded_evaluator(2, 5);
  const std::vector<Instr32> instrs = generate_instructions(2, std::vector<Gate16>{gates::H(), gates::CX()});
  const std::vector<uint8_t> one_owner(kMapShards, 0);
  std::vector<RoutedPrints> parts;
  // A batch of one row of length 0, the root, routed with every shard on owner 0, so parts holds
  // one RoutedPrints.
  route_extensions(ev, instrs, SearchKind::kCanonical, QueuedCircuits{1, 0, {}}, 0, one_owner, 1, parts);
  ASSERT_EQ(parts.size(), 1u);
  const std::vector<uint32_t> extends = {AliasList::kNilIndex};
  // Each malformed part must throw std::invalid_argument and leave the map as it was built: an
  // empty arena and only the root's bucket across all shards.
  auto refused = [&](RoutedPrints part, const char* why) {
    SCOPED_TRACE(why);
    RawECCs map(ev);
    RecordedBatch out;
    EXPECT_THROW(record_routed(map, instrs, std::vector<RoutedPrints>{part}, extends, 1, out), std::invalid_argument);
    EXPECT_EQ(map.arena().size(), 0u);
    uint64_t buckets = 0;
    for (uint32_t s = 0; s < kMapShards; ++s) buckets += map.shard(s).size();
    EXPECT_EQ(buckets, 1u);  // the root alone
  };
  RoutedPrints reversed = parts[0];
  std::reverse(reversed.tried.begin(), reversed.tried.end());
  refused(reversed, "out of order");
  RoutedPrints outside = parts[0];
  // tried holds batch indices of the form row * ninstrs + instruction, so instrs.size() names row
  // 1, which a batch of one row does not have.
  outside.tried.back() = static_cast<uint32_t>(instrs.size());  // row 1 of a batch of one row
  refused(outside, "outside the batch");
  RoutedPrints short_perms = parts[0];
  short_perms.perms.pop_back();
  refused(short_perms, "pairs cut short");
  RoutedPrints bad_surface = parts[0];
  // Surface gates index the instructions, so instrs.size() is one past the last.
  bad_surface.surfaces[2] = static_cast<uint16_t>(instrs.size());
  refused(bad_surface, "surface gate out of range");
  // A shard table one entry short is refused by route_extensions itself.
  const std::vector<uint8_t> short_table(kMapShards - 1, 0);
  EXPECT_THROW(route_extensions(ev, instrs, SearchKind::kCanonical, QueuedCircuits{1, 0, {}}, 0, short_table, 1, parts),
               std::invalid_argument);
}

}  // namespace
}  // namespace trevalon
