// The rules that the steps of the cancellation and single-qubit-run passes
// state, checked for tests by scanning the program and multiplying dense
// matrices (program_simulation.h), apart from the passes' own reasoning.
#ifndef TREVALON_TESTS_CPP_PASS_STEP_CHECKS_H_
#define TREVALON_TESTS_CPP_PASS_STEP_CHECKS_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "optimize/gate_cancellation.h"
#include "optimize/single_qubit_runs.h"
#include "program_simulation.h"

namespace trevalon::testing {

inline int t_count(const std::vector<GateRef>& gates) {
  int t = 0;
  for (const GateRef& g : gates) t += (g == GateRef(gates::T()) || g == GateRef(gates::TDG())) ? 1 : 0;
  return t;
}

inline GateList on_qubit(const std::vector<GateRef>& gates, uint32_t q) {
  GateList list;
  for (const GateRef& g : gates) list.push_back({g, {q}});
  return list;
}

// Pairs disjoint; each first before its second on the same qubits in the
// same order, commuting with every instruction between that shares a qubit
// with it; each replacement the product of the two.
inline void expect_valid_cancel(const Program& p, const CancelStep& step) {
  std::set<std::size_t> seen;
  for (const CancelPair& pair : step.pairs) {
    ASSERT_LT(pair.first, pair.second);
    ASSERT_LT(pair.second, p.size());
    EXPECT_TRUE(seen.insert(pair.first).second && seen.insert(pair.second).second) << "overlapping pairs";
    const auto first = instruction(p, pair.first), second = instruction(p, pair.second);
    EXPECT_EQ(first.second, second.second);
    for (std::size_t k = pair.first + 1; k < pair.second; ++k) {
      const auto used = p.instrs()[k].used();
      if (std::ranges::none_of(first.second, [&](uint32_t q) { return std::ranges::find(used, q) != used.end(); })) {
        continue;
      }
      const auto between = instruction(p, k);
      EXPECT_TRUE(equal_gate_lists({first, between}, {between, first}))
          << pair.first << " does not commute with " << k << " (" << between.first.display_name() << ")";
    }
    EXPECT_TRUE(equal_gate_lists({first, second}, pair.replacement)) << pair.first << ", " << pair.second;
    EXPECT_LT(pair.replacement.size(), 2u);
  }
}

// Runs disjoint; each of one-qubit instructions on one qubit with nothing
// else on that wire between them; each replacement their product, with
// fewer gates, or as many and fewer T gates.
inline void expect_valid_runs(const Program& p, const RunsStep& step) {
  std::set<std::size_t> seen;
  for (const QubitRun& run : step.runs) {
    ASSERT_FALSE(run.positions.empty());
    const uint32_t q = p.instrs().at(run.positions.front()).qubits[0];
    GateList gates;
    std::vector<GateRef> before;
    for (std::size_t k = 0; k < run.positions.size(); ++k) {
      const std::size_t at = run.positions[k];
      ASSERT_LT(at, p.size());
      EXPECT_TRUE(seen.insert(at).second) << "overlapping runs";
      ASSERT_EQ(p.instrs()[at].nqubits, 1);
      EXPECT_EQ(p.instrs()[at].qubits[0], q);
      if (k > 0) {
        ASSERT_LT(run.positions[k - 1], at);
        for (std::size_t j = run.positions[k - 1] + 1; j < at; ++j) {
          for (uint32_t w : p.instrs()[j].used()) EXPECT_NE(w, q) << "instruction " << j << " inside the run";
        }
      }
      gates.push_back(instruction(p, at));
      before.push_back(gates.back().first);
    }
    EXPECT_TRUE(equal_gate_lists(gates, on_qubit(run.replacement, q))) << [&] {
      std::string text;
      for (const auto& g : gates) text += g.first.display_name() + " ";
      text += "->";
      for (const GateRef& g : run.replacement) text += " " + g.display_name();
      return text;
    }();
    const bool shorter = run.replacement.size() < before.size() ||
                         (run.replacement.size() == before.size() && t_count(run.replacement) < t_count(before));
    EXPECT_TRUE(shorter) << "a run no shorter";
  }
}

}  // namespace trevalon::testing

#endif  // TREVALON_TESTS_CPP_PASS_STEP_CHECKS_H_
