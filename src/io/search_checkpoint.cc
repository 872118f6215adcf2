// The manifest (file "checkpoint", record encoding, io/record_writer.h):
//   text "trevalon search checkpoint", format version (1, or 2 for a run
//     that bounds the uses of its symbols, which then follows: a varint);
//   the run: search kind (u8: 0 canonical, 1 naive), qubits, maximum size,
//     seed, the key of the empty circuit, the gate names (list of text),
//     the instruction table (list of Instr32 records), the key of each
//     instruction alone (list);
//   the state: levels complete, explored, evaluated, offered, buckets,
//     cells; per shard 00..15: file length, checksum, buckets, cells; the
//     order file's length and checksum, the queue length;
//   then the SipHash-1-3 checksum of all the bytes before it, as 8 bytes,
//   low byte first.
#include "io/search_checkpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <span>

#include "circ/symbolic_gate.h"
#include "io/checkpoint_state.h"
#include "io/ecc_records.h"
#include "io/record_error.h"
#include "io/record_reader.h"
#include "utils/parallel_for.h"

namespace trevalon {
namespace {

// The manifest's file name inside a checkpoint directory; `manifest_path` joins it to the
// directory, and `exists`, `start` and the commit's rename all go through that path.
constexpr const char* kManifestName = "checkpoint";
// The first field of every manifest; `read_manifest` refuses a file that does not begin with this
// text before reading anything else.
constexpr const char* kManifestMagic = "trevalon search checkpoint";
constexpr uint64_t kFormatVersion = 1;
// Runs without a symbol budget keep format 1, byte for byte.
constexpr uint64_t kSymbolUsesVersion = 2;
// Highest budget a version-2 manifest may carry; `read_manifest` treats a budget of 0 or above
// this as damage, since a zero budget is written as format 1 instead.
constexpr uint32_t kMaxSymbolUses = 254;
// A manifest is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxManifest = 16 << 20;

std::string manifest_path(const std::string& dir) { return dir + "/" + kManifestName; }
std::string level_name(uint64_t size) { return "level-" + std::to_string(size); }
// Two-digit shard file names, so shard 7 is "shard-07" and shard 15 is "shard-15".
std::string shard_name(uint32_t s) {
  char name[16];
  std::snprintf(name, sizeof name, "shard-%02u", s);
  return name;
}

// Comma-separated names for error text: {"h", "cx"} gives "h,cx", and an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

const char* kind_text(SearchKind kind) { return kind == SearchKind::kNaive ? "naive" : "canonical"; }

// The key each instruction gives when evaluated alone on the evaluator's state, in table order;
// `start` stores these and `reopen` recomputes them to catch a gate that now acts differently. One
// scratch Evaluation is reused for every instruction.
std::vector<uint64_t> instruction_keys(const Evaluator& evaluator, std::span<const Instr32> instrs) {
  std::vector<uint64_t> keys;
  Evaluation scratch;
  for (const Instr32& i : instrs) {
    evaluator.evaluate_multiple(std::span<const Instr32>(&i, 1), scratch);
    keys.push_back(scratch.back.hash_value());
  }
  return keys;
}

// Field order here must match `read_manifest` exactly, since the record has no tags. The inner
// block ends the writer, after its flush, before the checksum is taken over `bytes`.
std::string encode_manifest(const CheckpointManifest& m) {
  std::string bytes;
  {
    RecordWriter w(&bytes);
    const CheckpointRun& run = m.info.run;
    w.text(kManifestMagic);
    // The version is 2 only when a symbol budget is set, and only then is the budget written, so a
    // run without a budget writes the same bytes as format 1.
    w.varint(run.symbol_uses != 0 ? kSymbolUsesVersion : kFormatVersion);
    if (run.symbol_uses != 0) w.varint(run.symbol_uses);
    w.u8(static_cast<uint8_t>(run.kind));
    w.varint(run.nqubits);
    w.varint(run.max_size);
    w.varint(run.seed);
    w.varint(m.evaluator_key);
    write_list(w, run.gate_names, [](RecordWriter& out, const std::string& n) { out.text(n); });
    write_list(w, run.instrs, [](RecordWriter& out, const Instr32& i) { write_instr(out, i); });
    write_list(w, m.instr_keys, [](RecordWriter& out, uint64_t k) { out.varint(k); });
    w.varint(m.info.size);
    w.varint(m.info.counters.explored);
    w.varint(m.info.counters.evaluated);
    w.varint(m.info.counters.offered);
    w.varint(m.info.classes);
    w.varint(m.info.cells);
    for (const auto& shard : m.shards) {
      w.varint(shard.seal.length);
      w.varint(shard.seal.checksum);
      w.varint(shard.buckets);
      w.varint(shard.cells);
    }
    w.varint(m.order.length);
    w.varint(m.order.checksum);
    w.varint(m.queued);
    w.flush();
  }
  const uint64_t checksum = seal_checksum({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  // Appends the checksum low byte first: a checksum of 0x0807060504030201 adds the bytes 01, 02,
  // …, 08.
  for (int byte = 0; byte < 8; ++byte) bytes.push_back(static_cast<char>(checksum >> (8 * byte)));
  return bytes;
}

// Reads the whole manifest in 64 KiB pieces, retrying reads cut short by EINTR. It stops once more
// than kMaxManifest bytes arrived, so `read_manifest` rejects an oversized file without reading
// all of it.
std::string read_manifest_bytes(const std::string& dir) {
  const std::string path = manifest_path(dir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing manifest gets its own message, because it usually means the directory holds no
    // checkpoint rather than a broken one.
    if (errno == ENOENT) throw CheckpointError("no checkpoint in " + dir + ": " + path + " is missing", path);
    throw CheckpointError("cannot read " + path + ": " + os_error_text(errno), path);
  }
  std::string bytes;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw CheckpointError("cannot read " + path + ": " + os_error_text(err), path);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxManifest) break;
  }
  ::close(fd);
  return bytes;
}

// Checks the trailing checksum over the body before parsing any field, then decodes in
// `encode_manifest`'s order. Any RecordError from a short or malformed body becomes a "damaged"
// CheckpointError naming the path.
CheckpointManifest read_manifest(const std::string& dir) {
  const std::string path = manifest_path(dir);
  const std::string bytes = read_manifest_bytes(dir);
  auto damaged = [&](const std::string& what) -> CheckpointError {
    return CheckpointError(path + " is damaged: " + what, path);
  };
  // Fewer than 8 bytes cannot even hold the checksum; more than kMaxManifest means
  // `read_manifest_bytes` stopped early.
  if (bytes.size() < 8 || bytes.size() > kMaxManifest) throw damaged("it is truncated");
  const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const std::span<const uint8_t> body = all.first(all.size() - 8);
  uint64_t checksum = 0;
  // Rebuilds the checksum from the last 8 bytes, low byte first, as `encode_manifest` appended it.
  for (int byte = 0; byte < 8; ++byte) checksum |= uint64_t{all[body.size() + byte]} << (8 * byte);
  if (seal_checksum(body) != checksum) throw damaged("its checksum does not match (truncated or changed)");

  CheckpointManifest m;
  CheckpointRun& run = m.info.run;
  RecordReader r(body);
  try {
    if (r.text() != kManifestMagic) throw damaged("it is not a search checkpoint");
    const uint64_t version = r.varint64();
    // An unknown version gets a message naming both readable formats instead of "damaged", since
    // it may be a valid checkpoint of another format.
    if (version != kFormatVersion && version != kSymbolUsesVersion) {
      throw CheckpointError(path + " is a checkpoint of format " + std::to_string(version) +
                                "; this version of trevalon reads formats " + std::to_string(kFormatVersion) +
                                " and " + std::to_string(kSymbolUsesVersion),
                            path);
    }
    if (version == kSymbolUsesVersion) {
      run.symbol_uses = r.varint32();
      if (run.symbol_uses == 0 || run.symbol_uses > kMaxSymbolUses) throw damaged("its symbol budget is out of range");
    }
    const uint8_t kind = r.u8();
    // Only 0 (canonical) and 1 (naive) are defined, so the cast below never sees another value.
    if (kind > 1) throw damaged("its search kind is unknown");
    run.kind = static_cast<SearchKind>(kind);
    run.nqubits = r.varint32();
    run.max_size = r.varint64();
    run.seed = r.varint64();
    m.evaluator_key = r.varint64();
    run.gate_names = read_list(r, [&] { return std::string(r.text()); });
    GateNameCache gates;
    // A gate name this process does not define is reported by name, not as damage; every other
    // RecordError is rethrown to the outer handler.
    try {
      run.instrs = read_list(r, [&] { return read_instr(r, gates); });
    } catch (const RecordError& e) {
      if (e.kind() != RecordError::Kind::kUnknownGate) throw;
      throw CheckpointError("the checkpoint in " + dir + " uses the gate " + e.gate() + ", which is not defined here",
                            path);
    }
    m.instr_keys = read_list(r, [&] { return r.varint64(); });
    m.info.size = r.varint32();
    m.info.counters.explored = r.varint64();
    m.info.counters.evaluated = r.varint64();
    m.info.counters.offered = r.varint64();
    m.info.classes = r.varint64();
    m.info.cells = r.varint64();
    uint64_t buckets = 0, cells = 0;
    for (auto& shard : m.shards) {
      shard.seal.length = r.varint64();
      shard.seal.checksum = r.varint64();
      shard.buckets = r.varint64();
      shard.cells = r.varint64();
      buckets += shard.buckets;
      cells += shard.cells;
    }
    m.order.length = r.varint64();
    m.order.checksum = r.varint64();
    m.queued = r.varint64();
    if (!r.at_end()) throw damaged("bytes are left after its contents");
    // Cross-checks that the per-shard bucket and cell counts sum to the totals, and that there is
    // one key per instruction. `reopen` relies on the latter when it indexes `instr_keys`.
    if (buckets != m.info.classes || cells != m.info.cells || m.instr_keys.size() != run.instrs.size()) {
      throw damaged("its counts disagree");
    }
  } catch (const RecordError& e) {
    // Prefers the reader's short reason and falls back to its full message when no reason is set.
    throw damaged(e.reason().empty() ? e.message() : e.reason());
  }
  return m;
}

// How many symbols the symbolic gates of `instrs` use (1 + the highest).
uint32_t symbols_of(const std::vector<Instr32>& instrs) {
  // Takes the largest symbol count over the symbolic gates; other gates are skipped, so a run with
  // no symbolic gate gives 0.
  uint32_t count = 0;
  for (const Instr32& i : instrs) {
    if (const std::optional<SymbolicGate> g = symbolic_gate_of(i.gate())) {
      count = std::max(count, g->angle.symbol_count());
    }
  }
  return count;
}

std::string budget_text(uint32_t symbol_uses) {
  return symbol_uses == 0 ? "no bound" : std::to_string(symbol_uses);
}

// Accepts "level-" followed by one or more digits only: "level-12" passes, while "level-",
// "level-1a" and "checkpoint" do not. This keeps removal away from the manifest and the staged
// file.
bool is_level_name(const std::string& name) {
  if (name.rfind("level-", 0) != 0 || name.size() == 6) return false;
  for (std::size_t i = 6; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Removes every level directory of `dir` but `keep` and `previous`; best
// effort.
void remove_other_levels(const std::string& dir, const std::string& keep, const std::string& previous) {
  // Names are collected first and removed only after the directory is closed, so entries are not
  // deleted while readdir walks it. If opendir fails, nothing is removed.
  std::vector<std::string> old;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (is_level_name(name) && name != keep && name != previous) old.push_back(name);
    }
    ::closedir(d);
  }
  for (const std::string& name : old) remove_flat_directory(dir + "/" + name);
}

}  // namespace

// Builds one entry per differing field, in a fixed order, separated by ", ".
std::string run_differences(const CheckpointRun& saved, const CheckpointRun& given) {
  std::string out;
  auto differ = [&](const std::string& what, const std::string& there, const std::string& here) {
    out += (out.empty() ? "" : ", ") + what + " " + there + " (here " + here + ")";
  };
  if (saved.nqubits != given.nqubits) {
    differ("qubits", std::to_string(saved.nqubits), std::to_string(given.nqubits));
  }
  // Other qubits make other instructions of the same gates; then the names
  // tell whether the gates differ too.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  // With equal qubit counts the instruction tables are compared exactly, including order.
  // Otherwise the tables always differ, so the sorted gate names decide: {"h","cx"} against
  // {"cx","h"} reports no gate difference.
  const bool other_gates = saved.nqubits == given.nqubits ? saved.instrs != given.instrs
                                                          : sorted(saved.gate_names) != sorted(given.gate_names);
  if (other_gates) differ("gates", joined(saved.gate_names), joined(given.gate_names));
  if (saved.max_size != given.max_size) {
    differ("size", std::to_string(saved.max_size), std::to_string(given.max_size));
  }
  if (saved.seed != given.seed) differ("seed", std::to_string(saved.seed), std::to_string(given.seed));
  if (saved.kind != given.kind) differ("search", kind_text(saved.kind), kind_text(given.kind));
  // Symbol counts come from the instruction tables, so two runs over symbolic gates with different
  // highest symbols differ even when the gate names match.
  if (symbols_of(saved.instrs) != symbols_of(given.instrs)) {
    differ("symbols", std::to_string(symbols_of(saved.instrs)), std::to_string(symbols_of(given.instrs)));
  }
  if (saved.symbol_uses != given.symbol_uses) {
    differ("symbol uses", budget_text(saved.symbol_uses), budget_text(given.symbol_uses));
  }
  return out;
}

CheckpointInfo read_checkpoint_info(const std::string& dir) { return read_manifest(dir).info; }

// Refuses a directory that already has a manifest, so an existing checkpoint is never overwritten.
// The keys are taken now so a later `reopen` can compare evaluators. `saved` is false, so the
// first `save` keeps no older level.
SearchCheckpoint SearchCheckpoint::start(const std::string& dir, CheckpointRun run, const Evaluator& evaluator) {
  make_directory(dir);
  if (path_exists(manifest_path(dir))) {
    throw CheckpointError(dir + " already holds a search checkpoint; resume it or choose another directory", dir);
  }
  CheckpointManifest m;
  m.evaluator_key = evaluator.initial_key();
  m.instr_keys = instruction_keys(evaluator, run.instrs);
  m.info.run = std::move(run);
  return SearchCheckpoint(dir, std::move(m), /*saved=*/false);
}

bool SearchCheckpoint::exists(const std::string& dir) { return path_exists(manifest_path(dir)); }

// Checks run in order: the run's fields, then the empty-circuit key, then each instruction's key.
// An empty difference string implies equal tables, and `read_manifest` matched `instr_keys` to
// them, so `m.instr_keys[i]` is always in range.
SearchCheckpoint SearchCheckpoint::reopen(const std::string& dir, const CheckpointRun& run,
                                          const Evaluator& evaluator) {
  CheckpointManifest m = read_manifest(dir);
  const std::string differences = run_differences(m.info.run, run);
  if (!differences.empty()) {
    throw CheckpointError("the checkpoint in " + dir + " belongs to another run: " + differences, dir);
  }
  if (evaluator.initial_key() != m.evaluator_key) {
    throw CheckpointError("the checkpoint in " + dir + " was saved with another evaluator than seed " +
                              std::to_string(run.seed) + " makes here",
                          dir);
  }
  const std::vector<uint64_t> keys = instruction_keys(evaluator, run.instrs);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != m.instr_keys[i]) {
      throw CheckpointError("the gate " + run.instrs[i].gate().display_name() +
                                " acts otherwise than when the checkpoint in " + dir + " was saved",
                            dir);
    }
  }
  return SearchCheckpoint(dir, std::move(m), /*saved=*/true);
}

