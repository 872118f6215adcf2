#include "optimize/optimizer.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <set>

#include "absl/container/flat_hash_map.h"
#include "oneapi/tbb/task_arena.h"
#include "utils/parallel_for.h"

#include "optimize/convex_pieces.h"
#include "optimize/halt.h"
#include "optimize/pass_rounds.h"
#include "optimize/pieces_at_angles.h"

namespace trevalon {
namespace {

// Steps of a walk without a new best before it restarts from its best: at
// least kMinPatience, and one per two instructions, since in a larger
// program a random rewrite less often lands where the last one did.
constexpr std::size_t kMinPatience = 8;

std::size_t patience(const Program& p) { return std::max(kMinPatience, p.size() / 2); }

// Which classes a piece is looked up in: as it stands only, or also with
// its angles bound to symbols.
enum class Lookups { kAsItStands, kAtAngles };
// The walk's cost-neutral moves: symbolic classes offer many that only
// shuffle rotations the whole-circuit passes merge anyway, which thin out
// the moves that open savings, so the walks take them from the fixed
// classes alone; savings come from both.
constexpr Lookups kSidewaysLookups = Lookups::kAsItStands;

// The families whose rotations are looked up at their angles: all of them.
// A member at angles may hold a rotation at an angle no circuit of the run
// holds; certificates name it by family and angle ("cp(0.7428)"), which the
// checker reads for every family.
constexpr uint8_t kRewrittenFamilies = (1u << (static_cast<unsigned>(GateFamily::kCrz) + 1)) - 1;

struct Candidate {
  RewriteStep step;
  Cost saving;  // piece cost minus replacement cost
  // Replacement gates the program does not hold yet (rotations at angles a
  // symbolic class made): (position in step.replacement, gate), adopted into
  // the program's table just before the step is applied.
  std::vector<std::pair<std::size_t, GateRef>> pending;
};

// `c`'s pending gates made the program's, so that its step can be applied.
void adopt_pending(Program& program, Candidate& c) {
  for (const auto& [k, gate] : c.pending) c.step.replacement[k].gate = program.adopt(gate);
  c.pending.clear();
}



class Optimizer {
 public:
  Optimizer(const ClassIndex& index, const OptimizeOptions& options, OutputGates gates)
      : index_(index), options_(options), gates_(gates) {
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

  // Rewrites of pieces starting at `start` to another member that costs as
  // much or at most `rise` more.
  std::vector<Candidate> sideways(const Program& program, const ConvexPieces& pieces, std::size_t start,
                                  const Cost& rise) const {
    std::vector<Candidate> out;
    pieces.for_each(start, limits_, [&](const std::vector<std::size_t>& positions) {
      for_members(
          program, positions,
          [&](Candidate c) {
            const bool changes = !c.pending.empty() || c.step.replacement != c.step.piece || !c.step.moves.empty();
            if (c.saving <= Cost{} && changes) {
              out.push_back(std::move(c));
            }
            return false;  // for_members stops past the rise
          },
          rise, kSidewaysLookups);
    });
    return out;
  }

  // Greedy pass: a sweep over the starts in program order from `sweep_from`
  // (none when it is the program's size), and before it the starts of the
  // pieces that can hold a seed position, taking the best saving at each.
  // After a saving the sweep goes on from the rewritten span, and the
  // starts of the pieces that can reach the change are looked at again;
  // until none is left or `halt` is due. So each saving costs work around
  // it, not over the whole program. `running`, when given, is the program's
  // cost, kept current. `pieces` are the program's, and are kept so.
  void greedy(Program& program, ConvexPieces& pieces, std::vector<OptimizeStep>& steps,
              const std::vector<std::size_t>& seeds, std::size_t sweep_from, const Halt& halt, Cost* running) const {
    std::set<std::size_t> again;  // starts to look at before the sweep's next
    for (std::size_t s : seeds) add_reaching(program, pieces, s, again);
    std::size_t sweep = sweep_from;
    for (;;) {
      std::size_t start = 0;
      if (!again.empty() && *again.begin() <= sweep) {
        start = *again.begin();
        again.erase(again.begin());
        if (start == sweep) ++sweep;
      } else if (sweep < program.size()) {
        start = sweep++;
      } else {
        return;
      }
      if (start >= program.size()) continue;
      if (halt.due()) return;
      std::optional<Candidate> c = best_saving(program, pieces, start);
      if (!c) continue;
      // Positions [start, old_end) become [start, new_end); those after
      // shift by the difference.
      const std::size_t old_end = c->step.positions.back() + 1;
      const std::size_t new_end = old_end - c->step.positions.size() + c->step.replacement.size();
      adopt_pending(program, *c);
      const RewrittenSpan rewritten = rewrite_in_place(program, c->step);
      pieces.update(start, old_end, new_end, renames_after(c->step));
      if (running != nullptr) {
        *running -= c->saving;
        if (options_.progress != nullptr) options_.progress->offer(*running);
      }
      std::set<std::size_t> shifted;
      for (auto it = again.lower_bound(start); it != again.end(); it = again.erase(it)) {
        if (*it >= old_end) shifted.insert(*it - old_end + new_end);
      }
      again.merge(shifted);
      // A sweep inside the span looks at it again in its new order.
      sweep = sweep >= old_end ? sweep - old_end + new_end : start;
      for (std::size_t s : touched(pieces, c->step, rewritten)) add_reaching(program, pieces, s, again);
      steps.push_back(std::move(c->step));
    }
  }

  void greedy(Program& program, std::vector<OptimizeStep>& steps, const Halt& halt, Cost& running) const {
    ConvexPieces pieces(program);
    greedy(program, pieces, steps, {}, 0, halt, &running);
  }

  void add_reaching(const Program& program, const ConvexPieces& pieces, std::size_t position,
                    std::set<std::size_t>& out) const {
    if (position >= program.size()) return;
    std::vector<std::size_t> starts;
    pieces.starts_reaching(position, limits_.max_size - 1, starts);
    out.insert(starts.begin(), starts.end());
  }

  // The renaming `step` makes of the instructions after its span: w to σ⁻¹(w).
  static std::vector<std::pair<uint32_t, uint32_t>> renames_after(const RewriteStep& step) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& [a, b] : step.moves) out.emplace_back(b, a);
    return out;
  }

