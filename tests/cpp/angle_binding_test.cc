/*
 * Tests `bind_angles` on pieces made of an H followed by rz or crz rotations: each case checks
 * that the rotations become the expected symbolic gates and that every gate, evaluated at the
 * bound values, gives back the original matrix, or that the piece is refused. `rotation_of` is
 * checked on its own for reading a family and angle from a gate's matrix.
 */
#include "search/angle_binding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <numbers>
#include <string>
#include <vector>

#include "circ/gate_family.h"
#include "circ/symbolic_gate.h"

namespace trevalon {
namespace {

constexpr double kPi = std::numbers::pi;
// Angles no other test uses: the registry is process-wide.
constexpr double kA = 0.7310937, kB = -1.2904411, kC = 2.0417763;

// A non-symbolic gate of `family` at `angle`, named after the family with the angle's decimal text
// as its parameter, carrying the family's matrix.
GateRef family_gate(GateFamily family, double angle) {
  return GateRef(LocalGate::create(std::string(gate_family_name(family)), {std::to_string(angle)},
                                   gate_family_matrix(family, angle)));
}

// Family mask with one bit per family, bit k for the enum value k; only rz and crz are set here.
constexpr uint8_t kRzAndCrz = (1u << static_cast<unsigned>(GateFamily::kRz)) |
                               (1u << static_cast<unsigned>(GateFamily::kCrz));

// `name` also becomes the test-name suffix, with every non-alphanumeric byte turned into '_'.
struct Case {
  const char* name;
  std::vector<std::pair<GateFamily, double>> rotations;  // in order, each on qubits 0 (and 1)
  std::vector<std::string> expected;                     // display names; empty: refused
};

class BindAnglesTest : public ::testing::TestWithParam<Case> {};

TEST_P(BindAnglesTest, WritesAnglesOverSymbols) {
  // At most two symbols, each used at most twice, sums of at most two terms, over rz and crz only;
  // the refused cases with three angles and with three uses each exceed one of these limits.
  const SymbolBudget budget{.symbols = 2, .uses = 2, .sum_terms = 2, .families = kRzAndCrz};
  // A fixed H with no rotation comes first, so binding must leave it unchanged; the first
  // instruction of the result is checked against it.
  std::vector<PieceInstr> piece = {{gates::H(), std::nullopt, QArgs16(0, QArgs16::kUnused)}};
  for (const auto& [family, angle] : GetParam().rotations) {
    const std::optional<FamilyRotation> r = rotation_of(family_gate(family, angle), kRzAndCrz);
    ASSERT_TRUE(r.has_value());
    // Rotation instructions carry a default gate and only the rotation; crz acts on qubits 0 and
    // 1, rz on qubit 0 alone.
    piece.push_back({Gate16(), r, family == GateFamily::kCrz ? QArgs16(0, 1) : QArgs16(0, QArgs16::kUnused)});
  }
  const std::optional<BoundPiece> bound = bind_angles(piece, budget);
  // An empty expected list marks a refused case, the piece with no rotation among them.
  if (GetParam().expected.empty()) {
    EXPECT_FALSE(bound.has_value());
    return;
  }
  ASSERT_TRUE(bound.has_value());
  ASSERT_EQ(bound->instrs.size(), piece.size());
  EXPECT_EQ(bound->instrs[0].gate(), gates::H());
  std::vector<std::string> names;
  // Index 0 is the H, so instruction k holds rotation k - 1.
  for (std::size_t k = 1; k < bound->instrs.size(); ++k) {
    const std::optional<SymbolicGate> g = symbolic_gate_of(bound->instrs[k].gate());
    ASSERT_TRUE(g.has_value());
    names.push_back(g->display_name());
    // Each symbolic gate at the bound values is the piece's gate, up to a
    // global phase of -1 at most for crz (never: its period is 4π here).
    const ComplexMatrix want = gate_family_matrix(g->family, GetParam().rotations[k - 1].second);
    const ComplexMatrix got = g->matrix_at(bound->values);
    // Compares entry by entry, within 1e-9 of absolute difference.
    for (uint32_t i = 0; i < want.nrows(); ++i) {
      for (uint32_t j = 0; j < want.ncols(); ++j) EXPECT_NEAR(std::abs(want(i, j) - got(i, j)), 0, 1e-9);
    }
  }
  EXPECT_EQ(names, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BindAnglesTest,
    ::testing::Values(
        Case{"equal", {{GateFamily::kRz, kA}, {GateFamily::kRz, kA}}, {"rz(θ0)", "rz(θ0)"}},
        Case{"opposite", {{GateFamily::kRz, kA}, {GateFamily::kRz, -kA}}, {"rz(θ0)", "rz(-θ0)"}},
        Case{"sum", {{GateFamily::kRz, kA}, {GateFamily::kRz, kB}, {GateFamily::kRz, kA + kB}},
             {"rz(θ0)", "rz(θ1)", "rz(θ0+θ1)"}},
        Case{"difference", {{GateFamily::kRz, kA}, {GateFamily::kRz, kB}, {GateFamily::kRz, kB - kA}},
             {"rz(θ0)", "rz(θ1)", "rz(-θ0+θ1)"}},
        // rz repeats after 2π: the same gate, the same symbol.
        Case{"rz wraps at 2π", {{GateFamily::kRz, kA}, {GateFamily::kRz, kA + 2 * kPi}}, {"rz(θ0)", "rz(θ0)"}},
        // crz(θ + 2π) is crz(θ) times a cz: another angle.
        Case{"crz does not wrap at 2π", {{GateFamily::kCrz, kC}, {GateFamily::kCrz, kC - 2 * kPi}},
             {"crz(θ0)", "crz(θ1)"}},
        Case{"crz wraps at 4π", {{GateFamily::kCrz, kC}, {GateFamily::kCrz, kC - 4 * kPi}}, {"crz(θ0)", "crz(θ0)"}},
        Case{"three unrelated angles, two symbols",
             {{GateFamily::kRz, kA}, {GateFamily::kRz, kB}, {GateFamily::kRz, kC}},
             {}},
        Case{"a symbol used three times, two allowed",
             {{GateFamily::kRz, kA}, {GateFamily::kRz, -kA}, {GateFamily::kRz, kA}}, {}},
        Case{"no rotation", {}, {}}),
    [](const auto& info) {
      // Turns each non-alphanumeric byte into '_', since gtest names allow only letters, digits
      // and underscores; "rz wraps at 2π" becomes "rz_wraps_at_2__", one '_' for each of the two
      // UTF-8 bytes of π.
      std::string name;
      for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// T is read as an rz at angle π/4, H as no rz at all, and a mask of 0 admits no family.
TEST(RotationOfTest, ReadsFamiliesFromMatrices) {
  const uint8_t rz = 1u << static_cast<unsigned>(GateFamily::kRz);
  const std::optional<FamilyRotation> t = rotation_of(gates::T(), rz);
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(t->angle, kPi / 4, 1e-12);
  EXPECT_FALSE(rotation_of(gates::H(), rz).has_value());
  EXPECT_FALSE(rotation_of(gates::T(), 0).has_value());  // no family the classes use
  const std::optional<FamilyRotation> ry =
      rotation_of(family_gate(GateFamily::kRy, kB), 1u << static_cast<unsigned>(GateFamily::kRy));
  ASSERT_TRUE(ry.has_value());
  EXPECT_NEAR(ry->angle, kB, 1e-12);
  // A symbolic gate is never read as a rotation at its generic angle.
  EXPECT_FALSE(rotation_of(register_symbolic_gate({GateFamily::kRz, AngleSum::symbol(0)}), rz).has_value());
}

}  // namespace
}  // namespace trevalon
