// RecordWriter: the encoder of binary record files.
//
// A record file is one top-level record written field after field, with no
// header: u8 as one raw byte, every wider integer (and every list, text and
// map count) as an unsigned LEB128 varint, text as its byte length then the
// UTF-8 bytes. Records are written in declaration order with nothing in
// between; `ecc_records.h` says which fields each record has.
//
// Bytes go through an 8192-byte buffer to a file descriptor (or, for tests
// and fuzzing, to a string). A failed write throws RecordError kEncode
// "Failed to write postcard data: The serialize buffer is full" carrying the
// error number; the writer is then unusable. A file writer may be given
// WriteOptions, whose keep-going check runs before each buffer is written.
// Not thread safe; one writer per file.
#ifndef TREVALON_IO_RECORD_WRITER_H_
#define TREVALON_IO_RECORD_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "io/file_replace.h"

namespace trevalon {

class RecordWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // The longest text a reader accepts.
  static constexpr std::size_t kMaxText = 8192;

  // Writes to `fd`, which stays owned by the caller; `options`, when given,
  // must outlive the writer.
  explicit RecordWriter(int fd, const WriteOptions* options = nullptr);
  // Appends to `*out`, which must outlive the writer.
  explicit RecordWriter(std::string* out);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void u8(uint8_t v) {
    if (len_ == kBufferSize) flush();
    buf_[len_++] = v;
  }
  // Unsigned LEB128: 7 bits per byte, low group first.
  void varint(uint64_t v);
  // Length varint, then the bytes; throws RecordError kEncode for a text
  // longer than kMaxText.
  void text(std::string_view s);
  // Bytes already encoded (by another writer into a string), as they are.
  void raw(std::string_view bytes) { write_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
  // Writes out the buffer.
  void flush();

 private:
  void write_bytes(const uint8_t* p, std::size_t n);

  int fd_ = -1;
  const WriteOptions* options_ = nullptr;
  std::string* out_ = nullptr;
  std::unique_ptr<uint8_t[]> buf_;
  std::size_t len_ = 0;
};

// Saves one record to `path` through `replace_file`: the old file survives
// any failure. `encode` writes the record; the writer is flushed and the
// file synced afterwards. Throws RecordError kCreateFile or kEncode (naming
// `path`), WriteInterrupted when `options.keep_going` says stop, or what
// `encode` throws.
void save_record_file(const std::string& path, const std::function<void(RecordWriter&)>& encode,
                      const WriteOptions& options = {});

}  // namespace trevalon

#endif  // TREVALON_IO_RECORD_WRITER_H_
