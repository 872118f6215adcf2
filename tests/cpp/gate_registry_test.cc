/*
 * Tests the Gate16 registry. Built-in gates must have fixed handles and be found by name and by
 * serialized form. Newly created matrices that are equal after quantising must share one entry.
 * Non-finite or non-unitary matrices must abort without growing the registry. Built-ins and their
 * adjoints must be unitary. Lookups must stay correct while other threads register gates.
 */
#include "circ/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

ComplexMatrix phase_gate(double theta) {
  // Diagonal matrix diag(1, e^{iθ}), which is unitary for any finite θ.
  return ComplexMatrix(2, 2, {1, 0, 0, std::polar(1.0, theta)});
}

TEST(GateRegistry, BuiltinsHaveFixedHandles) {
  EXPECT_EQ(Gate16::from_name("i")->id(), 0);
  EXPECT_EQ(Gate16::from_name("h")->id(), 1);
  EXPECT_EQ(Gate16::from_name("rz(pi/3)")->id(), 17);
  EXPECT_EQ(Gate16::from_name("rz(-pi/16)")->id(), 22);
  EXPECT_EQ(gates::SWAP().id(), 14);
  EXPECT_EQ(gates::S().adjoint(), gates::SDG());
  EXPECT_EQ(gates::H().adjoint(), gates::H());
  EXPECT_EQ(gates::CX().nqargs(), 2);
  // A serialized form is looked up like a name; an unknown one aborts with the message checked
  // below instead of returning an empty optional.
  EXPECT_EQ(Gate16::from_serialized("cx"), gates::CX());
  try {
    Gate16::from_serialized("nope");
    FAIL();
  } catch (const Abort& a) {
    EXPECT_EQ(a.message(), "Failed to deserialize Gate16 from nope");
  }
}

TEST(GateRegistry, DeduplicatesByQuantisedMatrix) {
  const Gate16 a = Gate16::create("p", {}, phase_gate(0.25));
  // The angle is 1e-9 away, and the name and parameters differ, yet the result is the same gate as
  // `a` and keeps the first name, "p". A 0.01 change makes a new gate.
  const Gate16 b = Gate16::create("q", {"x"}, phase_gate(0.25 + 1e-9));
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.name(), "p");
  EXPECT_NE(Gate16::create("p", {}, phase_gate(0.26)), a);
}

TEST(GateRegistry, RefusesNonFiniteAndNonUnitaryMatricesWithoutRegistering) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string not_finite = "Matrix entries must be finite (no NaN or infinity)";
  const std::string not_unitary =
      "Matrix must be unitary: its conjugate transpose times it must be the identity within 2^-24";
  const struct {
    ComplexMatrix m;
    std::string message;
  } cases[] = {
      {ComplexMatrix(2, 2, {1, 0, 0, Complex(kNan, 0)}), not_finite},
      {ComplexMatrix(2, 2, {Complex(0, kInf), 0, 0, 1}), not_finite},
      {ComplexMatrix(2, 2, {1, 1, 0, 1}), not_unitary},
      {ComplexMatrix(2, 2), not_unitary},
      // 2^-23 off on the diagonal of M†M: beyond the quantised tolerance.
      {ComplexMatrix(2, 2, {1, 0, 0, std::sqrt(1 + std::ldexp(1.0, -23))}), not_unitary},
  };
  // The registry size taken before and after shows that each refused create adds no entry, even a
  // partial one.
  const std::size_t before = Gate16::registry_size();
  for (const auto& c : cases) {
    EXPECT_EQ(testing::abort_message([&] { Gate16::create("bad", {}, c.m); }), c.message);
  }
  EXPECT_EQ(Gate16::registry_size(), before);
  // Within the tolerance: 2^-26 off is rounding noise, and the gate is phase_gate(0).
  const ComplexMatrix close(2, 2, {1, 0, 0, std::sqrt(1 + std::ldexp(1.0, -26))});
  EXPECT_TRUE(close.is_unitary());
}

TEST(GateRegistry, EveryBuiltinAndItsAdjointIsUnitary) {
  // This walks handles 0 through 22 directly, without lookup by name.
  for (uint16_t id = 0; id < 23; ++id) {
    const Gate16 g(id);
    EXPECT_TRUE(g.matrix_copy().is_unitary()) << g.debug_text();
    EXPECT_TRUE(g.adjoint().matrix_copy().is_unitary()) << g.debug_text();
  }
}

// Worker threads read the registry without any other lock while Python
// registers gates; run under ThreadSanitizer to check the locking.
TEST(GateRegistry, ConcurrentReadersAndWriters) {
  constexpr int kReaders = 4;
  constexpr int kWrites = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed)) {
        const auto h = Gate16::from_name("h");
        if (!h || h->id() != 1) ++failures;
        uint32_t rows = 0;
        gates::CX().matrix([&](const ComplexMatrix& m) { rows = m.nrows(); });
        if (rows != 4) ++failures;
        if (gates::T().adjoint() != gates::TDG()) ++failures;
        const std::size_t n = Gate16::registry_size();
        // The newest handle visible to this reader. Its entry may have just been written by the
        // creating loop, which is what the race check exercises.
        const Gate16 last(static_cast<uint16_t>(n - 1));
        if (last.nqargs() != 1 && last.nqargs() != 2) ++failures;
        // Only reader 0 counts a failed double-adjoint round trip.
        if (last.adjoint().adjoint() != last && t == 0) ++failures;
      }
    });
  }
  std::vector<Gate16> made;
  for (int i = 0; i < kWrites; ++i) {
    // Each angle step is 0.001. The later checks expect every result to be its own gate with
    // display name "w(i)", findable by that name.
    made.push_back(Gate16::create("w", {std::to_string(i)}, phase_gate(1.0 + i * 0.001)));
  }
  // stop is set only after all writes, so the readers run through every registration. They are
  // joined before `failures` is read.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(made[i].display_name(), "w(" + std::to_string(i) + ")");
    EXPECT_EQ(Gate16::from_name(made[i].display_name()), made[i]);
  }
}

}  // namespace
}  // namespace trevalon
