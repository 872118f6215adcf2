/*
 * Builds the swaps that return a relabelled result to its input's qubit order, and prices them.
 * `order_restoring_pairs` chooses the exchanges, and `swaps_needed` counts them without building
 * them. `swaps_cost` weighs a count in one `SwapForm`, and `order_swaps` writes each exchange as
 * gates that `apply_swaps` then appends to the program. `swap_form_for` picks the form, so `swap`
 * is written only when the program already holds one.
 */
#include "optimize/order_swaps.h"

#include <algorithm>

namespace trevalon {

SwapForm swap_form_for(const Program& program) {
  const ProgramGate swap = gates::SWAP();
  const bool holds = std::any_of(program.instrs().begin(), program.instrs().end(),
                                 [&](const ProgramInstr& in) { return in.gate == swap; });
  return holds ? SwapForm::kSwapGate : SwapForm::kThreeCx;
}

std::vector<std::pair<uint32_t, uint32_t>> order_restoring_pairs(std::span<const uint32_t> relabelling) {
  // Each exchange puts one qubit on its own wire for good: n - cycles in all.
  std::vector<uint32_t> carried(relabelling.begin(), relabelling.end());
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t k = 0; k < carried.size(); ++k) {
    // Precondition: `relabelling` is a permutation. Each exchange moves qubit `home` onto wire
    // `home`, where it stays, and k is left only once it carries k. For [1, 2, 0]: (0, 1) gives
    // [2, 1, 0], then (0, 2) gives [0, 1, 2], so one cycle of three takes two pairs.
    while (carried[k] != k) {
      const uint32_t home = carried[k];
      pairs.emplace_back(k, home);
      std::swap(carried[k], carried[home]);
    }
  }
  return pairs;
}

std::size_t swaps_needed(std::span<const uint32_t> relabelling) {
  std::size_t cycles = 0;
  std::vector<bool> seen(relabelling.size());
  for (std::size_t k = 0; k < relabelling.size(); ++k) {
    if (seen[k]) continue;
    ++cycles;
    // Walks one cycle from k and marks every wire on it. For [1, 2, 0] a single walk marks 0, 1
    // and 2, so the result is 3 - 1 = 2, matching `order_restoring_pairs`.
    for (std::size_t j = k; !seen[j]; j = relabelling[j]) seen[j] = true;
  }
  return relabelling.size() - cycles;
}

Cost swaps_cost(std::size_t count, SwapForm form, CostModel model) {
  const Cost one = form == SwapForm::kSwapGate ? gate_cost(gates::SWAP(), model) : [&] {
    Cost three;
    for (int k = 0; k < 3; ++k) three += gate_cost(gates::CX(), model);
    return three;
  }();
  const int64_t n = static_cast<int64_t>(count);
  // Both fields scale linearly with the count, so three cx cost three times one cx in each
  // measure.
  return Cost{one.primary * n, one.gates * n};
}

SwapsStep order_swaps(std::span<const uint32_t> relabelling, SwapForm form) {
  SwapsStep step;
  for (const auto& [a, b] : order_restoring_pairs(relabelling)) {
    OrderSwap swap{{a, b}, {}};
    if (form == SwapForm::kSwapGate) {
      swap.gates.push_back(ProgramInstr{gates::SWAP(), 2, {a, b}});
    } else {
      // cx a b; cx b a; cx a b together exchange wires a and b.
      swap.gates.push_back(ProgramInstr{gates::CX(), 2, {a, b}});
      swap.gates.push_back(ProgramInstr{gates::CX(), 2, {b, a}});
      swap.gates.push_back(ProgramInstr{gates::CX(), 2, {a, b}});
    }
    step.swaps.push_back(std::move(swap));
  }
  return step;
}

void apply_swaps(Program& program, const SwapsStep& step) {
  for (const OrderSwap& swap : step.swaps) {
    for (const ProgramInstr& in : swap.gates) program.append(in.gate, in.used());
  }
}

}  // namespace trevalon
