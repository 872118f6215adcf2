#include "optimize/optimizer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <numeric>
#include <optional>
#include <random>

#include "oneapi/tbb/task_arena.h"
#include "utils/parallel_for.h"

#include "optimize/convex_pieces.h"

namespace trevalon {
namespace {

// Steps of a walk without a new best before it restarts from its best: at
// least kMinPatience, and one per two instructions, since in a larger
// program a random rewrite less often lands where the last one did.
constexpr std::size_t kMinPatience = 8;

std::size_t patience(const Program& p) { return std::max(kMinPatience, p.size() / 2); }

struct Candidate {
  RewriteStep step;
  Cost saving;  // piece cost minus replacement cost
};

using Clock = std::chrono::steady_clock;

// When work must end: the caller's stop flag is set or the deadline passed.
// Checked between pieces, each of which takes well under a millisecond.
class Halt {
 public:
  Halt(const std::atomic<bool>* flag, Clock::time_point deadline) : flag_(flag), deadline_(deadline) {}

  bool due() const {
    if (flag_ != nullptr && flag_->load(std::memory_order_relaxed)) return true;
    return deadline_ != Clock::time_point::max() && Clock::now() >= deadline_;
  }
  Halt until(Clock::time_point deadline) const { return {flag_, deadline}; }

