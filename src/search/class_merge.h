// The classes of a map whose shards are held by several processes: each
// owner simplifies the buckets of its own shards (SimplifyOptions::shards),
// and the owners' sorted parts merged are the classes of the whole map.
//
// `RawECCs::simplify` ends with a stable sort by value, and two equal
// classes are equal values, so the order in which the parts are merged
// cannot show in the result: the merge gives exactly what one process's
// simplification of the whole map gives.
//
// An owner's buckets hold cells whose tails (the circuits they extend) were
// made by other owners, so before it builds its classes every owner takes
// the cells of the shards it does not own (`export_cells`, `import_cells`):
// the cells of the whole search, 8 bytes per circuit, far less than the
// buckets.
//
// Thread safety: `merge_sorted_classes` and `export_cells` only read their
// arguments; `import_cells` grows `map`'s arena, with nothing reading it.
#ifndef TREVALON_SEARCH_CLASS_MERGE_H_
#define TREVALON_SEARCH_CLASS_MERGE_H_

#include <cstdint>
#include <span>
#include <vector>

#include "circ/instr.h"
#include "search/ecc.h"
#include "search/raw_eccs.h"

namespace trevalon {

// The classes of all `parts` (each sorted, all of one qubit count) in one
// sorted collection; for no parts, no classes on `nqubits`. Takes the
// classes out of `parts`, which are left empty. Throws std::invalid_argument
// when a part is not sorted or has another qubit count; `parts` is then
// unchanged.
ECCs merge_sorted_classes(std::vector<ECCs>& parts, uint32_t nqubits);

// The cells of one shard's part of an arena, in the order they were made:
// each cell's instruction (an index into the run's instructions) and tail.
struct ShardCells {
  uint32_t shard = 0;
  std::vector<uint16_t> heads;
  std::vector<uint32_t> tails;
};

// The cells of shard `s` of `map`. Throws std::invalid_argument for a cell
// whose instruction `instrs` lacks.
ShardCells export_cells(const RawECCs& map, uint32_t s, std::span<const Instr32> instrs);
// Adds `cells` to `map`'s arena, which then holds them under the handles
// they had where they were made; a part that holds them already is left as
// it is. Throws std::invalid_argument, adding nothing, when the part holds
// other cells, the arrays differ in length or an instruction index is
// outside `instrs`. The tails are taken as the exporter made them.
void import_cells(RawECCs& map, const ShardCells& cells, std::span<const Instr32> instrs);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_CLASS_MERGE_H_
