// MapShard: one key range of a raw ECC map, the unit that records circuits.
//
// A map (search/raw_eccs.h) is split into kMapShards shards by the top bits
// of the key. A shard owns the buckets of its key range, in the order it
// created them, and the cells of the circuits it records (its part of the
// map's cell arena). Recording into a shard needs nothing but the circuits
// routed to it, in the order a sequential search would record them: shards
// never read each other, so they record side by side (on the worker pool
// today; the design lets a shard live in a process of its own). Whatever
// the shards do at once, each one ends exactly as the sequential search
// leaves it, because the surface gates of a bucket depend only on the
// circuits recorded into that bucket, in order.
//
// Thread safety: one thread at a time per shard; the const operations may
// run on many threads while the shard records nothing.
#ifndef TREVALON_SEARCH_MAP_SHARD_H_
#define TREVALON_SEARCH_MAP_SHARD_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "search/alias_list.h"
#include "search/circuit_ecc.h"
#include "state/evaluator.h"

namespace trevalon {

inline constexpr uint32_t kMapShards = CellArena::kParts;

// The shard that owns `key`: the key's top bits, so each shard holds one
// contiguous range of keys.
constexpr uint32_t shard_of(uint64_t key) { return static_cast<uint32_t>(key >> (64 - CellArena::kPartBits)); }

// The surface gates of one circuit under one permutation pair: its front
// surface gates mapped through front_perm^-1, then its back surface gates
// mapped through back_perm.
struct SurfaceGates {
  absl::InlinedVector<Instr32, 6> gates;
  uint32_t nfront = 0;

  static SurfaceGates of(std::span<const Instr32> instrs, Permut32 front_perm, Permut32 back_perm);
  std::span<const Instr32> front() const { return {gates.data(), nfront}; }
  std::span<const Instr32> back() const { return {gates.data() + nfront, gates.size() - nfront}; }
};

// One tried circuit as a shard records it: the circuit `extends` followed
// by `last` (`size` instructions in all), its key, its permutation pairs
// and each pair's surface gates. Computed without the map.
struct TriedCircuit {
  uint64_t key = 0;
  PermPairs pairs;
  absl::InlinedVector<SurfaceGates, 1> surfaces;  // one per pair
  AliasList extends;
  Instr32 last;
  uint32_t size = 0;
};

class MapShard {
 public:
  struct Bucket {
    uint64_t key;
    CircuitECC ecc;
  };

  // Records `t` under each of its pairs in order (`record_pair` for each).
  // Returns the new cell when `t` created a bucket, which then is the last
  // bucket of the shard.
  std::optional<AliasList> record(CellArena& arena, uint32_t part, const TriedCircuit& t);
  // Records one circuit under one pair, adding its cell to `part` of
  // `arena`: a new bucket when the key is new (returns the cell), else
  // appended to the bucket unless a surface gate is already there.
  std::optional<AliasList> record_pair(CellArena& arena, uint32_t part, uint64_t key, Permut32 front_perm,
                                       Permut32 back_perm, AliasList extends, Instr32 last, std::size_t size,
                                       const SurfaceGates& surface);
  // Inserts or replaces the bucket under `key`; returns the previous bucket
  // when one was replaced (then no bucket was added).
  std::optional<CircuitECC> put(uint64_t key, CircuitECC ecc);

  const CircuitECC* find(uint64_t key) const;
  // Hints that `key` is about to be recorded or looked up.
  void prefetch(uint64_t key) const { index_.prefetch(key); }
  std::size_t size() const { return buckets_.size(); }
  const Bucket& bucket(uint32_t local) const { return buckets_[local]; }

 private:
  // The fingerprint is already a hash: use it as its own.
  struct KeyHash {
    std::size_t operator()(uint64_t key) const { return static_cast<std::size_t>(key); }
  };

  std::deque<Bucket> buckets_;
  absl::flat_hash_map<uint64_t, uint32_t, KeyHash> index_;
};

}  // namespace trevalon

#endif  // TREVALON_SEARCH_MAP_SHARD_H_
