// The breadth-first circuit searches that fill a raw ECC map.
//
// `search` fingerprints each circuit with the evaluator's canonical key and
// its permutation pairs, so all placements of a circuit share a bucket and
// only one is extended. `search_naive` fingerprints the plain forward run of
// the evaluator's general state and explores every placement. Both extend
// only the first circuit of each bucket, shortest circuits first.
//
// Results (the map, the order of buckets and triples, the counters, the
// progress lines) do not depend on the execution: the parallel form
// evaluates a batch of queued circuits on the worker pool, routes each tried
// circuit to the shard of the map that owns its key (search/map_shard.h),
// lets every shard record its own circuits in the sequential order, side by
// side, and then appends the new buckets to the map's order and the queue in
// exactly the sequential order. The sequential form takes the same steps,
// one circuit per batch, on the calling thread.
//
// Between two levels the whole state of a search is the map, the queue of
// the next level and the counters (`SearchState`): a search continued from
// a copy of it (`continue_search`) ends exactly as one that never stopped.
#ifndef TREVALON_SEARCH_SEARCH_H_
#define TREVALON_SEARCH_SEARCH_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "search/extension_prints.h"
#include "search/raw_eccs.h"
#include "state/evaluator.h"
#include "utils/execution.h"

namespace trevalon {

struct SearchCounters {
  uint64_t explored = 0;   // circuits taken from the queue
  uint64_t evaluated = 0;  // circuits (queued circuit + one instruction) evaluated
  uint64_t offered = 0;    // (circuit, permutation pair) combinations recorded or refused
  friend bool operator==(const SearchCounters&, const SearchCounters&) = default;
};

// Where a search stands, for `SearchOptions::watch`. A level explores the
// queued circuits of `size` - 1 instructions and tries every circuit of
// `size` instructions; when it starts, the map holds exactly the circuits of
// up to `size` - 1 instructions.
struct SearchStatus {
  uint32_t size = 0;
  uint64_t level_explored = 0;  // queued circuits of this level explored so far
  uint64_t level_queued = 0;    // queued circuits of this level in all
  uint64_t classes = 0;         // buckets of the map
  uint64_t circuits = 0;        // circuits recorded in the map, the root included
  SearchCounters counters;
};

// The state of a search between two levels: every circuit of up to `size`
// instructions recorded in `map`, `queue` holding the cells of the circuits
// the next level extends, in order (empty after the last level).
struct SearchState {
  RawECCs map;
  std::deque<AliasList> queue;
  SearchCounters counters;
  uint32_t size = 0;
};

// The state a search starts from: the root alone, queued.
SearchState search_start(const Evaluator& evaluator);

// A read-only view of the state between two levels, for
// `SearchOptions::level_done`; valid only during the call.
struct LevelSnapshot {
  const RawECCs& map;
  const std::deque<AliasList>& queue;
  const SearchCounters& counters;
  uint32_t size;
};

struct SearchOptions {
  Execution execution = Execution::kParallel;
  // Receives each progress line (newline included); none when empty.
  std::function<void(std::string_view)> progress;
  // Called on the calling thread between batches of work, at least every
  // few hundred milliseconds; it may throw to cancel the search.
  std::function<void()> poll;
  // Called on the calling thread when a level starts (level_explored == 0)
  // and after each batch of work; it may throw to cancel the search. The
  // answer counts only when a level starts: false stops the search there,
  // leaving the map that `max_size` = size - 1 gives (buckets, triples and
  // their order; the counters are those of the work done), or the root
  // alone for size 1.
  std::function<bool(const SearchStatus&)> watch;
  // Called on the calling thread each time a level is complete, before the
  // next level starts (and before `watch` sees it), and when the last level
  // ends; never for the state a search continues from. It may throw to
  // cancel the search.
  std::function<void(const LevelSnapshot&)> level_done;
  // When both are set, the search sends each batch of queued circuits to
  // `fingerprint_send` (at most `fingerprint_batch_rows` circuits of one
  // level) and records the fingerprints of their extensions that
  // `fingerprint_receive` fills in, instead of computing them: other
  // processes or machines can do the evaluating. Each batch sent is
  // received (`rows` circuits) before the next is sent, but the next batch
  // of a level is sent before this one is recorded, so its evaluating
  // overlaps the recording. The answers must be what
  // `fingerprint_extensions` gives for the search's evaluator, instructions
  // and kind; the map ends as without them. Called on the calling thread;
  // they may throw to cancel the search.
  std::function<void(const QueuedCircuits&)> fingerprint_send;
  std::function<void(std::size_t rows, ExtensionPrints&)> fingerprint_receive;
  std::size_t fingerprint_batch_rows = 1 << 15;
  // When set, no circuit uses a symbol of a symbolic gate (circ/
  // symbolic_gate.h) more than this many times (1 to 254): a longer one is
  // neither evaluated nor counted. Gate sets without symbolic gates ignore
  // it at no cost.
  std::optional<uint32_t> max_symbol_uses;
};

struct SearchResult {
  RawECCs map;
  SearchCounters counters;
  // The size of the level that `watch` declined; none when the search ran
  // to the end.
  std::optional<uint32_t> stopped_at;
};

// All circuits over `instrs` (in that order) up to `max_size` instructions.
SearchResult search(const Evaluator& evaluator, std::span<const Instr32> instrs, std::size_t max_size,
                    const SearchOptions& options = {});
SearchResult search_naive(const Evaluator& evaluator, std::span<const Instr32> instrs,
                          std::size_t max_size, const SearchOptions& options = {});

// Continues the search of `kind` over `instrs` up to `max_size` from
// `start`, which must be a state that `level_done` showed for the same
// evaluator, instructions and `max_size` (or the start of such a search).
// The result, the progress lines after `start` and the calls to `watch` are
// those of the search that never stopped.
SearchResult continue_search(const Evaluator& evaluator, std::span<const Instr32> instrs, std::size_t max_size,
                             SearchKind kind, SearchState start, const SearchOptions& options = {});

// The instruction set of `generate`: missing adjoints appended, gates sorted
// by (qubit count, id), every placement on `nqubits` qubits, then sorted
// stably by largest qubit. Aborts for gates of other than 1 or 2 qubits.
std::vector<Instr32> generate_instructions(uint32_t nqubits, std::span<const Gate16> gates);

SearchResult generate(const Evaluator& evaluator, std::span<const Gate16> gates, std::size_t max_size,
                      const SearchOptions& options = {});
SearchResult generate_naive(const Evaluator& evaluator, std::span<const Gate16> gates,
                            std::size_t max_size, const SearchOptions& options = {});

}  // namespace trevalon

#endif  // TREVALON_SEARCH_SEARCH_H_
