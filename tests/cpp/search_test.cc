/*
 * Tests the search entry points and generate_instructions. The helper run performs one search and
 * flattens the result into counters, simplified classes, progress lines and bucket texts in map
 * order, so sequential and parallel executions under thread limits of 1 and 2 compare field by
 * field. Further tests cover the symbol budget, an empty instruction set, max sizes 0 and 1, the
 * order and refusal of generated instructions, surface gates, the agreement of naive and canonical
 * search on one qubit, and the soundness of the simplified classes.
 */
#include "search/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oneapi/tbb/global_control.h"
#include "circ/symbolic_gate.h"
#include "search/ecc.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

// Seeds with from_seed, so each (n, seed) pair always yields the same evaluator.
Evaluator make_evaluator(uint32_t n, uint64_t seed) {
  Rng64 rng = Rng64::from_seed(seed);
  return Evaluator::from_random(n, rng);
}

struct SearchRun {
  SearchCounters counters;
  ECCs classes;
  std::vector<std::string> progress;
  std::vector<std::string> buckets;  // key and debug text, in map order
};

// Without progress lines the pool also merges batches; with them the
// calling thread does, to write the lines.
enum class Lines { kCollected, kNone };

// Progress lines are collected only with Lines::kCollected; buckets are recorded as the key and
// debug text in map order, so two runs must agree on order as well as content.
SearchRun run(const Evaluator& ev, const std::vector<Gate16>& gates, std::size_t max_size,
        Execution execution, bool naive = false, Lines lines = Lines::kCollected,
        std::optional<uint32_t> max_symbol_uses = std::nullopt) {
  SearchRun out;
  SearchOptions options;
  options.execution = execution;
  options.max_symbol_uses = max_symbol_uses;
  if (lines == Lines::kCollected) {
    options.progress = [&](std::string_view line) { out.progress.emplace_back(line); };
  }
  SearchResult r = naive ? generate_naive(ev, gates, max_size, options) : generate(ev, gates, max_size, options);
  out.counters = r.counters;
  out.classes = r.map.simplify();
  for (const auto& b : r.map.buckets()) {
    out.buckets.push_back(std::to_string(b.key) + " " + b.ecc.debug_text(r.map.arena()));
  }
  return out;
}

TEST(Search, ParallelMatchesSequential) {
  const Evaluator ev = make_evaluator(3, 11);
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX()};
  for (bool naive : {false, true}) {
    const SearchRun seq = run(ev, gates, 4, Execution::kSequential, naive);
    for (int threads : {1, 2}) {
      // global_control caps the pool's parallelism for this scope only; with a cap of 1 the
      // parallel path still runs, on one thread.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      const SearchRun par = run(ev, gates, 4, Execution::kParallel, naive);
      EXPECT_EQ(par.counters, seq.counters);
      EXPECT_EQ(par.progress, seq.progress);
      EXPECT_EQ(par.buckets, seq.buckets);
      EXPECT_TRUE(par.classes == seq.classes);
      // Without progress lines the pool merges the batches itself, and the result must still match
      // the sequential one.
      const SearchRun quiet = run(ev, gates, 4, Execution::kParallel, naive, Lines::kNone);
      EXPECT_EQ(quiet.counters, seq.counters);
      EXPECT_EQ(quiet.buckets, seq.buckets);
      EXPECT_TRUE(quiet.classes == seq.classes);
    }
    if (naive) {
      // In the naive search every offered circuit is evaluated.
      EXPECT_EQ(seq.counters.evaluated, seq.counters.offered);
    }
    // One progress line per 400 explored circuits, rounded up: the root alone gives (1 + 399) /
    // 400 = 1 line, as the empty test shows, and 401 explored give 2.
    EXPECT_EQ(seq.progress.size(), (seq.counters.explored + 399) / 400);
    if (naive) {
      EXPECT_GT(seq.progress.size(), 1u);
    }
  }
}

// The symbol budget filters the same circuits in either execution, and no
// recorded circuit uses a symbol twice.
TEST(Search, SymbolBudgetParallelMatchesSequential) {
  const Evaluator ev = make_evaluator(2, 5);
  std::vector<Gate16> gates = {gates::H(), gates::CX()};
  // Adds one symbolic rz gate for each angle sum AngleSum::enumerate(2) yields, after H and CX.
  for (const AngleSum& angle : AngleSum::enumerate(2)) {
    gates.push_back(register_symbolic_gate(SymbolicGate{GateFamily::kRz, angle}));
  }
  const SearchRun seq = run(ev, gates, 4, Execution::kSequential, false, Lines::kCollected, 1);
  const SearchRun unbounded = run(ev, gates, 4, Execution::kSequential);
  // A budget of one use per symbol drops some circuits before they are evaluated, so fewer are
  // evaluated than without it.
  EXPECT_LT(seq.counters.evaluated, unbounded.counters.evaluated);
  for (int threads : {1, 2}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const SearchRun par = run(ev, gates, 4, Execution::kParallel, false, Lines::kNone, 1);
    EXPECT_EQ(par.counters, seq.counters);
    EXPECT_EQ(par.buckets, seq.buckets);
    EXPECT_TRUE(par.classes == seq.classes);
  }
  for (const ECC& ecc : seq.classes.eccs()) {
    for (const CircPair& p : ecc.pairs()) {
      // uses is a bit mask of the symbols met so far in the circuit; the AND with each gate's mask
      // must be zero, so no symbol appears in two gates, and while the masks stay disjoint the
      // addition acts as an OR.
      uint64_t uses = 0;
      for (const Instr32& i : p.first) {
        if (const auto g = symbolic_gate_of(i.gate())) {
          EXPECT_EQ(uses & g->angle.uses(), 0u) << ecc.to_text();
          uses += g->angle.uses();
        }
      }
    }
  }
}

