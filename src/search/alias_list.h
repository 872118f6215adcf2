// AliasList: persistent singly linked instruction lists sharing their tails,
// stored as 8-byte cells in one arena per search.
//
// A recorded circuit is one cell {head: its last instruction, tail: the cell
// of the circuit it extends}, so a search that records millions of circuits
// stores one instruction per circuit. The arena is split into kParts parts,
// one per shard of the map (search/map_shard.h), so that shards add cells
// side by side; a handle is a 32-bit word, the cell's index within its part
// shifted left by kPartBits and the part in the low bits (Nil is all ones).
// Cells never change once made and live as long as their arena. Every map
// that refers to cells shares ownership of the arena, so a cell is freed
// exactly once, when the last such map goes away.
//
// Thread safety: each part takes `cons` from one thread at a time, and
// different parts may grow at once on different threads. Any number of
// threads may walk lists of cells made before, even while parts grow: a
// part's table of chunks is allocated at its full size up front (address
// space only, until chunks are added), so growing never moves it.
#ifndef TREVALON_SEARCH_ALIAS_LIST_H_
#define TREVALON_SEARCH_ALIAS_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "circ/instr.h"

namespace trevalon {

class AliasList {
 public:
  static constexpr uint32_t kNilIndex = 0xFFFFFFFFu;
  constexpr AliasList() = default;
  constexpr explicit AliasList(uint32_t index) : index_(index) {}
  constexpr bool is_nil() const { return index_ == kNilIndex; }
  constexpr uint32_t index() const { return index_; }
  friend constexpr bool operator==(AliasList, AliasList) = default;

 private:
  uint32_t index_ = kNilIndex;
};

struct AliasCons {
  Instr32 head;
  AliasList tail;
};
static_assert(sizeof(AliasCons) == 8);

class CellArena {
 public:
  static constexpr uint32_t kPartBits = 4;
  static constexpr uint32_t kParts = 1u << kPartBits;

  CellArena();
  CellArena(const CellArena&) = delete;
  CellArena& operator=(const CellArena&) = delete;

  // A new cell {head, tail} in `part` (below kParts); aborts when the part
  // holds 2^28 - 1 cells.
  AliasList cons(Instr32 head, AliasList tail, uint32_t part = 0);
  const AliasCons& cell(AliasList list) const {
    const uint32_t local = list.index() >> kPartBits;
    return parts_[list.index() & (kParts - 1)].chunks[local >> kChunkBits][local & (kChunkSize - 1)];
  }
  // Cells in all parts. Reads every part: not while any part grows.
  std::size_t size() const;
  // Cells in `part`, whose handles are AliasList(local << kPartBits | part)
  // for local below it, in the order they were made.
  uint32_t part_size(uint32_t part) const { return parts_[part].size; }

  // The instructions of `list` in circuit order (first instruction first),
  // replacing the contents of `out`.
  void collect(AliasList list, std::vector<Instr32>& out) const;
  std::vector<Instr32> collect(AliasList list) const {
    std::vector<Instr32> out;
    collect(list, out);
    return out;
  }

 private:
  // Chunks keep cells in place as a part grows; 16K cells are 128 KiB, so
  // the parts' unfilled last chunks waste at most 2 MiB.
  static constexpr uint32_t kChunkBits = 14;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  // Chunks of a full part: 2^28 cells.
  static constexpr uint32_t kMaxChunks = 1u << (32 - kPartBits - kChunkBits);
  struct Part {
    std::vector<std::unique_ptr<AliasCons[]>> chunks;
    uint32_t size = 0;
  };
  Part parts_[kParts];
};

}  // namespace trevalon

#endif  // TREVALON_SEARCH_ALIAS_LIST_H_