namespace {

// Per-shard bucket and cell counts plus the queue length from the manifest, handed to the decoders
// so they can check what they read against it.
StateCounts state_counts(const CheckpointManifest& m) {
  StateCounts counts;
  for (uint32_t s = 0; s < kMapShards; ++s) {
    counts.buckets[s] = m.shards[s].buckets;
    counts.cells[s] = m.shards[s].cells;
  }
  counts.queued = m.queued;
  return counts;
}

}  // namespace

// Each listed shard's file is written without a sync, then one sync of the level directory makes
// them all durable. Entries follow the order of `shards`, and the counts are taken from `map`.
std::vector<CheckpointManifest::ShardEntry> write_shard_files(const std::string& dir, uint32_t size,
                                                              const RawECCs& map, std::span<const uint32_t> shards,
                                                              std::span<const Instr32> instrs) {
  const std::string level_dir = dir + "/" + level_name(size);
  make_directory(level_dir);
  const InstrTable table(instrs);
  std::vector<CheckpointManifest::ShardEntry> entries;
  for (const uint32_t s : shards) {
    // An index of kMapShards or more names no shard file.
    if (s >= kMapShards) throw CheckpointError("there is no shard " + std::to_string(s), level_dir);
    CheckpointManifest::ShardEntry& e = entries.emplace_back();
    e.seal = write_unsynced_file(level_dir + "/" + shard_name(s),
                                 [&](SealedOutput& out) { encode_shard(out, map, s, table); });
    e.buckets = map.shard(s).size();
    e.cells = map.arena().part_size(s);
  }
  sync_file_system(level_dir);
  return entries;
}

