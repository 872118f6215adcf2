#include "optimize/optimizer.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <random>

#include "optimize/convex_pieces.h"

namespace trevalon {
namespace {

// Steps of the walk without a new best before it restarts from the best.
constexpr int kWalkPatience = 8;

struct Candidate {
  RewriteStep step;
  Cost saving;  // piece cost minus replacement cost
};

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

  // Greedy pass: applies the best saving at each start until none is left.
  void greedy(Program& program, std::vector<RewriteStep>& steps) const {
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t start = 0; start < program.size(); ++start) {
        for (;;) {
          ConvexPieces pieces(program);
          std::optional<Candidate> c = best_saving(program, pieces, start);
          if (!c) break;
          program = apply_rewrite(program, c->step);
          steps.push_back(std::move(c->step));
          changed = true;
          if (start >= program.size()) break;
        }
      }
    }
  }

  // One random cost-neutral rewrite; false when the program has none.
  bool random_neutral(Program& program, std::vector<RewriteStep>& steps, std::mt19937_64& rng) const {
    if (program.size() == 0) return false;
    ConvexPieces pieces(program);
    std::vector<std::size_t> starts(program.size());
    std::iota(starts.begin(), starts.end(), 0);
    std::shuffle(starts.begin(), starts.end(), rng);
    for (std::size_t start : starts) {
      std::vector<Candidate> options = neutral(program, pieces, start);
      if (options.empty()) continue;
      Candidate& c = options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng)];
      program = apply_rewrite(program, c.step);
      steps.push_back(std::move(c.step));
      return true;
    }
    return false;
  }

 private:
  // Calls take(candidate) for the members of the piece's class that fit,
  // cheapest first, until it returns true.
  template <class Take>
  void for_members(const Program& program, const std::vector<std::size_t>& positions, Take&& take) const {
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

}  // namespace

OptimizeResult optimize(const Program& input, const ClassIndex& index, const OptimizeOptions& options) {
  if (index.nqubits() == 0) throw ClassIndexError("the classes have no qubits");
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, options.time_limit_seconds)));
  const Optimizer opt(index, options);

  Program best = input;
  std::vector<RewriteStep> best_steps;
  opt.greedy(best, best_steps);
  Cost best_cost = program_cost(best, options.cost);

  if (options.time_limit_seconds > 0) {
    std::mt19937_64 rng(options.seed);
    Program current = best;
    std::vector<RewriteStep> steps = best_steps;
    int since_best = 0;
    for (uint64_t walked = 0; Clock::now() < deadline; ++walked) {
      if (options.search_steps != 0 && walked >= options.search_steps) break;
      if (!opt.random_neutral(current, steps, rng)) break;
      opt.greedy(current, steps);
      const Cost cost = program_cost(current, options.cost);
      if (cost < best_cost) {
        best = current;
        best_steps = steps;
        best_cost = cost;
        since_best = 0;
      } else if (++since_best >= kWalkPatience) {
        current = best;
        steps = best_steps;
        since_best = 0;
      }
    }
  }

  OptimizeResult result{std::move(best), {}, std::move(best_steps)};
  result.relabelling.resize(input.nqubits());
  std::iota(result.relabelling.begin(), result.relabelling.end(), 0u);
  for (const RewriteStep& step : result.steps) {
    // τ ← τ ∘ σ: the wire that held τ(b) now holds what moved into b's place.
    std::vector<uint32_t> next = result.relabelling;
    for (const auto& [a, b] : step.moves) next[a] = result.relabelling[b];
    result.relabelling = std::move(next);
  }
  return result;
}

}  // namespace trevalon
