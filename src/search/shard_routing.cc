/*
 * Fingerprints a batch's tried circuits, routes each one to the owner of its key's shard, and lets
 * an owner record the parts it receives. `route_extensions` rebuilds each tried circuit so that it
 * can compute the surface gates of every permutation pair, and writes those gates as instruction
 * indices through `IndexOf`. `record_routed` first checks every part, carrying the last tried
 * index from part to part so that the whole sequence must strictly ascend. It then decodes each
 * tried circuit into one reused `TriedCircuit`, records it into its shard, and reports which
 * circuits created buckets and how many cells were added.
 */
#include "search/shard_routing.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "search/map_shard.h"

namespace trevalon {
namespace {

// How many keys ahead `record_routed` prefetches from the map; it only warms caches and does not
// change what is recorded.
constexpr std::size_t kPrefetchAhead = 8;

// Instructions sorted with their indices, to write surface gates as indices.
class IndexOf {
 public:
  // Pairs each instruction with its position and sorts the pairs, so a lookup is a binary search;
  // pairs sort by index after instruction, so a duplicated instruction yields its lowest index.
  explicit IndexOf(std::span<const Instr32> instrs) {
    for (std::size_t j = 0; j < instrs.size(); ++j) sorted_.emplace_back(instrs[j], static_cast<uint16_t>(j));
    std::sort(sorted_.begin(), sorted_.end());
  }
  uint16_t operator()(const Instr32& instr) const {
    // Searching with index 0 lands on the first pair that holds `instr`, if there is one.
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(instr, uint16_t{0}));
    if (at == sorted_.end() || !(at->first == instr)) {
      throw std::invalid_argument("a surface gate is not one of the search's instructions");
    }
    return at->second;
  }

 private:
  std::vector<std::pair<Instr32, uint16_t>> sorted_;
};

}  // namespace

void route_extensions(const Evaluator& evaluator, std::span<const Instr32> instrs, SearchKind kind,
                      const QueuedCircuits& circuits, uint64_t first_row, std::span<const uint8_t> owner_of_shard,
                      uint32_t owners, std::vector<RoutedPrints>& out) {
  if (owner_of_shard.size() != kMapShards) throw std::invalid_argument("the owner table must name 16 shards");
  for (uint8_t o : owner_of_shard) {
    if (o >= owners) throw std::invalid_argument("the owner table names an owner out of range");
  }
  if (circuits.indices.size() != circuits.rows * circuits.length) {
    throw std::invalid_argument("the circuits do not fill their rows");
  }
  for (uint16_t index : circuits.indices) {
    if (index >= instrs.size()) throw std::invalid_argument("an instruction index is out of range");
  }
  // Each tried index, (first_row + r) * ninstrs + j, must fit the 32-bit `tried` field; for
  // example, first_row 10 with 3 rows of 5 instructions allows up to 64.
  if ((first_row + circuits.rows) * instrs.size() > UINT32_MAX) throw std::invalid_argument("the batch is too large");
  ExtensionPrints prints;
  // For circuit k = r * ninstrs + j, `prints` gives a key and a pair count; the pairs themselves
  // lie flat in `perms`, which the running `perm` cursor consumes in the same order.
  fingerprint_extensions(evaluator, instrs, kind, circuits, prints);
  out.assign(owners, RoutedPrints());
  const IndexOf index_of(instrs);
  const std::size_t ninstrs = instrs.size();
  // Holds the queued circuit's instructions plus one final slot, which is rewritten for each
  // extending instruction j.
  std::vector<Instr32> circuit(circuits.length + 1);
  std::size_t perm = 0;
  for (std::size_t r = 0; r < circuits.rows; ++r) {
    for (uint32_t i = 0; i < circuits.length; ++i) circuit[i] = instrs[circuits.indices[r * circuits.length + i]];
    for (std::size_t j = 0; j < ninstrs; ++j) {
      const std::size_t k = r * ninstrs + j;
      circuit.back() = instrs[j];
      // The loops visit r and then j, so every owner's part receives its tried circuits in
      // ascending batch order.
      RoutedPrints& part = out[owner_of_shard[shard_of(prints.keys[k])]];
      // For example, first_row 10, r 2, ninstrs 5, j 3 gives 63; `record_routed` reads row 63 / 5
      // = 12 and instruction 63 % 5 = 3.
      part.tried.push_back(static_cast<uint32_t>((first_row + r) * ninstrs + j));
      part.keys.push_back(prints.keys[k]);
      part.npairs.push_back(prints.npairs[k]);
      for (uint32_t p = 0; p < prints.npairs[k]; ++p, perm += 2) {
        const uint32_t front = prints.perms[perm];
        const uint32_t back = prints.perms[perm + 1];
        part.perms.push_back(front);
        part.perms.push_back(back);
        const SurfaceGates surface = SurfaceGates::of(circuit, Permut32::from_raw(front), Permut32::from_raw(back));
        // Each pair's surface record is the front count, the gate count, then that many
        // instruction indices, all stored as 16-bit values.
        part.surfaces.push_back(static_cast<uint16_t>(surface.nfront));
        part.surfaces.push_back(static_cast<uint16_t>(surface.gates.size()));
        for (const Instr32& g : surface.gates) part.surfaces.push_back(index_of(g));
      }
    }
  }
}

