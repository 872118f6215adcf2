/*
 * Tests gate cancellation in four ways. Hand-worked cases must give an exact program after one
 * step. Random programs are stepped to a fixed point under three gate sets and three widths. A
 * wide program must yield one far-apart pair. Malformed steps must make apply_cancel throw
 * ProgramError with a given message. Each accepted step is first checked by expect_valid_cancel,
 * and its output must be equal_programs to the input, so the simulated program stays the same
 * while gates go.
 */
#include "optimize/gate_cancellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pass_step_checks.h"
#include "program_simulation.h"

namespace trevalon {
namespace {

using testing::expect_valid_cancel;
using testing::equal_programs;
using testing::GateList;
using testing::program_of;
using testing::rz;

// One hand-worked case. `name` becomes the gtest case name through the naming lambda of the suite.
// `nqubits` is the width that program_of gets for both the input and the expected list. The lists
// are built by functions, so each test run makes its own fresh GateList.
struct WorkedCase {
  std::string name;
  OutputGates gates;
  uint32_t nqubits;
  std::function<GateList()> input;
  std::function<GateList()> expected;  // after one step
};

class CancelWorkedTest : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(CancelWorkedTest, OneStepGivesTheHandResult) {
  const WorkedCase& c = GetParam();
  const Program input = program_of(c.nqubits, c.input());
  // Only one find/apply round runs, so `expected` must be what a single step gives, not the result
  // of running to a fixed point.
  const CancelStep step = find_cancellations(input, c.gates);
  expect_valid_cancel(input, step);
  const Program output = apply_cancel(input, step);
  EXPECT_EQ(output, program_of(c.nqubits, c.expected()));
  // Besides the exact match above, the step must keep what the program does, as equal_programs
  // judges it.
  EXPECT_TRUE(equal_programs(input, output));
}

const Gate16 H = gates::H(), X = gates::X(), T = gates::T(), TDG = gates::TDG(), Z = gates::Z(), S = gates::S(),
             CX = gates::CX(), SWAP = gates::SWAP();
// cz is looked up by its registered name and the optional is dereferenced, so the test relies on a
// built-in gate named "cz".
Gate16 cz() { return *Gate16::from_name("cz"); }

// The last three cases expect output equal to input, so find_cancellations must return no pairs
// there; otherwise apply_cancel would shorten the program and the EXPECT_EQ would fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, CancelWorkedTest,
    ::testing::Values(
        // A cx pair meets past a rotation on its control and an x on its target.
        WorkedCase{"CxPastControlRotationAndTargetX", OutputGates::kCliffordT, 2,
                   [] { return GateList{{CX, {0, 1}}, {T, {0}}, {X, {1}}, {CX, {0, 1}}}; },
                   [] { return GateList{{T, {0}}, {X, {1}}}; }},
        WorkedCase{"HadamardsAroundAnotherWire", OutputGates::kCliffordT, 3,
                   [] { return GateList{{H, {0}}, {CX, {1, 2}}, {H, {0}}}; },
                   [] { return GateList{{CX, {1, 2}}}; }},
        WorkedCase{"TMergesWithTThroughAControlIntoS", OutputGates::kCliffordTSZ, 2,
                   [] { return GateList{{T, {0}}, {CX, {0, 1}}, {T, {0}}}; },
                   [] { return GateList{{CX, {0, 1}}, {S, {0}}}; }},
        WorkedCase{"RotationsOfAnyAngleMerge", OutputGates::kNam, 2,
                   [] { return GateList{{rz(0.3), {0}}, {CX, {0, 1}}, {rz(0.4), {0}}}; },
                   [] { return GateList{{CX, {0, 1}}, {rz(0.7), {0}}}; }},
        WorkedCase{"TAndTdgCancelThroughCz", OutputGates::kCliffordT, 2,
                   [] { return GateList{{T, {1}}, {cz(), {0, 1}}, {TDG, {1}}}; },
                   [] { return GateList{{cz(), {0, 1}}}; }},
        // x and z anticommute: equal up to global phase.
        WorkedCase{"XPairAcrossZ", OutputGates::kCliffordT, 1,
                   [] { return GateList{{X, {0}}, {Z, {0}}, {X, {0}}}; }, [] { return GateList{{Z, {0}}}; }},
        WorkedCase{"CxPairSharingOnlyAControl", OutputGates::kCliffordT, 3,
                   [] { return GateList{{CX, {0, 1}}, {CX, {0, 2}}, {CX, {0, 1}}}; },
                   [] { return GateList{{CX, {0, 2}}}; }},
        WorkedCase{"CxPairSharingOnlyATarget", OutputGates::kCliffordT, 3,
                   [] { return GateList{{CX, {0, 2}}, {CX, {1, 2}}, {CX, {0, 2}}}; },
                   [] { return GateList{{CX, {1, 2}}}; }},
        WorkedCase{"SwapPairAndCzPair", OutputGates::kCliffordT, 3,
                   [] {
                     // The swap pair on 0,1 cancels around t on the untouched wire 2; the cz pair
                     // cancels around the second t because both are diagonal. The two t gates are
                     // left apart because kCliffordT has no s to merge them into, as
                     // TTIsNoShorterWithoutS also shows.
                     return GateList{{SWAP, {0, 1}}, {T, {2}}, {SWAP, {0, 1}}, {cz(), {1, 2}}, {T, {2}}, {cz(), {1, 2}}};
                   },
                   [] { return GateList{{T, {2}}, {T, {2}}}; }},
        // Not merged: a Hadamard between, a cx the other way, no fewer gates.
        WorkedCase{"NothingPastAHadamard", OutputGates::kCliffordTSZ, 1,
                   [] { return GateList{{T, {0}}, {H, {0}}, {T, {0}}}; },
                   [] { return GateList{{T, {0}}, {H, {0}}, {T, {0}}}; }},
        WorkedCase{"NothingPastAReversedCx", OutputGates::kCliffordT, 2,
                   [] { return GateList{{CX, {0, 1}}, {CX, {1, 0}}, {CX, {0, 1}}}; },
                   [] { return GateList{{CX, {0, 1}}, {CX, {1, 0}}, {CX, {0, 1}}}; }},
        WorkedCase{"TTIsNoShorterWithoutS", OutputGates::kCliffordT, 2,
                   [] { return GateList{{T, {0}}, {CX, {0, 1}}, {T, {0}}}; },
                   [] { return GateList{{T, {0}}, {CX, {0, 1}}, {T, {0}}}; }}),
    [](const ::testing::TestParamInfo<WorkedCase>& info) { return info.param.name; });

// Programs over {h, x, cx, t, tdg, s, z, rz} with cz and swap sprinkled in,
// angles from a small set so that rotations meet their inverses.
Program random_program(uint32_t n, std::size_t length, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // rz(0.3) and rz(-0.3) are each other's inverse, so random programs often hold rotation pairs
  // that cancel outright.
  const std::vector<GateRef> one = {H, X, T, TDG, S, Z, rz(0.3), rz(-0.3), rz(1.1)};
  Program p(n);
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng() % n);
    // This picks a second qubit that always differs from `a`; it needs n ≥ 2, since n = 1 makes
    // the modulus zero. For example, with n = 5, a = 3 and a draw of 2 modulo 4, b = (3 + 1 + 2) %
    // 5 = 1.
    const uint32_t b = (a + 1 + static_cast<uint32_t>(rng() % (n - 1))) % n;
    // Out of 20 values: 0–5 give cx (30%), 6 gives cz or swap (5%), and 7–19 give a single-qubit
    // gate from `one` (65%).
    const uint64_t kind = rng() % 20;
    if (kind < 6) {
      p.append(CX, std::vector<uint32_t>{a, b});
    } else if (kind == 6) {
      p.append(rng() % 2 ? cz() : SWAP, std::vector<uint32_t>{a, b});
    } else {
      p.append(one[rng() % one.size()], std::vector<uint32_t>{a});
    }
  }
  return p;
}

