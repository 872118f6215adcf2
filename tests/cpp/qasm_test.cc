#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/qasm_lexer.h"
#include "io/qasm_reader.h"
#include "io/qasm_text.h"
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

// Each text is refused at the place named, whatever comes after it; before
// these checks the first three recursed until the stack overflowed.
struct Refusal {
  std::string text;
  std::string message;
};

class QasmRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(QasmRefusalTest, IsAQasmErrorWithPositionAndStatement) {
  EXPECT_EQ(error_of(kHeader + "qreg q[2];\n" + GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    QasmDefinitions, QasmRefusalTest,
    testing::Values(
        Refusal{"gate g a { g a; } g q[0];",
                "line 4, column 12: gate 'g' calls itself: a gate body may call only gates defined before it: "
                "'gate g a { g a; }'"},
        Refusal{"gate a q { b q; }\ngate b q { a q; }\na q[0];",
                "line 4, column 12: unknown gate 'b': a gate body may call only gates defined before it: "
                "'gate a q { b q; }'"},
        Refusal{"gate g(t) a { rz(t) a; g(t/2) a; }\ng(1) q[0];",
                "line 4, column 24: gate 'g' calls itself: a gate body may call only gates defined before it: "
                "'gate g(t) a { rz(t) a; g(t/2) a; }'"},
        Refusal{"gate g(pi) a { rz(pi) a; }\ng(1) q[0];",
                "line 4, column 8: parameter 'pi' has the name of a constant or function of expressions: "
                "'gate g(pi) a { rz(pi) a; }'"},
        Refusal{"gate g(sin) a { rz(sin) a; }",
                "line 4, column 8: parameter 'sin' has the name of a constant or function of expressions: "
                "'gate g(sin) a { rz(sin) a; }'"},
        Refusal{"gate g(a,a) b { rz(a) b; }",
                "line 4, column 10: parameter 'a' is named twice: 'gate g(a,a) b { rz(a) b; }'"},
        Refusal{"gate g a { barrier b; }", "line 4, column 20: unknown qubit 'b': 'gate g a { barrier b; }'"},
        Refusal{"barrier q[99];", "line 4, column 11: index 99 is out of range for register 'q' of size 2: "
                                  "'barrier q[99];'"},
        Refusal{"barrier q, r;", "line 4, column 12: unknown register 'r': 'barrier q, r;'"}));

// Gates whose bodies emit little or nothing still cost their calls: 10^19
// empty calls in 1.6 KB were read for ever before calls were counted.
TEST(QasmTest, InlinedCallsAndExpressionsCountAgainstTheBound) {
  // (leaf body, levels): 10^19 calls of nothing, and 10^6 rotations whose
  // 100-term expressions are evaluated at each inlining.
  std::string sum = "t";
  for (int k = 1; k < 100; ++k) sum += "+t";
  const std::pair<std::string, int> cases[] = {{"", 20}, {"barrier a;", 20}, {"rz(" + sum + ") a;", 7}};
  for (const auto& [leaf, levels] : cases) {
    std::string text = kHeader + "qreg q[1];\ngate g0(t) a { " + leaf + " }\n";
    for (int k = 1; k < levels; ++k) {
      text += "gate g" + std::to_string(k) + "(t) a {";
      for (int c = 0; c < 10; ++c) text += " g" + std::to_string(k - 1) + "(t) a;";
      text += " }\n";
    }
    text += "g" + std::to_string(levels - 1) + "(1) q[0];\n";
    const std::string error = error_of(text);
    EXPECT_NE(error.find("expanding the program's gates takes more than 67108864 steps"), std::string::npos)
        << leaf << ": " << error;
  }
}

// The column of a token far along one line (counted as bytes pass, not
// recounted per token), with a token across the reader's chunk boundaries.
TEST(QasmTest, ColumnsAndTokensAcrossALongLine) {
  std::string line;
  while (line.size() < 200000) line += "h q[0]; ";
  line += "rz(" + std::string(70000, '1') + "e-70000) q[0]; foo q[0];";
  const std::string text = kHeader + "qreg q[1];\n" + line;
  const std::string error = error_of(text);
  const std::size_t column = line.size() - std::string("foo q[0];").size() + 1;
  EXPECT_EQ(error.rfind("line 4, column " + std::to_string(column) + ": unknown gate 'foo'", 0), 0u) << error;
}

TEST(QasmTest, ByteOrderMarkIsSkipped) {
  const Program p = read_qasm("\xEF\xBB\xBF" + kHeader + "qreg q[1];\nh q[0];");
  EXPECT_EQ(p.size(), 1u);
  EXPECT_EQ(error_of("\xEF\xBB\xBFOPENQASM 3.0;"),
            "line 1, column 10: only OpenQASM 2.0 is read, found version '3.0': 'OPENQASM 3.0;'");
}

// Messages are valid UTF-8 without control characters whatever the input,
// and are cut on character boundaries.
TEST(QasmTest, MessagesEscapeBadBytesAndCutOnCharacters) {
  EXPECT_EQ(error_of(kHeader + "qreg q[1];\nh q[0]; \xFF q[0];"),
            "line 4, column 9: expected a statement, found '\\xFF': '\\xFF q[0];'");
  EXPECT_EQ(error_of(kHeader + "qreg q[1];\n\x01\x7F;"),
            "line 4, column 1: expected a statement, found '\\x01': '\\x01\\x7F;'");
  EXPECT_EQ(error_of(std::string("OPENQASM 2.0;\0\0", 15)),
            "line 1, column 14: expected a statement, found '\\x00': '\\x00\\x00'");
  // 76 ASCII characters, then two-byte characters: the cut after 77
  // characters keeps whole ones.
  const std::string statement = "foo" + std::string(73, ' ') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 q[0];";
  EXPECT_EQ(error_of(kHeader + "qreg q[1];\n" + statement),
            "line 4, column 77: expected a qubit argument, found '\xC3\xA9': 'foo" + std::string(73, ' ') +
                "\xC3\xA9...'");
  EXPECT_EQ(printable_text("\xE2\x82", 80), "\\xE2\\x82");       // a cut sequence
  EXPECT_EQ(printable_text("\xED\xA0\x80", 80), "\\xED\\xA0\\x80");  // a surrogate
  EXPECT_EQ(printable_text("\xC2\x85", 80), "\\xC2\\x85");       // a C1 control
}

TEST(QasmTest, RelabellingCommentIsReadOnlyWhenAskedFor) {
  const std::string text = kHeader + "qreg q[3];\ncx q[0],q[2];\n"
                           "// trevalon relabelling (wire k carries input qubit r[k]): 2 0 1\n";
  const QasmProgram read = read_qasm_relabelled(text);
  EXPECT_EQ(read.program, read_qasm(text));
  EXPECT_EQ(read.relabelling, (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_FALSE(read_qasm_relabelled(kHeader + "qreg q[1];\n// trevalon rules\n").relabelling.has_value());
  const std::string twice = text + "// trevalon relabelling (wire k carries input qubit r[k]): 0 1 2\n";
  EXPECT_NO_THROW(read_qasm(twice));
  try {
    read_qasm_relabelled(twice);
    ADD_FAILURE() << "a second relabelling was read";
  } catch (const QasmError& e) {
    EXPECT_EQ(e.line(), 6u);
    EXPECT_EQ(std::string(e.what()).rfind("line 6, column 1: a second relabelling comment: '// trevalon", 0), 0u);
  }
}

// NUL bytes fail at the first one, without reading the endless rest; files
// beyond the size limit fail before any reading.
TEST(QasmTest, EndlessAndOversizedFilesFailFast) {
  try {
    load_qasm("/dev/zero");
    ADD_FAILURE() << "/dev/zero was read";
  } catch (const QasmError& e) {
    std::string nuls;
    for (int k = 0; k < 19; ++k) nuls += "\\x00";  // 76 characters, then the cut
    EXPECT_EQ(std::string(e.what()),
              "line 1, column 1: expected the header 'OPENQASM 2.0;', found '\\x00': '" + nuls + "...'");
    EXPECT_EQ(e.path(), "/dev/zero");
  }
  char path[] = "/tmp/qasm_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t{1} << 30) + 1), 0);  // sparse: no disk used
  close(fd);
  try {
    load_qasm(path);
    ADD_FAILURE() << "an oversized file was read";
  } catch (const QasmError& e) {
    EXPECT_EQ(std::string(e.what()), "the file is longer than the limit of 1073741824 bytes (1 GiB)");
    EXPECT_EQ(e.path(), path);
  }
  unlink(path);
}

// A source giving 1 to 7 bytes per read, as a pipe may.
class TrickleSource : public QasmSource {
 public:
  explicit TrickleSource(std::string_view text) : text_(text) {}
  std::size_t read(char* out, std::size_t n) override {
    n = std::min({n, text_.size(), std::size_t{1} + (calls_++ % 7)});
    std::memcpy(out, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t calls_ = 0;
};

// The tokens of `source`, then one kEnd token per captured comment.
std::vector<QasmToken> tokens_of(QasmSource& source) {
  QasmLexer lexer(source, "// keep");
  std::vector<QasmToken> out;
  do {
    out.push_back(lexer.next());
  } while (out.back().kind != QasmTok::kEnd && out.back().kind != QasmTok::kBadString);
  for (const QasmComment& c : lexer.captured()) out.push_back(QasmToken{QasmTok::kEnd, c.text, 0, c.line, c.column});
  return out;
}

// Tokens, their positions and captured comments are the same however the
// input arrives.
TEST(QasmLexerTest, TokensDoNotDependOnHowTheInputArrives) {
  const std::string text =
      "\xEF\xBB\xBFOPENQASM 2.0; // a comment\n"
      "gate g(t) a { rz(1.5e-3*t^2) a; }  // keep this\n"
      "\xC3\xA9 -> == .25 7E+2 1e x_1 \"s\" \r\n\tq[12];\n"
      "\"unterminated";
  QasmTextSource whole(text);
  TrickleSource trickle(text);
  const std::vector<QasmToken> expected = tokens_of(whole), got = tokens_of(trickle);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].kind, expected[k].kind) << k;
    EXPECT_EQ(got[k].text, expected[k].text) << k;
    EXPECT_EQ(got[k].offset, expected[k].offset) << k;
    EXPECT_EQ(got[k].line, expected[k].line) << k;
    EXPECT_EQ(got[k].column, expected[k].column) << k;
  }
  // Independently: the number after "->" and "==" on line 3.
  const auto it = std::find_if(got.begin(), got.end(), [](const QasmToken& t) { return t.text == ".25"; });
  ASSERT_NE(it, got.end());
  EXPECT_EQ(it->kind, QasmTok::kNumber);
  EXPECT_EQ(it->line, 3u);
  EXPECT_EQ(it->column, 9u);  // é counts as one character
  EXPECT_EQ(got.back().text, "// keep this");
  EXPECT_EQ(got.back().line, 2u);
  EXPECT_EQ(got[got.size() - 2].kind, QasmTok::kBadString);
  EXPECT_EQ(got[got.size() - 2].line, 5u);
}

}  // namespace
}  // namespace trevalon
