/*
 * Tests IdentitySubcircuit, WireTable and par_subcircuit_splits on identity circuits against two
 * independent models. One is a dense unitary that confirms a circuit is the identity up to phase;
 * the other is a set of straightforward versions of ports, convexity, connectivity and splitting,
 * built on vectors, queues and Circ copies. Worked examples pin down ports, blocked splits, tails
 * carried through the permutation, and the length limits. Random identities, built as C followed
 * by its inverse and then rotated and relabelled, drive comparisons of every selection test and of
 * the full enumeration. The enumeration is also compared across sequential execution and TBB
 * thread limits.
 */
#include "identity/subcircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <deque>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <vector>

#include "circ/gate.h"
#include "oneapi/tbb/global_control.h"
#include "utils/abort.h"

#include "test_support.h"

namespace trevalon {

// These overloads let gtest print Circ and Port values readably in failure messages.
static void PrintTo(const Circ& c, std::ostream* os) { *os << c.to_text(); }
static void PrintTo(const Port& p, std::ostream* os) {
  *os << "Port{" << int(p.qubit) << ", " << p.instr_id << ", " << int(p.qargs_idx) << "}";
}

namespace {

using testing::abort_message;
using testing::I1;
using testing::I2;

using Cut = std::pair<Circ, Circ>;

// A selection of n instructions with only the listed indices set.
std::vector<bool> flags(std::size_t n, std::initializer_list<std::size_t> selected) {
  std::vector<bool> out(n);
  for (std::size_t i : selected) out[i] = true;
  return out;
}

// ---- An independent dense model: the full unitary of a circuit. ----

using Matrix = std::vector<std::vector<std::complex<double>>>;  // [column][row]

// Column vectors of U, each a state; qubit q is bit q of the index, the
// first argument of a gate is the most significant bit of its matrix index.
Matrix unitary_of(const Circ& c) {
  // Starts from the identity matrix; each instruction is then applied to every column in turn.
  const std::size_t dim = std::size_t{1} << c.nqubits();
  Matrix u(dim, std::vector<std::complex<double>>(dim));
  for (std::size_t i = 0; i < dim; ++i) u[i][i] = 1;
  for (const Instr32& in : c.instrs()) {
    const ComplexMatrix g = in.gate().matrix_copy();
    const auto used = in.qargs().used();
    const std::size_t k = used.size(), sub = std::size_t{1} << k;
    std::size_t args_mask = 0;
    // args_mask holds the gate's qubits; a base with any of them set is skipped, so each group of
    // 2^k indices is visited once, from its lowest member.
    for (uint8_t q : used) args_mask |= std::size_t{1} << q;
    for (auto& v : u) {
      for (std::size_t base = 0; base < dim; ++base) {
        if (base & args_mask) continue;
        std::vector<std::size_t> idx(sub);
        for (std::size_t s = 0; s < sub; ++s) {
          idx[s] = base;
          for (std::size_t a = 0; a < k; ++a) {
            // Argument a takes bit k-1-a of s, so the first argument is the most significant. For
            // example, with arguments (2, 0), s = 2 (binary 10) sets qubit 2 only.
            if ((s >> (k - 1 - a)) & 1) idx[s] |= std::size_t{1} << used[a];
          }
        }
        std::vector<std::complex<double>> out(sub);
        for (std::size_t r = 0; r < sub; ++r) {
          // out is the gate times the group's entries; it is written back only after every row is
          // done, so no input is overwritten while still needed.
          for (std::size_t col = 0; col < sub; ++col) out[r] += g(r, col) * v[idx[col]];
        }
        for (std::size_t s = 0; s < sub; ++s) v[idx[s]] = out[s];
      }
    }
  }
  // The qubit at position q moves to position perm[q].
  for (auto& v : u) {
    std::vector<std::complex<double>> w(dim);
    for (std::size_t x = 0; x < dim; ++x) {
      std::size_t y = 0;
      for (uint8_t q = 0; q < c.nqubits(); ++q) {
        // Bit q of x moves to bit perm[q] of y.
        if ((x >> q) & 1) y |= std::size_t{1} << c.perm().get(q);
      }
      w[y] = v[x];
    }
    v = w;
  }
  return u;
}

bool is_identity_up_to_phase(const Circ& c) {
  const Matrix u = unitary_of(c);
  // The phase is read from u[0][0]; it must have modulus 1, every diagonal entry must match it,
  // and every off-diagonal entry must be zero, all within 1e-9.
  const std::complex<double> phase = u[0][0];
  if (std::abs(std::abs(phase) - 1) > 1e-9) return false;
  for (std::size_t col = 0; col < u.size(); ++col) {
    for (std::size_t r = 0; r < u.size(); ++r) {
      if (std::abs(u[col][r] - (r == col ? phase : 0.0)) > 1e-9) return false;
    }
  }
  return true;
}

// ---- The straightforward algorithms, on vectors, queues and Circ copies. ----

std::vector<Port> ref_ports(const IdentityCirc& c, const std::vector<bool>& g, bool exits) {
  std::vector<Port> out;
  for (std::size_t i = 0; i < c.len(); ++i) {
    if (!g[i]) continue;
    const WireNeighbours nb = exits ? c.qargs_forward(i) : c.qargs_backward(i);
    for (uint8_t k = 0; k < nb.size(); ++k) {
      // A slot is a port when its neighbour in that direction is unselected or is the instruction
      // itself, which happens when the wire returns around the identity to its own gate.
      if (nb[k] == i || !g[nb[k]]) out.push_back(Port{c[i].qargs().slot(k), i, k});
    }
  }
  return out;
}

bool ref_convex(const IdentityCirc& c, const std::vector<bool>& g) {
  for (bool exits : {false, true}) {
    std::set<uint8_t> seen;
    for (const Port& p : ref_ports(c, g, exits)) {
      // A second entry or exit on one qubit means the wire leaves the selection and comes back, so
      // the selection is not convex.
      if (!seen.insert(p.qubit).second) return false;
    }
  }
  return true;
}

bool ref_connected(const IdentityCirc& c, const std::vector<bool>& g) {
  const auto first = std::find(g.begin(), g.end(), true);
  // An empty selection counts as connected.
  if (first == g.end()) return true;
  std::vector<bool> visited(g.size());
  std::queue<std::size_t> q;
  visited[first - g.begin()] = true;
  q.push(first - g.begin());
  // Breadth-first search along forward and backward wire neighbours, staying inside the selection.
  while (!q.empty()) {
    const std::size_t x = q.front();
    q.pop();
    std::vector<std::size_t> ys;
    for (std::size_t y : c.qargs_forward(x)) ys.push_back(y);
    for (std::size_t y : c.qargs_backward(x)) ys.push_back(y);
    for (std::size_t y : ys) {
      if (g[y] && !visited[y]) {
        visited[y] = true;
        q.push(y);
      }
    }
  }
  // The selection is connected exactly when the search reached every selected instruction.
  return visited == g;
}

Circ without(const Circ& c, std::size_t i) {
  std::vector<Instr32> v = c.instrs();
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
  // Both helpers copy the instructions and keep the permutation.
  return Circ::create(std::move(v), c.perm());
}

Circ swapped(const Circ& c, std::size_t i) {
  std::vector<Instr32> v = c.instrs();
  std::swap(v[i], v[i + 1]);
  return Circ::create(std::move(v), c.perm());
}

// True when every instruction in [first, last) is disjoint from every instruction already
// extracted into e.
bool all_disjoint(const Circ& c, std::size_t first, std::size_t last, const std::deque<Instr32>& e) {
  for (std::size_t i = first; i < last; ++i) {
    for (const Instr32& x : e) {
      if (!c[i].disjoint(x)) return false;
    }
  }
  return true;
}

bool any_selected(const std::vector<bool>& f) { return std::find(f.begin(), f.end(), true) != f.end(); }

std::optional<Cut> ref_split(const IdentityCirc& id, std::vector<bool> f) {
  const auto first = std::find(f.begin(), f.end(), true);
  if (first == f.end()) return std::nullopt;
  const auto a0 = first - f.begin();
  // The circuit and the flags rotate together, so the first selected instruction lands at index 0.
  Circ c = id.circ().rotate(a0);
  std::rotate(f.begin(), f.begin() + a0, f.end());
  // e collects the extracted instructions: phase one appends to the back, and phase two prepends
  // to the front.
  std::deque<Instr32> e;
  while (any_selected(f)) {
    const std::size_t a = std::find(f.begin(), f.end(), true) - f.begin();
    // A selected instruction at the front is moved into e.
    if (a == 0) {
      e.push_back(c[0]);
      c = without(c, 0);
      f.erase(f.begin());
    } else if (c[a - 1].disjoint(c[a])) {
      c = swapped(c, a - 1);
      std::vector<bool>::swap(f[a - 1], f[a]);
    } else if (all_disjoint(c, 0, a, e)) {
      c = c.rotate(static_cast<int64_t>(a));
      std::rotate(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(a), f.end());
    } else {
      // Phase one stops at the first blocked instruction, and phase two works from the back.
      break;
    }
  }
  while (any_selected(f)) {
    // a is the index of the last selected instruction.
    const std::size_t a = f.size() - 1 - (std::find(f.rbegin(), f.rend(), true) - f.rbegin());
    const std::size_t len = c.len();
    if (a == len - 1) {
      // The last instruction goes through the trailing permutation to reach the front of e, so it
      // is relabelled by that permutation first.
      e.push_front(c[len - 1].permut(c.perm()));
      c = without(c, len - 1);
      f.pop_back();
    } else if (c[a].disjoint(c[a + 1])) {
      c = swapped(c, a);
      std::vector<bool>::swap(f[a], f[a + 1]);
    } else {
      // The tail passes through the permutation to the front, across E: it
      // must commute with E there, in the front's frame.
      const std::size_t k = len - 1 - a;
      const Circ moved = c.rotate(-static_cast<int64_t>(k));
      if (!all_disjoint(moved, 0, k, e)) return std::nullopt;
      c = moved;
      std::rotate(f.rbegin(), f.rbegin() + static_cast<std::ptrdiff_t>(k), f.rend());
    }
  }
  // The extracted part gets the identity permutation, and c holds everything left over.
  return Cut(Circ::create({e.begin(), e.end()}, Permut32::identity(id.nqubits())), c);
}

std::vector<Cut> ref_splits(const IdentityCirc& id) {
  std::vector<Cut> out;
  // Every subset from combinations is tried; only connected, convex ones are split, and failed
  // splits are dropped.
  const GateSubsets& subsets = combinations(id.len());
  for (std::size_t s = 0; s < subsets.size(); ++s) {
    std::vector<bool> f(id.len());
    for (uint8_t i : subsets[s]) f[i] = true;
    if (!ref_connected(id, f) || !ref_convex(id, f)) continue;
    if (auto cut = ref_split(id, f)) out.push_back(std::move(*cut));
  }
  return out;
}

// ---- Random identities. ----

// C followed by C^-1 with some SWAPs of the result spelt as three CNOTs and
// the others absorbed into the trailing permutation, then rotated and
// relabelled: identities with non-trivial permutations and wrap-around
// wires. Regenerated until at most max_len instructions remain.
IdentityCirc random_identity(std::mt19937& rng, uint8_t nq, std::size_t max_len) {
  const Gate16 one[] = {gates::H(), gates::S(), gates::T(), gates::X()};
  // SWAP fills two of the four slots, so about half of the two-qubit draws are SWAPs.
  const Gate16 two[] = {gates::CX(), gates::SWAP(), gates::SWAP(), *Gate16::from_name("cz")};
  std::uniform_int_distribution<int> q(0, nq - 1);
  const auto& perms = Permut32::all(nq);
  while (true) {
    // C has 1 to 5 instructions.
    const std::size_t half = 1 + rng() % 5;
    std::vector<Instr32> instrs;
    for (std::size_t i = 0; i < half; ++i) {
      // Two-qubit gates need two distinct qubits, so one-qubit circuits draw only one-qubit gates.
      if (nq >= 2 && rng() % 2 == 0) {
        const uint8_t a = q(rng);
        uint8_t b = q(rng);
        while (b == a) b = q(rng);
        instrs.push_back(I2(two[rng() % 4], a, b));
      } else {
        instrs.push_back(I1(one[rng() % 4], q(rng)));
      }
    }
    const Circ c = Circ::create(std::move(instrs), perms[rng() % perms.size()]);
    // C followed by its inverse is the identity up to phase.
    const Circ both = c + c.inverse();
    std::vector<Instr32> spelt;
    for (const Instr32& in : both.instrs()) {
      // rng() % 2 spells out about half of the SWAPs; remove_swaps then folds the rest into the
      // permutation.
      if (in.gate() == gates::SWAP() && rng() % 2 == 0) {
        const uint8_t a = in.qargs().slot(0), b = in.qargs().slot(1);
        spelt.insert(spelt.end(), {I2(gates::CX(), a, b), I2(gates::CX(), b, a), I2(gates::CX(), a, b)});
      } else {
        spelt.push_back(in);
      }
    }
    Circ id = Circ::create(std::move(spelt), both.perm()).remove_swaps();
    // Identities that come out too long or empty are redrawn.
    if (id.len() > max_len || id.is_empty()) continue;
    const auto len = static_cast<int64_t>(id.len());
    // The rotation amount is uniform on [-len, len], so it can turn either way or not at all; the
    // relabelling is a uniform choice among all permutations of nq qubits.
    id = id.rotate(static_cast<int64_t>(rng() % (2 * len + 1)) - len).permut(perms[rng() % perms.size()]);
    return IdentityCirc::unchecked(std::move(id));
  }
}

std::vector<IdentityCirc> random_identities(uint32_t seed, int count, std::size_t max_len) {
  std::mt19937 rng(seed);
  std::vector<IdentityCirc> out;
  // Qubit counts cycle through 1, 2 and 3.
  for (int i = 0; i < count; ++i) out.push_back(random_identity(rng, static_cast<uint8_t>(1 + i % 3), max_len));
  return out;
}

// ---- Worked examples. ----

TEST(SubcircuitTest, TwoHadamards) {
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)}));
  const Circ one = Circ::create({I1(gates::H(), 0)}, Permut32::identity(1));
  for (std::size_t i : {0, 1}) {
    // Each H alone is connected and convex, enters and leaves wire 0 at its own slot 0, and splits
    // into H plus the other H.
    const IdentitySubcircuit sub(id, flags(2, {i}));
    EXPECT_TRUE(sub.is_connected());
    EXPECT_TRUE(sub.is_convex());
    EXPECT_EQ(sub.inputs(), (std::vector<Port>{{0, i, 0}}));
    EXPECT_EQ(sub.outputs(), (std::vector<Port>{{0, i, 0}}));
    EXPECT_EQ(sub.split(), Cut(one, one));
  }
  const IdentitySubcircuit both(id, flags(2, {0, 1}));
  EXPECT_TRUE(both.inputs().empty());
  // Selecting both leaves no ports, and the split takes the whole circuit with an empty remainder.
  EXPECT_EQ(both.split(), Cut(id.circ(), Circ::create({}, Permut32::identity(1))));
  // The results follow the order of combinations: the two single selections, then the pair.
  EXPECT_EQ(par_subcircuit_splits(id),
            (std::vector<Cut>{{one, one}, {one, one}, {id.circ(), Circ::create({}, Permut32::identity(1))}}));
}

