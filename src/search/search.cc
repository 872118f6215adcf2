#include "search/search.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <string>

#include "circ/symbolic_gate.h"
#include "search/circuit_ecc.h"
#include "state/gates.h"
#include "utils/abort.h"
#include "utils/parallel_for.h"

namespace trevalon {
namespace {

std::string progress_line(const SearchCounters& c, std::span<const Instr32> circuit,
                          std::size_t queued, std::size_t buckets) {
  return "#" + std::to_string(c.explored) + " Exploring " + instrs_text(circuit, " ") + " (" +
         std::to_string(queued) + " queued, " + std::to_string(buckets) + " ECCs, " +
         std::to_string(c.evaluated) + " circs, " + std::to_string(c.offered) + " circs perm)\n";
}

// Batches grow while they are fast and shrink when slow, so that `poll`
// runs several times a second without starving the worker pool.
class BatchSizer {
 public:
  std::size_t size() const { return size_; }
  void observe(std::chrono::steady_clock::duration took) {
    using namespace std::chrono_literals;
    if (took < 50ms && size_ < kMax) size_ *= 2;
    if (took > 200ms && size_ > 1) size_ /= 2;
  }

 private:
  static constexpr std::size_t kMax = 1 << 14;
  std::size_t size_ = 16;
};

// The symbols each instruction uses, for searches that bound them: one
// byte per symbol, so the uses of a circuit are the sum of its words.
class SymbolBudget {
 public:
  // None when no instruction is symbolic or there is no bound.
  static std::optional<SymbolBudget> of(std::span<const Instr32> instrs, std::optional<uint32_t> max_uses) {
    if (!max_uses || !has_symbolic_gates(instrs)) return std::nullopt;
    if (*max_uses < 1 || *max_uses > 254) abort_with("Symbol uses must be between 1 and 254");
    SymbolBudget budget;
    budget.max_ = *max_uses;
    for (const Instr32& i : instrs) {
      const uint16_t id = i.gate().id();
      if (id >= budget.by_gate_.size()) budget.by_gate_.resize(id + 1u, 0);
      if (const std::optional<SymbolicGate> g = symbolic_gate_of(i.gate())) budget.by_gate_[id] = g->angle.uses();
    }
    return budget;
  }
  // Queued circuits only hold the search's instructions.
  uint64_t uses(std::span<const Instr32> circuit) const {
    uint64_t sum = 0;
    for (const Instr32& i : circuit) sum += by_gate_[i.gate().id()];
    return sum;
  }
  uint64_t uses(Instr32 instr) const { return by_gate_[instr.gate().id()]; }
  // No byte above the bound; a queued circuit is within it, so one more
  // instruction never carries a byte into the next.
  bool within(uint64_t uses) const {
    for (; uses != 0; uses >>= 8) {
      if ((uses & 0xFF) > max_) return false;
    }
    return true;
  }

