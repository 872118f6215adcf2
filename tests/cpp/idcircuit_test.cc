/*
 * Tests IdentityCirc and the combinations tables. The identity check must accept circuits whose
 * gates and trailing permutation together act as identity, and abort otherwise. With a seed, it
 * draws a state set by the seed and the circuit, and with symbols it also tests random points.
 * Text forms, hashes, neighbour queries along wires, cyclic indexing and ordering are checked
 * exactly. rotate_representative must not change under relabelling or rotation. The subset tables
 * must match a separate enumeration and be built once under concurrent first use.
 */
#include "identity/idcircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <thread>
#include <vector>

#include "circ/gate.h"
#include "circ/symbolic_gate.h"
#include "utils/abort.h"

#include "test_support.h"

namespace trevalon {

// Declared in the trevalon namespace, so gtest finds it by argument-dependent lookup and prints
// failing IdentityCirc values as their to_text.
static void PrintTo(const IdentityCirc& c, std::ostream* os) { *os << c.to_text(); }

namespace {

using testing::abort_message;
using testing::I1;
using testing::I2;
using testing::P;

// Copies the neighbour indices into a vector so they compare and print with EXPECT_EQ.
std::vector<std::size_t> to_vec(const WireNeighbours& w) { return {w.begin(), w.end()}; }

// C followed by C^-1 for a random C: an identity by construction.
Circ random_identity(std::mt19937& rng, uint8_t n, std::size_t half) {
  const Gate16 one[] = {gates::H(), gates::S(), gates::T(), gates::X()};
  std::vector<Instr32> instrs;
  std::uniform_int_distribution<int> q(0, n - 1);
  for (std::size_t i = 0; i < half; ++i) {
    if (n >= 2 && rng() % 2 == 0) {
      const uint8_t a = q(rng);
      uint8_t b = q(rng);
      while (b == a) b = q(rng);
      instrs.push_back(I2(gates::CX(), a, b));
    } else {
      instrs.push_back(I1(one[rng() % 4], q(rng)));
    }
  }
  const auto& all = Permut32::all(n);
  const Circ c = Circ::create(std::move(instrs), all[rng() % all.size()]);
  return c + c.inverse();
}

TEST(IdentityCircTest, CheckAcceptsIdentities) {
  EXPECT_TRUE(IdentityCirc::unchecked(Circ::create({}, Permut32::identity(3))).check());
  EXPECT_TRUE(IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)})).check());
  // Three CNOTs make a SWAP, undone by the trailing permutation.
  const Circ swap3 = Circ::create({I2(gates::CX(), 0, 1), I2(gates::CX(), 1, 0), I2(gates::CX(), 0, 1)}, P({1, 0}));
  EXPECT_TRUE(IdentityCirc::unchecked(swap3).check());
  // A gate followed by its adjoint.
  EXPECT_TRUE(IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::S(), 0), I1(gates::SDG(), 0)})).check());
}

TEST(IdentityCircTest, CheckRejectsNonIdentities) {
  const std::string msg = abort_message([] { IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0)})); });
  // rfind at position 0 is a prefix test: it returns 0 only when msg starts with the text.
  EXPECT_EQ(msg.rfind("IdentityCirc: circuit is not identity [", 0), 0u) << msg;
  EXPECT_TRUE(msg.ends_with("] Identity { h(0) (0) }")) << msg;
  // A bare relabelling is not an identity either.
  EXPECT_NE(abort_message([] { IdentityCirc::unchecked(Circ::create({}, P({1, 0}))); }), "<no abort>");
  // x on one of two qubits: the untouched qubit must not hide the change.
  EXPECT_NE(abort_message([] { IdentityCirc::unchecked(Circ::create({I1(gates::X(), 1)}, Permut32::identity(2))); }),
            "<no abort>");
}

