/*
 * Tests find_shorter_runs, which finds runs of one-qubit instructions on a wire and proposes
 * shorter replacements in an output gate set, and apply_runs, which rewrites the program with
 * them. resynthesised sends a single run through both, checks the step with expect_valid_runs and
 * the result with equal_programs, and returns the gates; parameterised cases pin hand-worked
 * results. Random programs check that steps keep the rules and the program and that a second
 * search finds nothing, and malformed steps must raise a ProgramError that names the first bad
 * run.
 */
#include "optimize/single_qubit_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "optimize/clifford_t_words.h"
#include "pass_step_checks.h"
#include "program_simulation.h"

namespace trevalon {
namespace {

using testing::equal_gate_lists;
using testing::equal_programs;
using testing::GateList;
using testing::program_of;
using testing::expect_valid_runs;
using testing::on_qubit;
using testing::t_count;
using testing::rz;

const Gate16 H = gates::H(), X = gates::X(), T = gates::T(), TDG = gates::TDG(), Z = gates::Z(), S = gates::S(),
             CX = gates::CX();

// One step on a program of one qubit.
std::vector<GateRef> resynthesised(const std::vector<GateRef>& run, OutputGates gates) {
  // Every gate of the run is placed on qubit 0 of a one-qubit program, so the whole program forms
  // a single run.
  const Program p = program_of(1, on_qubit(run, 0));
  const RunsStep step = find_shorter_runs(p, gates);
  expect_valid_runs(p, step);
  const Program out = apply_runs(p, step);
  EXPECT_TRUE(equal_programs(p, out));
  std::vector<GateRef> result;
  // out.gate(in.gate) turns each instruction's gate reference back into the gate.
  for (const ProgramInstr& in : out.instrs()) result.push_back(out.gate(in.gate));
  return result;
}

std::vector<std::string> names(const std::vector<GateRef>& gates) {
  std::vector<std::string> out;
  for (const GateRef& g : gates) out.push_back(g.display_name());
  return out;
}

struct RunCase {
  std::string name;
  OutputGates gates;
  std::vector<GateRef> run;
  std::size_t size;                   // gates after
  std::vector<std::string> expected;  // their display names, when one form is the answer
};

class RunWorkedTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunWorkedTest, GivesTheHandResult) {
  const RunCase& c = GetParam();
  const std::vector<GateRef> out = resynthesised(c.run, c.gates);
  EXPECT_EQ(out.size(), c.size) << ::testing::PrintToString(names(out));
  if (!c.expected.empty()) {
    EXPECT_EQ(names(out), c.expected);
  }
}

// An empty expected list skips the name check and compares the count only; e.g. {T, T} becomes one
// s in kCliffordTSZ, while kCliffordT, which lacks s, keeps t t.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunWorkedTest,
    ::testing::Values(
        // (h s)^3 is the identity up to phase.
        RunCase{"HSCubedVanishes", OutputGates::kCliffordTSZ, {H, S, H, S, H, S}, 0, {}},
        RunCase{"TwoTsAreS", OutputGates::kCliffordTSZ, {T, T}, 1, {"s"}},
        RunCase{"TwoTsStayWithoutS", OutputGates::kCliffordT, {T, T}, 2, {"t", "t"}},
        // z = t^4 = h x h: three gates and no T.
        RunCase{"FourTsAreHXH", OutputGates::kCliffordT, {T, T, T, T}, 3, {"h", "x", "h"}},
        RunCase{"XConjugatesT", OutputGates::kCliffordT, {X, T, X}, 1, {"tdg"}},
        RunCase{"HXHIsZ", OutputGates::kNam, {H, X, H}, 1, {"z"}},
        RunCase{"XConjugatesAnyRotation", OutputGates::kNam, {X, rz(0.3), X}, 1, {}},
        RunCase{"RotationsAdd", OutputGates::kNam, {rz(0.1), T, rz(0.2)}, 1, {}},
        // Any product is at most rz h rz h rz.
        RunCase{"LongRunIsAtMostFive", OutputGates::kNam,
                {H, rz(0.2), H, rz(0.3), H, rz(0.4), H, rz(0.5), H}, 5, {}},
        RunCase{"AnglesMergeInCliffordT", OutputGates::kCliffordT, {rz(0.2), H, H, rz(0.5)}, 1, {}},
        RunCase{"RotationBetweenHadamards", OutputGates::kNam, {H, T, S, rz(-0.7), S, H}, 3, {}},
        RunCase{"ATurnVanishes", OutputGates::kNam, {rz(2 * M_PI)}, 0, {}},
        RunCase{"ShortestAlreadyStays", OutputGates::kCliffordT, {H, T, H}, 3, {"h", "t", "h"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(RunsTest, XRotationXIsTheNegativeRotation) {
  const std::vector<GateRef> out = resynthesised({X, rz(0.3), X}, OutputGates::kNam);
  ASSERT_EQ(out.size(), 1u);
  // The single gate is compared with rz(-0.3) as gate lists on qubit 0.
  EXPECT_TRUE(equal_gate_lists(on_qubit(out, 0), on_qubit({rz(-0.3)}, 0)));
}

TEST(RunsTest, RunsAreCutByTwoQubitGatesOnTheirWireOnly) {
  // t 0; h 1; t 0 is one run on qubit 0; t 0; cx 0,1; t 0 is two.
  const Program across = program_of(2, {{T, {0}}, {H, {1}}, {T, {0}}});
  // Positions 0 and 2 form one run, since h on qubit 1 never touches qubit 0; apply_runs puts the
  // s at position 0 and keeps the h.
  const RunsStep merged = find_shorter_runs(across, OutputGates::kCliffordTSZ);
  ASSERT_EQ(merged.runs.size(), 1u);
  EXPECT_EQ(merged.runs[0].positions, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(apply_runs(across, merged), program_of(2, {{S, {0}}, {H, {1}}}));
  const Program cut = program_of(2, {{T, {0}}, {CX, {0, 1}}, {T, {0}}});
  // The cx touches qubit 0 between the two t gates, so each t is a run of one that nothing
  // shortens.
  EXPECT_TRUE(find_shorter_runs(cut, OutputGates::kCliffordTSZ).runs.empty());
}

TEST(RunsTest, LongCliffordTRunsNeverGrow) {
  // A fixed seed keeps the random runs the same from one run to the next.
  std::mt19937_64 rng(5);
  const std::vector<GateRef> alphabet = {H, X, T, TDG, S, Z};
  for (OutputGates gates : {OutputGates::kCliffordT, OutputGates::kCliffordTSZ, OutputGates::kNam}) {
    for (std::size_t length : {7u, 40u, 300u}) {
      std::vector<GateRef> run;
      for (std::size_t i = 0; i < length; ++i) run.push_back(alphabet[rng() % alphabet.size()]);
      const std::vector<GateRef> out = resynthesised(run, gates);
      EXPECT_LE(out.size(), run.size());
      // Nam must meet the rz h rz h rz bound of five gates; the other sets may output only exact
      // Clifford+T gates.
      if (gates == OutputGates::kNam) {
        EXPECT_LE(out.size(), 5u);
      } else {
        for (const GateRef& g : out) EXPECT_TRUE(exact_clifford_t(g)) << g.display_name();
      }
    }
  }
}

// Each step picks a qubit a; one time in four it appends a two-qubit gate on a and b, with b = (a
// + 1 + r) % n for r in 0..n-2, so b != a, and rng() % (n - 1) needs n of at least 2; of the 8
// kinds, 2..7 give cx, 1 gives cz and 0 gives swap.
Program random_program(uint32_t n, std::size_t length, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::vector<GateRef> one = {H, X, T, TDG, S, Z, rz(0.3), rz(-0.7)};
  Program p(n);
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng() % n);
    if (rng() % 4 == 0) {
      const uint32_t b = (a + 1 + static_cast<uint32_t>(rng() % (n - 1))) % n;
      const uint64_t kind = rng() % 8;
      p.append(kind > 1 ? CX : kind == 1 ? *Gate16::from_name("cz") : gates::SWAP(), std::vector<uint32_t>{a, b});
    } else {
      p.append(one[rng() % one.size()], std::vector<uint32_t>{a});
    }
  }
  return p;
}

class RunsRandomTest : public ::testing::TestWithParam<std::tuple<OutputGates, uint32_t>> {};

TEST_P(RunsRandomTest, StepsKeepTheRulesAndTheProgram) {
  const auto [gates, n] = GetParam();
  for (uint64_t seed = 0; seed < 40; ++seed) {
    // seed * 17 + n gives each width its own sequence of seeds.
    const Program p = random_program(n, 80, seed * 17 + n);
    const RunsStep step = find_shorter_runs(p, gates);
    expect_valid_runs(p, step);
    const Program next = apply_runs(p, step);
    EXPECT_LE(next.size(), p.size());
    EXPECT_TRUE(equal_programs(p, next)) << "seed " << seed;
    // Maximal runs already at their shortest stay.
    EXPECT_TRUE(find_shorter_runs(next, gates).runs.empty()) << "seed " << seed << [&] {
      std::string text;
      for (const auto& r : find_shorter_runs(next, gates).runs) {
        for (auto pos : r.positions) text += next.gate(next.instrs()[pos].gate).display_name() + " ";
        text += "->";
        for (const GateRef& g : r.replacement) text += " " + g.display_name();
        text += "\n";
      }
      return text;
    }();
  }
}

std::string set_and_width_name(const ::testing::TestParamInfo<std::tuple<OutputGates, uint32_t>>& info) {
  // Indexed by the OutputGates value cast to int, giving names such as Nam_5Qubits.
  static const char* const kNames[] = {"CliffordT", "CliffordTSZ", "Nam"};
  return std::string(kNames[static_cast<int>(std::get<0>(info.param))]) + "_" + std::to_string(std::get<1>(info.param)) +
         "Qubits";
}

// Three sets by three widths give nine instances, each running 40 seeds.
INSTANTIATE_TEST_SUITE_P(SetsAndWidths, RunsRandomTest,
                         ::testing::Combine(::testing::Values(OutputGates::kCliffordT, OutputGates::kCliffordTSZ,
                                                              OutputGates::kNam),
                                            ::testing::Values(2u, 5u, 8u)),
                         set_and_width_name);

struct BadRuns {
  std::string name;
  RunsStep step;
  std::string message;
};

class ApplyRunsRefusalTest : public ::testing::TestWithParam<BadRuns> {};

// Positions: 0 t q0, 1 h q1, 2 t q0, 3 cx q0 q1, 4 t q0, 5 t q1.
TEST_P(ApplyRunsRefusalTest, IsAProgramError) {
  // t 0; h 1; t 0; cx 0,1; t 0; t 1
  const Program p = program_of(2, {{T, {0}}, {H, {1}}, {T, {0}}, {CX, {0, 1}}, {T, {0}}, {T, {1}}});
  try {
    apply_runs(p, GetParam().step);
    FAIL() << "no error";
  } catch (const ProgramError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Against that program: {0, 9} passes its 6 instructions, {3} is the cx, {0, 1} takes the h on
// qubit 1, {2, 4} crosses the cx at 3, and in Overlap run 1 reuses position 2 of run 0; runs are
// numbered from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyRunsRefusalTest,
    ::testing::Values(BadRuns{"Empty", {{{{}, {}}}}, "run 0: no positions"},
                      BadRuns{"OutOfRange", {{{{0, 9}, {}}}}, "run 0: position 9 is beyond the program's 6 instructions"},
                      BadRuns{"TwoQubitInstruction", {{{{3}, {}}}}, "run 0: instruction 3 is not of one qubit"},
                      BadRuns{"NotIncreasing", {{{{2, 0}, {}}}}, "run 0: positions are not increasing"},
                      BadRuns{"OtherQubit", {{{{0, 1}, {}}}}, "run 0: instruction 1 is on another qubit"},
                      BadRuns{"AcrossACx", {{{{2, 4}, {}}}}, "run 0: another instruction touches the qubit before position 4"},
                      BadRuns{"Overlap", {{{{0, 2}, {}}, {{2}, {}}}}, "run 1: position 2 is in two runs"},
                      BadRuns{"TwoQubitReplacement", {{{{0, 2}, {GateRef(CX)}}}},
                              "run 0: replacement gate cx is not of one qubit"}),
    [](const ::testing::TestParamInfo<BadRuns>& info) { return info.param.name; });

}  // namespace
}  // namespace trevalon
