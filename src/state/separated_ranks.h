// separated_ranks: the order of a state's qubits by the first parts of
// their keys, read before the state's phase factor is known.
//
// The first key part of qubit q is quantise(Re(phase * a)), a being
// amplitude 2^q and phase the factor PhaseFactor::of_reference(u) of the
// reference amplitude u; it is (ur*ar + ui*ai) / |u| up to rounding. The
// sums ur*ar + ui*ai need no square root or division, so an evaluation can
// order a state's qubits while the factor is still being computed. When
// every two sums lie more than two quanta apart (at the scale of |u|, and
// wider for amplitudes above 1, whose rounding is larger), the parts they
// stand for differ by more than one quantum whatever the rounding of either
// computation, so they quantise to distinct values in the same order and
// the sums give the exact ranks. Otherwise the caller computes the parts
// themselves.
//
// Pure functions of their arguments: safe to call from any thread.
#ifndef TREVALON_STATE_SEPARATED_RANKS_H_
#define TREVALON_STATE_SEPARATED_RANKS_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "scalar/qreal.h"

namespace trevalon {

// For the N qubits of the state (re, im), 2^N amplitudes, and its reference
// amplitude (ur, ui) (amplitude 0 or the last one, not near zero): returns
// true when the first key parts are pairwise distinct and decided by the
// sums, and then rank[q] is qubit q's position in their ascending order.
// Returns false, with rank unspecified, when two sums are too close, when an
// amplitude is large enough for its part to saturate, and for NaN or
// infinite values.
template <uint32_t N>
[[gnu::always_inline]] inline bool separated_ranks(const double* re, const double* im, double ur, double ui,
                                                   uint32_t* rank) {
  double sum[N];
  // The largest |ar| + |ai|, at least 1: the rounding of both computations
  // grows with it (a few units in the last place, against a quantum of
  // 2^-24), and at 2^32 and above the parts may saturate.
  double amax = 1.0;
  for (uint32_t q = 0; q < N; ++q) {
    const std::size_t a = std::size_t{1} << q;
    sum[q] = ur * re[a] + ui * im[a];
    amax = std::max(amax, std::fabs(re[a]) + std::fabs(im[a]));
  }
  // |ur| + |ui| >= |u|, so a gap above the margin is two quanta of the
  // parts at least.
  const double margin = (std::fabs(ur) + std::fabs(ui)) * (2.0 / qreal::kQuantScale) * amax;
  bool separated = amax < 0x1p32;
  for (uint32_t q = 0; q < N; ++q) rank[q] = 0;
  for (uint32_t q = 1; q < N; ++q) {
    for (uint32_t p = 0; p < q; ++p) {
      const double gap = sum[q] - sum[p];
      const uint32_t p_first = gap > 0.0 ? 1 : 0;
      rank[q] += p_first;
      rank[p] += 1 - p_first;
      // False for NaN gaps and an infinite margin.
      separated &= std::fabs(gap) > margin;
    }
  }
  return separated;
}

}  // namespace trevalon

#endif  // TREVALON_STATE_SEPARATED_RANKS_H_
