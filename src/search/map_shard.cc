/*
 * Records circuits into the buckets of one shard and computes the relabelled surface gates that
 * decide whether a circuit joins an existing bucket. record splits a tried circuit into its
 * permutation pairs and passes each pair to record_pair. record_pair either creates a bucket,
 * together with a cell in the given arena part, or appends to an existing bucket. put and find use
 * the same index from key to position in the bucket deque.
 */
#include "search/map_shard.h"

namespace trevalon {

SurfaceGates SurfaceGates::of(std::span<const Instr32> instrs, Permut32 front_perm, Permut32 back_perm) {
  SurfaceGates out;
  circuit_get_surface_gates(instrs.begin(), instrs.end(), out.gates);
  out.nfront = static_cast<uint32_t>(out.gates.size());
  // The reverse pass appends the back surface gates after the front ones, so the gates from nfront
  // onward form the back half.
  circuit_get_surface_gates(instrs.rbegin(), instrs.rend(), out.gates);
  const Permut32 front_inv = front_perm.inv();
  for (uint32_t i = 0; i < out.gates.size(); ++i) {
    // For example, with nfront 2 and four gates, gates 0 and 1 are relabelled by front_inv and
    // gates 2 and 3 by back_perm.
    out.gates[i] = out.gates[i].apply_permutation(i < out.nfront ? front_inv : back_perm);
  }
  return out;
}

std::optional<AliasList> MapShard::record(CellArena& arena, uint32_t part, const TriedCircuit& t) {
  std::optional<AliasList> created;
  for (std::size_t p = 0; p < t.pairs.size(); ++p) {
    const auto [front_perm, back_perm] = t.pairs[p];
    const auto cell = record_pair(arena, part, t.key, front_perm, back_perm, t.extends, t.last, t.size, t.surfaces[p]);
    // All pairs share t.key, so only the first pair can create the bucket; the later pairs find
    // that bucket and return nothing.
    if (cell) created = cell;
  }
  return created;
}

std::optional<AliasList> MapShard::record_pair(CellArena& arena, uint32_t part, uint64_t key, Permut32 front_perm,
                                               Permut32 back_perm, AliasList extends, Instr32 last,
                                               std::size_t size, const SurfaceGates& surface) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    const AliasList cell = arena.cons(last, extends, part);
    buckets_.push_back({key, CircuitECC(static_cast<uint32_t>(size), {front_perm, cell, back_perm},
                                        surface.front(), surface.back())});
    // The index holds the position in the deque; growing a deque at its end leaves existing
    // buckets in place.
    index_.emplace(key, static_cast<uint32_t>(buckets_.size() - 1));
    return cell;
  }
  CircuitECC& bucket = buckets_[it->second].ecc;
  // A circuit with a shared surface gate is dropped before any cell is allocated for it.
  if (bucket.shares_surface(surface.front(), surface.back())) return std::nullopt;
  bucket.record({front_perm, arena.cons(last, extends, part), back_perm}, surface.front(), surface.back());
  return std::nullopt;
}

std::optional<CircuitECC> MapShard::put(uint64_t key, CircuitECC ecc) {
  // The key is inserted only when it is new; otherwise emplace returns the existing slot, whose
  // bucket is moved out and replaced while keeping its position.
  auto [it, inserted] = index_.emplace(key, static_cast<uint32_t>(buckets_.size()));
  if (inserted) {
    buckets_.push_back({key, std::move(ecc)});
    return std::nullopt;
  }
  std::optional<CircuitECC> old(std::move(buckets_[it->second].ecc));
  buckets_[it->second].ecc = std::move(ecc);
  return old;
}

const CircuitECC* MapShard::find(uint64_t key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &buckets_[it->second].ecc;
}

}  // namespace trevalon