TEST(Search, EmptyInstructionSet) {
  const Evaluator ev = make_evaluator(2, 3);
  for (auto* fn : {&search, &search_naive}) {
    std::vector<std::string> lines;
    SearchOptions options;
    options.progress = [&](std::string_view line) { lines.emplace_back(line); };
    SearchResult r = fn(ev, {}, 3, options);
    // Only the root is explored; the single progress line is the one written before any circuit is
    // extended.
    EXPECT_EQ(r.counters, (SearchCounters{1, 0, 0}));
    EXPECT_EQ(r.map.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "#0 Exploring  (0 queued, 1 ECCs, 0 circs, 0 circs perm)\n");
  }
}

TEST(Search, MaxSizeZeroAndOneExtendOnlyTheRoot) {
  const Evaluator ev = make_evaluator(2, 5);
  const auto instrs = generate_instructions(2, std::vector<Gate16>{gates::H(), gates::CX()});
  for (std::size_t max_size : {0u, 1u}) {
    // With max_size 0 or 1 only the root is extended: one circuit explored and each instruction
    // evaluated once.
    SearchResult r = search(ev, instrs, max_size);
    EXPECT_EQ(r.counters.explored, 1u);
    EXPECT_EQ(r.counters.evaluated, instrs.size());
  }
}

TEST(Search, GenerateInstructionOrder) {
  // The expected list is grouped by the highest qubit used: every instruction on qubits 0 and 1
  // comes before h(2), and within a group h precedes cx.
  const auto instrs = generate_instructions(3, std::vector<Gate16>{gates::H(), gates::CX()});
  std::vector<std::string> text;
  for (const Instr32& i : instrs) text.push_back(i.to_text());
  EXPECT_EQ(text, (std::vector<std::string>{"h(0)", "h(1)", "cx(0, 1)", "cx(1, 0)", "h(2)", "cx(0, 2)",
                                            "cx(1, 2)", "cx(2, 0)", "cx(2, 1)"}));
  // t's adjoint joins; gates sort by (qubit count, id).
  const auto with_t = generate_instructions(1, std::vector<Gate16>{gates::T(), gates::H()});
  ASSERT_EQ(with_t.size(), 3u);
  EXPECT_EQ(with_t[0].gate(), gates::H());
  EXPECT_EQ(with_t[1].gate(), gates::T());
  EXPECT_EQ(with_t[2].gate(), gates::TDG());
  // Zero qubits yield no instructions at all.
  EXPECT_TRUE(generate_instructions(0, std::vector<Gate16>{gates::H(), gates::CX()}).empty());
  // An 8 by 8 diagonal matrix: index i * 9 is entry (i, i), with -1 on the last; a three-qubit
  // gate cannot be placed on two qubits, so generate_instructions aborts.
  const Gate16 ccz = Gate16::create("ccz", {}, ComplexMatrix(8, 8, [] {
                                     std::vector<Complex> m(64);
                                     for (int i = 0; i < 8; ++i) m[i * 9] = i == 7 ? -1.0 : 1.0;
                                     return m;
                                   }()));
  EXPECT_THROW(generate_instructions(2, std::vector<Gate16>{gates::H(), ccz}), Abort);
}

TEST(Search, SurfaceGates) {
  const std::vector<Instr32> c = {Instr32(gates::H(), QArgs16(0, 255)), Instr32(gates::CX(), QArgs16(0, 1)),
                                  Instr32(gates::H(), QArgs16(1, 255))};
  std::vector<Instr32> front, back;
  // From the front only h(0) is returned: cx(0, 1) shares qubit 0 with it, and h(1) comes after
  // the cx on qubit 1; from the back only h(1) is returned.
  circuit_get_surface_gates(c.begin(), c.end(), front);
  circuit_get_surface_gates(c.rbegin(), c.rend(), back);
  ASSERT_EQ(front.size(), 1u);
  EXPECT_EQ(front[0], c[0]);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], c[2]);
}

TEST(Search, OneQubitNaiveAndCanonicalAgree) {
  const Evaluator ev = make_evaluator(1, 9);
  const std::vector<Gate16> gates = {gates::H(), gates::T()};
  // On one qubit the canonical and naive searches end with the same buckets in the same order,
  // compared by class text.
  SearchResult a = generate(ev, gates, 5);
  SearchResult b = generate_naive(ev, gates, 5);
  ASSERT_EQ(a.map.size(), b.map.size());
  for (auto ia = a.map.buckets().begin(), ib = b.map.buckets().begin(); ia != a.map.buckets().end(); ++ia, ++ib) {
    EXPECT_EQ(ia->ecc.to_text(a.map.arena()), ib->ecc.to_text(b.map.arena()));
  }
}

TEST(Search, SimplifiedClassesAreSound) {
  const Evaluator ev = make_evaluator(3, 21);
  SearchResult r = generate(ev, std::vector<Gate16>{gates::H(), gates::T(), gates::CX()}, 4);
  const ECCs eccs = r.map.simplify();
  EXPECT_EQ(eccs.size(), r.map.size());
  // check returns the problems it finds, so an empty result means every class passed.
  EXPECT_TRUE(eccs.check().empty());
  EXPECT_TRUE(std::is_sorted(eccs.eccs().begin(), eccs.eccs().end()));
}

}  // namespace
}  // namespace trevalon