TEST(SubcircuitTest, GatesWithoutAWireBetweenThemAreNotConnected) {
  const IdentityCirc id = IdentityCirc::unchecked(
      Circ::new_no_perm({I1(gates::X(), 0), I1(gates::X(), 1), I1(gates::X(), 0), I1(gates::X(), 1)}));
  // X(0) and X(1) share no wire, so together they are convex but not connected, while the two X(0)
  // meet on wire 0.
  const IdentitySubcircuit sub(id, flags(4, {0, 1}));
  EXPECT_FALSE(sub.is_connected());
  EXPECT_TRUE(sub.is_convex());
  EXPECT_TRUE(IdentitySubcircuit(id, flags(4, {0, 2})).is_connected());
}

TEST(SubcircuitTest, AWireLeavingAndReenteringIsNotConvex) {
  // CX X(1) CX X(1) = I; the CNOTs meet on wire 0, wire 1 passes X(1) between.
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm(
      {I2(gates::CX(), 0, 1), I1(gates::X(), 1), I2(gates::CX(), 0, 1), I1(gates::X(), 1)}));
  const IdentitySubcircuit sub(id, flags(4, {0, 2}));
  EXPECT_TRUE(sub.is_connected());
  EXPECT_FALSE(sub.is_convex());
  // Both CNOTs have ports on wire 1 at slot 1 in both directions, so qubit 1 has two entries and
  // two exits.
  EXPECT_EQ(sub.inputs(), (std::vector<Port>{{1, 0, 1}, {1, 2, 1}}));
  EXPECT_EQ(sub.outputs(), (std::vector<Port>{{1, 0, 1}, {1, 2, 1}}));
}