namespace {

// Checks a part fully before anything is recorded, so a bad one records nothing.
void check_part(const RoutedPrints& part, std::size_t ninstrs, std::size_t rows, int64_t& last_tried) {
  // `last_tried` is shared across all parts, so a repeated or descending index anywhere in the
  // batch is refused.
  const std::size_t n = part.tried.size();
  if (part.keys.size() != n || part.npairs.size() != n) throw std::invalid_argument("a routed part is ragged");
  uint64_t pairs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<int64_t>(part.tried[i]) <= last_tried) throw std::invalid_argument("a routed part is out of order");
    last_tried = part.tried[i];
    if (part.tried[i] / ninstrs >= rows) throw std::invalid_argument("a routed circuit is outside the batch");
    pairs += part.npairs[i];
  }
  if (part.perms.size() != 2 * pairs) throw std::invalid_argument("a routed part's pairs do not fit");
  for (uint32_t raw : part.perms) {
    if (!Permut32::from_raw(raw).is_valid()) throw std::invalid_argument("a routed permutation is not valid");
  }
  std::size_t at = 0;
  for (uint64_t p = 0; p < pairs; ++p) {
    // Walks the surface records one pair at a time; the last check requires that the records use
    // up the vector exactly.
    if (at + 2 > part.surfaces.size()) throw std::invalid_argument("a routed part's surface gates do not fit");
    const std::size_t nfront = part.surfaces[at];
    const std::size_t ngates = part.surfaces[at + 1];
    if (nfront > ngates || at + 2 + ngates > part.surfaces.size()) {
      throw std::invalid_argument("a routed part's surface gates do not fit");
    }
    for (std::size_t g = 0; g < ngates; ++g) {
      if (part.surfaces[at + 2 + g] >= ninstrs) throw std::invalid_argument("a surface gate index is out of range");
    }
    at += 2 + ngates;
  }
  if (at != part.surfaces.size()) throw std::invalid_argument("a routed part's surface gates do not fit");
}

}  // namespace

void record_routed(RawECCs& map, std::span<const Instr32> instrs, std::span<const RoutedPrints> parts,
                   std::span<const uint32_t> extends, uint32_t size, RecordedBatch& out) {
  const std::size_t ninstrs = instrs.size();
  int64_t last_tried = -1;
  // Every part is validated before any write, so a bad part leaves the map untouched.
  for (const RoutedPrints& part : parts) check_part(part, ninstrs, extends.size(), last_tried);
  out = RecordedBatch();
  std::array<uint32_t, kMapShards> cells_before{};
  // Shard sizes are taken before recording, so `cells_added` can later be computed as growth.
  for (uint32_t s = 0; s < kMapShards; ++s) cells_before[s] = map.arena().part_size(s);
  // One `TriedCircuit` is reused across all circuits to keep its vectors' capacity; both lists are
  // cleared for each circuit.
  TriedCircuit t;
  for (const RoutedPrints& part : parts) {
    std::size_t perm = 0;
    std::size_t surface = 0;
    for (std::size_t i = 0; i < part.tried.size(); ++i) {
      // The shards' tables are far larger than the caches: fetch a few keys ahead.
      if (i + kPrefetchAhead < part.keys.size()) map.prefetch(part.keys[i + kPrefetchAhead]);
      const uint32_t k = part.tried[i];
      t.key = part.keys[i];
      t.pairs.clear();
      t.surfaces.clear();
      for (uint32_t p = 0; p < part.npairs[i]; ++p, perm += 2) {
        t.pairs.emplace_back(Permut32::from_raw(part.perms[perm]), Permut32::from_raw(part.perms[perm + 1]));
        SurfaceGates& gates = t.surfaces.emplace_back();
        gates.nfront = part.surfaces[surface];
        const std::size_t ngates = part.surfaces[surface + 1];
        for (std::size_t g = 0; g < ngates; ++g) gates.gates.push_back(instrs[part.surfaces[surface + 2 + g]]);
        surface += 2 + ngates;
      }
      t.extends = AliasList(extends[k / ninstrs]);
      t.last = instrs[k % ninstrs];
      t.size = size;
      const uint32_t s = shard_of(t.key);
      auto [shard, cells] = map.shard_for_recording(s);
      // A value is returned only when this tried circuit created a bucket, and it is the bucket's
      // first cell; since tried indices ascend, `created` ascends too.
      if (const std::optional<AliasList> created = shard->record(*cells, s, t)) {
        out.created.push_back(k);
        out.cells.push_back(created->index());
        out.shards.push_back(static_cast<uint8_t>(s));
      }
    }
  }
  // Sums the growth of all shards, including shards that no part touched, whose growth is zero.
  for (uint32_t s = 0; s < kMapShards; ++s) out.cells_added += map.arena().part_size(s) - cells_before[s];
}

}  // namespace trevalon
