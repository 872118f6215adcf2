// Search checkpoints: the whole state of a breadth-first search after its
// last complete level, saved so that a stopped, killed or interrupted run
// continues from there and ends exactly as if it had never stopped.
//
// A checkpoint is a directory:
//   checkpoint       the manifest: the run it belongs to, the level reached,
//                    the counters, and the length and checksum of every
//                    file of that level; its own checksum last
//   level-K/order    the shard of every bucket in creation order, and the
//                    cells queued for level K + 1
//   level-K/shard-SS the buckets (in creation order) and the cells of shard
//                    SS of the map, for SS = 00 .. 15
// Each shard file holds only what its shard owns, so shards kept apart
// (each by a process of its own) can write and read their files alone; the
// order file is what the one that merges them knows.
//
// Saving writes every file of the new level under a new directory and the
// new manifest beside the old one, makes them durable with one sync of the
// file system, then renames the new manifest over the old (the commit) and
// removes every level but the new one and the one before. A process killed
// at any moment leaves a manifest that names one complete level; so does a
// machine that loses power, because the level before the committed one is
// kept until the next sync has made the commit durable.
// Loading refuses a manifest of another run and any file whose length or
// checksum differs from what the manifest holds, before reading any state.
// Instructions are stored as their index in the run's instruction table,
// which the manifest holds by gate name.
//
// Thread safety: a SearchCheckpoint is used by one thread at a time; its
// saves and loads run the shards on the worker pool when asked, and a save
// commits on a thread of its own (`finish` waits for it).
#ifndef TREVALON_IO_SEARCH_CHECKPOINT_H_
#define TREVALON_IO_SEARCH_CHECKPOINT_H_

#include <array>
#include <cstdint>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "circ/instr.h"
#include "io/checkpoint_files.h"
#include "search/search.h"
#include "state/evaluator.h"
#include "utils/execution.h"

namespace trevalon {

// The run a checkpoint belongs to: a search continues only from a
// checkpoint of exactly its run.
struct CheckpointRun {
  SearchKind kind = SearchKind::kCanonical;
  uint32_t nqubits = 0;
  uint64_t max_size = 0;
  uint64_t seed = 0;
  std::vector<std::string> gate_names;  // as the run named its gates
  std::vector<Instr32> instrs;          // the search's instructions, in order
  // The most uses of each symbol of symbolic gates in one circuit
  // (SearchOptions::max_symbol_uses); 0 for no bound.
  uint32_t symbol_uses = 0;
};

// What the manifest says besides the run: how far the search got.
struct CheckpointInfo {
  CheckpointRun run;
  uint32_t size = 0;  // levels complete
  SearchCounters counters;
  uint64_t classes = 0;
  uint64_t cells = 0;
};

// The whole manifest: the info, what checks that the evaluator and the
// gates still act as they did, and the files of the level it names.
struct CheckpointManifest {
  struct ShardEntry {
    FileSeal seal;
    uint64_t buckets = 0;
    uint64_t cells = 0;
  };
  CheckpointInfo info;
  uint64_t evaluator_key = 0;         // the key of the empty circuit
  std::vector<uint64_t> instr_keys;   // the key of each instruction alone
  std::array<ShardEntry, kMapShards> shards{};
  FileSeal order;
  uint64_t queued = 0;
};

// The differences between the run of a checkpoint and `given`, as
// "qubits 3 (here 4), seed 1 (here 2)"; empty when they are the same run.
// Runs over symbolic gates also name the symbols their gates use
// ("symbols 2 (here 3)") and the bound on their uses ("symbol uses 1 (here
// no bound)").
std::string run_differences(const CheckpointRun& saved, const CheckpointRun& given);

// The manifest of the checkpoint in `dir`. Throws CheckpointError when it
// is missing ("no checkpoint in DIR: DIR/checkpoint is missing"), damaged,
// of another format, or names a gate this process does not know.
CheckpointInfo read_checkpoint_info(const std::string& dir);

// Writes shards `shards` of `map` (for the run `run`) into the directory
// of level `size` of the checkpoint in `dir` (created when missing), makes
// them durable, and returns each one's seal and counts. The files join the
// checkpoint when `SearchCheckpoint::save_written` commits that level.
// Throws CheckpointError naming a file that cannot be written.
std::vector<CheckpointManifest::ShardEntry> write_shard_files(const std::string& dir, uint32_t size,
                                                              const RawECCs& map, std::span<const uint32_t> shards,
                                                              std::span<const Instr32> instrs);

class SearchCheckpoint {
 public:
  // A new checkpoint of `run` (searched with `evaluator`) in `dir`, created
  // when missing (its parent must exist); nothing is written until the
  // first save. Throws CheckpointError when `dir` cannot be created or
  // already holds a checkpoint (which is left as it is).
  static SearchCheckpoint start(const std::string& dir, CheckpointRun run, const Evaluator& evaluator);
  // The checkpoint in `dir`, to continue `run` with `evaluator`. Throws
  // CheckpointError when it is missing or its manifest is damaged, when it
  // belongs to another run (naming every difference), or when `evaluator`
  // or a gate acts otherwise than when it was saved. Reads only the
  // manifest; never changes the directory.
  static SearchCheckpoint reopen(const std::string& dir, const CheckpointRun& run, const Evaluator& evaluator);