// Opens each listed shard against the seal the manifest holds, so a file of another length or
// checksum fails before decoding. The order file is not read, so the map holds only these shards.
RawECCs SearchCheckpoint::load_shards(std::span<const uint32_t> shards) const {
  const CheckpointInfo& info = manifest_.info;
  const std::string level_dir = dir_ + "/" + level_name(info.size);
  const InstrTable table(info.run.instrs);
  const StateCounts counts = state_counts(manifest_);
  RawECCs map(info.run.nqubits, std::make_shared<CellArena>());
  for (const uint32_t s : shards) {
    if (s >= kMapShards) throw CheckpointError("there is no shard " + std::to_string(s), level_dir);
    const std::string path = level_dir + "/" + shard_name(s);
    const MappedFile file = MappedFile::open_sealed(path, manifest_.shards[s].seal);
    decode_shard(file.bytes(), path, map, s, table, counts);
  }
  return map;
}

// Decodes the shards into one map across the pool's ranges, then reads the order file only after
// every shard is in the map. The order file rebuilds the queue from entries that refer into that
// map.
SearchState SearchCheckpoint::load(Execution execution) const {
  const CheckpointInfo& info = manifest_.info;
  const std::string level_dir = dir_ + "/" + level_name(info.size);
  const InstrTable table(info.run.instrs);
  const StateCounts counts = state_counts(manifest_);
  RawECCs map(info.run.nqubits, std::make_shared<CellArena>());
  for_ranges(execution, kMapShards, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t s = lo; s != hi; ++s) {
      const std::string path = level_dir + "/" + shard_name(static_cast<uint32_t>(s));
      const MappedFile file = MappedFile::open_sealed(path, manifest_.shards[s].seal);
      decode_shard(file.bytes(), path, map, static_cast<uint32_t>(s), table, counts);
    }
  });
  const std::string order_path = level_dir + "/order";
  const MappedFile order = MappedFile::open_sealed(order_path, manifest_.order);
  std::deque<AliasList> queue = decode_order(order.bytes(), order_path, map, counts);
  return SearchState{std::move(map), std::move(queue), info.counters, info.size};
}