class CancelRandomTest : public ::testing::TestWithParam<std::tuple<OutputGates, uint32_t>> {};

TEST_P(CancelRandomTest, StepsKeepTheRulesAndTheProgram) {
  const auto [gates, n] = GetParam();
  for (uint64_t seed = 0; seed < 8; ++seed) {
    // The seed mixes in the width, so each width gets its own programs; for n = 5 the seeds are 5,
    // 36, 67, ….
    const Program input = random_program(n, 60, seed * 31 + n);
    Program p = input;
    // The loop is capped at 20 rounds and ends early once a step finds no pairs.
    for (int round = 0; round < 20; ++round) {
      const CancelStep step = find_cancellations(p, gates);
      if (step.pairs.empty()) break;
      expect_valid_cancel(p, step);
      const Program next = apply_cancel(p, step);
      // Every applied step must strictly shrink the program, which also makes the round loop end.
      EXPECT_LT(next.size(), p.size());
      EXPECT_TRUE(equal_programs(p, next)) << "seed " << seed << " round " << round;
      p = next;
    }
    // The fixed point must be reached within the cap; if pairs remain after 20 rounds, this fails.
    EXPECT_EQ(find_cancellations(p, gates).pairs.size(), 0u);
  }
}

std::string set_and_width_name(const ::testing::TestParamInfo<std::tuple<OutputGates, uint32_t>>& info) {
  // The array is indexed by the enum's integer value, so its order must match the underlying
  // values of kCliffordT, kCliffordTSZ and kNam. The result reads like "Nam_8Qubits".
  static const char* const kNames[] = {"CliffordT", "CliffordTSZ", "Nam"};
  return std::string(kNames[static_cast<int>(std::get<0>(info.param))]) + "_" + std::to_string(std::get<1>(info.param)) +
         "Qubits";
}

