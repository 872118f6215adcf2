// A level's tried circuits routed to the owners of their keys, for a search
// whose map's shards live in processes of their own.
//
// A worker fingerprints the extensions of a slice of a batch of queued
// circuits (as `fingerprint_extensions` does), computes each pair's surface
// gates (which need the circuit, so they are computed where it is), and
// cuts the result by the owner of each key's shard. Every tried circuit
// keeps its index in the batch (row r extended by instruction j is r *
// instructions + j), so an owner that receives the parts of all slices in
// slice order records its circuits in the sequential order and its shards
// end exactly as in a one-process search. What an owner answers (which
// tried circuits created buckets, and their cells) is what the one who
// keeps the queue needs to merge the new buckets in the sequential order.
//
// Thread safety: `route_extensions` only reads its arguments; calls on
// different outputs may run at once. `record_routed` writes the shards of
// `map` it records into, one call at a time per map.
#ifndef TREVALON_SEARCH_SHARD_ROUTING_H_
#define TREVALON_SEARCH_SHARD_ROUTING_H_

#include <cstdint>
#include <span>
#include <vector>

#include "circ/instr.h"
#include "search/extension_prints.h"
#include "search/raw_eccs.h"
#include "state/evaluator.h"

namespace trevalon {

// The tried circuits of one slice that one owner records, in batch order.
struct RoutedPrints {
  std::vector<uint32_t> tried;     // per tried circuit: its index in the batch
  std::vector<uint64_t> keys;      // per tried circuit
  std::vector<uint32_t> npairs;    // per tried circuit
  std::vector<uint32_t> perms;     // per pair: front, then back (Permut32::raw)
  std::vector<uint16_t> surfaces;  // per pair: front count, gate count, gates (instruction indices)
};

// Fingerprints every extension of `circuits` (rows `first_row`, ... of
// their batch) under `kind`, with surface gates, and cuts them into one
// part per owner: `owner_of_shard[s]` owns shard s. Replaces `out` (one
// part per owner, `owners` in all). Throws std::invalid_argument on an
// index out of range, an owner table that does not cover every shard, or a
// surface gate outside `instrs`.
void route_extensions(const Evaluator& evaluator, std::span<const Instr32> instrs, SearchKind kind,
                      const QueuedCircuits& circuits, uint64_t first_row, std::span<const uint8_t> owner_of_shard,
                      uint32_t owners, std::vector<RoutedPrints>& out);

// What an owner answers for a batch: the tried circuits that created a
// bucket (ascending), the bucket's first cell and shard, and the cells the
// batch added in all.
struct RecordedBatch {
  std::vector<uint32_t> created;
  std::vector<uint32_t> cells;
  std::vector<uint8_t> shards;
  uint64_t cells_added = 0;
};

// Records `parts` (in batch order; each tried circuit extends the queued
// circuit whose cell is `extends[tried / instructions]` by instruction
// `tried % instructions`, into a circuit of `size` instructions) into the
// shards of `map` that own their keys, without noting the new buckets in
// `map`'s order (whoever keeps the order merges them). Throws
// std::invalid_argument for a part that is not in batch order or names a
// row or instruction outside the batch; nothing is recorded then.
void record_routed(RawECCs& map, std::span<const Instr32> instrs, std::span<const RoutedPrints> parts,
                   std::span<const uint32_t> extends, uint32_t size, RecordedBatch& out);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_SHARD_ROUTING_H_
