/*
 * Decodes record files from a descriptor or from memory. RecordReader pulls bytes through a fixed
 * buffer that is refilled on demand, decodes varints and UTF-8 texts from it, and tracks the
 * offset of the next byte so that faults can be placed. Every decoding failure goes through
 * fail_decode as a kDecode RecordError. load_record_file and decode_record_bytes run a caller's
 * decoder over a reader and stamp any error that escapes with the file kind and the reader's
 * position.
 */
#include "io/record_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/file_read.h"
#include "io/record_error.h"

namespace trevalon {
namespace {

[[noreturn]] void fail_varint() { fail_decode("Found a varint that didn't terminate"); }

}  // namespace

void fail_decode(std::string_view message, std::optional<uint64_t> position) {
  RecordError e(RecordError::Kind::kDecode, "Failed to read postcard data: " + std::string(message));
  e.with_reason(std::string(message));
  // Only a given position is set here; without one, the loaders fill it in from the reader as the
  // error passes through them.
  if (position) e.locate({}, {}, position);
  throw e;
}

void check_no_bytes_left(RecordReader& r) {
  const uint64_t at = r.position();
  // The fault is placed at the first byte beyond the record.
  if (!r.at_end()) fail_decode("bytes left over after the record", at);
}

void RecordReader::fail_end_of_data() { fail_decode("Hit the end of buffer, expected more data"); }

RecordReader::RecordReader(int fd)
    : fd_(fd), buf_(new uint8_t[kBufferSize]), scratch_(new char[kScratchSize]) {
  struct stat st;
  // Only a regular file gets a known size; for a pipe, or when fstat fails, file_size_ stays
  // UINT64_MAX, which bytes_left_bound reports as unknown.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    file_size_ = static_cast<uint64_t>(st.st_size);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // Reading starts where the descriptor stands.
    consumed_ = at >= 0 ? static_cast<uint64_t>(at) : 0;
  }
}

RecordReader::RecordReader(std::span<const uint8_t> bytes)
    : begin_(bytes.data()), pos_(bytes.data()), end_(bytes.data() + bytes.size()), scratch_(new char[kScratchSize]) {}

bool RecordReader::refill() {
  if (fd_ < 0) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get(), kBufferSize);
    // A read interrupted by a signal is retried rather than taken as the end of the data.
    if (n < 0 && errno == EINTR) continue;
    // A failed read is reported like the end of the data.
    if (n <= 0) return false;
    pos_ = buf_.get();
    end_ = pos_ + n;
    consumed_ += static_cast<uint64_t>(n);
    return true;
  }
}

uint64_t RecordReader::position() const {
  if (fd_ < 0) return static_cast<uint64_t>(pos_ - begin_);
  // consumed_ counts bytes already pulled into the buffer, so the unread remainder is subtracted:
  // with 8192 bytes read and 100 still buffered, the offset is 8092.
  return consumed_ - static_cast<uint64_t>(end_ - pos_);
}

uint64_t RecordReader::bytes_left_bound() const {
  const auto buffered = static_cast<uint64_t>(end_ - pos_);
  if (fd_ < 0) return buffered;
  if (file_size_ == UINT64_MAX) return UINT64_MAX;
  // A file that grew since fstat may hold more; the bound is then only
  // a reservation hint that falls short, which costs a rehash, not data.
  return file_size_ > consumed_ ? file_size_ - consumed_ + buffered : buffered;
}

uint32_t RecordReader::varint32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = u8();
    v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  // Four bytes carry 28 bits, so a fifth byte may add only the top 4: for example FF FF FF FF 0F
  // decodes to 0xFFFFFFFF, while a fifth byte above 0x0F would overflow 32 bits.
  const uint8_t last = u8();
  if (last > 0x0F) fail_varint();
  return v | (static_cast<uint32_t>(last) << 28);
}

uint64_t RecordReader::varint64() {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    const uint8_t b = u8();
    v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  const uint8_t last = u8();
  // Nine bytes carry 63 bits, so the tenth may hold only bit 63; any value above 1 would not fit.
  if (last > 1) fail_varint();
  return v | (static_cast<uint64_t>(last) << 63);
}

std::string_view RecordReader::text() {
  const uint32_t len = varint32();
  // A length is refused even when its bytes are present, so that every accepted text also fits the
  // scratch buffer if it spans a refill.
  if (len > kScratchSize) fail_end_of_data();
  if (static_cast<std::size_t>(end_ - pos_) >= len) {
    // Wholly in the buffer, which stays put until the next call: no copy.
    const uint8_t* start = pos_;
    pos_ += len;
    if (!is_valid_utf8({start, len})) fail_decode("Tried to parse invalid utf-8");
    return {reinterpret_cast<const char*>(start), len};
  }
  // The text runs past the buffer's end, and each refill overwrites the read buffer, so the pieces
  // are gathered into scratch_ across refills.
  std::size_t have = 0;
  while (have < len) {
    if (pos_ == end_ && !refill()) fail_end_of_data();
    const std::size_t k = std::min<std::size_t>(len - have, static_cast<std::size_t>(end_ - pos_));
    std::memcpy(scratch_.get() + have, pos_, k);
    pos_ += k;
    have += k;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(scratch_.get());
  if (!is_valid_utf8({bytes, len})) fail_decode("Tried to parse invalid utf-8");
  return {scratch_.get(), len};
}

bool is_valid_utf8(std::span<const uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // A lead byte that promises more bytes than remain makes the input invalid.
    if (s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The minimum for each length rejects overlong forms (C0 80 decodes to 0, below 0x80); the
    // other tests reject values past U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void load_record_file(const std::string& path, const std::string& file_kind,
                      const std::function<void(RecordReader&)>& decode) {
  try {
    const ReadFd file = open_for_reading(path);
    RecordReader reader(file.get());
    try {
      decode(reader);
    } catch (RecordError& e) {
      // Only format errors take the reader's position; other errors thrown by decode keep none.
      if (e.is_format()) e.locate(path, file_kind, reader.position());
      throw;
    }
  } catch (RecordError& e) {
    // This handler also catches the open failure, which has no reader; because locate keeps fields
    // already set, the position the inner handler set survives.
    e.locate(path, file_kind);
    throw;
  }
}

void decode_record_bytes(std::span<const uint8_t> bytes, const std::string& file_kind,
                         const std::function<void(RecordReader&)>& decode) {
  RecordReader reader(bytes);
  try {
    decode(reader);
  } catch (RecordError& e) {
    // Here every RecordError, not just a format error, gets the reader's position.
    e.locate({}, file_kind, reader.position());
    throw;
  }
}

}  // namespace trevalon
