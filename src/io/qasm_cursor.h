// The token cursor of the OpenQASM reader: the current token of a streaming
// lexer, the statement it belongs to, and the reader's error form.
//
// Invariants: every failure is a QasmError "line L, column C: <what>:
// <statement>", the statement quoted on one line and at most 80 characters
// (a gate definition up to its '}' on its first line); the lexer keeps the
// bytes of the current statement from `begin_statement` on, so quoting
// never rereads the input.
//
// Thread safety: one cursor per read; it owns no shared state.
#ifndef TREVALON_IO_QASM_CURSOR_H_
#define TREVALON_IO_QASM_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/qasm_lexer.h"

namespace trevalon {

class QasmCursor {
 protected:
  // `source` is borrowed; comments starting with `capture_prefix` are kept
  // (io/qasm_lexer.h).
  QasmCursor(QasmSource& source, std::string capture_prefix) : lex_(source, std::move(capture_prefix)) {}

  // ---- errors ----

  [[noreturn]] void fail(std::size_t line, std::size_t column, const std::string& what,
                         const std::string& context) const;
  [[noreturn]] void fail_at(const QasmToken& t, const std::string& what) {
    fail(t.line, t.column, what, statement_text());
  }
  // The current statement's source, quoted, on one line and at most 80
  // characters.
  std::string statement_text();
  // `t` for a message: "'h'", or "the end of the text".
  std::string describe(const QasmToken& t) const;

  // ---- tokens ----

  // The next token starts a statement: its bytes are kept for quoting.
  void begin_statement();
  const QasmToken& peek();
  QasmToken take();
  bool at(std::string_view symbol) { return peek().kind != QasmTok::kString && peek().text == symbol; }
  bool at_word(std::string_view word) { return peek().kind == QasmTok::kId && peek().text == word; }
  void expect(std::string_view symbol);
  // An identifier, or a failure "expected <what>, found ...".
  std::string identifier(const char* what);
  // A decimal integer of at most Program::kMaxQubits.
  uint32_t integer(const char* what);
  // The value an `if` compares register `name` of `size` bits with: a
  // decimal integer below 2^size.
  uint64_t register_value(const std::string& name, uint32_t size);
  // The tokens of each parameter of a parenthesised, comma-separated list.
  std::vector<std::vector<QasmToken>> parameter_lists();
  // The source text of `tokens` (of the current statement).
  std::string source_text(const std::vector<QasmToken>& tokens) const;

  QasmLexer lex_;

 private:
  std::optional<QasmToken> current_;
  uint64_t statement_offset_ = 0;
  bool statement_is_definition_ = false;
};

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_CURSOR_H_
