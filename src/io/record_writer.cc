/*
 * Encodes record files. RecordWriter collects bytes in a fixed buffer and empties it into a string
 * or, for a file, a descriptor; varints and length-prefixed texts are built on u8 and write_bytes.
 * save_record_file runs an encoder inside replace_file and flushes before the write callback
 * returns, so the last partial buffer reaches the file before it is synced.
 */
#include "io/record_writer.h"

#include <algorithm>
#include <cstring>

#include "io/file_replace.h"
#include "io/record_error.h"

namespace trevalon {
namespace {

// The message stays the encoder's own; the error number and the file (set
// by the file layer) say what happened.
RecordError encode_error(int err) {
  return std::move(RecordError(RecordError::Kind::kEncode, "Failed to write postcard data: The serialize buffer is full")
                       .with_os_error(err)
                       .with_reason(os_error_text(err)));
}

}  // namespace

RecordWriter::RecordWriter(int fd, const WriteOptions* options)
    : fd_(fd), options_(options), buf_(new uint8_t[kBufferSize]) {}

RecordWriter::RecordWriter(std::string* out) : out_(out), buf_(new uint8_t[kBufferSize]) {}

void RecordWriter::varint(uint64_t v) {
  // For example, 300 is written as AC 02: first the low seven bits (0x2C) with the continuation
  // bit set, then the remaining 2.
  while (v >= 0x80) {
    u8(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  u8(static_cast<uint8_t>(v));
}

void RecordWriter::text(std::string_view s) {
  // The reader refuses longer texts; writing one would make a file that
  // cannot be loaded again.
  if (s.size() > kMaxText) {
    throw RecordError(RecordError::Kind::kEncode,
                      "Failed to write postcard data: a text of " + std::to_string(s.size()) +
                          " bytes is longer than the 8192 bytes a reader accepts");
  }
  varint(s.size());
  write_bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void RecordWriter::write_bytes(const uint8_t* p, std::size_t n) {
  while (n > 0) {
    // The buffer is flushed only when it is full and more bytes are waiting, so a partial buffer
    // stays until flush is called.
    if (len_ == kBufferSize) flush();
    const std::size_t k = std::min(n, kBufferSize - len_);
    std::memcpy(buf_.get() + len_, p, k);
    len_ += k;
    p += k;
    n -= k;
  }
}

void RecordWriter::flush() {
  if (len_ == 0) return;
  if (out_ != nullptr) {
    out_->append(reinterpret_cast<const char*>(buf_.get()), len_);
  } else {
    // The keep-going check runs before each descriptor write, so a stop request takes effect at a
    // buffer boundary and never in the middle of one.
    if (options_ != nullptr) check_keep_going(*options_);
    if (const int err = write_fully(fd_, buf_.get(), len_)) throw encode_error(err);
  }
  len_ = 0;
}

void save_record_file(const std::string& path, const std::function<void(RecordWriter&)>& encode,
                      const WriteOptions& options) {
  replace_file(path, FileReplaceBody{
                         .write =
                             [&](int fd) {
                               RecordWriter w(fd, &options);
                               encode(w);
                               // Without this flush, whatever encode left in the buffer would
                               // never reach the descriptor before replace_file syncs and installs
                               // the file.
                               w.flush();
                             },
                         .sync_error = encode_error,
                     });
}

}  // namespace trevalon
