/*
 * Streams bytes into a SipHasher13, where `write` tops up any pending word, compresses whole
 * little-endian words and keeps the rest pending, and `finish` runs the closing rounds on copies
 * of the state.
 */
#include "utils/siphash.h"

namespace trevalon {

void SipHasher13::write(const void* data, std::size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Whole words once the pending bytes are topped up; the rest byte-wise.
  while (ntail_ != 0 && len != 0) {
    write_word(*p++, 1);
    --len;
  }
  for (; len >= 8; p += 8, len -= 8) {
    uint64_t m = 0;
    // Assembles p[0..7] little-endian: p[0] lands in the lowest byte, p[7] in the highest.
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    length_ += 8;
    compress(m);
  }
  for (; len != 0; --len) write_word(*p++, 1);
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The last block puts the low byte of the total length on top of the up to seven pending bytes;
  // after 10 bytes it holds 10 above the last 2.
  const uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::span<const uint8_t> bytes) {
  SipHasher13 h;
  h.write(bytes.data(), bytes.size());
  return h.finish();
}

}  // namespace trevalon
