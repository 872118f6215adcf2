/*
 * Checks that quantise returns the same result as qreal::percision_repr for many inputs. The
 * inputs are a fixed list of edge values (signed zeros, values just around half a quantum, odd
 * multiples of half a quantum, huge, subnormal, infinite and NaN values, and the extreme int64
 * multiples of the quantum), a geometric ladder of multiples of the quantum together with both
 * neighbours of each, and 100000 seeded random values.
 */
#include "scalar/quantise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scalar/qreal.h"
#include "state/rng.h"

namespace trevalon {
namespace {

TEST(StateQuantiseTest, AgreesWithPrecisionReprEverywhere) {
  // q is one quantum, the step that quantise rounds to.
  const double q = 1.0 / qreal::kQuantScale;
  std::vector<double> values = {0.0, -0.0, q / 2, -q / 2, q / 2 - 1e-30, 1.5 * q, 2.5 * q, -2.5 * q,
                                0.5, -0.5, 1.0, 0.7071067811865476, 1e300, -1e300, 5e-324,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 549755813888.0,
                                9223372036854775807.0 * q, -9223372036854775808.0 * q};
  // Every half-quantum and its neighbours over a wide range of magnitudes.
  for (double k = 0.5; k < 1e17; k = k * 3 + 0.5) {
    // The ladder k = 3k + 0.5 runs 0.5, 2, 6.5, 20, 60.5, and so on, so half-integer and whole
    // multiples of q alternate; each is taken with both signs.
    for (double s : {1.0, -1.0}) {
      const double h = s * k * q;
      values.push_back(h);
      // nextafter toward 0 gives the neighbour just inside h, and nextafter toward 2*h gives the
      // one just outside, whatever the sign of h.
      values.push_back(std::nextafter(h, 0.0));
      values.push_back(std::nextafter(h, 2 * h));
    }
  }
  Rng64 rng = Rng64::from_seed(5);
  // uniform() - 0.5 lies in [-0.5, 0.5), and i % 40 - 20 cycles the scale through 2^-20 to 2^19,
  // so each of the 40 scales gets 2500 draws.
  for (int i = 0; i < 100000; ++i) values.push_back((rng.uniform() - 0.5) * std::ldexp(1.0, i % 40 - 20));
  for (double v : values) EXPECT_EQ(quantise(v), qreal::percision_repr(v)) << v;
}

}  // namespace
}  // namespace trevalon