TEST(SubcircuitTest, AWireReturningToItsGateIsAPort) {
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm(
      {I1(gates::X(), 0), I1(*Gate16::from_name("i"), 1), I1(gates::X(), 0)}));
  const IdentitySubcircuit all(id, flags(3, {0, 1, 2}));
  // Wire 1 carries only the identity gate, whose neighbour in each direction is itself, so it is
  // both an input and an output; it touches no other instruction, so the selection is not
  // connected.
  EXPECT_EQ(all.inputs(), (std::vector<Port>{{1, 1, 0}}));
  EXPECT_EQ(all.outputs(), (std::vector<Port>{{1, 1, 0}}));
  EXPECT_TRUE(all.is_convex());
  EXPECT_FALSE(all.is_connected());
}

TEST(SubcircuitTest, BlockedSelectionIsNotSplit) {
  // CX01 CX02 CX12 | CX12 CX02 CX01: CX02 sits between the selected CX01
  // and CX12 on wires 0 and 2, and everything after CX12 touches both.
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm(
      {I2(gates::CX(), 0, 1), I2(gates::CX(), 0, 2), I2(gates::CX(), 1, 2), I2(gates::CX(), 1, 2),
       I2(gates::CX(), 0, 2), I2(gates::CX(), 0, 1)}));
  const IdentitySubcircuit sub(id, flags(6, {0, 2}));
  EXPECT_TRUE(sub.is_connected());
  EXPECT_TRUE(sub.is_convex());
  EXPECT_EQ(sub.split(), std::nullopt);
  // CX12 CX12 next to each other does split, leaving the rest.
  const auto cut = IdentitySubcircuit(id, flags(6, {2, 3})).split();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->first.instrs(), (std::vector<Instr32>{I2(gates::CX(), 1, 2), I2(gates::CX(), 1, 2)}));
  EXPECT_EQ(cut->second.instrs(),
            (std::vector<Instr32>{I2(gates::CX(), 0, 2), I2(gates::CX(), 0, 1), I2(gates::CX(), 0, 1),
                                  I2(gates::CX(), 0, 2)}));
}

