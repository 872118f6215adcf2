#include <gtest/gtest.h>

#include <string>

#include "io/qasm_reader.h"
#include "io/qasm_writer.h"

namespace trevalon {
namespace {

const std::string kHeader = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";

std::string error_of(const std::string& text) {
  try {
    read_qasm(text);
  } catch (const QasmError& e) {
    return e.what();
  }
  return "";
}

TEST(QasmTest, EveryBuiltinGateWritesAndReadsBack) {
  Program p(3);
  for (uint16_t id = 0; id < 23; ++id) {
    const Gate16 g(id);
    std::vector<uint32_t> q = {2, 0};
    p.append(g, std::span<const uint32_t>(q.data(), g.nqargs()));
  }
  const std::string text = write_qasm(p);
  EXPECT_EQ(read_qasm(text), p) << text;
}

// A few lines of nested definitions describe 2^40 gates: refused before
// anything is built.
TEST(QasmTest, ExpansionBeyondTheBoundIsRefusedUpFront) {
  std::string text = kHeader + "qreg q[1];\ngate g0 a { x a; x a; }\n";
  for (int k = 1; k < 40; ++k) {
    text += "gate g" + std::to_string(k) + " a { g" + std::to_string(k - 1) + " a; g" + std::to_string(k - 1) + " a; }\n";
  }
  text += "g39 q[0];\n";
  EXPECT_EQ(error_of(text), "line 44, column 1: the program has more than 16777216 instructions: 'g39 q[0];'");
}

TEST(QasmTest, DeepNestingIsRefused) {
  std::string text = kHeader + "gate g0 a { x a; }\n";
  for (int k = 1; k < 100; ++k) text += "gate g" + std::to_string(k) + " a { g" + std::to_string(k - 1) + " a; }\n";
  EXPECT_NE(error_of(text).find("gate definitions nest deeper than 64"), std::string::npos);
}

TEST(QasmTest, ErrorsShowAWholeUtf8Character) {
  EXPECT_EQ(error_of("OPENQASM 2.0;\nqreg q[1];\n// é\nh q[0]; é q[0];"),
            "line 4, column 9: expected a statement, found 'é': 'é q[0];'");
}

}  // namespace
}  // namespace trevalon
