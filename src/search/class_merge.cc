/*
 * Merges the sorted class lists of several processes into one sorted collection, and moves one
 * arena shard's cells between processes as flat arrays. merge_sorted_classes checks every part
 * before it moves anything, then takes classes off a heap that holds each list's next one.
 * export_cells records each cell as an instruction index and a raw tail handle; import_cells
 * replays those arrays into an empty part of another map's arena.
 */
#include "search/class_merge.h"

#include <algorithm>
#include <cstddef>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

namespace trevalon {

ECCs merge_sorted_classes(std::vector<ECCs>& parts, uint32_t nqubits) {
  std::size_t total = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::vector<ECC>& classes = parts[p].eccs();
    if (parts[p].nqubits() != nqubits && !classes.empty()) {
      throw std::invalid_argument("part " + std::to_string(p) + " holds classes on " +
                                  std::to_string(parts[p].nqubits()) + " qubits, not " + std::to_string(nqubits));
    }
    // This check comes before the first move, so a throw leaves every part as it was.
    if (!std::is_sorted(classes.begin(), classes.end())) {
      throw std::invalid_argument("part " + std::to_string(p) + " is not sorted");
    }
    total += classes.size();
  }
  // Each class is moved, never copied: the driver of a cluster merges the
  // classes of the whole map and should hold them once.
  std::vector<std::vector<ECC>> lists;
  lists.reserve(parts.size());
  for (ECCs& part : parts) {
    lists.push_back(std::move(part).take_eccs());
    // Reassigning also resets the part's qubit count, so each part ends as a default, empty
    // collection.
    part = ECCs();
  }
  // The heap holds the next class of each list; ties go to the lower list,
  // which is the order a stable sort of the parts laid end to end gives.
  using Head = std::pair<std::size_t, std::size_t>;  // (list, index in it)
  // The priority queue keeps on top the element that no other is later than, so the top is the
  // smallest class. If lists 0 and 2 hold equal classes, 2 > 0 marks list 2's copy as later, so
  // list 0's copy is emitted first.
  auto later = [&](const Head& a, const Head& b) {
    const ECC& x = lists[a.first][a.second];
    const ECC& y = lists[b.first][b.second];
    if (y < x) return true;
    if (x < y) return false;
    return a.first > b.first;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    if (!lists[l].empty()) heads.emplace(l, 0);
  }
  std::vector<ECC> merged;
  merged.reserve(total);
  while (!heads.empty()) {
    const auto [l, i] = heads.top();
    heads.pop();
    merged.push_back(std::move(lists[l][i]));
    if (i + 1 < lists[l].size()) {
      heads.emplace(l, i + 1);
    } else {
      // Swapping with an empty vector frees this list's moved-from classes now, not when `lists`
      // goes out of scope.
      std::vector<ECC>().swap(lists[l]);  // a finished part's shells go at once
    }
  }
  return ECCs(std::move(merged), nqubits);
}

ShardCells export_cells(const RawECCs& map, uint32_t s, std::span<const Instr32> instrs) {
  if (s >= kMapShards) throw std::invalid_argument("shards must be between 0 and 15");
  std::vector<std::pair<Instr32, uint16_t>> index_of;
  for (std::size_t j = 0; j < instrs.size(); ++j) index_of.emplace_back(instrs[j], static_cast<uint16_t>(j));
  std::sort(index_of.begin(), index_of.end());
  const CellArena& arena = map.arena();
  ShardCells out;
  out.shard = s;
  const uint32_t n = arena.part_size(s);
  out.heads.reserve(n);
  out.tails.reserve(n);
  for (uint32_t local = 0; local < n; ++local) {
    // A handle packs the cell's local position above kPartBits and the shard below them, so local
    // cell 3 of shard s is (3 << kPartBits) | s.
    const AliasCons& cell = arena.cell(AliasList(local << CellArena::kPartBits | s));
    // index_of is sorted by (instruction, index), so searching with index 0 lands on the first
    // entry for this instruction. If instrs holds it twice, the lower index is exported.
    const auto it = std::lower_bound(index_of.begin(), index_of.end(), std::make_pair(cell.head, uint16_t{0}));
    if (it == index_of.end() || !(it->first == cell.head)) {
      throw std::invalid_argument("a cell's instruction is not one of the run's");
    }
    out.heads.push_back(it->second);
    out.tails.push_back(cell.tail.index());
  }
  return out;
}

void import_cells(RawECCs& map, const ShardCells& cells, std::span<const Instr32> instrs) {
  if (cells.shard >= kMapShards) throw std::invalid_argument("shards must be between 0 and 15");
  if (cells.heads.size() != cells.tails.size()) throw std::invalid_argument("heads and tails differ in length");
  CellArena* arena = map.shard_for_recording(cells.shard).second;
  const uint32_t held = arena->part_size(cells.shard);
  // A part that is already as long as the export is taken to hold these cells, so a repeated
  // import does nothing.
  if (held == cells.heads.size()) return;
  if (held != 0) throw std::invalid_argument("the arena holds other cells of shard " + std::to_string(cells.shard));
  // Every index is checked before the first cons, so a bad array adds no cells.
  for (const uint16_t h : cells.heads) {
    if (h >= instrs.size()) throw std::invalid_argument("a cell's instruction index is out of range");
  }
  for (std::size_t i = 0; i < cells.heads.size(); ++i) {
    // Cells are consed in exported order into an empty part, so cell i takes local position i, as
    // it had where it was exported.
    arena->cons(instrs[cells.heads[i]], AliasList(cells.tails[i]), cells.shard);
  }
}

}  // namespace trevalon