INSTANTIATE_TEST_SUITE_P(SetsAndWidths, CancelRandomTest,
                         ::testing::Combine(::testing::Values(OutputGates::kCliffordT, OutputGates::kCliffordTSZ,
                                                              OutputGates::kNam),
                                            ::testing::Values(2u, 5u, 8u)),
                         set_and_width_name);

TEST(CancelTest, FindsPairsOnAWideProgram) {
  // A gate pair far apart in qubit index, between many gates on other wires.
  Program p(1000);
  p.append(H, std::vector<uint32_t>{999});
  // q runs over 0, 2, …, 996, adding 499 cx gates on pairs (0,1) … (996,997). None touches 998 or
  // 999, so the program has 501 instructions and the h pair sits at positions 0 and 500.
  for (uint32_t q = 0; q + 1 < 999; q += 2) p.append(CX, std::vector<uint32_t>{q, q + 1});
  p.append(H, std::vector<uint32_t>{999});
  const CancelStep step = find_cancellations(p, OutputGates::kCliffordT);
  ASSERT_EQ(step.pairs.size(), 1u);
  EXPECT_EQ(step.pairs[0].first, 0u);
  EXPECT_EQ(step.pairs[0].second, p.size() - 1);
}

struct BadStep {
  std::string name;
  CancelStep step;
  std::string message;
};

class ApplyCancelRefusalTest : public ::testing::TestWithParam<BadStep> {};

TEST_P(ApplyCancelRefusalTest, IsAProgramError) {
  // h 0; h 0; cx 0,1; cx 0,1; t 1
  const Program p = program_of(2, {{H, {0}}, {H, {0}}, {CX, {0, 1}}, {CX, {0, 1}}, {T, {1}}});
  try {
    apply_cancel(p, GetParam().step);
    FAIL() << "no error";
  } catch (const ProgramError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// OutOfRange uses 5, which equals the size. OtherQubits pairs h 0 with cx 0,1. Overlap reuses
// positions 2 and 3, and the error names the second pair, index 1. ReplacementOffTheWire puts t on
// qubit 1 in place of an h pair on qubit 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyCancelRefusalTest,
    ::testing::Values(
        BadStep{"OutOfRange", {{{0, 5, {}}}}, "cancel pair 0: position 5 is beyond the program's 5 instructions"},
        BadStep{"NotIncreasing", {{{1, 0, {}}}}, "cancel pair 0: first position is not before second"},
        BadStep{"OtherQubits", {{{1, 2, {}}}}, "cancel pair 0: the two instructions act on different qubits"},
        BadStep{"Overlap", {{{2, 3, {}}, {2, 3, {}}}}, "cancel pair 1: a position is in two pairs"},
        BadStep{"ReplacementOffTheWire",
                {{{0, 1, {{GateRef(T), {1}}}}}},
                "cancel pair 0: replacement acts on qubit 1, not one of the second's"}),
    [](const ::testing::TestParamInfo<BadStep>& info) { return info.param.name; });

}  // namespace
}  // namespace trevalon
