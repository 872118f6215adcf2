/*
 * Tests the reader and writer for QASM documents that keep non-unitary operations. Measure, reset,
 * barrier and if become ops placed between blocks of unitary gates, and register names and bit
 * numbering are kept. The tests read a Qiskit-style text, check where each op and block lands,
 * then write it and read it back for equality. They also check that broadcasts and conditioned
 * multi-gate calls expand into one op each, that refusals name the line, column and statement, and
 * that rewritten blocks carry their qubit relabellings into later ops and blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circ/builtin_gates.h"
#include "io/qasm_document.h"
#include "io/qasm_reader.h"
#include "io/qasm_writer.h"

namespace trevalon {
namespace {

const std::string kHeader = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";

// What Qiskit writes for a circuit with every kept operation.
const std::string kQiskitText = kHeader +
                                "qreg qa[3];\n"
                                "creg cb[2];\n"
                                "creg d[1];\n"
                                "h qa[0];\n"
                                "crz(0.3) qa[0],qa[1];\n"
                                "barrier qa[0],qa[1],qa[2];\n"
                                "measure qa[0] -> cb[0];\n"
                                "reset qa[1];\n"
                                "if (cb == 2) x qa[2];\n"
                                "cx qa[2],qa[1];\n"
                                "measure qa[1] -> cb[1];\n"
                                "measure qa[2] -> d[0];\n";

TEST(QasmDocumentTest, KeepsOperationsInPlaceWithTheirRegisters) {
  const QasmDocument doc = read_qasm_document(kQiskitText);
  ASSERT_EQ(doc.registers.size(), 3u);
  EXPECT_EQ(doc.registers[0], (QasmRegister{QasmRegisterKind::kQuantum, "qa", 3}));
  EXPECT_EQ(doc.registers[2], (QasmRegister{QasmRegisterKind::kClassical, "d", 1}));
  EXPECT_EQ(doc.nqubits(), 3u);
  EXPECT_EQ(doc.nclbits(), 3u);
  // The six ops are the barrier, the three measures, the reset and the if, while h, crz and cx are
  // gates. Blocks hold the gates between consecutive ops, so there is one more block than ops:
  // block 0 holds h and crz before the barrier, block 4 holds the cx, and the other five are
  // empty.
  ASSERT_EQ(doc.ops.size(), 6u);
  ASSERT_EQ(doc.blocks.size(), 7u);
  EXPECT_EQ(doc.blocks[0].size(), 2u);
  EXPECT_EQ(doc.ops[0].kind, QasmOpKind::kBarrier);
  EXPECT_EQ(doc.ops[0].qubits, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(doc.ops[1].kind, QasmOpKind::kMeasure);
  EXPECT_EQ(doc.ops[1].clbit, 0u);
  EXPECT_EQ(doc.ops[3].kind, QasmOpKind::kIf);
  // Register indices count classical registers only, so cb is register 0 even though qa is
  // declared before it.
  EXPECT_EQ(doc.ops[3].creg, 0u);
  EXPECT_EQ(doc.ops[3].value, 2u);
  EXPECT_EQ(doc.ops[3].gate.size(), 1u);
  EXPECT_EQ(doc.blocks[4].size(), 1u);  // the cx between the if and the measures
  EXPECT_EQ(doc.ops[5].qubits, (std::vector<uint32_t>{2}));
  EXPECT_EQ(doc.ops[5].clbit, 2u);  // d[0] follows cb's two bits
}

TEST(QasmDocumentTest, WritesNamesAndReadsBackEqual) {
  const QasmDocument doc = read_qasm_document(kQiskitText);
  const std::string text = write_qasm_document(doc);
  EXPECT_NE(text.find("qreg qa[3];\ncreg cb[2];\ncreg d[1];\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmeasure qa[2] -> d[0];\n"), std::string::npos) << text;
  // The writer prints the if without spaces, unlike the input, so exact equality is checked only
  // on the re-read document and on a second write.
  EXPECT_NE(text.find("\nif(cb==2) x qa[2];\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbarrier qa[0],qa[1],qa[2];\n"), std::string::npos) << text;
  EXPECT_EQ(read_qasm_document(text), doc);
  EXPECT_EQ(write_qasm_document(read_qasm_document(text)), text);
}

TEST(QasmDocumentTest, BroadcastsExpandAndIfSplitsItsGates) {
  const QasmDocument doc = read_qasm_document(kHeader +
                                              "qreg q[2];\nqreg r[1];\ncreg c[2];\ncreg e[1];\n"
                                              "measure q -> c;\nreset q;\nif(e==1) ccx q[0],q[1],r[0];\n"
                                              "barrier q,r[0];\n");
  // The broadcasts give two measures and two resets. The conditioned ccx gives 15 ops, because
  // each gate of its expansion becomes its own if. The barrier gives one more op.
  ASSERT_EQ(doc.ops.size(), 2u + 2u + 15u + 1u);
  EXPECT_EQ(doc.ops[1].qubits, (std::vector<uint32_t>{1}));
  EXPECT_EQ(doc.ops[1].clbit, 1u);
  EXPECT_EQ(doc.ops[3].kind, QasmOpKind::kReset);
  for (std::size_t k = 4; k < 19; ++k) {
    EXPECT_EQ(doc.ops[k].kind, QasmOpKind::kIf);
    // e is the second classical register, after c.
    EXPECT_EQ(doc.ops[k].creg, 1u);
  }
  // r[0] is global qubit 2, after q's two qubits, and the whole barrier stays one op.
  EXPECT_EQ(doc.ops[19].qubits, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(read_qasm_document(write_qasm_document(doc)), doc);
}

TEST(QasmDocumentTest, PlainTextWritesAsTheProgramWriterDoes) {
  const std::string text = kHeader + "qreg q[3];\nh q[0];\ncx q[0],q[2];\nrz(0.25) q[1];\n";
  const QasmDocument doc = read_qasm_document(text);
  ASSERT_TRUE(doc.ops.empty());
  // With no non-unitary operations the whole text is the single block 0, equal to what read_qasm
  // gives.
  EXPECT_EQ(doc.blocks[0], read_qasm(text));
  EXPECT_EQ(write_qasm_document(doc), write_qasm(read_qasm(text)));
}

struct RefusalCase {
  std::string body;
  std::string message;
};

class QasmDocumentRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(QasmDocumentRefusalTest, NamesLineColumnAndStatement) {
  try {
    read_qasm_document(kHeader + "qreg q[2];\ncreg c[2];\ncreg e[1];\n" + GetParam().body);
    FAIL() << "read " << GetParam().body;
  } catch (const QasmError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QasmDocumentRefusalTest,
    testing::Values(
        RefusalCase{"measure q -> e;",
                    "line 6, column 14: registers of different sizes in a measure: 'measure q -> e;'"},
        RefusalCase{"measure q[0] -> c;", "line 6, column 17: a measure takes a qubit and a bit, or two registers: "
                                          "'measure q[0] -> c;'"},
        RefusalCase{"measure q[0] -> f[0];", "line 6, column 17: unknown register 'f': 'measure q[0] -> f[0];'"},
        RefusalCase{"measure q[0] -> q[1];", "line 6, column 17: 'q' is a quantum register: 'measure q[0] -> q[1];'"},
        RefusalCase{"measure q[0] -> c[2];",
                    "line 6, column 19: index 2 is out of range for register 'c' of size 2: 'measure q[0] -> c[2];'"},
        RefusalCase{"if(f==1) x q[0];", "line 6, column 4: unknown classical register 'f': 'if(f==1) x q[0];'"},
        RefusalCase{"if(c==4) x q[0];", "line 6, column 7: value 4 is out of range for register 'c' of size 2: "
                                        "'if(c==4) x q[0];'"},
        RefusalCase{"if(c==99999999999999999999) x q[0];",
                    "line 6, column 7: value 99999999999999999999 is out of range for register 'c' of size 2: "
                    "'if(c==99999999999999999999) x q[0];'"},
        RefusalCase{"if(c==1) measure q[0] -> c[0];",
                    "line 6, column 10: 'if' is read before a gate only, found 'measure': "
                    "'if(c==1) measure q[0] -> c[0];'"},
        RefusalCase{"reset c;", "line 6, column 7: 'c' is a classical register: 'reset c;'"},
        RefusalCase{"measure q[0] c[0];", "line 6, column 14: expected '->', found 'c': 'measure q[0] c[0];'"}));

// One short `if` of a gate that expands to 2^21 instructions: more
// operations than a document holds, refused before they are made.
TEST(QasmDocumentTest, OperationsBeyondTheirBoundAreRefused) {
  std::string text = kHeader + "qreg q[1];\ncreg c[1];\ngate g0 a { x a; x a; }\n";
  // Each g_k calls g_(k-1) twice, so g20 expands to 2^21 x gates. Under the if each would be its
  // own op, which is twice the bound of 1048576.
  for (int k = 1; k < 21; ++k) {
    text += "gate g" + std::to_string(k) + " a { g" + std::to_string(k - 1) + " a; g" + std::to_string(k - 1) + " a; }\n";
  }
  text += "if(c==1) g20 q[0];\n";
  try {
    read_qasm_document(text);
    FAIL();
  } catch (const QasmError& e) {
    EXPECT_EQ(std::string(e.what()), "line 26, column 1: the program has more than 1048576 measure, reset, barrier "
                                     "and if operations: 'if(c==1) g20 q[0];'");
  }
}

TEST(QasmDocumentTest, TheProgramReaderPointsToTheDocumentReader) {
  try {
    read_qasm(kHeader + "qreg q[1];\ncreg c[1];\nmeasure q[0] -> c[0];\n");
    FAIL();
  } catch (const QasmError& e) {
    EXPECT_EQ(std::string(e.what()),
              "line 5, column 1: 'measure' is not supported: only unitary circuits are read into a Program "
              "(QasmDocument and 'trevalon optimize' keep it): 'measure q[0] -> c[0];'");
  }
}

// Block 0 swaps wires 0 and 1 by relabelling: the measure after it and the
// gates of block 1 follow qubit 0 onto wire 1.
TEST(QasmDocumentTest, RewrittenBlocksRenameWhatFollows) {
  // The three cx between q[0] and q[1] swap them and form block 0, and the measure separates that
  // block from block 1.
  const QasmDocument doc = read_qasm_document(kHeader +
                                              "qreg q[3];\ncreg c[1];\n"
                                              "cx q[0],q[1];\ncx q[1],q[0];\ncx q[0],q[1];\n"
                                              "measure q[0] -> c[0];\nh q[0];\ncx q[0],q[2];\n");
  ASSERT_EQ(doc.blocks.size(), 2u);
  // Block 0 becomes an empty program with relabelling {1,0,2}, so qubit 0 is carried on wire 1.
  // Block 1 is kept with the identity relabelling, so the accumulated relabelling stays {1,0,2}.
  const std::vector<Program> rewritten = {Program(3), doc.blocks[1]};
  const std::vector<std::vector<uint32_t>> relabellings = {{1, 0, 2}, {0, 1, 2}};
  const QasmDocument out = with_rewritten_blocks(doc, rewritten, relabellings);
  // The measure of q[0] follows it onto wire 1, and so do h q[0] and cx q[0],q[2] in block 1,
  // which become wire 1 and wires 1,2.
  EXPECT_EQ(out.ops[0].qubits, (std::vector<uint32_t>{1}));
  const std::vector<ProgramInstr>& block = out.blocks[1].instrs();
  ASSERT_EQ(block.size(), 2u);
  EXPECT_EQ(block[0].qubits[0], 1u);
  EXPECT_EQ(block[1].qubits[0], 1u);
  EXPECT_EQ(block[1].qubits[1], 2u);
  EXPECT_EQ(out.relabelling, (std::vector<uint32_t>{1, 0, 2}));
  // unplaced_blocks removes the renaming and gives back the blocks exactly as they were passed in.
  EXPECT_EQ(unplaced_blocks(out, relabellings), rewritten);
  // {0,0,2} sends two qubits to wire 0, so it is not a permutation and is refused.
  EXPECT_THROW(with_rewritten_blocks(doc, rewritten, std::vector<std::vector<uint32_t>>{{0, 0, 2}, {0, 1, 2}}),
               ProgramError);
}

}  // namespace
}  // namespace trevalon
