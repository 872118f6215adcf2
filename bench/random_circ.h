// The random circuits the benchmarks time: gates from {h, s, t, x} or a cx
// on two distinct qubits, with equal odds, then a uniformly drawn trailing
// permutation. Same seed, same circuits.
#ifndef TREVALON_BENCH_RANDOM_CIRC_H_
#define TREVALON_BENCH_RANDOM_CIRC_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "circ/circuit.h"
#include "circ/gate.h"

namespace trevalon::bench {

inline Circ random_circ(std::mt19937& rng, uint8_t n, std::size_t len) {
  const Gate16 one[] = {gates::H(), gates::S(), gates::T(), gates::X()};
  std::uniform_int_distribution<int> q(0, n - 1);
  std::vector<Instr32> instrs;
  for (std::size_t i = 0; i < len; ++i) {
    if (rng() % 2 == 0) {
      const uint8_t a = static_cast<uint8_t>(q(rng));
      uint8_t b = static_cast<uint8_t>(q(rng));
      while (b == a) b = static_cast<uint8_t>(q(rng));
      instrs.push_back(Instr32::create(gates::CX(), std::vector<uint8_t>{a, b}));
    } else {
      instrs.push_back(Instr32::create(one[rng() % 4], std::vector<uint8_t>{static_cast<uint8_t>(q(rng))}));
    }
  }
  const auto& all = Permut32::all(n);
  return Circ::create(std::move(instrs), all[rng() % all.size()]);
}

}  // namespace trevalon::bench

#endif  // TREVALON_BENCH_RANDOM_CIRC_H_
