// Rng64: the random generator behind random states (xoshiro256**).
//
// `from_entropy` seeds from the operating system and is what callers use
// when no seed is given; `from_seed` gives reproducible streams. A stream
// number picks one of many independent-looking streams of one seed, so a
// seeded caller can draw per item (say per identity checked) without the
// results depending on the order items are visited. Both spread the seed
// material over the 256-bit state with splitmix64, so no seed yields the
// all-zero state.
//
// A generator is a plain value owned by one thread at a time; it is not
// internally synchronised.
#ifndef TREVALON_STATE_RNG_H_
#define TREVALON_STATE_RNG_H_

#include <cstdint>
#include <optional>

namespace trevalon {

class Rng64 {
 public:
  static Rng64 from_entropy();
  // Stream 0 of `seed`.
  static Rng64 from_seed(uint64_t seed);
  static Rng64 from_seed(uint64_t seed, uint64_t stream);
  // Seeded when `seed` holds a value, otherwise from the operating system.
  static Rng64 from_optional_seed(std::optional<uint64_t> seed);

  // The next uniformly distributed 64-bit word.
  uint64_t next_u64() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // A double in [0, 1) carrying the top 53 bits of one word.
  double uniform() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

 private:
  Rng64() = default;
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  void seed_with(uint64_t a, uint64_t b);

  uint64_t s_[4] = {0, 0, 0, 0};
};

}  // namespace trevalon

#endif  // TREVALON_STATE_RNG_H_