TEST(SubcircuitTest, PhaseTwoCarriesTheTailThroughThePermutation) {
  // CX CX CX is a SWAP, undone by the permutation (1 0).
  const IdentityCirc id = IdentityCirc::unchecked(Circ::create(
      {I2(gates::CX(), 0, 1), I1(gates::H(), 0), I1(gates::H(), 0), I2(gates::CX(), 1, 0), I2(gates::CX(), 0, 1)},
      Permut32::from_iter(std::vector<uint8_t>{1, 0})));
  const auto cut = IdentitySubcircuit(id, flags(5, {0, 4})).split();
  ASSERT_TRUE(cut.has_value());
  // The last CX returns through the permutation as CX(1, 0), in front.
  EXPECT_EQ(cut->first.instrs(), (std::vector<Instr32>{I2(gates::CX(), 1, 0), I2(gates::CX(), 0, 1)}));
  // The dense model confirms that the two cut parts still compose to the identity up to phase.
  EXPECT_TRUE(is_identity_up_to_phase(cut->first + cut->second));
}

TEST(SubcircuitTest, PhaseTwoComparesTheTailInTheFrontsFrame) {
  // Selected: CX21 (10) and CX01 (0), neighbours on wire 1 through the
  // permutation (2 1 0). On wire 2, H(2) (11) lies between them: after the
  // permutation it is H(0), which does not commute with the extracted
  // CX01, although H(2) and CX01 share no label.
  const IdentityCirc id = IdentityCirc::unchecked(Circ::create(
      {I2(gates::CX(), 0, 1), I2(gates::CX(), 0, 1), I2(gates::CX(), 2, 0), I2(gates::CX(), 0, 1),
       I2(gates::CX(), 0, 2), I2(gates::CX(), 2, 1), I2(gates::CX(), 2, 0), I1(gates::H(), 2),
       I2(gates::CX(), 2, 1), I2(gates::CX(), 0, 1), I2(gates::CX(), 2, 1), I1(gates::H(), 2)},
      Permut32::from_iter(std::vector<uint8_t>{2, 1, 0})));
  ASSERT_TRUE(is_identity_up_to_phase(id.circ()));
  const IdentitySubcircuit sub(id, flags(12, {0, 10}));
  EXPECT_TRUE(sub.is_connected());
  EXPECT_TRUE(sub.is_convex());
  EXPECT_EQ(sub.split(), std::nullopt);
  // Whatever splits the enumeration does return here must still compose to the identity.
  for (const auto& [s, r] : par_subcircuit_splits(id)) {
    EXPECT_TRUE(is_identity_up_to_phase(s + r)) << s.to_text() << " " << r.to_text();
  }
}

