// The streaming tokenizer of the OpenQASM reader: tokens with their line and
// column, read from a text in memory or a file descriptor in chunks, so that
// reading keeps only what the current statement needs, never the whole input.
//
// Invariants: line and column (both from 1, the column in characters) are
// counted incrementally as bytes pass, so every byte is looked at once. The
// bytes from the offset given to `keep_from` on stay readable through `raw`
// until `release`; everything before it is dropped as the window moves on.
// Input beyond kMaxInputBytes ends in a kTooLong token. A UTF-8 byte-order
// mark at the very start is skipped and not counted.
//
// Comments starting with `capture_prefix` are kept (at most
// kMaxCapturedBytes each, flagged when cut) for the reader to look at.
//
// Thread safety: one lexer per thread; it owns no shared state.
#ifndef TREVALON_IO_QASM_LEXER_H_
#define TREVALON_IO_QASM_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trevalon {

// Where the bytes come from: `read` fills up to `n` bytes and returns how
// many, 0 at the end. Errors are the source's to throw.
class QasmSource {
 public:
  virtual ~QasmSource() = default;
  virtual std::size_t read(char* out, std::size_t n) = 0;
};

// A text in memory (borrowed: it must outlive the source).
class QasmTextSource : public QasmSource {
 public:
  explicit QasmTextSource(std::string_view text) : text_(text) {}
  std::size_t read(char* out, std::size_t n) override;

 private:
  std::string_view text_;
};

enum class QasmTok {
  kId,
  kNumber,
  kString,
  kSymbol,
  kEnd,
  kBadString,  // a '"' without its closing quote on the same line
  kTooLong,    // the input goes beyond kMaxInputBytes
};

struct QasmToken {
  QasmTok kind = QasmTok::kEnd;
  std::string text;
  uint64_t offset = 0;  // byte offset into the input
  std::size_t line = 1;
  std::size_t column = 1;
};

struct QasmComment {
  std::string text;  // from its "//" to the end of its line
  std::size_t line;
  std::size_t column;
  bool cut;  // longer than kMaxCapturedBytes
};

class QasmLexer {
 public:
  // The most input read: far above any circuit this system can use (the
  // 2^24-instruction bound is reached by about 130 MB of plain gates).
  static constexpr uint64_t kMaxInputBytes = uint64_t{1} << 30;
  static constexpr std::size_t kMaxCapturedBytes = std::size_t{1} << 24;

  // `source` is borrowed. An empty `capture_prefix` captures nothing.
  explicit QasmLexer(QasmSource& source, std::string capture_prefix = {});

  // The next token; kEnd (again and again) at the end of the input.
  QasmToken next();

  // Keeps the bytes from `offset` (at or after the oldest kept byte) on.
  void keep_from(uint64_t offset) { keep_from_ = offset; }
  // Nothing before the next token needs keeping any more.
  void release() { keep_from_ = kKeepNothing; }
  // The kept bytes [begin, end), end at most the current read position.
  std::string raw(uint64_t begin, uint64_t end) const;
  // The bytes from `begin` (kept) up to and including the first `stop` (or
  // up to and excluding the first `stop_before`, when that comes first; -1
  // for none), reading ahead without tokenizing; at most `max_bytes`.
  std::string raw_until(uint64_t begin, char stop, int stop_before, std::size_t max_bytes);

  // The comments captured so far, in order.
  const std::vector<QasmComment>& captured() const { return captured_; }

 private:
  static constexpr uint64_t kKeepNothing = UINT64_MAX;

  // The byte at absolute offset `at`, reading on as needed; -1 past the end.
  int byte_at(uint64_t at) {
    if (at < buf_start_ + buf_.size()) return static_cast<unsigned char>(buf_[at - buf_start_]);
    return fill_to(at);
  }
  int fill_to(uint64_t at);
  int current() { return byte_at(pos_); }
  void advance();
  void skip_comment();
  QasmToken token(QasmTok kind, uint64_t begin, std::size_t line, std::size_t column);

  QasmSource& source_;
  std::string capture_prefix_;
  std::string buf_;          // bytes [buf_start_, buf_start_ + buf_.size())
  std::string chunk_;        // what one read of the source gives
  uint64_t buf_start_ = 0;
  uint64_t keep_from_ = kKeepNothing;
  uint64_t token_start_ = 0;
  uint64_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  bool at_end_ = false;
  bool too_long_ = false;
  std::vector<QasmComment> captured_;
};

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_LEXER_H_
