#include "io/qasm_lexer.h"

#include <algorithm>
#include <cstring>

namespace trevalon {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

bool is_id_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_id_char(int c) { return is_id_start(c) || is_digit(c); }
bool is_continuation(int c) { return c >= 0 && (c & 0xC0) == 0x80; }

}  // namespace

std::size_t QasmTextSource::read(char* out, std::size_t n) {
  n = std::min(n, text_.size());
  std::memcpy(out, text_.data(), n);
  text_.remove_prefix(n);
  return n;
}

QasmLexer::QasmLexer(QasmSource& source, std::string capture_prefix)
    : source_(source), capture_prefix_(std::move(capture_prefix)) {
  if (byte_at(0) == 0xEF && byte_at(1) == 0xBB && byte_at(2) == 0xBF) pos_ = 3;
}

int QasmLexer::fill_to(uint64_t at) {
  while (at >= buf_start_ + buf_.size()) {
    if (at_end_) return -1;
    // Drop what nobody needs, once it is at least half the window, so the
    // copying stays linear in the input.
    const uint64_t keep = std::min({keep_from_, token_start_, pos_});
    const uint64_t drop = keep > buf_start_ ? std::min<uint64_t>(keep - buf_start_, buf_.size()) : 0;
    if (drop > 0 && drop >= buf_.size() / 2) {
      buf_.erase(0, drop);
      buf_start_ += drop;
    }
    // Read into a buffer of its own: a source that gives a few bytes at a
    // time (a pipe) must not cost a chunk's worth of work per read.
    chunk_.resize(kChunk);
    const std::size_t n = source_.read(chunk_.data(), kChunk);
    buf_.append(chunk_.data(), n);
    if (n == 0) at_end_ = true;
    if (buf_start_ + buf_.size() > kMaxInputBytes) {
      buf_.resize(kMaxInputBytes - buf_start_);
      at_end_ = true;
      too_long_ = true;
    }
  }
  return static_cast<unsigned char>(buf_[at - buf_start_]);
}

void QasmLexer::advance() {
  const int c = current();
  if (c < 0) return;
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else if (!is_continuation(c)) {
    ++column_;
  }
  ++pos_;
}

void QasmLexer::skip_comment() {
  const std::size_t line = line_, column = column_;
  bool capture = !capture_prefix_.empty();
  std::string text;
  while (current() >= 0 && current() != '\n') {
    token_start_ = pos_;  // a comment's bytes need not stay in the window
    if (capture) {
      if (text.size() < kMaxCapturedBytes) text += static_cast<char>(current());
      // Decided as soon as the prefix is read or differs.
      if (text.size() <= capture_prefix_.size() &&
          text.back() != capture_prefix_[text.size() - 1]) {
        capture = false;
        text.clear();
      }
    }
    advance();
  }
  if (capture && text.size() >= capture_prefix_.size()) {
    const bool cut = text.size() >= kMaxCapturedBytes;
    captured_.push_back(QasmComment{std::move(text), line, column, cut});
  }
}

QasmToken QasmLexer::token(QasmTok kind, uint64_t begin, std::size_t line, std::size_t column) {
  QasmToken t;
  // Past the limit no token is trusted: the input is refused as a whole.
  t.kind = too_long_ ? QasmTok::kTooLong : kind;
  t.text = raw(begin, pos_);
  t.offset = begin;
  t.line = line;
  t.column = column;
  return t;
}

QasmToken QasmLexer::next() {
  for (;;) {
    token_start_ = pos_;
    const int c = current();
    if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
      advance();
    } else if (c == '/' && byte_at(pos_ + 1) == '/') {
      skip_comment();
    } else {
      break;
    }
  }
  const uint64_t begin = pos_;
  if (keep_from_ == kKeepNothing) keep_from_ = begin;
  const std::size_t line = line_, column = column_;
  const int c = current();
  if (c < 0) return token(QasmTok::kEnd, begin, line, column);
  if (is_id_start(c)) {
    while (is_id_char(current())) advance();
    return token(QasmTok::kId, begin, line, column);
  }
  if (is_digit(c) || (c == '.' && is_digit(byte_at(pos_ + 1)))) {
    while (is_digit(current())) advance();
    if (current() == '.') advance();
    while (is_digit(current())) advance();
    if (current() == 'e' || current() == 'E') {
      uint64_t k = pos_ + 1;
      if (byte_at(k) == '+' || byte_at(k) == '-') ++k;
      if (is_digit(byte_at(k))) {
        while (pos_ < k) advance();
        while (is_digit(current())) advance();
      }
    }
    return token(QasmTok::kNumber, begin, line, column);
  }
  if (c == '"') {
    advance();
    while (current() >= 0 && current() != '"' && current() != '\n') advance();
    if (current() != '"') {
      QasmToken bad = token(QasmTok::kBadString, begin, line, column);
      bad.text = "\"";  // the error shows the quote alone
      return bad;
    }
    advance();
    return token(QasmTok::kString, begin, line, column);
  }
  const int d = byte_at(pos_ + 1);
  if ((c == '-' && d == '>') || (c == '=' && d == '=')) {
    advance();
    advance();
    return token(QasmTok::kSymbol, begin, line, column);
  }
  // One character, or one UTF-8 sequence (at most four bytes) so that the
  // error shows it whole.
  advance();
  for (int k = 1; k < 4 && is_continuation(current()); ++k) advance();
  return token(QasmTok::kSymbol, begin, line, column);
}

std::string QasmLexer::raw(uint64_t begin, uint64_t end) const {
  begin = std::max(begin, buf_start_);
  end = std::min(end, buf_start_ + buf_.size());
  if (begin >= end) return {};
  return buf_.substr(begin - buf_start_, end - begin);
}

std::string QasmLexer::raw_until(uint64_t begin, char stop, int stop_before, std::size_t max_bytes) {
  // Reading ahead must not drop the text asked for.
  keep_from_ = std::min(keep_from_, begin);
  std::string out;
  for (uint64_t at = std::max(begin, buf_start_); out.size() < max_bytes; ++at) {
    const int c = byte_at(at);
    if (c < 0 || (stop_before >= 0 && c == stop_before)) break;
    out += static_cast<char>(c);
    if (c == stop) break;
  }
  return out;
}

}  // namespace trevalon