TEST(SubcircuitTest, EnumerationLimits) {
  const IdentityCirc empty = IdentityCirc::unchecked(Circ::create({}, Permut32::identity(2)));
  // An empty identity yields no splits.
  EXPECT_TRUE(par_subcircuit_splits(empty).empty());
  const IdentityCirc twenty = IdentityCirc::unchecked(Circ::new_no_perm(std::vector<Instr32>(20, I1(gates::H(), 0))));
  // Twenty instructions are past the range the enumeration accepts, and it aborts with the index
  // message shown.
  EXPECT_EQ(abort_message([&] { par_subcircuit_splits(twenty); }),
            "index out of bounds: the len is 20 but the index is 20");
  // A single selection may still be cut from a longer identity.
  const auto cut = IdentitySubcircuit(twenty, flags(20, {19})).split();
  ASSERT_TRUE(cut.has_value());
  // Cutting one H leaves the other 19.
  EXPECT_EQ(cut->second.len(), 19u);
  const IdentityCirc long_id =
      IdentityCirc::unchecked(Circ::new_no_perm(std::vector<Instr32>(66, I1(gates::H(), 0))));
  // Sixty-six instructions pass the 64-instruction limit of IdentitySubcircuit, so construction
  // aborts even when only one instruction is selected.
  EXPECT_EQ(abort_message([&] { IdentitySubcircuit(long_id, flags(66, {0})); }),
            "Subcircuits cover at most 64 instructions");
}

