/*
 * Checks the search for two-qubit blocks and their rewriting against dense unitaries, on fixed
 * cases, on random circuits and on malformed blocks. find_cz_blocks yields a BlocksStep, and
 * apply_blocks rewrites the program from it. A case passes when the blocks are disjoint, stay
 * within two wires and are convex, and when each replacement matches its instructions. The output
 * must also keep the program's unitary with one two-qubit instruction fewer per block.
 * apply_blocks must throw ProgramError on a bad step.
 */
#include "optimize/two_qubit_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "program_simulation.h"

namespace trevalon {
namespace {

using testing::equal_gate_lists;
using testing::equal_programs;
using testing::GateList;
using testing::program_of;
using testing::instruction;
using testing::rz;

// Counts every two-qubit instruction, not only cx, by adding the bool comparison as 0 or 1.
int count_cx(const Program& p) {
  int n = 0;
  for (const ProgramInstr& in : p.instrs()) n += in.nqubits == 2;
  return n;
}

const Gate16 H = gates::H(), T = gates::T(), S = gates::S(), SDG = gates::SDG(), CX = gates::CX();

// What each block states: convex on at most two wires, and its replacement
// the product of its instructions, by dense unitaries.
void expect_valid_blocks(const Program& p, const BlocksStep& step) {
  // Flags each position once claimed, so a position shared by two blocks fails the assertion.
  std::vector<bool> seen(p.size(), false);
  for (const QubitBlock& block : step.blocks) {
    GateList inside;
    std::vector<uint32_t> wires;
    for (std::size_t pos : block.positions) {
      ASSERT_FALSE(seen[pos]);
      seen[pos] = true;
      inside.push_back(instruction(p, pos));
      for (uint32_t q : p.instrs()[pos].used()) {
        if (std::find(wires.begin(), wires.end(), q) == wires.end()) wires.push_back(q);
      }
    }
    ASSERT_LE(wires.size(), 2u);
    // Convexity check, which takes front and back as the first and last positions: every
    // instruction between them that is outside the block must avoid the block's wires.
    for (std::size_t pos = block.positions.front(); pos <= block.positions.back(); ++pos) {
      if (std::find(block.positions.begin(), block.positions.end(), pos) != block.positions.end()) continue;
      for (uint32_t q : p.instrs()[pos].used()) EXPECT_EQ(std::find(wires.begin(), wires.end(), q), wires.end());
    }
    EXPECT_TRUE(equal_gate_lists(inside, block.replacement));
  }
}

struct BlockCase {
  std::string name;
  OutputGates gates;
  uint32_t nqubits;
  GateList input;
  // The expected count feeds the cx check below: ControlledPhaseOfPi has 2 cx and 1 block, so the
  // output must hold 1.
  std::size_t blocks;  // found
};

class CzBlocksTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CzBlocksTest, FindsTheBlocksAndKeepsTheUnitary) {
  const BlockCase& c = GetParam();
  const Program input = program_of(c.nqubits, c.input);
  const BlocksStep step = find_cz_blocks(input, c.gates);
  ASSERT_EQ(step.blocks.size(), c.blocks);
  expect_valid_blocks(input, step);
  const Program output = apply_blocks(input, step);
  EXPECT_TRUE(equal_programs(input, output));
  // Each block must cost exactly one two-qubit instruction, so any other change to the count fails
  // here.
  EXPECT_EQ(count_cx(output), count_cx(input) - static_cast<int>(c.blocks));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CzBlocksTest,
    ::testing::Values(
        // A controlled phase of pi as its Fourier adders write it.
        BlockCase{"ControlledPhaseOfPi", OutputGates::kNam, 2,
                  {{CX, {0, 1}}, {rz(-M_PI / 2), {1}}, {CX, {0, 1}}, {rz(M_PI / 2), {1}}, {rz(M_PI / 2), {0}}}, 1},
        // Rotations on the control too, and on other wires in between.
        BlockCase{"RotationsOnBothWires", OutputGates::kCliffordTSZ, 3,
                  {{CX, {2, 0}}, {T, {2}}, {H, {1}}, {S, {0}}, {T, {2}}, {CX, {2, 0}}}, 1},
        BlockCase{"SumOfTwoTsOnTheTarget", OutputGates::kCliffordT, 2,
                  {{CX, {0, 1}}, {T, {1}}, {T, {1}}, {CX, {0, 1}}}, 1},
        BlockCase{"TwoBlocksInARow", OutputGates::kNam, 3,
                  {{CX, {0, 1}}, {SDG, {1}}, {CX, {0, 1}}, {CX, {1, 2}}, {S, {2}}, {CX, {1, 2}}}, 2},
        // A t alone is no cz; cx pairs on other wires or reversed are not
        // the shape; a hadamard between breaks it.
        BlockCase{"AnglePiOverFourIsNoCz", OutputGates::kNam, 2, {{CX, {0, 1}}, {T, {1}}, {CX, {0, 1}}}, 0},
        BlockCase{"ReversedCx", OutputGates::kNam, 2, {{CX, {0, 1}}, {S, {1}}, {CX, {1, 0}}}, 0},
        BlockCase{"HadamardBetween", OutputGates::kNam, 2, {{CX, {0, 1}}, {S, {1}}, {H, {0}}, {CX, {0, 1}}}, 0}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

TEST(CzBlocksTest, RandomCircuitsKeepTheirUnitary) {
  // A fixed seed keeps the 200 trials the same on every run.
  std::mt19937_64 rng(7);
  const std::vector<GateRef> ones = {H, T, S, SDG, rz(0.3), rz(M_PI / 2), rz(-M_PI / 2)};
  for (int trial = 0; trial < 200; ++trial) {
    const uint32_t n = 2 + trial % 3;
    Program p(n);
    for (int k = 0; k < 24; ++k) {
      // b is drawn from the n-1 other wires, so it never equals a: with n=3, a=2 and an offset of
      // 1, b=(2+1+1)%3=1.
      const uint32_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
      if (rng() % 3 == 0) {
        p.append(CX, std::vector<uint32_t>{a, b});
      } else {
        p.append(ones[rng() % ones.size()], std::vector<uint32_t>{a});
      }
    }
    // The same circuit goes through two gate sets, and each result must keep the unitary.
    for (OutputGates set : {OutputGates::kCliffordT, OutputGates::kNam}) {
      const BlocksStep step = find_cz_blocks(p, set);
      expect_valid_blocks(p, step);
      EXPECT_TRUE(equal_programs(p, apply_blocks(p, step))) << "trial " << trial;
    }
  }
}

struct Refusal {
  std::string name;
  BlocksStep step;
  std::string message;
};

TEST(CzBlocksTest, ApplyRefusesMalformedBlocks) {
  // cx01 h1 cx01 cx12
  const Program p = program_of(3, {{CX, {0, 1}}, {H, {1}}, {CX, {0, 1}}, {CX, {1, 2}}});
  // Each step lists blocks as {positions, replacement}. NotConvex spans 0..2 and leaves the h on
  // qubit 1 between them. ThreeQubits joins cx01 and cx12.
  const std::vector<Refusal> refusals = {
      {"OutOfRange", {{{{0, 9}, {}}}}, "block 0: position 9 is beyond the program's 4 instructions"},
      {"NotIncreasing", {{{{2, 0}, {}}}}, "block 0: positions are not increasing"},
      {"Twice", {{{{0, 1}, {}}, {{1, 2}, {}}}}, "block 1: position 1 is in two blocks"},
      {"ThreeQubits", {{{{2, 3}, {}}}}, "block 0: its instructions touch more than two qubits"},
      {"NotConvex", {{{{0, 2}, {}}}}, "block 0: the instruction at 1 touches qubit 1 inside the block"},
      {"ReplacementElsewhere", {{{{0, 1, 2}, {{H, {2}}}}}}, "block 0: replacement gate h acts on qubit 2"},
  };
  for (const Refusal& r : refusals) {
    try {
      apply_blocks(p, r.step);
      ADD_FAILURE() << r.name << ": not refused";
    } catch (const ProgramError& e) {
      // rfind with start 0 is a prefix test, so the thrown message may carry more text after the
      // expected one.
      EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << r.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace trevalon