  // The positions around which `step` changed the order on the wires: its
  // replacement, the instructions of its span moved before it, and the next
  // instruction on each wire of the piece. The span's other instructions
  // keep their order after the piece's, and leaving them out keeps this
  // independent of how many other wires' gates the span holds. `pieces`
  // are those of the program after the step.
  static std::vector<std::size_t> touched(const ConvexPieces& pieces, const RewriteStep& step,
                                          const RewrittenSpan& span) {
    std::vector<std::size_t> out = span.ancestors;
    for (std::size_t k = 0; k < step.replacement.size(); ++k) out.push_back(span.replaced_at + k);
    for (const ProgramInstr& in : step.piece) {
      for (uint32_t q : in.used()) {
        if (std::optional<std::size_t> next = pieces.next_on_wire(q, span.replaced_at)) out.push_back(*next);
      }
    }
    return out;
  }

  // One random rewrite that costs at most `rise` more (cost-neutral for a
  // zero rise), then the greedy pass around it; false when the program has
  // none or `halt` came due before one was found. The
  // starts are tried in a random order drawn as they are needed, so a step
  // costs the starts it tries, not the program's length. `pieces` are the
  // program's and are kept so; `running` is its cost, kept current.
  bool random_move(Program& program, ConvexPieces& pieces, std::vector<OptimizeStep>& steps, std::mt19937_64& rng,
                   const Halt& halt, const Cost& rise, Cost& running) const {
    const std::size_t size = program.size();
    absl::flat_hash_map<std::size_t, std::size_t> drawn;  // Fisher-Yates over 0..size-1, kept sparse
    const auto at = [&](std::size_t k) {
      const auto it = drawn.find(k);
      return it == drawn.end() ? k : it->second;
    };
    for (std::size_t i = 0; i < size; ++i) {
      if (halt.due()) return false;
      const std::size_t k = std::uniform_int_distribution<std::size_t>(i, size - 1)(rng);
      const std::size_t start = at(k);
      drawn[k] = at(i);
      std::vector<Candidate> options = sideways(program, pieces, start, rise);
      if (options.empty()) continue;
      Candidate& c = options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng)];
      running -= c.saving;
      const std::size_t old_end = c.step.positions.back() + 1;
      const std::size_t new_end = old_end - c.step.positions.size() + c.step.replacement.size();
      adopt_pending(program, c);
      const RewrittenSpan rewritten = rewrite_in_place(program, c.step);
      pieces.update(start, old_end, new_end, renames_after(c.step));
      const std::vector<std::size_t> seeds = touched(pieces, c.step, rewritten);
      steps.push_back(std::move(c.step));
      greedy(program, pieces, steps, seeds, program.size(), halt, &running);
      return true;
    }
    return false;
  }

 private:
  // Calls take(candidate) for the members of the piece's class that fit,
  // cheapest first, until it returns true; then, when the classes have
  // symbols, for those of its class with its angles bound to symbols.
  // Members costlier than the piece by more than `rise` are never offered.
  template <class Take>
  void for_members(const Program& program, const std::vector<std::size_t>& positions, Take&& take,
                   const Cost& rise = Cost{}, Lookups lookups = Lookups::kAtAngles) const {
    if (for_fixed_members(program, positions, take, rise)) return;
    if (lookups == Lookups::kAtAngles && (index_.symbol_budget().families & kRewrittenFamilies) != 0) {
      for_members_at_angles(program, positions, take, rise);
    }
  }

  // for_members over the class of the piece as it stands; true when take
  // did.
  template <class Take>
  bool for_fixed_members(const Program& program, const std::vector<std::size_t>& positions, Take& take,
                         const Cost& rise) const {
    // No class holds a local gate (a rotation at an angle no registered gate
    // has), and slicing would register it.
    for (std::size_t p : positions) {
      if (program.instrs()[p].gate.is_local()) return false;
    }
    const ProgramSlice slice = program.slice(positions);
    const std::optional<ClassMatch> match = index_.classify(slice.circ);
    if (!match) return false;
    const std::size_t width = slice.qubit_map.size();
    std::vector<ProgramInstr> piece;
    for (std::size_t p : positions) piece.push_back(program.instrs()[p]);
    const Cost piece_cost = cost_of(piece, options_.cost);
    for (const auto& [member_cost, m] : members_by_cost_[match->class_index]) {
      Cost bound = piece_cost;
      bound += rise;
      if (member_cost > bound) return false;
      const Circ placed = index_.member_in_frame(*match, m);
      std::optional<Candidate> c = to_candidate(placed, slice.qubit_map, width);
      if (!c) continue;
      c->step.positions = positions;
      c->step.piece = piece;
      c->step.class_index = match->class_index;
      c->saving = piece_cost;
      c->saving -= member_cost;
      if (take(std::move(*c))) return true;
    }
    return false;
  }

  // for_members over the class of the piece with its rotations' angles
  // bound to symbols (ClassIndex::classify_at_angles), each member written
  // at the piece's angles. Its members' costs are those of the gates they
  // instantiate to (a rotation may land on t or s), so every member shorter
  // than the piece's size plus the rise is weighed.
  template <class Take>
  void for_members_at_angles(const Program& program, const std::vector<std::size_t>& positions, Take& take,
                             const Cost& rise) const {
    const std::optional<PieceAtAngles> local =
        piece_at_angles(program, positions, index_.symbol_budget().families & kRewrittenFamilies);
    if (!local || local->qubit_map.size() > index_.nqubits()) return;
    const std::size_t width = local->qubit_map.size();
    const std::optional<AngleMatch> match = index_.classify_at_angles(local->instrs, static_cast<uint8_t>(width));
    if (!match) return;
    std::vector<ProgramInstr> piece;
    for (std::size_t p : positions) piece.push_back(program.instrs()[p]);
    const Cost piece_cost = cost_of(piece, options_.cost);
    Cost bound = piece_cost;
    bound += rise;
    const ECC& ecc = index_.eccs().eccs()[match->match.class_index];
    for (const auto& [symbolic_cost, m] : members_by_cost_[match->match.class_index]) {
      // Writing a member costs more than weighing a fixed one; one no
      // shorter than the piece (plus the rise) saves only when a rotation
      // lands on angle 0, which the whole-circuit passes catch anyway.
      if (static_cast<int64_t>(ecc.pairs()[m].first.size()) >= bound.gates) continue;
      const InstantiatedMember placed = index_.member_at_angles(*match, m);
      std::optional<Candidate> c = to_candidate(placed.circ, local->qubit_map, width);
      if (!c) continue;
      ReplacementAtAngles written =
          replacement_at_angles(program, placed, c->step.replacement, gates_, options_.cost);
      const Cost member_cost = written.cost;
      c->step.replacement = std::move(written.instrs);
      c->pending = std::move(written.pending);
      if (member_cost > bound) continue;
      c->step.positions = positions;
      c->step.piece = piece;
      c->step.class_index = match->match.class_index;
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
  OutputGates gates_;  // the set instantiated phase rotations are written in
  PieceLimits limits_;
  std::vector<std::vector<std::pair<Cost, std::size_t>>> members_by_cost_;
};

// Rounds of the whole-circuit passes and the greedy pass at most: each round
// is linear in the program, and after a few nothing is left to find.
constexpr int kPassRounds = 4;

// How far above its best a walk may climb: a few gates, so that it crosses
// plateaus and shallow ridges instead of stopping on them; never in the
// measure itself under the T and cx measures, whose gates are the dear ones.
constexpr int64_t kClimbGates = 4;

Cost climb_room(const Cost& best, const Cost& cost, CostModel model) {
  const int64_t gates = std::max<int64_t>(0, best.gates + kClimbGates - cost.gates);
  return Cost{model == CostModel::kGates ? gates : 0, gates};
}

// τ ← τ ∘ σ for each step from `from` on: the wire that held τ(b) now holds
// what moved into b's place. Only piece steps move wires.
void follow_moves(std::vector<uint32_t>& relabelling, const std::vector<OptimizeStep>& steps, std::size_t from) {
  std::vector<std::pair<uint32_t, uint32_t>> moved;  // (a, τ(σ(a))): only the moved wires change
  for (std::size_t k = from; k < steps.size(); ++k) {
    const RewriteStep* step = std::get_if<RewriteStep>(&steps[k]);
    if (step == nullptr) continue;
    moved.clear();
    for (const auto& [a, b] : step->moves) moved.emplace_back(a, relabelling[b]);
    for (const auto& [a, label] : moved) relabelling[a] = label;
  }
}

std::vector<uint32_t> identity_relabelling(uint32_t nqubits) {
  std::vector<uint32_t> r(nqubits);
  std::iota(r.begin(), r.end(), 0u);
  return r;
}

struct Found {
  Program program;
  std::vector<OptimizeStep> steps;
  Cost cost;  // of `program`
  std::vector<uint32_t> relabelling;
  Cost swaps;  // what undoing `relabelling` costs, when the result must

  Cost total() const {
    Cost c = cost;
    c += swaps;
    return c;
  }
};

// One seeded walk from the greedy result: a random rewrite that keeps the
// walk within `climb_room` of its best, greedy pass, keep the best, restart
// from it after `patience` steps without progress. The
// steps found hold only the walk's own, after those of `start`.
Found walk(const Optimizer& opt, const Found& start, uint64_t seed, const Halt& halt, uint64_t max_steps,
           const OptimizeOptions& options, OutputGates gates, const SwapWeight& weight) {
  std::mt19937_64 rng(seed);
  Found best{start.program, {}, start.cost, start.relabelling, start.swaps};
  Program current = start.program;
  std::vector<uint32_t> relabelling = start.relabelling;
  std::optional<ConvexPieces> pieces(std::in_place, current);
  Cost cost = start.cost;
  std::vector<OptimizeStep> steps;
  const std::size_t give_up = patience(start.program);
  std::size_t since_best = 0;
  for (uint64_t walked = 0; !halt.due(); ++walked) {
    if (max_steps != 0 && walked >= max_steps) break;
    const std::size_t taken = steps.size();
    if (!opt.random_move(current, *pieces, steps, rng, halt, climb_room(best.cost, cost, options.cost), cost)) break;
    follow_moves(relabelling, steps, taken);
    Cost total = cost;
    total += weight.of(relabelling);
    if (total < best.total()) {
      // What the rewrites moved may have brought rotations of one parity
      // together; the pieces then follow the changed program. The passes
      // move no wire.
      if (options.global_passes && run_passes(current, steps, cost, gates, options, halt)) pieces.emplace(current);
      best = Found{current, steps, cost, relabelling, weight.of(relabelling)};
      if (options.progress != nullptr) options.progress->offer(best.total());
      since_best = 0;
    } else if (++since_best >= give_up) {
      current = best.program;
      pieces.emplace(current);
      steps = best.steps;
      cost = best.cost;
      relabelling = best.relabelling;
      since_best = 0;
    }
  }
  return best;
}

// The passes that see the whole circuit and the greedy pass over the
// classes' pieces: each may open work for the other, so they alternate
// while either finds some.
void greedy_rounds(const Optimizer& opt, Found& found, OutputGates gates, const OptimizeOptions& options,
                   const Halt& halt) {
  for (int round = 0; round < kPassRounds && !halt.due(); ++round) {
    const Cost before = found.cost;
    if (options.global_passes) run_passes(found.program, found.steps, found.cost, gates, options, halt);
    opt.greedy(found.program, found.steps, halt, found.cost);
    found.cost = program_cost(found.program, options.cost);
    if (!options.global_passes || !(found.cost < before)) break;
  }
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

  const std::vector<uint32_t> identity = identity_relabelling(input.nqubits());
  const SwapForm swap_form = swap_form_for(input);
  const SwapWeight weight(options.relabel && options.restore_order, swap_form, options.cost);
  // Gates registered since the input was read (a class file loaded after
  // the circuit) take part in pieces like every registered gate.
  const Found unchanged{input.with_registered_gates(), {}, program_cost(input, options.cost), identity, {}};
  Found greedy = unchanged;
  if (options.progress != nullptr) {
    options.progress->enter(OptimizeProgress::Phase::kGreedy);
    options.progress->offer(greedy.cost);
  }
  const OutputGates gates = options.output_gates.value_or(default_output_gates(greedy.program, index));
  const Optimizer opt(index, options, gates);
  greedy_rounds(opt, greedy, gates, options, halt);
  follow_moves(greedy.relabelling, greedy.steps, 0);
  greedy.swaps = weight.of(greedy.relabelling);
  if (greedy.swaps > Cost{}) {
    // The greedy pass weighs each move alone, not the swaps it adds at the
    // end: the pass without moves competes, and wins ties (no swaps).
    OptimizeOptions unmoving = options;
    unmoving.relabel = false;
    const Optimizer without_moves(index, unmoving, gates);
    Found kept = unchanged;
    greedy_rounds(without_moves, kept, gates, unmoving, halt);
    if (!(greedy.total() < kept.total())) greedy = std::move(kept);
  }
  Found best = greedy;

  if (seconds > 0 && !halt.due()) {
    if (options.progress != nullptr) options.progress->enter(OptimizeProgress::Phase::kSearch);
    const std::size_t walks = std::max<std::size_t>(1, options.walks == 0 ? default_walks() : options.walks);
    std::vector<std::optional<Found>> found(walks);
    if (options.execution == Execution::kParallel) {
      parallel_for_ranges(walks, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t w = lo; w < hi; ++w) {
          found[w] = walk(opt, greedy, walk_seed(options.seed, w), halt, options.search_steps, options, gates, weight);
        }
      });
    } else {
      // The same walks one after another, each with its share of the time
      // the greedy pass left.
      const Clock::time_point search_begin = Clock::now();
      const double left = seconds - std::chrono::duration<double>(search_begin - begin).count();
      for (std::size_t w = 0; w < walks; ++w) {
        const Halt share = halt.until(deadline_after(search_begin, left * static_cast<double>(w + 1) / walks));
        found[w] =
            walk(opt, greedy, walk_seed(options.seed, w), share, options.search_steps, options, gates, weight);
      }
    }
    for (std::optional<Found>& f : found) {
      if (f && f->total() < best.total()) {
        f->steps.insert(f->steps.begin(), greedy.steps.begin(), greedy.steps.end());
        best = std::move(*f);
      }
    }
  }

  OptimizeResult result{std::move(best.program), identity, std::move(best.steps)};
  follow_moves(result.relabelling, result.steps, 0);
  if (options.relabel && options.restore_order && result.relabelling != identity) {
    SwapsStep swaps = order_swaps(result.relabelling, swap_form);
    apply_swaps(result.program, swaps);
    result.steps.push_back(std::move(swaps));
    result.relabelling = identity;
  }
  return result;
}

}  // namespace trevalon