TEST(IdentityCircTest, SeededCheckDrawsOneStatePerSeedAndCircuit) {
  // The failure message shows the two simulated states, so equal messages
  // mean equal random states.
  const Circ h = Circ::new_no_perm({I1(gates::H(), 0)});
  const Circ x = Circ::new_no_perm({I1(gates::X(), 0)});
  // The failure message holds both simulated states, so comparing messages compares the drawn
  // states. With nullopt, each call draws a fresh state.
  auto failure = [](const Circ& c, std::optional<uint64_t> seed) {
    return abort_message([&] { IdentityCirc::unchecked(c, seed); });
  };
  EXPECT_EQ(failure(h, 7), failure(h, 7));
  EXPECT_NE(failure(h, 7), failure(h, 8));
  EXPECT_NE(failure(h, std::nullopt), failure(h, std::nullopt));
  // The circuit picks the stream: another circuit under the same seed draws
  // another state (the messages differ beyond the circuit's own text).
  const std::string a = failure(h, 7), b = failure(x, 7);
  // Each message is cut before its last "Identity", so the differing circuit texts at the end are
  // left out and only the states are compared.
  EXPECT_NE(a.substr(0, a.rfind("Identity")), b.substr(0, b.rfind("Identity")));
  EXPECT_TRUE(IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)}), 7).check(7));
}

TEST(IdentityCircTest, CheckRefusesMisshapenInstructions) {
  // This cx has only one real qubit; the check aborts on the two-qubit assertion instead of
  // simulating it.
  const Instr32 half(gates::CX(), QArgs16(0, QArgs16::kUnused));
  EXPECT_EQ(abort_message([&] { IdentityCirc::unchecked(Circ::create({half, half}, Permut32::identity(2))); }),
            "assertion failed: qubits.len() == 2");
}

TEST(IdentityCircTest, TextForms) {
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)}));
  EXPECT_EQ(id.to_text(), "Identity { h(0) h(0) (0) }");
  EXPECT_EQ(id.debug_text(), "IdentityCirc(Circ { instrs: [h(0), h(0)], perm: (0) })");
  EXPECT_EQ(IdentityCirc::unchecked(Circ::create({}, Permut32::identity(2))).to_text(), "Identity { (0 1) }");
}

TEST(IdentityCircTest, HashEqualsCircuitHash) {
  const Circ c = Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)});
  const IdentityCirc id = IdentityCirc::unchecked(c);
  EXPECT_EQ(id.hash_value(), c.hash_value());
  EXPECT_EQ(IdentityCircHash{}(id), static_cast<std::size_t>(c.hash_value()));
}

TEST(IdentityCircTest, NeighboursOfTwoHadamards) {
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)}));
  // For each instruction, the list holds one entry per qubit argument: the next instruction on
  // that wire, wrapping from the last back to the first.
  EXPECT_EQ(to_vec(id.qargs_forward(0)), std::vector<std::size_t>{1});
  EXPECT_EQ(to_vec(id.qargs_forward(1)), std::vector<std::size_t>{0});
  EXPECT_EQ(to_vec(id.qargs_backward(0)), std::vector<std::size_t>{1});
  EXPECT_EQ(to_vec(id.qargs_backward(1)), std::vector<std::size_t>{0});
  // Instruction indices must be below len(); 2 is one past the end.
  EXPECT_EQ(abort_message([&] { id.qargs_forward(2); }), "index out of bounds: the len is 2 but the index is 2");
}

