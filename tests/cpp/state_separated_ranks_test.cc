#include "state/separated_ranks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

#include "groups/permutation.h"
#include "scalar/qreal.h"
#include "state/order_info.h"
#include "state/rng.h"
#include "state/state_vec.h"

namespace trevalon {
namespace {

using Amp = std::complex<double>;

// separated_ranks of `amps` with amplitude 0 as the reference, for its
// qubit count; the order it gives as a permutation when it claims one.
template <uint32_t N>
std::pair<bool, Permut32> ranks_of(const std::vector<double>& re, const std::vector<double>& im) {
  uint32_t rank[N];
  if (!separated_ranks<N>(re.data(), im.data(), re[0], im[0], rank)) return {false, Permut32()};
  std::vector<uint8_t> order(N);
  for (uint32_t q = 0; q < N; ++q) order[rank[q]] = static_cast<uint8_t>(q);
  return {true, Permut32::from_iter(order)};
}

std::pair<bool, Permut32> separated_order(const std::vector<double>& re, const std::vector<double>& im) {
  switch (re.size()) {
    case 4: return ranks_of<2>(re, im);
    case 8: return ranks_of<3>(re, im);
    case 16: return ranks_of<4>(re, im);
    case 32: return ranks_of<5>(re, im);
    case 64: return ranks_of<6>(re, im);
    case 128: return ranks_of<7>(re, im);
    default: return ranks_of<8>(re, im);
  }
}

// The literal order: the phase removed, then the whole keys sorted.
std::pair<Permut32, uint8_t> literal_order(const std::vector<double>& re, const std::vector<double>& im) {
  StateVec s = StateVec::create(re, im);
  s.normalize_arg();
  return s.get_orderinfo().as_bits();
}

// Where separated_ranks claims an order, it is the literal one, untied.
// Returns whether it claimed one.
bool check_against_literal(const std::vector<double>& re, const std::vector<double>& im) {
  const auto [separated, order] = separated_order(re, im);
  if (separated) {
    const auto [literal, mask] = literal_order(re, im);
    EXPECT_EQ(order, literal);
    EXPECT_EQ(mask, 0);
  }
  return separated;
}

TEST(StateSeparatedRanksTest, RandomStatesGetTheLiteralOrder) {
  Rng64 rng = Rng64::from_seed(31);
  for (uint32_t n = 2; n <= 8; ++n) {
    SCOPED_TRACE(n);
    int separated = 0;
    constexpr int kStates = 3000;
    for (int i = 0; i < kStates; ++i) {
      const StateVec s = StateVec::from_random(rng, n);
      // Random phases and sizes of the whole state, the reference included.
      const Amp factor = std::polar(std::ldexp(1.0, i % 20 - 10), 6.283185307179586 * rng.uniform());
      std::vector<double> re(s.len()), im(s.len());
      for (std::size_t x = 0; x < s.len(); ++x) {
        const Amp a = factor * Amp(s.re()[x], s.im()[x]);
        re[x] = a.real();
        im[x] = a.imag();
      }
      if (qreal::near_zero(re[0]) && qreal::near_zero(im[0])) continue;
      separated += check_against_literal(re, im);
    }
    // Random parts are far apart nearly always (eight of them, scaled up to
    // 2^9, a little less often).
    EXPECT_GT(separated, kStates * 97 / 100);
  }
}

// Three qubits whose phased first parts are x0, x0 + gap and 0.9, under a
// reference of size `size` and random phase.
std::pair<std::vector<double>, std::vector<double>> near_tie(Rng64& rng, double gap, double size, double x0) {
  const Amp unit = std::polar(1.0, 6.283185307179586 * rng.uniform());
  std::vector<Amp> a(8);
  for (Amp& v : a) v = Amp(rng.uniform() - 0.5, rng.uniform() - 0.5);
  a[0] = size * unit;
  a[1] = unit * Amp(x0, rng.uniform() - 0.5);
  a[2] = unit * Amp(x0 + gap, rng.uniform() - 0.5);
  a[4] = unit * Amp(0.9, rng.uniform() - 0.5);
  std::vector<double> re, im;
  for (const Amp& v : a) {
    re.push_back(v.real());
    im.push_back(v.imag());
  }
  return {re, im};
}

TEST(StateSeparatedRanksTest, PartsWithinAQuantumAreNeverSeparated) {
  const double quantum = 1.0 / qreal::kQuantScale;
  Rng64 rng = Rng64::from_seed(32);
  // Gaps in quanta around the margin; the phases round differently each
  // time, so each gap is tried many times.
  const double gaps[] = {0.0, 1e-9, 0.25, 0.5, 0.999, 1.0, 1.001, 1.5, 1.999, 2.0, 2.001, 2.5, 3.0, 4.0, 5.0, 8.0};
  for (const double gap : gaps) {
    for (const double size : {1e-7, 0.3, 1.0}) {
      SCOPED_TRACE(::testing::Message() << "gap " << gap << " quanta, reference size " << size);
      int separated = 0;
      for (int i = 0; i < 400; ++i) {
        // Parts straddling quantum boundaries as well as between them.
        const double x0 = (std::floor(rng.uniform() * 1000) + (i % 4) * 0.25) * quantum - 0.4 * (i % 2);
        const auto [re, im] = near_tie(rng, gap * quantum, size, x0);
        separated += check_against_literal(re, im);
      }
      // The margin is two quanta times at most sqrt(2) * 1.46 here.
      if (gap <= 1.0) {
        EXPECT_EQ(separated, 0);
      } else if (gap >= 5.0) {
        EXPECT_EQ(separated, 400);
      }
    }
  }
}

TEST(StateSeparatedRanksTest, HugeAndNonFiniteAmplitudesAreLeftToTheParts) {
  Rng64 rng = Rng64::from_seed(33);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (real part of qubit 1's amplitude, whether the others' gap of 0.8
  // still separates them)
  const std::pair<double, bool> cases[] = {{0x1p20, true},  {0x1p32, false}, {0x1p45, false}, {1e300, false},
                                           {inf, false},    {-inf, false},   {nan, false}};
  for (const auto& [value, separates] : cases) {
    SCOPED_TRACE(value);
    auto [re, im] = near_tie(rng, 0.25, 0.5, 0.1);
    re[2] = value;
    EXPECT_EQ(check_against_literal(re, im), separates);
  }
}

}  // namespace
}  // namespace trevalon