CheckpointManifest SearchCheckpoint::begin_level(uint32_t size, const SearchCounters& counters) {
  // Waits for the previous commit first, so its error surfaces here and `manifest_` is the
  // committed state before it is copied.
  finish();
  // Saving the level already committed again is refused; before the first save, `saved_` is false
  // and any size is allowed.
  if (saved_ && size == manifest_.info.size) {
    throw CheckpointError("the checkpoint in " + dir_ + " holds size " + std::to_string(size) + " already", dir_);
  }
  make_directory(dir_ + "/" + level_name(size));
  // Starts from a copy of the current manifest, so the run, the evaluator key and the instruction
  // keys carry over unchanged.
  CheckpointManifest next = manifest_;
  next.info.size = size;
  next.info.counters = counters;
  return next;
}

void SearchCheckpoint::save(const LevelSnapshot& level, Execution execution) {
  CheckpointManifest next = begin_level(level.size, level.counters);
  const std::string name = level_name(level.size);
  const std::string level_dir = dir_ + "/" + name;
  next.info.classes = level.map.size();
  next.info.cells = level.map.arena().size();
  next.queued = level.queue.size();
  const InstrTable table(next.info.run.instrs);
  // Runs kMapShards + 1 jobs: index kMapShards writes the order file and each other index writes
  // its shard. Every job fills distinct fields of `next`.
  for_ranges(execution, kMapShards + 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t j = lo; j != hi; ++j) {
      if (j == kMapShards) {
        next.order = write_unsynced_file(level_dir + "/order",
                                      [&](SealedOutput& out) { encode_order(out, level.map, level.queue); });
        continue;
      }
      const auto s = static_cast<uint32_t>(j);
      next.shards[s].seal = write_unsynced_file(level_dir + "/" + shard_name(s),
                                             [&](SealedOutput& out) { encode_shard(out, level.map, s, table); });
      next.shards[s].buckets = level.map.shard(s).size();
      next.shards[s].cells = level.map.arena().part_size(s);
    }
  });
  commit(std::move(next), name);
}

