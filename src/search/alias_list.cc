/*
 * Implements the arena: `cons` fills each part's cells in order and adds a fresh chunk whenever
 * the last one is full, `size` sums the parts' counts, and `collect` follows tail links from a
 * list's newest cell and then reverses them into circuit order.
 */
#include "search/alias_list.h"

#include <algorithm>

#include "utils/abort.h"

namespace trevalon {

CellArena::CellArena() {
  for (Part& p : parts_) p.chunks.reserve(kMaxChunks);
}

AliasList CellArena::cons(Instr32 head, AliasList tail, uint32_t part) {
  Part& p = parts_[part];
  // The largest local index would make Nil's handle in the last part.
  if (p.size >= (AliasList::kNilIndex >> kPartBits)) abort_with("Too many recorded circuits for one search");
  // A new chunk is needed exactly when the count is a multiple of kChunkSize, for example 0 or
  // 16384.
  if ((p.size & (kChunkSize - 1)) == 0) {
    p.chunks.push_back(std::make_unique_for_overwrite<AliasCons[]>(kChunkSize));
  }
  const uint32_t local = p.size++;
  p.chunks[local >> kChunkBits][local & (kChunkSize - 1)] = {head, tail};
  // For example, local 3 in part 5 gives handle 3 << 4 | 5 = 53.
  return AliasList(local << kPartBits | part);
}

std::size_t CellArena::size() const {
  std::size_t n = 0;
  for (const Part& p : parts_) n += p.size;
  return n;
}

void CellArena::collect(AliasList list, std::vector<Instr32>& out) const {
  out.clear();
  for (AliasList at = list; !at.is_nil(); at = cell(at).tail) out.push_back(cell(at).head);
  std::reverse(out.begin(), out.end());
}

}  // namespace trevalon
