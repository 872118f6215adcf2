/*
 * Implements the OpenQASM reader's token cursor: one token of lookahead over a QasmLexer, with
 * every error thrown as a QasmError that quotes the current statement. begin_statement records
 * where a statement starts and has the lexer keep bytes from there, so statement_text can quote
 * them later. peek fills the lookahead lazily and rejects lexer error tokens. The parsing helpers
 * peek, fail with what was expected and what was found, and take the token only on success.
 */
#include "io/qasm_cursor.h"

#include <algorithm>

#include "circ/program.h"
#include "io/qasm_error.h"
#include "io/qasm_text.h"

namespace trevalon {
namespace {

// Raw bytes looked at to quote a statement: more than 80 characters.
constexpr std::size_t kQuoteBytes = 512;

std::string shown(std::string_view text) { return printable_text(text, 80); }

}  // namespace

void QasmCursor::fail(std::size_t line, std::size_t column, const std::string& what,
                       const std::string& context) const {
  throw QasmError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what + ": " +
                      context,
                  line, column);
}

// Up to the statement's ';' (a gate definition: its
// '}', on its first line at most), on one line and at most 80 characters.
std::string QasmCursor::statement_text() {
  std::string out = statement_is_definition_ ? lex_.raw_until(statement_offset_, '}', '\n', kQuoteBytes)
                                             : lex_.raw_until(statement_offset_, ';', -1, kQuoteBytes);
  // Line breaks and tabs become spaces, so the quote stays on one line before it is shortened.
  for (char& c : out) c = (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  out = shown(out);
  if (out.empty()) out = "end of text";
  return "'" + out + "'";
}

void QasmCursor::begin_statement() {
  const QasmToken& t = peek();
  statement_offset_ = t.offset;
  statement_is_definition_ = t.kind == QasmTok::kId && t.text == "gate";
  lex_.keep_from(t.offset);
}

const QasmToken& QasmCursor::peek() {
  if (!current_) {
    current_ = lex_.next();
    // A lexer error token is quoted from its own offset, not from the start of the statement that
    // contained it.
    if (current_->kind == QasmTok::kBadString || current_->kind == QasmTok::kTooLong) {
      statement_offset_ = current_->offset;
      statement_is_definition_ = false;
      fail_at(*current_, current_->kind == QasmTok::kBadString
                             ? "unterminated string"
                             : "the input is longer than the limit of " +
                                   std::to_string(QasmLexer::kMaxInputBytes) + " bytes (1 GiB)");
    }
  }
  return *current_;
}
QasmToken QasmCursor::take() {
  peek();
  QasmToken t = std::move(*current_);
  current_.reset();
  return t;
}

std::string QasmCursor::describe(const QasmToken& t) const {
  return t.kind == QasmTok::kEnd ? "the end of the text" : "'" + shown(t.text) + "'";
}

void QasmCursor::expect(std::string_view symbol) {
  if (!at(symbol)) fail_at(peek(), "expected '" + std::string(symbol) + "', found " + describe(peek()));
  take();
}

std::string QasmCursor::identifier(const char* what) {
  if (peek().kind != QasmTok::kId) fail_at(peek(), std::string("expected ") + what + ", found " + describe(peek()));
  return take().text;
}

uint32_t QasmCursor::integer(const char* what) {
  const QasmToken& t = peek();
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.kind != QasmTok::kNumber || !std::all_of(t.text.begin(), t.text.end(), is_digit)) {
    fail_at(t, std::string("expected ") + what + ", found " + describe(t));
  }
  uint64_t v = 0;
  for (char c : t.text) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // The bound is checked after every digit, so a long digit string fails as soon as it passes
    // kMaxQubits, long before uint64 could overflow.
    if (v > Program::kMaxQubits) fail_at(t, std::string(what) + " " + shown(t.text) + " is too large");
  }
  take();
  return static_cast<uint32_t>(v);
}

// The tokens of each parameter of a parenthesised, comma-separated list.
std::vector<std::vector<QasmToken>> QasmCursor::parameter_lists() {
  expect("(");
  std::vector<std::vector<QasmToken>> out;
  if (at(")")) {
    take();
    return out;
  }
  std::vector<QasmToken> param;
  // depth counts open parentheses inside a parameter; only a ')' met at depth 0 closes the list.
  // For example, (a, f(b, c)) gives two parameters, [a] and [f ( b , c )].
  int depth = 0;
  for (;;) {
    if (peek().kind == QasmTok::kEnd || at(";")) fail_at(peek(), "expected ')' to close the parameters");
    if (at("(")) ++depth;
    if (at(")") && depth-- == 0) break;
    if (at(",") && depth == 0) {
      if (param.empty()) fail_at(peek(), "empty parameter");
      out.push_back(std::move(param));
      param.clear();
      take();
      continue;
    }
    param.push_back(take());
  }
  // A trailing comma, as in (a,), leaves an empty last parameter and fails here.
  if (param.empty()) fail_at(peek(), "empty parameter");
  out.push_back(std::move(param));
  take();
  return out;
}

std::string QasmCursor::source_text(const std::vector<QasmToken>& tokens) const {
  // Slices the raw source from the first token's start to the last token's end, keeping the
  // spacing between tokens; `tokens` must not be empty.
  return lex_.raw(tokens.front().offset, tokens.back().offset + tokens.back().text.size());
}

// The value an `if` compares register `name` of `size` bits with.
uint64_t QasmCursor::register_value(const std::string& name, uint32_t size) {
  const QasmToken& t = peek();
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.kind != QasmTok::kNumber || !std::all_of(t.text.begin(), t.text.end(), is_digit)) {
    fail_at(t, "expected a register value, found " + describe(t));
  }
  uint64_t v = 0;
  bool fits = true;
  for (char c : t.text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // v*10+digit fits in 64 bits exactly when v <= (UINT64_MAX - digit) / 10. Once that fails, v
    // stops growing and the remaining digits are only scanned.
    fits = fits && v <= (UINT64_MAX - digit) / 10;
    if (fits) v = v * 10 + digit;
  }
  // Registers of 64 bits or more accept any value that fits; smaller ones need v < 2^size. For
  // example, size 3 allows 0 to 7, so 8 fails.
  if (!fits || (size < 64 && v >= (uint64_t{1} << size))) {
    fail_at(t, "value " + shown(t.text) + " is out of range for register '" + name + "' of size " +
                   std::to_string(size));
  }
  take();
  return v;
}

}  // namespace trevalon