void SearchCheckpoint::save_written(const WrittenLevel& level) {
  CheckpointManifest next = begin_level(level.size, level.counters);
  const std::string name = level_name(level.size);
  const std::string level_dir = dir_ + "/" + name;
  // The order holds one entry per bucket, so its size gives the number of classes; cells are
  // summed from the shards below.
  next.info.classes = level.order.size();
  next.info.cells = 0;
  next.shards = level.shards;
  for (uint32_t s = 0; s < kMapShards; ++s) {
    next.info.cells += level.shards[s].cells;
    // The owners synced their files; their lengths show they are the files
    // of this level (reading them all back would cost the whole map).
    const std::string path = level_dir + "/" + shard_name(s);
    // Only the length is checked against the seal; a mismatch means the file belongs to another
    // level or run.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw CheckpointError(path + " is missing from the checkpoint", path);
    if (static_cast<uint64_t>(st.st_size) != level.shards[s].seal.length) {
      throw CheckpointError(path + " was not written for this level: " + std::to_string(st.st_size) + " bytes, not " +
                                std::to_string(level.shards[s].seal.length),
                            path);
    }
  }
  next.queued = level.queue.size();
  next.order = write_unsynced_file(level_dir + "/order",
                                   [&](SealedOutput& out) { encode_order_parts(out, level.order, level.queue); });
  commit(std::move(next), name);
  // Unlike `save`, this waits for the commit before returning.
  finish();
}