TEST(SubcircuitTest, FlagsPastTheCircuitAbort) {
  const IdentityCirc id = IdentityCirc::unchecked(Circ::new_no_perm({I1(gates::H(), 0), I1(gates::H(), 0)}));
  // A set flag past the end of the circuit aborts, but unset flags past the end, or a shorter flag
  // vector, still give mask 1.
  EXPECT_EQ(abort_message([&] { IdentitySubcircuit(id, flags(3, {2})); }),
            "index out of bounds: the len is 2 but the index is 2");
  EXPECT_EQ(IdentitySubcircuit(id, flags(3, {0})).selection(), 1u);
  EXPECT_EQ(IdentitySubcircuit(id, {true}).selection(), 1u);
}

// ---- Against the straightforward algorithms and the dense model. ----

TEST(SubcircuitTest, RandomIdentitiesAreIdentities) {
  // The dense model confirms that the generator only produces identities.
  for (const IdentityCirc& id : random_identities(7, 30, 14)) EXPECT_TRUE(is_identity_up_to_phase(id.circ())) << id.to_text();
}

TEST(SubcircuitTest, SelectionTestsMatchTheStraightforwardOnes) {
  std::mt19937 rng(11);
  int nontrivial_perm = 0, blocked = 0;
  for (const IdentityCirc& id : random_identities(3, 90, 12)) {
    nontrivial_perm += !id.circ().perm().is_identity();
    const std::size_t n = id.len();
    const WireTable table(id);
    for (int t = 0; t < 300; ++t) {
      // A random mask over the n instructions, where bit i selects instruction i.
      const GateMask m = static_cast<GateMask>(rng()) & ((GateMask{1} << n) - 1);
      std::vector<bool> f(n);
      for (std::size_t i = 0; i < n; ++i) f[i] = (m >> i) & 1;
      const IdentitySubcircuit sub(id, f);
      ASSERT_EQ(sub.selection(), m);
      ASSERT_EQ(sub.is_connected(), ref_connected(id, f)) << id.to_text() << " " << m;
      ASSERT_EQ(table.is_connected(m), ref_connected(id, f)) << id.to_text() << " " << m;
      ASSERT_EQ(sub.is_convex(), ref_convex(id, f)) << id.to_text() << " " << m;
      ASSERT_EQ(table.is_convex(m), ref_convex(id, f)) << id.to_text() << " " << m;
      ASSERT_EQ(sub.inputs(), ref_ports(id, f, false)) << id.to_text() << " " << m;
      ASSERT_EQ(sub.outputs(), ref_ports(id, f, true)) << id.to_text() << " " << m;
      ASSERT_EQ(sub.split(), ref_split(id, f)) << id.to_text() << " " << m;
      // blocked counts non-empty, connected, convex selections that still fail to split.
      blocked += sub.is_connected() && sub.is_convex() && m != 0 && !sub.split();
    }
  }
  // Both kinds of identity and of connected, convex selection occur.
  EXPECT_GT(nontrivial_perm, 10);
  EXPECT_GT(blocked, 10);
}