 private:
  const std::atomic<bool>* flag_;
  Clock::time_point deadline_;
};

// `seconds` after `begin`; spans beyond what the clock can count (and
// infinity) mean no limit, rather than overflowing into the past.
Clock::time_point deadline_after(Clock::time_point begin, double seconds) {
  constexpr double kUnlimitedSeconds = 1e9;  // about 32 years
  if (!(seconds < kUnlimitedSeconds)) return Clock::time_point::max();
  return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

class Optimizer {
 public:
  Optimizer(const ClassIndex& index, const OptimizeOptions& options) : index_(index), options_(options) {
    limits_.max_qubits = index.nqubits();
    const auto& eccs = index.eccs().eccs();
    members_by_cost_.resize(eccs.size());
    for (std::size_t c = 0; c < eccs.size(); ++c) {
      const auto& pairs = eccs[c].pairs();
      auto& order = members_by_cost_[c];
      for (std::size_t m = 0; m < pairs.size(); ++m) {
        order.push_back({cost_of(pairs[m].first, options.cost), m});
        limits_.max_size = std::max(limits_.max_size, pairs[m].first.size());
      }
      std::stable_sort(order.begin(), order.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
  }

  // The largest saving among the pieces starting at `start`, if any saves.
  std::optional<Candidate> best_saving(const Program& program, const ConvexPieces& pieces,
                                       std::size_t start) const {
    std::optional<Candidate> best;
    pieces.for_each(start, limits_, [&](const std::vector<std::size_t>& positions) {
      for_members(program, positions, [&](Candidate c) {
        if (c.saving > Cost{} && (!best || c.saving > best->saving)) best = std::move(c);
        return false;  // members come cheapest first: the first that fits is this piece's best
      });
    });
    return best;
  }

  // Rewrites of pieces starting at `start` to another member of equal cost.
  std::vector<Candidate> neutral(const Program& program, const ConvexPieces& pieces, std::size_t start) const {
    std::vector<Candidate> out;
    pieces.for_each(start, limits_, [&](const std::vector<std::size_t>& positions) {
      for_members(program, positions, [&](Candidate c) {
        if (c.saving == Cost{} && (c.step.replacement != c.step.piece || !c.step.moves.empty())) {
          out.push_back(std::move(c));
        }
        return c.saving < Cost{};  // stop past the members of equal cost
      });
    });
    return out;
  }

  // Greedy pass over the starts of the pieces that can hold a seed
  // position, taking the best saving at each; after a saving, again around
  // what it changed, until none is left or `halt` is due. Seeding every
  // position makes it a full pass. `running`, when given, is the program's
  // cost, kept current.
  void greedy(Program& program, std::vector<OptimizeStep>& steps, std::vector<std::size_t> seeds, const Halt& halt,
              Cost* running = nullptr) const {
    while (!seeds.empty()) {
      const ConvexPieces pieces(program);
      std::vector<std::size_t> starts;
      for (std::size_t s : seeds) {
        if (s < program.size()) pieces.starts_reaching(s, limits_.max_size - 1, starts);
      }
      std::sort(starts.begin(), starts.end());
      starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
      seeds.clear();
      for (std::size_t k = 0; k < starts.size(); ++k) {
        if (halt.due()) return;
        std::optional<Candidate> c = best_saving(program, pieces, starts[k]);
        if (!c) continue;
        program = apply_rewrite(program, c->step);
        if (running != nullptr) {
          *running -= c->saving;
          if (options_.progress != nullptr) options_.progress->offer(*running);
        }
        seeds = touched(program, c->step);
        // Positions past the rewrite may have shifted; the seeds' reach
        // covers most of that.
        seeds.insert(seeds.end(), starts.begin() + static_cast<std::ptrdiff_t>(k) + 1, starts.end());
        steps.push_back(std::move(c->step));
        break;
      }
    }
  }

  void greedy(Program& program, std::vector<OptimizeStep>& steps, const Halt& halt, Cost& running) const {
    std::vector<std::size_t> all(program.size());
    std::iota(all.begin(), all.end(), 0);
    greedy(program, steps, std::move(all), halt, &running);
  }

  // The positions of `after` that `step` changed: from its first position
  // over the instructions it may have moved and its replacement, and the
  // next instruction on each wire of the piece.
  static std::vector<std::size_t> touched(const Program& after, const RewriteStep& step) {
    const std::size_t first = step.positions.front();
    const std::size_t span = step.positions.back() - first + 1;
    const std::size_t end = first + span - step.positions.size() + step.replacement.size();
    std::vector<std::size_t> out;
    for (std::size_t p = first; p < end && p < after.size(); ++p) out.push_back(p);
    const ConvexPieces pieces(after);
    for (const ProgramInstr& in : step.piece) {
      for (uint32_t q : in.used()) {
        if (std::optional<std::size_t> next = pieces.next_on_wire(q, first)) out.push_back(*next);
      }
    }
    return out;
  }

  // One random cost-neutral rewrite, then the greedy pass around it; false
  // when the program has none or `halt` came due before one was found.
  bool random_neutral(Program& program, std::vector<OptimizeStep>& steps, std::mt19937_64& rng,
                      const Halt& halt) const {
    if (program.size() == 0) return false;
    ConvexPieces pieces(program);
    std::vector<std::size_t> starts(program.size());
    std::iota(starts.begin(), starts.end(), 0);
    std::shuffle(starts.begin(), starts.end(), rng);
    for (std::size_t start : starts) {
      if (halt.due()) return false;
      std::vector<Candidate> options = neutral(program, pieces, start);
      if (options.empty()) continue;
      Candidate& c = options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng)];
      program = apply_rewrite(program, c.step);
      std::vector<std::size_t> seeds = touched(program, c.step);
      steps.push_back(std::move(c.step));
      greedy(program, steps, std::move(seeds), halt);
      return true;
    }
    return false;
  }

 private:
  // Calls take(candidate) for the members of the piece's class that fit,
  // cheapest first, until it returns true.
  template <class Take>
  void for_members(const Program& program, const std::vector<std::size_t>& positions, Take&& take) const {
    // No class holds a local gate (a rotation at an angle no registered gate
    // has), and slicing would register it.
    for (std::size_t p : positions) {
      if (program.instrs()[p].gate.is_local()) return;
    }
    const ProgramSlice slice = program.slice(positions);
    const std::optional<ClassMatch> match = index_.classify(slice.circ);
    if (!match) return;
    const std::size_t width = slice.qubit_map.size();
    std::vector<ProgramInstr> piece;
    for (std::size_t p : positions) piece.push_back(program.instrs()[p]);
    const Cost piece_cost = cost_of(piece, options_.cost);
    for (const auto& [member_cost, m] : members_by_cost_[match->class_index]) {
      if (member_cost > piece_cost) return;
      const Circ placed = index_.member_in_frame(*match, m);
      std::optional<Candidate> c = to_candidate(placed, slice.qubit_map, width);
      if (!c) continue;
      c->step.positions = positions;
      c->step.piece = piece;
      c->step.class_index = match->class_index;
      c->saving = piece_cost;
      c->saving -= member_cost;
      if (take(std::move(*c))) return;
    }
  }

  // The member on program qubits, when it stays on the piece's wires and
  // (without relabelling) moves none.
  std::optional<Candidate> to_candidate(const Circ& placed, const std::vector<uint32_t>& qubit_map,
                                        std::size_t width) const {
    Candidate c;
    const Permut32 perm = placed.perm();
    for (uint8_t k = 0; k < perm.len(); ++k) {
      const uint8_t to = perm.get(k);
      if (to == k) continue;
      if (k >= width || to >= width || !options_.relabel) return std::nullopt;
      c.step.moves.push_back({qubit_map[k], qubit_map[to]});
    }
    for (const Instr32& in : placed.instrs()) {
      ProgramInstr out{in.gate(), static_cast<uint8_t>(in.qargs().len()), {0, 0}};
      for (uint8_t s = 0; s < out.nqubits; ++s) {
        const uint8_t local = in.qargs().slot(s);
        if (local >= width) return std::nullopt;
        out.qubits[s] = qubit_map[local];
      }
      c.step.replacement.push_back(out);
    }
    return c;
  }

  const ClassIndex& index_;
  const OptimizeOptions& options_;
  PieceLimits limits_;
  std::vector<std::vector<std::pair<Cost, std::size_t>>> members_by_cost_;
};

Cost program_cost(const Program& p, CostModel model) { return cost_of(p.instrs(), model); }

// Rounds of the whole-circuit passes and the greedy pass at most: each round
// is linear in the program, and after a few nothing is left to find.
constexpr int kPassRounds = 4;

// Takes `step` (found on `program`) when the program after it costs less
// than `cost` (kept current). The passes never add gates, but under the T
// measure a rotation that is not a t may become one: such a step is left.
template <class Step, class Apply>
bool take_if_cheaper(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, Step step, Apply apply,
                     const OptimizeOptions& options) {
  Program after = apply(program, step);
  const Cost after_cost = program_cost(after, options.cost);
  if (!(after_cost < cost)) return false;
  program = std::move(after);
  cost = after_cost;
  steps.push_back(std::move(step));
  if (options.progress != nullptr) options.progress->offer(cost);
  return true;
}

// Rounds of the three whole-circuit passes at most: each round is linear in
// the program, and each pass may open work for the others.
constexpr int kLocalRounds = 6;

// The whole-circuit passes (rotations on one parity merged, pairs cancelled
// across gates they commute with, one-qubit runs shortened), each change a
// step, until none finds anything. True when any changed the program.
bool run_passes(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, OutputGates gates,
                const OptimizeOptions& options, const Halt& halt) {
  bool changed = false;
  for (int round = 0; round < kLocalRounds && !halt.due(); ++round) {
    bool any = false;
    MergeStep merge = find_phase_merges(program, PhaseFoldingOptions{gates});
    if (!merge.groups.empty()) any |= take_if_cheaper(program, steps, cost, std::move(merge), apply_merge, options);
    CancelStep cancel = find_cancellations(program, gates);
    if (!cancel.pairs.empty()) any |= take_if_cheaper(program, steps, cost, std::move(cancel), apply_cancel, options);
    RunsStep runs = find_shorter_runs(program, gates);
    if (!runs.runs.empty()) any |= take_if_cheaper(program, steps, cost, std::move(runs), apply_runs, options);
    if (!any) break;
    changed = true;
  }
  return changed;
}

struct Found {
  Program program;
  std::vector<OptimizeStep> steps;
  Cost cost;
};

// One seeded walk from the greedy result: neutral rewrite, greedy pass, keep
// the best, restart from it after `patience` steps without progress.
Found walk(const Optimizer& opt, const Found& start, uint64_t seed, const Halt& halt, uint64_t max_steps,
           const OptimizeOptions& options, OutputGates gates) {
  std::mt19937_64 rng(seed);
  Found best = start;
  Program current = start.program;
  std::vector<OptimizeStep> steps = start.steps;
  const std::size_t give_up = patience(start.program);
  std::size_t since_best = 0;
  for (uint64_t walked = 0; !halt.due(); ++walked) {
    if (max_steps != 0 && walked >= max_steps) break;
    if (!opt.random_neutral(current, steps, rng, halt)) break;
    Cost cost = program_cost(current, options.cost);
    if (cost < best.cost) {
      // What the rewrites moved may have brought rotations of one parity together.
      if (options.global_passes) run_passes(current, steps, cost, gates, options, halt);
      best = Found{current, steps, cost};
      if (options.progress != nullptr) options.progress->offer(cost);
      since_best = 0;
    } else if (++since_best >= give_up) {
      current = best.program;
      steps = best.steps;
      since_best = 0;
    }
  }
  return best;
}

// Walk w's seed: distinct streams for one user seed.
uint64_t walk_seed(uint64_t seed, std::size_t w) {
  std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(w)};
  std::array<uint32_t, 2> words{};
  seq.generate(words.begin(), words.end());
  return (static_cast<uint64_t>(words[0]) << 32) | words[1];
}

}  // namespace

void OptimizeProgress::enter(Phase phase) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.phase = phase;
}