void SearchCheckpoint::commit(CheckpointManifest next, const std::string& name) {
  const std::string bytes = encode_manifest(next);
  // The new manifest is staged under a name `is_level_name` rejects, so `remove_other_levels`
  // never touches it.
  const std::string staged = dir_ + "/.checkpoint.new";
  write_unsynced_file(staged, [&](SealedOutput& out) { out.writer().raw(bytes); });
  // Keeps the currently committed level until the new commit is durable. On the first save,
  // `previous` is the new name itself, so only the new level survives.
  const std::string previous = saved_ ? level_name(manifest_.info.size) : name;
  // `manifest_` already holds the new state before the rename; the next `save` or `finish` waits
  // for the commit and rethrows its error.
  manifest_ = std::move(next);
  saved_ = true;
  // One sync makes the new level, the staged manifest and the rename of the
  // level before durable at once; only then is the new manifest renamed in.
  // The search goes on meanwhile: nothing here reads the map.
  committing_ = std::async(std::launch::async, [dir = dir_, staged, name, previous] {
    sync_file_system(dir);
    rename_file(staged, manifest_path(dir));
    remove_other_levels(dir, name, previous);
  });
}

void SearchCheckpoint::finish() {
  // `get` rethrows the commit's exception and leaves the future invalid, so a second call returns
  // at once.
  if (committing_.valid()) committing_.get();
}

}  // namespace trevalon