TEST(IdentityCircTest, NeighboursFollowWiresThroughPermutation) {
  // cx(0,1) cx(1,0) cx(0,1) then the permutation (1 0).
  const IdentityCirc id = IdentityCirc::unchecked(
      Circ::create({I2(gates::CX(), 0, 1), I2(gates::CX(), 1, 0), I2(gates::CX(), 0, 1)}, P({1, 0})));
  // Every wire meets the next CNOT at once.
  EXPECT_EQ(to_vec(id.qargs_forward(0)), (std::vector<std::size_t>{1, 1}));
  // The wire of the last cx wraps through the permutation (1 0) back to the first cx, on both of
  // its qubits.
  EXPECT_EQ(to_vec(id.qargs_forward(2)), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(to_vec(id.qargs_backward(0)), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(to_vec(id.qargs_backward(1)), (std::vector<std::size_t>{0, 0}));
  // A wire that meets nothing comes back to its own instruction.
  const IdentityCirc lone = IdentityCirc::unchecked(
      Circ::create({I1(gates::H(), 0), I1(gates::H(), 0), I1(gates::X(), 1), I1(gates::X(), 1)}, Permut32::identity(2)));
  // h(0) at index 1 wraps forward to index 0. The x pair on qubit 1 sits at indices 2 and 3, so
  // index 2 looks backward to 3.
  EXPECT_EQ(to_vec(lone.qargs_forward(1)), std::vector<std::size_t>{0});
  EXPECT_EQ(to_vec(lone.qargs_backward(2)), std::vector<std::size_t>{3});
}

TEST(IdentityCircTest, NeighbourQueriesAbortOnUnsetWires) {
  // Unchecked records need not be identities: the wire of h(0) leaves
  // through the permutation onto qubit 1 and never returns.
  const IdentityCirc bad = IdentityCirc::from_record({I1(gates::H(), 0)}, P({1, 0}));
  EXPECT_EQ(abort_message([&] { bad.qargs_forward(0); }), "Identity { h(0) (1 0) } [18446744073709551615]");
  EXPECT_EQ(abort_message([&] { bad.qargs_backward(0); }),
            "a Identity { h(0) (1 0) } Circ { instrs: [h(1)], perm: (1 0) } 0");
}

TEST(IdentityCircTest, CyclicIndexingAndOrder) {
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)}));
  // -1 wraps to the last instruction. With no instructions the wrap divides by zero and aborts.
  EXPECT_EQ(id.at_cyclic(-1), I1(gates::H(), 0));
  EXPECT_EQ(abort_message([] { IdentityCirc().at_cyclic(-1); }),
            "attempt to calculate the remainder with a divisor of zero");
  const IdentityCirc empty = IdentityCirc::unchecked(Circ::create({}, Permut32::identity(1)));
  // An empty circuit orders before a non-empty one.
  EXPECT_LT(empty, id);
  EXPECT_EQ(IdentityCirc::create({}, Permut32()), IdentityCirc());
}

TEST(IdentityCircTest, RotateRepresentativeIsInvariant) {
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    // n cycles through 1–4 and the half length through 1–5, so the identities range from 2 to 10
    // gates.
    const uint8_t n = 1 + i % 4;
    const Circ c = random_identity(rng, n, 1 + i % 5);
    const IdentityCirc rep = rotate_representative(c);
    const auto& all = Permut32::all(n);
    const Circ relabelled = c.permut(all[rng() % all.size()]);
    EXPECT_EQ(rotate_representative(relabelled), rep) << c.to_text();
    // The shift lies in [0, len], and both directions must give the same representative.
    const auto shift = static_cast<int64_t>(rng() % (c.len() + 1));
    EXPECT_EQ(rotate_representative(c.rotate(shift)), rep) << c.to_text() << " " << shift;
    EXPECT_EQ(rotate_representative(c.rotate(-shift)), rep) << c.to_text() << " " << -shift;
  }
}

TEST(IdentityCircTest, RotateRepresentativeOfNonIdentityAborts) {
  const std::string msg =
      abort_message([] { rotate_representative(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::T(), 0)})); });
  EXPECT_EQ(msg.rfind("IdentityCirc: circuit is not identity", 0), 0u) << msg;
}

