// The optimiser: lowers a program's cost by replacing convex pieces of it
// with cheaper members of their classes, and records every replacement as
// a `RewriteStep` (optimize/rewrite.h) that a checker can replay.
//
// A piece is a convex set of at most the collection's largest member size
// instructions on at most its qubit count; it is cut out on local qubits
// (`Program::slice`), classified (`ClassIndex::classify`), and a member of
// the class is placed in its frame (`ClassIndex::member_in_frame`). Gates
// that no class holds, local gates among them, are simply never part of a
// matching piece. When the index holds classes with symbols over rz, a
// piece with phase rotations (at any angle, local gates included) is also
// classified with its angles bound to symbols
// (`ClassIndex::classify_at_angles`), and the member replacing it is written
// at the piece's angles, each phase rotation in the fewest gates of the
// output set; the gates it needs that the program does not hold yet join
// the program's table when the rewrite is taken.
//
// The greedy pass takes, at each start position in turn, the piece with the
// largest saving, and after each saving looks again at the starts whose
// pieces can reach what it changed, until nothing saves. Before it, and
// again while it finds savings, the passes that see the whole circuit run
// (rotations on one parity merged, pairs cancelled across gates they
// commute with, one-qubit runs shortened; `global_passes`). With a
// time limit it then runs `walks` seeded walks from the greedy result, on
// the worker pool (or one after another, each with its share of the time):
// a random rewrite to another member of equal cost or dearer while the walk
// stays within four gates of its best (under the T and
// cx measures never dearer in that measure), which may move a gate past its
// neighbours or relabel wires, then the greedy pass over the pieces that can
// reach what it changed, keeping the cheapest program seen (and running the
// whole-circuit passes on each new best); after some steps without progress
// a walk restarts from its best. A walk stops at the time limit or after
// `search_steps` steps, whichever comes first. The cheapest result wins,
// ties to the lowest walk: a run whose walks end by their step budget
// depends only on the seed and the number of walks, and both executions
// then agree.
//
// A rewrite whose member carries a wire move is taken by renaming later
// gates (no swaps) when `relabel` is set; otherwise only members that need
// no move are used. With `restore_order` as well, a program is weighed with
// the swaps its relabelling would need (optimize/order_swaps.h), the greedy
// pass also runs without moves and the search starts from the cheaper of
// the two, and the result ends with those swaps, its relabelling the
// identity. The result, swaps included, is never costlier than the input.
//
// Thread safety: reads `index` and `input` only; any number of calls may run
// at once.
#ifndef TREVALON_OPTIMIZE_OPTIMIZER_H_
#define TREVALON_OPTIMIZE_OPTIMIZER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "circ/program.h"
#include "optimize/cost.h"
#include "optimize/gate_cancellation.h"
#include "optimize/order_swaps.h"
#include "optimize/output_gates.h"
#include "optimize/phase_folding.h"
#include "optimize/rewrite.h"
#include "optimize/single_qubit_runs.h"
#include "optimize/two_qubit_blocks.h"
#include "search/class_index.h"
#include "utils/execution.h"

namespace trevalon {

// What a run has reached, for a watcher on another thread: the optimiser
// writes it, anyone may read it at any time (thread safe).
class OptimizeProgress {
 public:
  enum class Phase { kGreedy, kSearch };
  struct Snapshot {
    Phase phase = Phase::kGreedy;
    std::optional<Cost> best;  // the cheapest program so far; none before the run starts
  };

  void enter(Phase phase);
  // Keeps the lower of `cost` and the best so far.
  void offer(Cost cost);
  Snapshot snapshot() const;

 private:
  mutable std::mutex mu_;
  Snapshot state_;
};

struct OptimizeOptions {
  CostModel cost = CostModel::kGates;
  // Take rewrites that move wires, renaming the later gates.
  bool relabel = true;
  // With `relabel`: end the result with the swaps that undo its relabelling,
  // written as `swap` when the input holds one and as three cx otherwise.
  bool restore_order = false;
  // Seconds the whole run may take, the greedy pass included, with the
  // seeded search filling what the greedy pass leaves; 0 runs the greedy
  // pass only, to its end. Infinity (or any span too long for the clock)
  // sets no limit; negative or NaN counts as 0.
  double time_limit_seconds = 0.0;
  uint64_t seed = 0;
  // Most steps of each walk; 0 leaves only the time limit.
  uint64_t search_steps = 0;
  // Number of walks; 0 takes default_walks().
  std::size_t walks = 0;
  Execution execution = Execution::kParallel;
  // When set (by any thread) the run stops within a fraction of a second
  // and returns what it has. Not owned; must outlive the call.
  const std::atomic<bool>* stop = nullptr;
  // Receives the phase and best cost as the run goes. Not owned.
  OptimizeProgress* progress = nullptr;
  // Run the passes that see the whole circuit (rotation merging over
  // parities, cancellation through commuting gates, single-qubit runs)
  // before and between rounds of the class search.
  bool global_passes = true;
  // The gate set those passes write in; none chooses it from the input and
  // the classes (`default_output_gates`).
  std::optional<OutputGates> output_gates;
};

// One step of a run, in the order taken: a piece replaced by a member of its
// class, rotations on one parity merged, pairs that meet across gates they
// commute with replaced by their products, one-qubit runs shortened,
// blocks of two qubits rewritten whole, or (last and only with
// `restore_order`) the swaps that restore the qubit order.
using OptimizeStep = std::variant<RewriteStep, MergeStep, CancelStep, RunsStep, BlocksStep, SwapsStep>;

struct OptimizeResult {
  Program program;
  // Wire k of `program` carries qubit relabelling[k] of the input at the
  // end: input = program followed by P(relabelling).
  std::vector<uint32_t> relabelling;
  std::vector<OptimizeStep> steps;  // in order, from the input to `program`
};

// The worker pool's thread count: one walk per thread.
std::size_t default_walks();

// Throws ClassIndexError when the index has no qubits.
OptimizeResult optimize(const Program& input, const ClassIndex& index, const OptimizeOptions& options);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_OPTIMIZER_H_
