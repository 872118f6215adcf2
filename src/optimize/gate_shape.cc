/*
 * Classifies matrices as diagonal within kOffDiagonalTolerance, and angles as the nearest multiple
 * of pi/4 folded into 0..7, which is_t_like reads.
 */
#include "optimize/gate_shape.h"

#include <cmath>
#include <complex>

namespace trevalon {

bool is_diagonal(const ComplexMatrix& m) {
  for (uint32_t r = 0; r < m.nrows(); ++r) {
    for (uint32_t c = 0; c < m.ncols(); ++c) {
      if (r != c && std::abs(m(r, c)) > kOffDiagonalTolerance) return false;
    }
  }
  return true;
}

QuarterTurns quarter_turns(double theta) {
  const double quarters = theta / (M_PI / 4);
  const double nearest = std::nearbyint(quarters);
  const long k = std::lround(std::fmod(nearest, 8.0));
  // Folding handles negative angles: -pi/4 rounds to -1, and the fold gives k=7.
  return {static_cast<int>(((k % 8) + 8) % 8), std::abs(quarters - nearest) < kQuarterTolerance};
}

bool is_t_like(double theta) {
  const QuarterTurns q = quarter_turns(theta);
  // An inexact angle always counts, and so does an odd k, which is a multiple of pi/4 but not of
  // pi/2.
  return !q.exact || q.k % 2 != 0;
}

}  // namespace trevalon
