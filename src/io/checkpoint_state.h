// The encoding of a search's state in the files of a checkpoint: one file
// per shard of the map (its buckets and cells) and the order file (the
// shard of each bucket in creation order, and the queue). The layout of
// each file is given in checkpoint_state.cc; io/search_checkpoint.h says
// how the files make a checkpoint.
//
// Every decoder takes bytes whose seal was checked already and still
// checks everything the state promises (instruction indices, cell handles,
// keys in their shard, counts), so a file that decodes is one the search
// can continue from. Failures are CheckpointError "{path} is damaged: ...".
//
// Thread safety: the encoders only read the map; `decode_shard` writes
// only its shard and its arena part, so shards decode side by side.
#ifndef TREVALON_IO_CHECKPOINT_STATE_H_
#define TREVALON_IO_CHECKPOINT_STATE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "circ/instr.h"
#include "io/checkpoint_files.h"
#include "search/raw_eccs.h"

namespace trevalon {

// The instructions of a run and their indices in its table.
class InstrTable {
 public:
  explicit InstrTable(std::span<const Instr32> instrs);
  std::size_t size() const { return instrs_.size(); }
  const Instr32& at(uint32_t index) const { return instrs_[index]; }
  // The index of `instr`; throws CheckpointError when the table lacks it
  // (an instruction the run's search cannot make).
  uint32_t index_of(const Instr32& instr) const;

 private:
  static std::size_t code(const Instr32& instr);
  std::vector<Instr32> instrs_;
  std::vector<int32_t> index_;  // by `code`, -1 when absent
};

// Writes shard `s` of `map`: its cells, then its buckets.
void encode_shard(SealedOutput& out, const RawECCs& map, uint32_t s, const InstrTable& table);
// Writes the order of `map`'s buckets and `queue`.
void encode_order(SealedOutput& out, const RawECCs& map, const std::deque<AliasList>& queue);

// Writes `order` (the shard of each bucket in creation order) and `queue`
// (cell handles) as `encode_order` does.
void encode_order_parts(SealedOutput& out, std::span<const uint8_t> order, std::span<const uint32_t> queue);
// What a decoder checks the files against: the counts the manifest holds.
struct StateCounts {
  std::array<uint64_t, kMapShards> buckets{};
  std::array<uint64_t, kMapShards> cells{};
  uint64_t queued = 0;
};

// Restores shard `s` of `map` (empty so far) and arena part `s` from
// `bytes`, the file `path`.
void decode_shard(std::span<const uint8_t> bytes, const std::string& path, RawECCs& map, uint32_t s,
                  const InstrTable& table, const StateCounts& counts);
// Restores the order of `map` (whose shards are restored) and returns the
// queue, from `bytes`, the file `path`.
std::deque<AliasList> decode_order(std::span<const uint8_t> bytes, const std::string& path, RawECCs& map,
                                   const StateCounts& counts);

}  // namespace trevalon

#endif  // TREVALON_IO_CHECKPOINT_STATE_H_