 private:
  uint32_t max_ = 0;
  std::vector<uint64_t> by_gate_;
};

constexpr std::size_t kPrefetchAhead = 8;
// A batch is prepared in at most this many chunks of queued circuits, each
// routing its tried circuits to the shards in order.
constexpr std::size_t kMaxChunks = 64;

// One batch of queued circuits on its way through the search: taken from
// the queue, prepared (fingerprinted and routed to shards), recorded, and
// merged into the map's order and the queue.
struct Batch {
  std::vector<AliasList> entries;
  std::size_t nchunks = 0;
  std::vector<uint32_t> npairs;      // per entry: pairs of all its tried circuits
  std::vector<uint32_t> nevaluated;  // per entry: its tried circuits within the symbol budget
  std::vector<TriedCircuit> tried;   // per (entry, instruction)
  std::vector<AliasList> created;    // per tried circuit: the cell of the bucket it created, or Nil
  // routed[c][s]: the tried circuits of chunk c whose keys shard s owns, in order.
  std::vector<std::array<std::vector<uint32_t>, kMapShards>> routed;
};

template <class FingerprintFn>
SearchResult run_search(std::span<const Instr32> instrs, std::size_t max_size, const SearchOptions& options,
                        const FingerprintFn& fingerprint, SearchState start) {
  SearchResult result{std::move(start.map), start.counters, std::nullopt};
  RawECCs& map = result.map;
  SearchCounters& counters = result.counters;
  const CellArena& arena = map.arena();
  const std::size_t ninstrs = instrs.size();
  const bool parallel = options.execution == Execution::kParallel;
  const std::optional<SymbolBudget> budget = SymbolBudget::of(instrs, options.max_symbol_uses);

  std::deque<AliasList> queue = std::move(start.queue);
  BatchSizer sizer;
  const bool remote = options.fingerprint_send && options.fingerprint_receive;
  // Instructions sorted, with their indices, to send circuits as indices.
  std::vector<std::pair<Instr32, uint16_t>> index_of;
  for (std::size_t j = 0; j < ninstrs; ++j) index_of.emplace_back(instrs[j], static_cast<uint16_t>(j));
  std::sort(index_of.begin(), index_of.end());
  QueuedCircuits sent;
  ExtensionPrints received;
  std::vector<Instr32> taken;

  // Fingerprints and surface gates depend only on the circuits, never on
  // the map, so a batch is prepared before any of it is recorded, and the
  // next batch while this one is recorded.
  auto prepare = [&](Batch& in, std::size_t b, std::vector<Instr32>& circuit) {
    arena.collect(in.entries[b], circuit);
    circuit.push_back(Instr32());  // slot for the instruction being tried
    const auto length = static_cast<uint32_t>(circuit.size());
    const uint64_t uses = budget ? budget->uses(std::span<const Instr32>(circuit).first(length - 1)) : 0;
    uint32_t pairs = 0;
    uint32_t evaluated = 0;
    for (std::size_t j = 0; j < ninstrs; ++j) {
      circuit.back() = instrs[j];
      TriedCircuit& t = in.tried[b * ninstrs + j];
      if (budget && !budget->within(uses + budget->uses(instrs[j]))) {
        // No pairs: never routed to a shard, so it creates nothing.
        t.pairs.clear();
        in.created[b * ninstrs + j] = AliasList();
        continue;
      }
      ++evaluated;
      Fingerprint print;
      fingerprint(std::span<const Instr32>(circuit), print);
      t.key = print.key;
      t.pairs = std::move(print.pairs);
      t.surfaces.clear();
      for (const auto& [front_perm, back_perm] : t.pairs) {
        t.surfaces.push_back(SurfaceGates::of(circuit, front_perm, back_perm));
      }
      t.extends = in.entries[b];
      t.last = instrs[j];
      t.size = length;
      pairs += static_cast<uint32_t>(t.pairs.size());
    }
    in.npairs[b] = pairs;
    in.nevaluated[b] = evaluated;
  };
  // The same for a whole batch, from the fingerprints that
  // `fingerprint_receive` fills in: the circuits are sent as indices, and
  // the answer is read back chunk by chunk (surface gates computed here,
  // from the cells).
  std::vector<std::size_t> first_perm;  // per entry: its first pair in `received.perms`, doubled
  auto send_chunk = [&](const Batch& in, std::size_t c, std::vector<Instr32>& circuit) {
    const std::size_t n = in.entries.size();
    for (std::size_t b = n * c / in.nchunks; b != n * (c + 1) / in.nchunks; ++b) {
      arena.collect(in.entries[b], circuit);
      for (std::size_t i = 0; i < circuit.size(); ++i) {
        auto at = std::lower_bound(index_of.begin(), index_of.end(), std::make_pair(circuit[i], uint16_t{0}));
        sent.indices[b * sent.length + i] = at->second;
      }
    }
  };
  auto receive_chunk = [&](Batch& in, std::size_t c, std::vector<Instr32>& circuit) {
    const std::size_t n = in.entries.size();
    for (auto& list : in.routed[c]) list.clear();
    for (std::size_t b = n * c / in.nchunks; b != n * (c + 1) / in.nchunks; ++b) {
      arena.collect(in.entries[b], circuit);
      circuit.push_back(Instr32());
      const uint64_t uses = budget ? budget->uses(std::span<const Instr32>(circuit).first(circuit.size() - 1)) : 0;
      std::size_t next_perm = first_perm[b];
      uint32_t pairs = 0;
      uint32_t evaluated = 0;
      for (std::size_t j = 0; j < ninstrs; ++j) {
        const std::size_t k = b * ninstrs + j;
        circuit.back() = instrs[j];
        TriedCircuit& t = in.tried[k];
        t.pairs.clear();
        t.surfaces.clear();
        if (budget && !budget->within(uses + budget->uses(instrs[j]))) {
          // Evaluated elsewhere all the same; recorded as if it never was.
          next_perm += 2 * received.npairs[k];
          in.created[k] = AliasList();
          continue;
        }
        ++evaluated;
        t.key = received.keys[k];
        for (uint32_t p = 0; p < received.npairs[k]; ++p, next_perm += 2) {
          const Permut32 front = Permut32::from_raw(received.perms[next_perm]);
          const Permut32 back = Permut32::from_raw(received.perms[next_perm + 1]);
          t.pairs.emplace_back(front, back);
          t.surfaces.push_back(SurfaceGates::of(circuit, front, back));
        }
        t.extends = in.entries[b];
        t.last = instrs[j];
        t.size = static_cast<uint32_t>(circuit.size());
        pairs += received.npairs[k];
        in.routed[c][shard_of(t.key)].push_back(static_cast<uint32_t>(k));
      }
      in.npairs[b] = pairs;
      in.nevaluated[b] = evaluated;
    }
  };
  auto in_chunks = [&](Batch& in, const auto& work) {
    if (parallel && in.nchunks > 1) {
      parallel_for_ranges(in.nchunks, [&](std::size_t lo, std::size_t hi) {
        thread_local std::vector<Instr32> circuit;
        for (std::size_t c = lo; c != hi; ++c) work(in, c, circuit);
      });
    } else {
      for (std::size_t c = 0; c < in.nchunks; ++c) work(in, c, taken);
    }
  };
  auto send_remote = [&](Batch& in) {
    const std::size_t n = in.entries.size();
    arena.collect(in.entries[0], taken);
    sent.rows = n;
    sent.length = static_cast<uint32_t>(taken.size());  // one level: the same for all
    sent.indices.resize(n * sent.length);
    in_chunks(in, send_chunk);
    options.fingerprint_send(sent);
  };
  auto receive_remote = [&](Batch& in) {
    const std::size_t n = in.entries.size();
    options.fingerprint_receive(n, received);
    first_perm.resize(n);
    std::size_t perm = 0;
    for (std::size_t b = 0; b < n; ++b) {
      first_perm[b] = perm;
      for (std::size_t k = b * ninstrs; k != (b + 1) * ninstrs; ++k) perm += 2 * received.npairs[k];
    }
    in_chunks(in, receive_chunk);
  };
  auto prepare_chunk = [&](Batch& in, std::size_t c, std::vector<Instr32>& circuit) {
    const std::size_t n = in.entries.size();
    for (auto& list : in.routed[c]) list.clear();
    for (std::size_t b = n * c / in.nchunks; b != n * (c + 1) / in.nchunks; ++b) {
      prepare(in, b, circuit);
      for (std::size_t k = b * ninstrs; k != (b + 1) * ninstrs; ++k) {
        if (in.tried[k].pairs.empty()) continue;  // over the symbol budget
        in.routed[c][shard_of(in.tried[k].key)].push_back(static_cast<uint32_t>(k));
      }
    }
  };
  // Each shard records its own tried circuits in the sequential order.
  auto record_shard = [&](Batch& in, uint32_t s) {
    auto [shard, cells] = map.shard_for_recording(s);
    for (std::size_t c = 0; c < in.nchunks; ++c) {
      const std::vector<uint32_t>& mine = in.routed[c][s];
      for (std::size_t i = 0; i < mine.size(); ++i) {
        // The table is far larger than the caches: fetch a few keys ahead.
        if (i + kPrefetchAhead < mine.size()) shard->prefetch(in.tried[mine[i + kPrefetchAhead]].key);
        in.created[mine[i]] = shard->record(*cells, s, in.tried[mine[i]]).value_or(AliasList());
      }
    }
  };
  std::size_t level_left = 0;  // queued circuits of the current level not yet taken
  auto take = [&](Batch& into) {
    const std::size_t n = std::min(remote ? options.fingerprint_batch_rows : parallel ? sizer.size() : 1, level_left);
    level_left -= n;
    into.entries.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    into.nchunks = std::min(n, kMaxChunks);
    into.npairs.resize(n);
    into.nevaluated.resize(n);
    into.tried.resize(n * ninstrs);
    into.created.resize(n * ninstrs);
    if (into.routed.size() < into.nchunks) into.routed.resize(into.nchunks);
  };
  // The new buckets join the map's order and the queue in exactly the
  // sequential order. `ahead` circuits were taken off the queue early, for
  // the next batch; they still count as queued.
  auto merge = [&](const Batch& in, std::size_t ahead) {
    const std::size_t n = in.entries.size();
    for (std::size_t b = 0; b < n; ++b) {
      if (counters.explored % 400 == 0 && options.progress) {
        arena.collect(in.entries[b], taken);
        options.progress(progress_line(counters, taken, (n - b - 1) + ahead + queue.size(), map.size()));
      }
      for (std::size_t k = b * ninstrs; k != (b + 1) * ninstrs; ++k) {
        if (in.created[k].is_nil()) continue;
        map.note_created(shard_of(in.tried[k].key));
        if (in.tried[k].size < max_size) queue.push_back(in.created[k]);
      }
      counters.offered += in.npairs[b];
      counters.evaluated += in.nevaluated[b];
      ++counters.explored;
    }
  };

  // Batches never straddle two levels, so `watch` sees every level start.
  SearchStatus status;
  status.size = start.size;
  uint32_t reported = start.size;  // the last level `level_done` saw
  auto update_status = [&] {
    status.classes = map.size();
    status.circuits = arena.size() + 1;
    status.counters = counters;
  };
  // Batches move through three slots: one is merged, one recorded and one
  // prepared, all in one loop on the pool, so each kind of work fills the
  // others' tails. Within a level the next batch is known before this one
  // is merged; a level's first batch waits for the last merge of the one
  // before. Merging never touches what recording or preparing do, and
  // preparing reads only cells made by earlier batches.
  std::array<Batch, 3> slots;
  Batch* merging = nullptr;    // recorded, not yet merged
  Batch* recording = nullptr;  // prepared, not yet recorded
  auto free_slot = [&]() -> Batch& {
    Batch* slot = &slots[0];
    while (slot == merging || slot == recording) ++slot;
    return *slot;
  };
  // Progress lines are written by the caller's thread, so with them a
  // batch is merged there, after the loop that records the next one.
  const bool merge_on_pool = parallel && !options.progress;
  auto merged = [&](const Batch& in, std::chrono::steady_clock::time_point started) {
    sizer.observe(std::chrono::steady_clock::now() - started);
    if (options.poll) options.poll();
    if (options.watch) {
      status.level_explored += in.entries.size();
      update_status();
      options.watch(status);
    }
  };
  while (true) {
    auto started = std::chrono::steady_clock::now();
    if (recording == nullptr) {
      if (merging != nullptr) {
        merge(*merging, 0);
        merged(*merging, started);
        merging = nullptr;
        started = std::chrono::steady_clock::now();
      }
      if (level_left == 0 && status.size > reported && options.level_done) {
        reported = status.size;
        options.level_done(LevelSnapshot{map, queue, counters, status.size});
      }
      if (queue.empty()) break;
      if (level_left == 0) {
        level_left = queue.size();
        ++status.size;
        status.level_explored = 0;
        status.level_queued = level_left;
        update_status();
        if (options.watch && !options.watch(status)) {
          result.stopped_at = status.size;
          break;
        }
      }
      Batch& first = free_slot();
      take(first);
      if (remote) {
        send_remote(first);
        receive_remote(first);
      } else if (parallel && first.entries.size() > 1) {
        parallel_for_ranges(first.nchunks, [&](std::size_t lo, std::size_t hi) {
          thread_local std::vector<Instr32> circuit;
          for (std::size_t c = lo; c != hi; ++c) prepare_chunk(first, c, circuit);
        });
      } else {
        for (std::size_t c = 0; c < first.nchunks; ++c) prepare_chunk(first, c, taken);
      }
      recording = &first;
    }
    Batch* next = nullptr;
    if (parallel && level_left > 0) {
      next = &free_slot();
      take(*next);
      if (remote) send_remote(*next);
    }
    const std::size_t ahead = recording->entries.size() + (next ? next->entries.size() : 0);
    if (parallel) {
      // Job 0 merges, jobs 1..16 record a shard each, the rest prepare.
      const std::size_t merge_jobs = merge_on_pool && merging != nullptr ? 1 : 0;
      const std::size_t prepare_jobs = next && !remote ? next->nchunks : 0;
      parallel_for_ranges(merge_jobs + kMapShards + prepare_jobs, [&](std::size_t lo, std::size_t hi) {
        thread_local std::vector<Instr32> circuit;
        for (std::size_t j = lo; j != hi; ++j) {
          if (j < merge_jobs) {
            merge(*merging, ahead);
          } else if (j < merge_jobs + kMapShards) {
            record_shard(*recording, static_cast<uint32_t>(j - merge_jobs));
          } else {
            prepare_chunk(*next, j - merge_jobs - kMapShards, circuit);
          }
        }
      });
      if (merging != nullptr && merge_jobs == 0) merge(*merging, ahead);
      if (next != nullptr && remote) receive_remote(*next);
    } else {
      // In order nothing is taken ahead, so the batch before was merged
      // when this one was taken.
      for (uint32_t s = 0; s < kMapShards; ++s) record_shard(*recording, s);
    }
    if (merging != nullptr) merged(*merging, started);
    merging = recording;
    recording = next;
  }
  return result;
}

}  // namespace

SearchState search_start(const Evaluator& evaluator) {
  SearchState start{RawECCs(evaluator), {}, {}, 0};
  start.queue.push_back(AliasList());
  return start;
}

SearchResult continue_search(const Evaluator& evaluator, std::span<const Instr32> instrs, std::size_t max_size,
                             SearchKind kind, SearchState start, const SearchOptions& options) {
  if (kind == SearchKind::kNaive) return run_search(instrs, max_size, options, NaiveFingerprint(evaluator), std::move(start));
  return run_search(instrs, max_size, options, CanonicalFingerprint{evaluator}, std::move(start));
}

SearchResult search(const Evaluator& evaluator, std::span<const Instr32> instrs, std::size_t max_size,
                    const SearchOptions& options) {
  return continue_search(evaluator, instrs, max_size, SearchKind::kCanonical, search_start(evaluator), options);
}

SearchResult search_naive(const Evaluator& evaluator, std::span<const Instr32> instrs,
                          std::size_t max_size, const SearchOptions& options) {
  return continue_search(evaluator, instrs, max_size, SearchKind::kNaive, search_start(evaluator), options);
}

std::vector<Instr32> generate_instructions(uint32_t nqubits, std::span<const Gate16> gates) {
  std::vector<Gate16> list(gates.begin(), gates.end());
  for (Gate16 g : gates) {
    const Gate16 adj = g.adjoint();
    if (std::find(list.begin(), list.end(), adj) == list.end()) list.push_back(adj);
  }
  std::vector<std::pair<uint8_t, Gate16>> keyed;
  for (Gate16 g : list) keyed.emplace_back(g.nqargs(), g);
  std::stable_sort(keyed.begin(), keyed.end());

  std::vector<Instr32> instrs;
  for (const auto& [nq, g] : keyed) {
    if (nq == 1) {
      for (uint32_t q = 0; q < nqubits; ++q) instrs.emplace_back(g, QArgs16(static_cast<uint8_t>(q), QArgs16::kUnused));
    } else if (nq == 2) {
      for (uint32_t i = 0; i < nqubits; ++i) {
        for (uint32_t j = 0; j < nqubits; ++j) {
          if (i != j) instrs.emplace_back(g, QArgs16(static_cast<uint8_t>(i), static_cast<uint8_t>(j)));
        }
      }
    } else {
      abort_with("Only 1 and 2 qubit instructions are supported");
    }
  }
  std::stable_sort(instrs.begin(), instrs.end(),
                   [](const Instr32& a, const Instr32& b) { return a.largest_qubit() < b.largest_qubit(); });
  return instrs;
}

SearchResult generate(const Evaluator& evaluator, std::span<const Gate16> gates, std::size_t max_size,
                      const SearchOptions& options) {
  return search(evaluator, generate_instructions(evaluator.nqubits(), gates), max_size, options);
}

SearchResult generate_naive(const Evaluator& evaluator, std::span<const Gate16> gates,
                            std::size_t max_size, const SearchOptions& options) {
  return search_naive(evaluator, generate_instructions(evaluator.nqubits(), gates), max_size, options);
}

}  // namespace trevalon
