// Swaps that end a relabelled result so that it keeps its input's qubit
// order: for a relabelling r (wire k carries input qubit r[k]), the fewest
// transpositions (n minus the number of cycles of r) after which wire k
// carries qubit k, each written as a `swap` gate or as three cx.
//
// A step's meaning, which the rewrite certificate states and its checker
// replays: each swap's gates equal the exchange of its two wires, and
// applying the step appends them, in order, at the end of the program; the
// relabelling after it is the identity.
//
// Plain functions on values; any thread.
#ifndef TREVALON_OPTIMIZE_ORDER_SWAPS_H_
#define TREVALON_OPTIMIZE_ORDER_SWAPS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "circ/program.h"
#include "optimize/cost.h"

namespace trevalon {

struct OrderSwap {
  std::pair<uint32_t, uint32_t> wires;
  std::vector<ProgramInstr> gates;  // `swap a b`, or `cx a b; cx b a; cx a b`
};

struct SwapsStep {
  std::vector<OrderSwap> swaps;  // appended in order
};

// How each swap is written.
enum class SwapForm { kSwapGate, kThreeCx };

// `swap` when the program already holds one (its gate set has it), else three cx.
SwapForm swap_form_for(const Program& program);

// The fewest exchanges of wires, in order, after which wire k carries input
// qubit k, for a permutation `relabelling` of 0..n-1.
std::vector<std::pair<uint32_t, uint32_t>> order_restoring_pairs(std::span<const uint32_t> relabelling);

// n minus the number of cycles of `relabelling`: how many swaps undo it.
std::size_t swaps_needed(std::span<const uint32_t> relabelling);

// What `count` swaps written in `form` cost under `model`.
Cost swaps_cost(std::size_t count, SwapForm form, CostModel model);

// What a relabelling adds to a program's cost: the swaps that undo it when
// the result is to keep its input's order (`on`), else nothing.
class SwapWeight {
 public:
  SwapWeight(bool on, SwapForm form, CostModel model) : on_(on), form_(form), model_(model) {}

  Cost of(std::span<const uint32_t> relabelling) const {
    return on_ ? swaps_cost(swaps_needed(relabelling), form_, model_) : Cost{};
  }

 private:
  bool on_;
  SwapForm form_;
  CostModel model_;
};

// The step that restores the order of `relabelling`, written in `form`.
SwapsStep order_swaps(std::span<const uint32_t> relabelling, SwapForm form);

// Appends the step's gates to `program`.
void apply_swaps(Program& program, const SwapsStep& step);

}  // namespace trevalon

#endif  // TREVALON_OPTIMIZE_ORDER_SWAPS_H_
