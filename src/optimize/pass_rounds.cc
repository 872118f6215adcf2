#include "optimize/pass_rounds.h"

#include <iterator>
#include <utility>

namespace trevalon {
namespace {

// Takes `step` (found on `program`) when the program after it costs less
// than `cost` (kept current). The passes never add gates, but under the T
// measure a rotation that is not a t may become one: such a step is left.
//
// A replacement gate is stored as the program's entry of an equal matrix
// when it has one, whose text may be another of an equal angle; the step is
// renamed to match, so that the certificate names what the program holds.
void name_as_in(const Program& program, MergeStep& step) {
  for (MergeGroup& group : step.groups) {
    for (GateRef& gate : group.replacement) gate = program.as_named_here(gate);
  }
}
void name_as_in(const Program& program, CancelStep& step) {
  for (CancelPair& pair : step.pairs) {
    for (auto& [gate, qubits] : pair.replacement) gate = program.as_named_here(gate);
  }
}
void name_as_in(const Program& program, RunsStep& step) {
  for (QubitRun& run : step.runs) {
    for (GateRef& gate : run.replacement) gate = program.as_named_here(gate);
  }
}
void name_as_in(const Program& program, BlocksStep& step) {
  for (QubitBlock& block : step.blocks) {
    for (auto& [gate, qubits] : block.replacement) gate = program.as_named_here(gate);
  }
}

template <class Step, class Apply>
bool take_if_cheaper(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, Step step, Apply apply,
                     const OptimizeOptions& options) {
  Program after = apply(program, step);
  const Cost after_cost = program_cost(after, options.cost);
  if (!(after_cost < cost)) return false;
  name_as_in(after, step);
  program = std::move(after);
  cost = after_cost;
  steps.push_back(std::move(step));
  if (options.progress != nullptr) options.progress->offer(cost);
  return true;
}

// Rounds of the three whole-circuit passes at most: each round is linear in
// the program, and each pass may open work for the others.
constexpr int kLocalRounds = 6;

}  // namespace

// Rounds of the whole-circuit passes (rotations on one parity merged, pairs
// cancelled across gates they commute with, one-qubit runs shortened), each
// change a step, until none finds anything. True when any changed the
// program.
bool pass_rounds(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, OutputGates gates,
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

// The passes' rounds, then the cz blocks (two_qubit_blocks.h) tried with the
// rounds after them: the blocks alone cost more until their phases merge,
// so the trial is kept only when all of it is cheaper than before it, or
// costs the same with fewer two-qubit gates (their purpose; a merged phase
// often just takes the place of the one the block adds).
bool run_passes(Program& program, std::vector<OptimizeStep>& steps, Cost& cost, OutputGates gates,
                const OptimizeOptions& options, const Halt& halt) {
  bool changed = pass_rounds(program, steps, cost, gates, options, halt);
  if (halt.due()) return changed;
  BlocksStep blocks = find_cz_blocks(program, gates);
  if (blocks.blocks.empty()) return changed;
  Program trial = apply_blocks(program, blocks);
  name_as_in(trial, blocks);
  Cost trial_cost = program_cost(trial, options.cost);
  std::vector<OptimizeStep> trial_steps;
  trial_steps.push_back(std::move(blocks));
  // A trial that may be dropped reports no progress of its own.
  OptimizeOptions quiet = options;
  quiet.progress = nullptr;
  pass_rounds(trial, trial_steps, trial_cost, gates, quiet, halt);
  const bool fewer_two_qubit = trial_cost == cost && gate_counts(trial.instrs()).two_qubit <
                                                         gate_counts(program.instrs()).two_qubit;
  if (!(trial_cost < cost) && !fewer_two_qubit) return changed;
  program = std::move(trial);
  cost = trial_cost;
  std::move(trial_steps.begin(), trial_steps.end(), std::back_inserter(steps));
  if (options.progress != nullptr) options.progress->offer(cost);
  return true;
}

}  // namespace trevalon
