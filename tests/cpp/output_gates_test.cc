/*
 * Tests `phase_gates`, which turns an angle into one-qubit diagonal gates of an output gate set,
 * and `phase_angle`, which reads the angle of a one-qubit diagonal gate. `product_angle`
 * multiplies the returned gates' diagonals back into one angle, so each test can check both how
 * many gates came back and what angle they make together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <tuple>
#include <vector>

#include "optimize/output_gates.h"

namespace trevalon {
namespace {

// The product of one-qubit diagonal gates as the angle of diag(1, e^{i.}).
double product_angle(const std::vector<GateRef>& gates) {
  // Only the ratio of the two diagonal products counts, so a phase shared by both entries cancels;
  // diag(1, e^{0.3i}) gives 0.3.
  std::complex<double> a = 1, b = 1;
  for (const GateRef& g : gates) {
    const ComplexMatrix m = g.matrix_copy();
    EXPECT_NEAR(std::abs(m(0, 1)) + std::abs(m(1, 0)), 0, 1e-12) << g.display_name();
    a *= m(0, 0);
    b *= m(1, 1);
  }
  return std::arg(b / a);
}

// Maps an angle into [-pi, pi], so angles a whole turn apart compare equal: 2pi - 0.1 becomes
// -0.1.
double wrapped(double x) { return std::remainder(x, 2 * M_PI); }

class PhaseGatesTest : public testing::TestWithParam<std::tuple<OutputGates, int>> {};

TEST_P(PhaseGatesTest, MultiplesOfAQuarterTurnAreFewestBuiltins) {
  const auto [set, k] = GetParam();
  // Built by adding, as a merge does, so the angle is a multiple only within round-off.
  double theta = 0;
  // The 16 extra quarter turns add two full turns, so phase_gates must reduce theta modulo 2pi
  // despite the round-off.
  for (int j = 0; j < k + 16; ++j) theta += M_PI / 4;
  const std::vector<GateRef> gates = phase_gates(theta, set);
  // Expected gate counts for each k: in kCliffordT, k = 4 (an angle of pi) takes four gates but k
  // = 5 only three, while kNam needs one for every nonzero k.
  static constexpr std::size_t kT[8] = {0, 1, 2, 3, 4, 3, 2, 1};
  static constexpr std::size_t kSZ[8] = {0, 1, 1, 2, 1, 2, 1, 1};
  static constexpr std::size_t kNam[8] = {0, 1, 1, 1, 1, 1, 1, 1};
  const std::size_t* want = set == OutputGates::kCliffordT ? kT : set == OutputGates::kCliffordTSZ ? kSZ : kNam;
  EXPECT_EQ(gates.size(), want[k]);
  if (!gates.empty()) EXPECT_NEAR(wrapped(product_angle(gates) - k * M_PI / 4), 0, 1e-12);
  for (const GateRef& g : gates) {
    // Only kNam may return unregistered gates.
    if (set != OutputGates::kNam) EXPECT_TRUE(g.is_registered()) << g.display_name();
  }
}

INSTANTIATE_TEST_SUITE_P(AllSets, PhaseGatesTest,
                         testing::Combine(testing::Values(OutputGates::kCliffordT, OutputGates::kCliffordTSZ,
                                                          OutputGates::kNam),
                                          testing::Range(0, 8)));

TEST(PhaseGatesTest, OtherAnglesAreOneRz) {
  for (OutputGates set : {OutputGates::kCliffordT, OutputGates::kNam}) {
    // The parameter text must carry 0.3, not 0.3 + 4pi.
    const std::vector<GateRef> gates = phase_gates(0.3 + 4 * M_PI, set);
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0].name(), "rz");
    EXPECT_NEAR(std::stod(gates[0].params().at(0)), 0.3, 1e-12);  // the text is the angle
    EXPECT_NEAR(product_angle(gates), 0.3, 1e-12);
  }
}

TEST(PhaseAngleTest, DiagonalGatesOnly) {
  EXPECT_NEAR(*phase_angle(gates::T()), M_PI / 4, 1e-12);
  EXPECT_NEAR(*phase_angle(gates::Z()), M_PI, 1e-12);
  // Gates that are not diagonal, or not one-qubit, give an empty result.
  EXPECT_FALSE(phase_angle(gates::H()));
  EXPECT_FALSE(phase_angle(gates::CX()));
}

}  // namespace
}  // namespace trevalon
