// Rotations read from circuits stay out of the process-wide registry: any
// number of distinct angles reads, and the programs holding them copy,
// rewrite, compare and write as programs of registered gates do.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "circ/local_gate.h"
#include "circ/program.h"
#include "io/qasm_reader.h"
#include "io/qasm_writer.h"

namespace trevalon {
namespace {

const std::string kHeader = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[2];\n";

ComplexMatrix phase(double theta) {
  return ComplexMatrix(2, 2, {1, 0, 0, std::polar(1.0, theta)});
}

TEST(LocalGateTest, MoreDistinctAnglesThanTheRegistryHoldsAllRead) {
  const std::size_t before = Gate16::registry_size();
  // One read with 70,000 distinct angles, then reads one after another as a
  // long-running program makes them: beyond the registry's 65,536 handles.
  std::string text = kHeader;
  // Angles no other test of this process registers (the registry is shared).
  const auto angle = [](int k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10f", 1.2345678901 + k * 1.1e-5);
    return std::string(buf);
  };
  for (int k = 0; k < 70000; ++k) text += "rz(" + angle(k) + ") q[" + std::to_string(k % 2) + "];\n";
  const Program big = read_qasm(text);
  EXPECT_EQ(big.size(), 70000u);
  EXPECT_EQ(big.local_gate_count(), 70000u);
  for (int k = 0; k < 2000; ++k) {
    const Program one = read_qasm(kHeader + "p(" + angle(70000 + k) + ") q[1];\n");
    ASSERT_EQ(one.size(), 1u);
  }
  EXPECT_EQ(Gate16::registry_size(), before);
  // The program writes its angles and reads back equal.
  EXPECT_EQ(read_qasm(write_qasm(big)), big);
}

TEST(LocalGateTest, AnglesOfRegisteredMatricesGiveTheRegisteredGate) {
  const Program p = read_qasm(kHeader + "rz(pi/4) q[0];\np(-pi/4) q[1];\nrz(0.2468013579) q[0];\n");
  EXPECT_EQ(p.instrs()[0].gate, ProgramGate(gates::T()));
  EXPECT_EQ(p.instrs()[1].gate, ProgramGate(gates::TDG()));
  ASSERT_TRUE(p.instrs()[2].gate.is_local());
  const GateRef g = p.gate(p.instrs()[2].gate);
  EXPECT_EQ(g.display_name(), "rz(0.2468013579)");
  EXPECT_TRUE(g.matrix_copy().quantised_eq(phase(0.2468013579)));
}

TEST(LocalGateTest, EqualAnglesShareOneEntryAndCopiesShareTheTable) {
  const Program p = read_qasm(kHeader + "rz(0.5137) q[0];\nrz(5137/10000) q[1];\nrx(0.5137) q[0];\n");
  EXPECT_EQ(p.local_gate_count(), 2u);  // rz(0.5137) and rz(5137/10000) are one matrix
  EXPECT_EQ(p.instrs()[0].gate, p.instrs()[1].gate);

  // A program rewritten from another keeps its instructions' indices valid,
  // and adding a gate to it leaves the original's table alone.
  Program rewritten = p.empty_copy();
  rewritten.append(p.instrs()[2].gate, p.instrs()[2].used());
  rewritten.append(GateRef(LocalGate::create("rz", {"0.7531"}, phase(0.7531))), std::vector<uint32_t>{1});
  EXPECT_EQ(rewritten.local_gate_count(), 3u);
  EXPECT_EQ(p.local_gate_count(), 2u);
  EXPECT_EQ(rewritten.gate(rewritten.instrs()[0].gate), p.gate(p.instrs()[2].gate));
  EXPECT_THROW(p.empty_copy().append(ProgramGate::local(7), std::vector<uint32_t>{0}), ProgramError);
}

TEST(LocalGateTest, RefusedInstructionAddsNoGate) {
  Program p(2);
  const GateRef rz(LocalGate::create("rz", {"0.3"}, phase(0.3)));
  EXPECT_THROW(p.append(rz, std::vector<uint32_t>{2}), ProgramError);
  EXPECT_THROW(p.append(rz, std::vector<uint32_t>{0, 1}), ProgramError);
  EXPECT_EQ(p.local_gate_count(), 0u);
  EXPECT_EQ(p.size(), 0u);
}

TEST(LocalGateTest, ProgramsCompareGatesByMatrix) {
  const double theta = 0.123456;
  const LocalGate local = LocalGate::create("rz", {"0.123456"}, phase(theta));
  Program with_local(1);
  with_local.append(GateRef(local), std::vector<uint32_t>{0});
  ASSERT_TRUE(with_local.instrs()[0].gate.is_local());

  // Registered later (a class file loaded after the circuit was read): the
  // programs are equal, and the program can name the registered gate.
  const Gate16 registered = Gate16::create("rz", {"theta"}, phase(theta));
  Program with_registered(1);
  with_registered.append(registered, std::vector<uint32_t>{0});
  EXPECT_EQ(with_local, with_registered);
  EXPECT_EQ(with_local.with_registered_gates().instrs()[0].gate, ProgramGate(registered));

  Program other(1);
  other.append(GateRef(LocalGate::create("rz", {"0.2"}, phase(0.2))), std::vector<uint32_t>{0});
  EXPECT_FALSE(other == with_local);
}

TEST(LocalGateTest, CircuitsOfLocalGatesRegisterThem) {
  const Program p = read_qasm(kHeader + "ry(0.7319) q[0];\ncx q[0],q[1];\n");
  ASSERT_TRUE(p.instrs()[0].gate.is_local());
  const Circ c = p.to_circ();
  EXPECT_EQ(c.instrs()[0].gate().display_name(), "ry(0.7319)");
  EXPECT_EQ(Gate16::from_name("ry(0.7319)"), c.instrs()[0].gate());
}

}  // namespace
}  // namespace trevalon
