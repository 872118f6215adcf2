// The classes of a map built by the owners of its shards: each owner's
// sorted part, sent as record bytes and merged, equals the one-process
// simplification of the whole map.
#include "search/class_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/ecc_records.h"
#include "map_test_support.h"
#include "search/raw_eccs.h"
#include "search/search.h"

namespace trevalon {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The classes of 2 qubits over {h, cx} up to 3 gates, at least three of them.
ECCs small_classes() {
  const std::vector<Gate16> gate_set = {gates::H(), gates::CX()};
  return testing::searched_map(testing::seeded_evaluator(2, 5), gate_set, 3).simplify();
}

// The parts of `owners` owners holding contiguous shard ranges, as the
// cluster search spreads them, each passed through its record bytes.
std::vector<ECCs> owner_parts(const RawECCs& map, uint32_t owners, std::size_t min_circuits) {
  std::vector<ECCs> parts;
  for (uint32_t o = 0; o < owners; ++o) {
    SimplifyOptions options;
    options.min_circuits = min_circuits;
    options.shards.reset();
    for (uint32_t s = 0; s < kMapShards; ++s) {
      if (s * owners / kMapShards == o) options.shards.set(s);
    }
    const std::string bytes = eccs_to_bytes(map.simplify(options));
    parts.push_back(eccs_from_bytes(bytes_of(bytes)));
  }
  return parts;
}

struct MergeCase {
  uint32_t nqubits;
  std::vector<Gate16> gates;
  std::size_t max_size;
};

TEST(ClassMerge, OwnersPartsMergedEqualTheWholeMapsClasses) {
  const std::vector<MergeCase> cases = {{3, {gates::H(), gates::T(), gates::CX()}, 4},
                                        {2, {gates::H(), gates::S(), gates::CX()}, 5}};
  for (const MergeCase& c : cases) {
    const RawECCs map = testing::searched_map(testing::seeded_evaluator(c.nqubits, 5), c.gates, c.max_size);
    for (std::size_t min_circuits : {1u, 2u}) {
      SimplifyOptions whole_options;
      whole_options.min_circuits = min_circuits;
      const ECCs whole = map.simplify(whole_options);
      ASSERT_GT(whole.size(), 20u);
      for (uint32_t owners : {1u, 2u, 3u, 5u, 16u}) {
        std::vector<ECCs> parts = owner_parts(map, owners, min_circuits);
        EXPECT_TRUE(merge_sorted_classes(parts, c.nqubits) == whole)
            << c.nqubits << " qubits, " << owners << " owners, min " << min_circuits;
      }
    }
  }
}

TEST(ClassMerge, EqualClassesInTwoPartsAreBothKept) {
  const ECCs whole = small_classes();
  ASSERT_GE(whole.size(), 3u);
  const std::vector<ECC>& e = whole.eccs();
  ASSERT_TRUE(e[0] < e[1] && e[1] < e[2]);
  std::vector<ECCs> parts = {ECCs({e[0], e[2]}, 2), ECCs({}, 0), ECCs({e[0], e[1]}, 2)};
  EXPECT_TRUE(merge_sorted_classes(parts, 2) == ECCs({e[0], e[0], e[1], e[2]}, 2));
  std::vector<ECCs> none;
  EXPECT_TRUE(merge_sorted_classes(none, 2) == ECCs({}, 2));
}

TEST(ClassMerge, UnsortedOrForeignPartsAreRefusedAndKept) {
  const ECCs whole = small_classes();
  const std::vector<ECC>& e = whole.eccs();
  for (const ECCs& bad : {ECCs({e[1], e[0]}, 2), ECCs({e[0]}, 3)}) {
    std::vector<ECCs> parts = {ECCs({e[0]}, 2), bad};
    EXPECT_THROW(merge_sorted_classes(parts, 2), std::invalid_argument);
    EXPECT_TRUE(parts[1] == bad);
    EXPECT_TRUE(parts[0] == ECCs({e[0]}, 2));
  }
}

// A map that starts with none of the cells reads every circuit of the
// search once it has taken each shard's cells, under the same handles.
TEST(ClassMerge, ImportedCellsReadAsTheCircuitsWhereTheyWereMade) {
  const std::vector<Gate16> gate_set = {gates::H(), gates::T(), gates::CX()};
  const Evaluator ev = testing::seeded_evaluator(3, 5);
  const RawECCs whole = testing::searched_map(ev, gate_set, 3);
  const std::vector<Instr32> instrs = generate_instructions(3, gate_set);
  RawECCs owner(3, std::make_shared<CellArena>());
  for (uint32_t s = 0; s < kMapShards; ++s) {
    const ShardCells cells = export_cells(whole, s, instrs);
    import_cells(owner, cells, instrs);
    import_cells(owner, cells, instrs);  // a part held already is left alone
  }
  ASSERT_EQ(owner.arena().size(), whole.arena().size());
  ASSERT_GT(whole.arena().size(), 100u);
  for (uint32_t s = 0; s < kMapShards; ++s) {
    for (uint32_t local = 0; local < whole.arena().part_size(s); ++local) {
      const AliasList cell(local << CellArena::kPartBits | s);
      EXPECT_EQ(owner.arena().collect(cell), whole.arena().collect(cell));
    }
  }
}

TEST(ClassMerge, CellsThatDoNotFitAreRefused) {
  const std::vector<Gate16> gate_set = {gates::H(), gates::CX()};
  const RawECCs whole = testing::searched_map(testing::seeded_evaluator(2, 5), gate_set, 3);
  const std::vector<Instr32> instrs = generate_instructions(2, gate_set);
  uint32_t s = 0;
  while (whole.arena().part_size(s) < 2) ++s;
  const ShardCells cells = export_cells(whole, s, instrs);
  ShardCells shorter = cells;
  shorter.heads.pop_back();
  shorter.tails.pop_back();
  ShardCells foreign = cells;
  foreign.heads[0] = static_cast<uint16_t>(instrs.size());
  ShardCells uneven = cells;
  uneven.tails.pop_back();
  for (const ShardCells& bad : {foreign, uneven}) {
    RawECCs owner(2, std::make_shared<CellArena>());
    EXPECT_THROW(import_cells(owner, bad, instrs), std::invalid_argument);
    EXPECT_EQ(owner.arena().size(), 0u);
  }
  RawECCs owner(2, std::make_shared<CellArena>());
  import_cells(owner, shorter, instrs);
  EXPECT_THROW(import_cells(owner, cells, instrs), std::invalid_argument);  // the part holds other cells
  EXPECT_EQ(owner.arena().size(), shorter.heads.size());
}

}  // namespace
}  // namespace trevalon