void OptimizeProgress::offer(Cost cost) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_.best || cost < *state_.best) state_.best = cost;
}

OptimizeProgress::Snapshot OptimizeProgress::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

std::size_t default_walks() { return static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()); }

OptimizeResult optimize(const Program& input, const ClassIndex& index, const OptimizeOptions& options) {
  if (index.nqubits() == 0) throw ClassIndexError("the classes have no qubits");
  const double seconds = std::max(0.0, options.time_limit_seconds);
  const Clock::time_point begin = Clock::now();
  const Halt halt(options.stop, seconds > 0 ? deadline_after(begin, seconds) : Clock::time_point::max());
  const Optimizer opt(index, options);

  // Gates registered since the input was read (a class file loaded after
  // the circuit) take part in pieces like every registered gate.
  Found greedy{input.with_registered_gates(), {}, program_cost(input, options.cost)};
  if (options.progress != nullptr) {
    options.progress->enter(OptimizeProgress::Phase::kGreedy);
    options.progress->offer(greedy.cost);
  }
  const OutputGates gates = options.output_gates.value_or(default_output_gates(greedy.program, index));
  // The passes see the whole circuit and the classes its pieces; each may
  // open work for the other, so they alternate while either finds some.
  for (int round = 0; round < kPassRounds && !halt.due(); ++round) {
    const Cost before = greedy.cost;
    if (options.global_passes) run_passes(greedy.program, greedy.steps, greedy.cost, gates, options, halt);
    opt.greedy(greedy.program, greedy.steps, halt, greedy.cost);
    greedy.cost = program_cost(greedy.program, options.cost);
    if (!options.global_passes || !(greedy.cost < before)) break;
  }
  Found best = greedy;

  if (seconds > 0 && !halt.due()) {
    if (options.progress != nullptr) options.progress->enter(OptimizeProgress::Phase::kSearch);
    const std::size_t walks = std::max<std::size_t>(1, options.walks == 0 ? default_walks() : options.walks);
    std::vector<std::optional<Found>> found(walks);
    if (options.execution == Execution::kParallel) {
      parallel_for_ranges(walks, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t w = lo; w < hi; ++w) {
          found[w] = walk(opt, greedy, walk_seed(options.seed, w), halt, options.search_steps, options, gates);
        }
      });
    } else {
      // The same walks one after another, each with its share of the time
      // the greedy pass left.
      const Clock::time_point search_begin = Clock::now();
      const double left = seconds - std::chrono::duration<double>(search_begin - begin).count();
      for (std::size_t w = 0; w < walks; ++w) {
        const Halt share = halt.until(deadline_after(search_begin, left * static_cast<double>(w + 1) / walks));
        found[w] = walk(opt, greedy, walk_seed(options.seed, w), share, options.search_steps, options, gates);
      }
    }
    for (std::optional<Found>& f : found) {
      if (f && f->cost < best.cost) best = std::move(*f);
    }
  }

  OptimizeResult result{std::move(best.program), {}, std::move(best.steps)};
  result.relabelling.resize(input.nqubits());
  std::iota(result.relabelling.begin(), result.relabelling.end(), 0u);
  for (const OptimizeStep& any : result.steps) {
    const RewriteStep* step = std::get_if<RewriteStep>(&any);
    if (step == nullptr) continue;  // merges move no wire
    // τ ← τ ∘ σ: the wire that held τ(b) now holds what moved into b's place.
    std::vector<uint32_t> next = result.relabelling;
    for (const auto& [a, b] : step->moves) next[a] = result.relabelling[b];
    result.relabelling = std::move(next);
  }
  return result;
}

}  // namespace trevalon
