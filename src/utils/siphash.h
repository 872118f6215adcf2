// SipHash-1-3 with both key words zero: the hash of every value whose hash is
// stored or shown (Python `__hash__`, identity hashes, state hashes, gate
// content hashes). It is the same in every process, unlike `std::hash`.
//
// `SipHasher13` is a streaming hasher over a byte sequence; the typed writers
// append little-endian bytes. A hasher is a plain value, not shared.
#ifndef TREVALON_UTILS_SIPHASH_H_
#define TREVALON_UTILS_SIPHASH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace trevalon {

// One SipRound on the four state words.
inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

class SipHasher13 {
 public:
  SipHasher13() = default;

  void write(const void* data, std::size_t len);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_u8(uint8_t v) { write_word(v, 1); }
  void write_u16(uint16_t v) { write_word(v, 2); }
  void write_u32(uint32_t v) { write_word(v, 4); }
  void write_u64(uint64_t v) { write_word(v, 8); }
  void write_i64(int64_t v) { write_u64(static_cast<uint64_t>(v)); }

  // The digest of everything written so far; the hasher stays usable.
  uint64_t finish() const;

 private:
  // Inline: state hashes feed one word at a time from the search's hot loop.
  void compress(uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  }
  // The n low bytes of v (1 <= n <= 8, higher bytes zero), little-endian:
  // what `write` of those bytes does, a word at a time.
  void write_word(uint64_t v, unsigned n) {
    length_ += n;
    tail_ |= v << (8 * ntail_);
    const std::size_t total = ntail_ + n;
    if (total < 8) {
      ntail_ = total;
      return;
    }
    compress(tail_);
    const std::size_t taken = 8 - ntail_;  // bytes of v that filled the word
    tail_ = taken < 8 ? v >> (8 * taken) : 0;
    ntail_ = total - 8;
  }

  uint64_t v0_ = 0x736f6d6570736575ULL;
  uint64_t v1_ = 0x646f72616e646f6dULL;
  uint64_t v2_ = 0x6c7967656e657261ULL;
  uint64_t v3_ = 0x7465646279746573ULL;
  uint64_t tail_ = 0;      // pending bytes, little-endian
  std::size_t ntail_ = 0;  // number of pending bytes, 0..7
  uint64_t length_ = 0;    // total bytes written
};

// SipHash-1-3 of one byte string.
uint64_t siphash13(std::span<const uint8_t> bytes);

}  // namespace trevalon

#endif  // TREVALON_UTILS_SIPHASH_H_
