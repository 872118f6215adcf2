// RecordReader: the decoder of binary record files (see record_writer.h for
// the encoding).
//
// Bytes come through an 8192-byte buffer from a file descriptor, or from a
// caller's memory (tests, fuzzing). Nothing read is trusted: a count is only
// a promise, so callers grow containers as elements actually arrive, or
// reserve at most what the bytes left could hold (`bytes_left_bound`), and
// a count near 2^32 followed by nothing fails at the first missing element.
//
// Limits and failures (each throws RecordError kDecode with the message
// "Failed to read postcard data: " followed by the text given here):
// - data ends early, or a read fails: "Hit the end of buffer, expected more
//   data";
// - a 32-bit varint longer than 5 bytes or with a 5th byte above 0x0F, a
//   64-bit varint longer than 10 bytes or with a 10th byte above 1:
//   "Found a varint that didn't terminate";
// - a text longer than the 8192-byte scratch buffer: the end-of-data text;
// - a text that is not UTF-8: "Tried to parse invalid utf-8".
//
// Loaders come in two strengths (RecordLoadOptions): as written, the
// reading the Python `from_postcard` methods are held to (bytes after the
// record ignored, content taken as it is, an unknown gate name an abort), and
// strict, for readers that must not take a damaged file for a smaller valid
// one: bytes left over, an unknown gate and every inconsistency the format
// lets a reader see are RecordError kDecode or kUnknownGate.
//
// Not thread safe; one reader per file.
#ifndef TREVALON_IO_RECORD_READER_H_
#define TREVALON_IO_RECORD_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trevalon {

class RecordReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  static constexpr std::size_t kScratchSize = 8192;

  // Reads from `fd`, which stays owned by the caller.
  explicit RecordReader(int fd);
  // Reads `bytes`, which must outlive the reader.
  explicit RecordReader(std::span<const uint8_t> bytes);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  uint8_t u8() {
    if (pos_ == end_ && !refill()) fail_end_of_data();
    return *pos_++;
  }
  uint32_t varint32();
  uint64_t varint64();
  // A list or map count (a 32-bit varint). Only a promise: see above.
  uint32_t count() { return varint32(); }
  // The text's bytes, valid UTF-8, in the read buffer or the scratch
  // buffer: valid until the next call on this reader.
  std::string_view text();

  // The bytes already in the buffer, for decoders with a fast path over
  // them; `skip(n)` (n <= buffered().size()) consumes n of them.
  std::span<const uint8_t> buffered() const { return {pos_, static_cast<std::size_t>(end_ - pos_)}; }
  void skip(std::size_t n) { pos_ += n; }

  // At least the number of bytes not yet read: exact for memory and for a
  // regular file that does not change while read, UINT64_MAX when unknown
  // (a pipe). A count of items that each take at least k bytes and exceeds
  // this bound over k is a lie, so containers may reserve up to that.
  uint64_t bytes_left_bound() const;

  // The offset of the next byte to read, from the start of the data (of the
  // file, for a descriptor that was read from its start).
  uint64_t position() const;
  // True when no byte is left (reads ahead for a pipe).
  bool at_end() { return pos_ == end_ && !refill(); }

  [[noreturn]] static void fail_end_of_data();

 private:
  bool refill();

  int fd_ = -1;
  const uint8_t* begin_ = nullptr;   // of caller's memory
  uint64_t file_size_ = UINT64_MAX;  // of a regular file, from fstat
  uint64_t consumed_ = 0;            // bytes of the file read into buf_
  std::unique_ptr<uint8_t[]> buf_;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  std::unique_ptr<char[]> scratch_;
};

// Throws RecordError kDecode "Failed to read postcard data: {message}",
// with `message` as its reason and, when given, the position of the fault.
[[noreturn]] void fail_decode(std::string_view message, std::optional<uint64_t> position = std::nullopt);

enum class RecordCheck {
  kAsWritten,  // what `from_postcard` is held to (see above)
  kStrict,     // refuse anything a damaged file could show
};

struct RecordLoadOptions {
  RecordCheck check = RecordCheck::kAsWritten;
};

// Strict loads: throws the kDecode error for bytes left after the record.
void check_no_bytes_left(RecordReader& r);

// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::span<const uint8_t> bytes);

// Opens `path` and runs `decode` on a reader over it. Throws RecordError
// kOpenFile ("Failed to open file: {os text}") when the file cannot be
// opened (a path with a NUL byte included), kDecode for malformed data, or
// what `decode` throws; a RecordError leaves naming `path`, `file_kind` (what
// the file should hold, "class records") and the reader's position.
void load_record_file(const std::string& path, const std::string& file_kind,
                      const std::function<void(RecordReader&)>& decode);
// The same for bytes in memory (no path).
void decode_record_bytes(std::span<const uint8_t> bytes, const std::string& file_kind,
                         const std::function<void(RecordReader&)>& decode);

}  // namespace trevalon

#endif  // TREVALON_IO_RECORD_READER_H_
