#include "search/raw_eccs.h"

#include <algorithm>
#include <array>
#include <functional>

#include "search/ecc.h"
#include "utils/abort.h"
#include "utils/parallel_for.h"
#include "utils/parallel_stable_sort.h"

namespace trevalon {
RawECCs::RawECCs(const Evaluator& evaluator)
    : nqubits_(evaluator.nqubits()), arena_(std::make_shared<CellArena>()) {
  const uint64_t key = evaluator.initial_key();
  put(key, CircuitECC::root(static_cast<uint8_t>(nqubits_)));
}

std::optional<AliasList> RawECCs::add_entry(uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                            AliasList circ, std::span<const Instr32> instr_vec) {
  return record(key, front_perm, back_perm, circ, instr_vec.back(), instr_vec.size(),
                SurfaceGates::of(instr_vec, front_perm, back_perm));
}

std::optional<AliasList> RawECCs::record(uint64_t key, Permut32 front_perm, Permut32 back_perm,
                                         AliasList circ, Instr32 last, std::size_t size,
                                         const SurfaceGates& surface) {
  const uint32_t s = shard_of(key);
  auto cell = shards_[s].record_pair(*arena_, s, key, front_perm, back_perm, circ, last, size, surface);
  if (cell) note_created(s);
  return cell;
}

RawECCs::~RawECCs() {
  // Freeing millions of buckets takes a noticeable share of a large run;
  // the shards share nothing, so each is freed by its own task.
  constexpr std::size_t kMinParallelFree = 1 << 16;
  if (order_.size() < kMinParallelFree) return;
  try {
    parallel_for_ranges(kMapShards, [&](std::size_t first, std::size_t last) {
      for (std::size_t s = first; s != last; ++s) shards_[s] = MapShard();
    });
  } catch (...) {
    // The pool could not start: the members free the shards one by one.
  }
}

std::optional<CircuitECC> RawECCs::put(uint64_t key, CircuitECC ecc) {
  const uint32_t s = shard_of(key);
  std::optional<CircuitECC> old = shards_[s].put(key, std::move(ecc));
  if (!old) note_created(s);
  return old;
}

ECCs RawECCs::simplify(const SimplifyOptions& options) const {
  // The classes are sorted by value at the end, and equal classes are equal
  // values, so buckets may be gathered shard by shard rather than in the
  // map's order: each shard is read front to back, side by side.
  std::array<std::vector<const CircuitECC*>, kMapShards> per_shard;
  auto gather = [&](std::size_t first, std::size_t last) {
    for (std::size_t s = first; s != last; ++s) {
      if (!options.shards.test(s)) continue;
      const MapShard& shard = shards_[s];
      for (uint32_t i = 0; i < shard.size(); ++i) {
        const CircuitECC& ecc = shard.bucket(i).ecc;
        if (ecc.circuits().size() >= options.min_circuits) per_shard[s].push_back(&ecc);
      }
    }
  };
  for_ranges(options.execution, kMapShards, gather);
  std::vector<const CircuitECC*> kept;
  for (const auto& part : per_shard) kept.insert(kept.end(), part.begin(), part.end());
  std::vector<ECC> classes(kept.size());
  auto simplify_range = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i != last; ++i) classes[i] = ECC(kept[i]->simplify(*arena_));
  };
  for_ranges(options.execution, kept.size(), simplify_range);
  parallel_stable_sort(classes, std::less<ECC>(), options.execution);
  return ECCs(std::move(classes), nqubits_);
}

}  // namespace trevalon