  // True when `dir` holds a committed checkpoint (its manifest).
  static bool exists(const std::string& dir);
  const CheckpointInfo& info() const { return manifest_.info; }
  const std::string& dir() const { return dir_; }

  // The state of the last complete level, rebuilt (the shards side by side
  // on the pool when `execution` says so). Throws CheckpointError naming
  // the first file that is missing, truncated or damaged.
  SearchState load(Execution execution) const;

  // Saves `level` as the checkpoint's state (see above); `level` must come
  // from the run this checkpoint was started or reopened for. Returns once
  // the level's files are written and `level` may change; the sync and the
  // commit finish on a thread of their own while the search goes on, and
  // the next `save` or `finish` waits for them. Throws CheckpointError when
  // a file cannot be written (this level's, or the commit of the one
  // before); the checkpoint then still holds the level before.
  void save(const LevelSnapshot& level, Execution execution);
  // A level whose shard files were written by the processes owning the
  // shards (`write_shard_files`, into this checkpoint's directory), with
  // what the one that merges them knows: the shard of each bucket in
  // creation order and the cells of the queue (handles).
  struct WrittenLevel {
    uint32_t size = 0;
    SearchCounters counters;
    std::array<CheckpointManifest::ShardEntry, kMapShards> shards{};
    std::span<const uint8_t> order;
    std::span<const uint32_t> queue;
  };
  // Saves `level` as `save` does, writing only the order file, and waits
  // for the commit. The shard files must be durable already. Throws
  // CheckpointError as `save` does; also when a shard file is missing or
  // its length differs from its seal (a file of another level or run).
  void save_written(const WrittenLevel& level);
  // Shards `shards` of the last complete level, rebuilt into a map that
  // holds only them (no order, no root unless its shard is among them),
  // for a process that owns those shards. Throws as `load`.
  RawECCs load_shards(std::span<const uint32_t> shards) const;
  // Waits until the last save is committed; throws what its commit threw.
  // Destroying a checkpoint waits too, but drops the error.
  void finish();

  SearchCheckpoint(SearchCheckpoint&&) = default;
  SearchCheckpoint& operator=(SearchCheckpoint&&) = default;
  ~SearchCheckpoint() = default;

 private:
  SearchCheckpoint(std::string dir, CheckpointManifest manifest, bool saved)
      : dir_(std::move(dir)), manifest_(std::move(manifest)), saved_(saved) {}
  // Waits for the last commit, refuses a level already saved, makes the
  // level's directory and returns the manifest to fill for it.
  CheckpointManifest begin_level(uint32_t size, const SearchCounters& counters);
  // Writes `next` beside the manifest and starts its commit (sync, rename,
  // removal of the levels but `name` and the one before).
  void commit(CheckpointManifest next, const std::string& name);

  std::string dir_;
  CheckpointManifest manifest_;
  bool saved_ = false;  // whether the manifest exists, or will once committed
  std::future<void> committing_;  // the commit of the last save
};

}  // namespace trevalon

#endif  // TREVALON_IO_SEARCH_CHECKPOINT_H_