TEST(CombinationsTest, SmallEntries) {
  auto entry = [](std::size_t n) {
    std::vector<std::vector<uint8_t>> out;
    const GateSubsets& s = combinations(n);
    for (std::size_t i = 0; i < s.size(); ++i) out.emplace_back(s[i].begin(), s[i].end());
    return out;
  };
  using V = std::vector<std::vector<uint8_t>>;
  // combinations(n) lists subsets of {0, …, n-1} with at most n/2 + 1 members, by size and then
  // lexicographically. For n = 3 the cap is 2, so {0,1,2} is absent; for n = 5 the cap is 3,
  // giving 1 + 5 + 10 + 10 = 26.
  EXPECT_EQ(entry(0), (V{{}}));
  EXPECT_EQ(entry(1), (V{{}, {0}}));
  EXPECT_EQ(entry(2), (V{{}, {0}, {1}, {0, 1}}));
  EXPECT_EQ(entry(3), (V{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(entry(4), (V{{}, {0}, {1}, {2}, {3}, {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3},
                         {0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}));
  EXPECT_EQ(combinations(5).size(), 26u);
}

TEST(CombinationsTest, EveryEntryListsSubsetsBySizeThenLexicographically) {
  // The abort at combinations(20) reports a length of 20, so valid n run from 0 to 19.
  for (std::size_t n = 0; n < kCombinationLengths; ++n) {
    // Independent enumeration: every bit mask with at most n/2 + 1 bits,
    // ordered by size, then as sorted index lists.
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      // Masks with more than n/2 + 1 set bits are skipped, matching the size cap of the table.
      if (static_cast<std::size_t>(std::popcount(mask)) > n / 2 + 1) continue;
      std::vector<uint8_t> s;
      for (uint8_t i = 0; i < n; ++i) {
        if (mask & (1u << i)) s.push_back(i);
      }
      expected.push_back(std::move(s));
    }
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    const GateSubsets& got = combinations(n);
    ASSERT_EQ(got.size(), expected.size()) << n;
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(std::equal(got[i].begin(), got[i].end(), expected[i].begin(), expected[i].end())) << n << " " << i;
    }
  }
  EXPECT_EQ(combinations(19).size(), 354522u);
  EXPECT_EQ(abort_message([] { combinations(20); }), "index out of bounds: the len is 20 but the index is 20");
  // combinations(3) has 7 subsets, so index 7 is one past the end and aborts.
  EXPECT_EQ(abort_message([] { combinations(3)[7]; }), "index out of bounds: the len is 7 but the index is 7");
}

TEST(CombinationsTest, ConcurrentFirstUseSeesOneTable) {
  std::vector<const GateSubsets*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // All four threads may be the first to ask for table 12. Equal addresses show that one shared
    // table was built and every thread got it.
    threads.emplace_back([&seen, t] { seen[t] = &combinations(12); });
  }
  for (auto& th : threads) th.join();
  for (const GateSubsets* s : seen) EXPECT_EQ(s, seen[0]);
}

}  // namespace
// An identity over symbols holds at every point; a fixed gate that matches a
// symbolic one only at the generic point passes the check there but not at
// the random points drawn after it.
TEST(IdentityCircTest, CheckOfSymbolicGatesUsesRandomPoints) {
  const Gate16 a = register_symbolic_gate({GateFamily::kRz, *AngleSum::parse("θ0")});
  const Gate16 b = register_symbolic_gate({GateFamily::kRz, *AngleSum::parse("θ1")});
  const Gate16 sum = register_symbolic_gate({GateFamily::kRz, *AngleSum::parse("-θ0-θ1")});
  // θ0 + θ1 + (-θ0 - θ1) = 0, so the product is rz(0) at every point. It passes both the seed-4
  // check at construction and a second check with seed 5.
  EXPECT_TRUE(IdentityCirc::unchecked(Circ::new_no_perm({I1(a, 0), I1(b, 0), I1(sum, 0)}), 4).check(5));
  // `near` is a fixed rz 3e-7 from the generic angle of θ0; the ASSERT_NE confirms it did not
  // merge into `a` in the registry. Paired with a's adjoint, it passes at the generic angles but
  // not at the random ones, so the abort message names that case.
  const Gate16 near = Gate16::create("near_theta0", {}, gate_family_matrix(GateFamily::kRz, generic_angles()[0] + 3e-7));
  ASSERT_NE(near, a);
  const std::string msg =
      abort_message([&] { IdentityCirc::unchecked(Circ::new_no_perm({I1(near, 0), I1(a.adjoint(), 0)}), 4); });
  EXPECT_NE(msg.find("identity at the generic angles of its symbols but not at random ones"), std::string::npos)
      << msg;
}

}  // namespace trevalon