TEST(SubcircuitTest, EverySplitIsACutOfTheIdentity) {
  std::size_t cuts = 0;
  for (const IdentityCirc& id : random_identities(5, 90, 12)) {
    const std::vector<Cut> got = par_subcircuit_splits(id);
    // The enumeration must equal the reference results, in the same order.
    ASSERT_EQ(got, ref_splits(id)) << id.to_text();
    for (const auto& [s, r] : got) {
      ASSERT_TRUE(is_identity_up_to_phase(s + r)) << id.to_text() << " " << s.to_text() << " " << r.to_text();
      // The first part always carries the identity permutation, and together the parts keep every
      // instruction.
      EXPECT_EQ(s.perm(), Permut32::identity(id.nqubits()));
      EXPECT_EQ(s.len() + r.len(), id.len());
      // The first part has between 1 and half the length plus one instructions.
      EXPECT_LE(s.len(), id.len() / 2 + 1);
      EXPECT_GE(s.len(), 1u);
    }
    cuts += got.size();
  }
  // More than 200 cuts in total keep the checks above from passing vacuously.
  EXPECT_GT(cuts, 200u);
}

TEST(SubcircuitTest, ParallelEqualsSequentialForAnyThreadCount) {
  // 14 to 16 instructions: 12,911 to 50,643 selections, several tasks each.
  std::mt19937 rng(9);
  std::vector<IdentityCirc> ids;
  while (ids.size() < 4) {
    // Qubit counts alternate between 2 and 3, and generation repeats until four identities of at
    // least 14 instructions exist.
    IdentityCirc id = random_identity(rng, static_cast<uint8_t>(2 + ids.size() % 2), 16);
    if (id.len() >= 14) ids.push_back(std::move(id));
  }
  // Sequential execution, the default parallel run, and runs capped at one and two threads must
  // all reproduce the reference order exactly.
  const SplitOptions sequential{Execution::kSequential};
  for (const IdentityCirc& id : ids) {
    const std::vector<Cut> expected = ref_splits(id);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(par_subcircuit_splits(id, sequential), expected) << id.to_text();
    EXPECT_EQ(par_subcircuit_splits(id), expected) << id.to_text();
    for (std::size_t threads : {1, 2}) {
      // global_control caps TBB parallelism only while limit is alive, that is, for this one
      // iteration.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      EXPECT_EQ(par_subcircuit_splits(id), expected) << id.to_text() << " threads " << threads;
    }
  }
}

}  // namespace
}  // namespace trevalon
