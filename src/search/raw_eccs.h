// RawECCs: the working store of the circuit search, buckets of recorded
// circuits keyed by the 64-bit fingerprint of their canonical state.
//
// Invariants: the map always holds the root bucket (the empty circuit);
// buckets and triples are only added, never removed or reordered, and the
// first triple of a bucket never changes. Buckets are kept in insertion
// order, which is the map's iteration order. The buckets live in kMapShards
// shards by key (search/map_shard.h); the map keeps the order in which the
// shards' buckets were created. The cells of all triples live in an arena
// that the map shares with every map rebuilt from it (`switch_evaluator`),
// so cells outlive every map that can reach them.
//
// Thread safety: `add_entry` from one thread only; the const operations may
// run on many threads at once while nothing is added. The search records
// into distinct shards from several threads (`shard_for_recording`), then
// reports the buckets they created in order (`note_created`).
#ifndef TREVALON_SEARCH_RAW_ECCS_H_
#define TREVALON_SEARCH_RAW_ECCS_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "search/alias_list.h"
#include "search/circuit_ecc.h"
#include "search/map_shard.h"
#include "state/evaluator.h"
#include "utils/execution.h"

namespace trevalon {

class ECCs;

struct SimplifyOptions {
  Execution execution = Execution::kParallel;
  // Buckets of fewer circuits are skipped and never materialised; 2 gives
  // what `filter_single` of the whole result gives, without the copies.
  std::size_t min_circuits = 1;
  // Only the buckets of these shards are read: a process that owns some of
  // the shards builds the classes of those, and the parts of all owners
  // merged (search/class_merge.h) are the classes of the whole map.
  std::bitset<kMapShards> shards = std::bitset<kMapShards>().set();
};

class RawECCs {
 public:
  using Bucket = MapShard::Bucket;

  // The buckets in iteration order, as a forward range.
  class BucketView {
   public:
    class Iterator {
     public:
      using value_type = Bucket;
      using difference_type = std::ptrdiff_t;
      Iterator() = default;
      Iterator(const RawECCs* map, std::size_t i) : map_(map), i_(i) {}
      const Bucket& operator*() const {
        const uint8_t s = map_->order_[i_];
        return map_->shards_[s].bucket(next_[s]);
      }
      const Bucket* operator->() const { return &**this; }
      Iterator& operator++() {
        ++next_[map_->order_[i_]];
        ++i_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

     private:
      const RawECCs* map_ = nullptr;
      std::size_t i_ = 0;
      std::array<uint32_t, kMapShards> next_{};  // per shard: its buckets passed so far
    };

    explicit BucketView(const RawECCs* map) : map_(map) {}
    std::size_t size() const { return map_->size(); }
    Iterator begin() const { return {map_, 0}; }
    Iterator end() const { return {map_, map_->size()}; }

   private:
    const RawECCs* map_;
  };

  // A map for `evaluator` holding only the root bucket, under the key of
  // the empty circuit, with a fresh arena.
  explicit RawECCs(const Evaluator& evaluator);
  // An empty map (not even the root) for `nqubits`, sharing `arena`.
  RawECCs(uint32_t nqubits, std::shared_ptr<CellArena> arena) : nqubits_(nqubits), arena_(std::move(arena)) {}

  RawECCs(RawECCs&&) noexcept = default;
  RawECCs& operator=(RawECCs&&) noexcept = default;
  // Frees the shards side by side on the worker pool when the map is large.
  ~RawECCs();
  RawECCs(const RawECCs&) = delete;
  RawECCs& operator=(const RawECCs&) = delete;

  // Records the circuit `instr_vec` (the circuit of `circ` plus its last
  // element) under `key` with the pair (front_perm, back_perm). Returns the
  // new cell only when the call created a bucket. A circuit whose relabelled
  // first or last gate is already a surface gate of the bucket is skipped.
  std::optional<AliasList> add_entry(uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                     AliasList circ, std::span<const Instr32> instr_vec);
  // `add_entry` with the surface gates computed by the caller (the search
  // computes them on worker threads): `last` is the circuit's last
  // instruction, `size` its length.
  std::optional<AliasList> record(uint64_t key, Permut32 front_perm, Permut32 back_perm, AliasList circ,
                                  Instr32 last, std::size_t size, const SurfaceGates& surface);

  const CircuitECC* find(uint64_t key) const { return shards_[shard_of(key)].find(key); }
  // Hints that `key` is about to be recorded or looked up.
  void prefetch(uint64_t key) const { shards_[shard_of(key)].prefetch(key); }
  bool contains(uint64_t key) const { return find(key) != nullptr; }
  // Inserts or replaces the bucket under `key`; returns the previous bucket
  // when one was replaced.
  std::optional<CircuitECC> put(uint64_t key, CircuitECC ecc);

  std::size_t size() const { return order_.size(); }
  uint32_t nqubits() const { return nqubits_; }
  BucketView buckets() const { return BucketView(this); }
  const CellArena& arena() const { return *arena_; }

  // Shard `s` and the arena part its cells go to, to record into directly:
  // one thread per shard, none reading the map meanwhile. Every bucket the
  // shard creates must then be reported with `note_created(s)`, in the
  // order of creation across all shards, before the map is read again.
  std::pair<MapShard*, CellArena*> shard_for_recording(uint32_t s) { return {&shards_[s], arena_.get()}; }
  // Appends the next bucket that shard `s` created to the iteration order.
  void note_created(uint32_t s) { order_.push_back(static_cast<uint8_t>(s)); }
  const std::shared_ptr<CellArena>& shared_arena() const { return arena_; }
  // Shard `s` and the shard of every bucket in creation order, to save the
  // map as it is (io/search_checkpoint.h).
  const MapShard& shard(uint32_t s) const { return shards_[s]; }
  const std::deque<uint8_t>& order() const { return order_; }

  // The sorted, normalised classes of at least `min_circuits` circuits: the
  // classes of the whole map in the order of simplification, with the
  // smaller ones left out. Both executions give the same value. Only reads
  // the map; the pool form reads it from several threads.
  ECCs simplify(const SimplifyOptions& options = {}) const;

 private:
  uint32_t nqubits_ = 0;
  std::shared_ptr<CellArena> arena_;
  std::array<MapShard, kMapShards> shards_;
  // The shard of each bucket in creation order: within a shard, buckets are
  // in creation order already, so one byte per bucket gives the whole
  // order. A deque grows without copying, so it never holds twice its size.
  std::deque<uint8_t> order_;
};

}  // namespace trevalon

#endif  // TREVALON_SEARCH_RAW_ECCS_H_
