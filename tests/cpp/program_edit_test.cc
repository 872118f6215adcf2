// Program::replace and Program::rename_qubits: edits in place that check
// what they bring in and leave a refused program unchanged.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "circ/builtin_gates.h"
#include "circ/program.h"

namespace trevalon {
namespace {

// Builds "h 0;cx 0 1;t 2;" on three qubits, the starting program of every edit test.
Program three_gates() {
  Program p(3);
  p.append(gates::H(), std::vector<uint32_t>{0});
  p.append(gates::CX(), std::vector<uint32_t>{0, 1});
  p.append(gates::T(), std::vector<uint32_t>{2});
  return p;
}

// Renders each instruction as its name and the qubits it uses, so h on qubit 0 becomes "h 0;".
std::string text(const Program& p) {
  std::string out;
  for (const ProgramInstr& in : p.instrs()) {
    out += p.gate(in.gate).display_name();
    for (uint32_t q : in.used()) out += " " + std::to_string(q);
    out += ";";
  }
  return out;
}

// Replaces the half-open range [begin, end) with `with`: begin == end inserts before that
// position, and an empty `with` deletes.
struct ReplaceCase {
  std::size_t begin, end;
  std::vector<ProgramInstr> with;
  std::string expected;
};

class ProgramReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ProgramReplaceTest, ReplacesTheRange) {
  Program p = three_gates();
  p.replace(GetParam().begin, GetParam().end, GetParam().with);
  EXPECT_EQ(text(p), GetParam().expected);
}

// Only the first qubit counts for this one-qubit gate, so it renders as "x 2".
const ProgramInstr kX2{gates::X(), 1, {2, 0}};
const ProgramInstr kCx21{gates::CX(), 2, {2, 1}};

// {0, 2} swaps h and cx for one x, {1, 1} inserts before the cx, {0, 3} empties the program, and
// {3, 3} appends at the end.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ProgramReplaceTest,
    ::testing::Values(ReplaceCase{0, 2, {kX2}, "x 2;t 2;"}, ReplaceCase{1, 2, {kX2, kCx21}, "h 0;x 2;cx 2 1;t 2;"},
                      ReplaceCase{1, 1, {kX2}, "h 0;x 2;cx 0 1;t 2;"}, ReplaceCase{0, 3, {}, ""},
                      ReplaceCase{3, 3, {kCx21}, "h 0;cx 0 1;t 2;cx 2 1;"}));

// Refused inputs: a reversed range, an end past the size of three, qubit 3 on a three-qubit
// program, a repeated qubit, a cx given one qubit, and a missing local gate.
TEST(ProgramEditTest, RefusedEditsLeaveTheProgramUnchanged) {
  Program p = three_gates();
  const std::string before = text(p);
  const ProgramInstr wide{gates::X(), 1, {3, 0}};
  const ProgramInstr repeated{gates::CX(), 2, {1, 1}};
  const ProgramInstr short_cx{gates::CX(), 1, {1, 0}};
  const ProgramInstr missing_local{ProgramGate::local(0), 1, {0, 0}};
  EXPECT_THROW(p.replace(2, 1, {}), ProgramError);
  EXPECT_THROW(p.replace(0, 4, {}), ProgramError);
  for (const ProgramInstr& bad : {wide, repeated, short_cx, missing_local}) {
    const std::vector<ProgramInstr> with = {kX2, bad};
    EXPECT_THROW(p.replace(0, 1, with), ProgramError);
  }
  using Renames = std::vector<std::pair<uint32_t, uint32_t>>;
  // Renames that are not permutations of existing qubits: 0 sent onto 1 alone, a qubit out of
  // range, and a repeated source.
  for (const Renames& bad : {Renames{{0, 1}}, Renames{{0, 3}, {3, 0}}, Renames{{0, 1}, {0, 1}, {1, 0}}}) {
    EXPECT_THROW(p.rename_qubits(0, bad), ProgramError);
  }
  // Each refused call, even one whose first replacement is valid, must leave the program exactly
  // as before.
  EXPECT_EQ(text(p), before);
}

// Renaming starts at position 1, so the h before it stays on 0 while cx 0 1 becomes cx 1 2 and t 2
// becomes t 0.
TEST(ProgramEditTest, RenamesTheQubitsFromAPosition) {
  Program p = three_gates();
  const std::vector<std::pair<uint32_t, uint32_t>> cycle = {{0, 1}, {1, 2}, {2, 0}};
  p.rename_qubits(1, cycle);
  EXPECT_EQ(text(p), "h 0;cx 1 2;t 0;");
}

}  // namespace
}  // namespace trevalon
