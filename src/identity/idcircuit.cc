/*
 * Checks and inspects identity circuits. check runs a random state through the first half of the
 * circuit. From the other side, it applies the inverse permutation and then the adjoints of the
 * rest, and both results must match up to phase. Circuits with symbolic gates are simulated again
 * at random angles. The qargs methods find, per qubit of a gate, the nearest gate cyclically after
 * or before it on that wire, and combinations tabulates index subsets per length.
 */
#include "identity/idcircuit.h"

#include <array>
#include <numbers>

#include "circ/symbolic_gate.h"
#include "state/gates.h"
#include "state/rng.h"
#include "state/state_vec.h"
#include "utils/abort.h"
#include "utils/fmt_join.h"

namespace trevalon {

GateSubsets build_gate_subsets(uint8_t n);

namespace {

// Fresh points at which an identity of symbolic gates is simulated again,
// beyond the generic point its gates are registered at.
constexpr int kSymbolicCheckPoints = 3;

enum class Taken { kAsIs, kAdjoint };

// `instr` (or its adjoint) on `s` with its symbolic gate, when it has one,
// taken at `angles`; the adjoint is the family at the negated sum.
void apply_at(StateVec& s, const Instr32& instr, std::span<const double> angles, Taken taken_as) {
  // Symbolic gates are rebuilt at the given angles, the adjoint taken by negating the angle sum;
  // other gates use their fixed matrix or its adjoint.
  const bool adjoint = taken_as == Taken::kAdjoint;
  if (const std::optional<SymbolicGate> g = symbolic_gate_of(instr.gate())) {
    const SymbolicGate taken{g->family, adjoint ? g->angle.negated() : g->angle};
    multiply(s, instr.qargs().used(), taken.matrix_at(angles));
  } else {
    apply(s, instr.qargs().used(), adjoint ? instr.gate().adjoint() : instr.gate());
  }
}

}  // namespace

bool WireNeighbours::complete() const {
  return std::none_of(begin(), end(), [](std::size_t v) { return v == kUnset; });
}

std::string WireNeighbours::debug_text() const {
  std::string out = "[";
  fjoin(out, *this, ", ");
  out += ']';
  return out;
}

IdentityCirc IdentityCirc::create(std::vector<Instr32> instrs, Permut32 perm) {
  return IdentityCirc(Circ::create(std::move(instrs), perm));
}

// Wraps c and runs check, which aborts when c is not an identity, so a returned value has passed
// the check.
IdentityCirc IdentityCirc::unchecked(Circ c, std::optional<uint64_t> seed) {
  IdentityCirc id(std::move(c));
  id.check(seed);
  return id;
}

// Canonicalises c with rotation_representative and checks the result, so every identity built this
// way has been simulated.
IdentityCirc rotate_representative(const Circ& c, std::optional<uint64_t> seed) {
  return IdentityCirc::unchecked(c.rotation_representative(), seed);
}

IdentityCirc IdentityCirc::from_record(std::vector<Instr32> instrs, Permut32 perm) {
  return IdentityCirc(Circ::from_record(std::move(instrs), perm));
}

bool IdentityCirc::check(std::optional<uint64_t> seed) const {
  const std::vector<Instr32>& instrs = circ_.instrs();
  // Mixing the identity's hash into the seed gives each identity its own stream, repeatable for
  // one seed.
  Rng64 rng = seed ? Rng64::from_seed(*seed, hash_value()) : Rng64::from_entropy();
  const StateVec psi = StateVec::from_random(rng, nqubits());
  // Half of the circuit on each side keeps both simulations short: the
  // circuit is an identity exactly when the first half equals the inverse
  // of the rest followed by the permutation.
  const std::size_t n = instrs.size(), m = n / 2;
  StateVec a = psi;
  for (std::size_t i = 0; i < m; ++i) apply(a, instrs[i]);
  // Removing the global phase from both sides lets equality hold up to phase.
  a.normalize_arg();
  StateVec b = psi;
  b.apply_permutation(circ_.perm().inv());
  for (std::size_t j = n; j-- > m;) apply(b, instrs[j].qargs().used(), instrs[j].gate().adjoint());
  b.normalize_arg();
  if (!a.loose_eq(b)) {
    abort_with("IdentityCirc: circuit is not identity " + a.to_text() + " " + b.to_text() + " " + to_text());
  }
  if (!has_symbolic_gates(instrs)) return true;
  // Symbolic gates were simulated at the generic point only; an identity of
  // all angles holds at any other, one that holds only there does not.
  for (int point = 0; point < kSymbolicCheckPoints; ++point) {
    std::array<double, AngleSum::kMaxSymbols> angles{};
    // Each symbol slot gets a fresh draw from the same generator, so a seeded check repeats the
    // same points.
    for (double& x : angles) x = 2 * std::numbers::pi * rng.uniform();
    StateVec fa = psi;
    for (std::size_t i = 0; i < m; ++i) apply_at(fa, instrs[i], angles, Taken::kAsIs);
    fa.normalize_arg();
    StateVec fb = psi;
    fb.apply_permutation(circ_.perm().inv());
    for (std::size_t j = n; j-- > m;) apply_at(fb, instrs[j], angles, Taken::kAdjoint);
    fb.normalize_arg();
    if (!fa.loose_eq(fb)) {
      abort_with("IdentityCirc: circuit is an identity at the generic angles of its symbols but not at random "
                 "ones, so not for all angles: " + to_text());
    }
  }
  return true;
}

// Rotating by gate_id + 1 puts the gate last, so scanning from index 0 finds the next gate on each
// wire cyclically. Index i maps back to (i + gate_id + 1) mod n; for n = 4 and gate_id = 2, i = 0
// gives 3.
WireNeighbours IdentityCirc::qargs_forward(std::size_t gate_id) const {
  const std::size_t n = len();
  const Instr32& g = circ_[gate_id];
  WireNeighbours out(g.qargs().len());
  const Circ rotated = circ_.rotate(static_cast<int64_t>(gate_id + 1));
  const std::vector<Instr32>& r = rotated.instrs();
  check_that(rotated.len() == n, "rotated_circ.len() == self.0.len()");
  check_that(r[n - 1].gate() == g.gate(), "rotated_circ.instrs[self.0.len() - 1].0 == self.0[gate_id].0");
  check_that(r[0].gate() == circ_[(gate_id + 1) % n].gate(),
             "rotated_circ.instrs[0].0 == self.0[(gate_id + 1) % self.0.len()].0");
  // The first hit per qubit wins; a wire no other gate touches is filled by the gate itself at the
  // last index, giving gate_id.
  for (std::size_t i = 0; i < n && !out.complete(); ++i) {
    for (uint8_t q : r[i].qargs().used()) {
      const auto p = g.position_of_qubit(q);
      if (p && out[*p] == WireNeighbours::kUnset) out[*p] = (i + gate_id + 1) % n;
    }
  }
  if (!out.complete()) abort_with(to_text() + " " + out.debug_text());
  return out;
}

WireNeighbours IdentityCirc::qargs_backward(std::size_t gate_id) const {
  const std::size_t n = len();
  const Instr32& g = circ_[gate_id];
  WireNeighbours out(g.qargs().len());
  // Rotating by gate_id - n puts the gate first, so scanning from the end finds the previous gate
  // on each wire; j maps back to (gate_id + j) mod n.
  const Circ rotated = circ_.rotate(static_cast<int64_t>(gate_id) - static_cast<int64_t>(n));
  const std::vector<Instr32>& r = rotated.instrs();
  check_that(rotated.len() == n, "rotated_circ.len() == self.0.len()");
  check_that(r[0].gate() == g.gate(), "rotated_circ.instrs[0].0 == self.0[gate_id].0");
  check_that(r[n - 1].gate() == circ_[(gate_id + n - 1) % n].gate(),
             "rotated_circ.instrs[self.0.len() - 1].0 ==\n    self.0[(gate_id + self.0.len() - 1) % self.0.len()].0");
  for (std::size_t j = n; j-- > 0 && !out.complete();) {
    for (uint8_t q : r[j].qargs().used()) {
      const auto p = g.position_of_qubit(q);
      if (p && out[*p] == WireNeighbours::kUnset) out[*p] = (gate_id + j) % n;
    }
  }
  if (!out.complete()) {
    abort_with("a " + to_text() + " " + rotated.debug_text() + " " + std::to_string(gate_id));
  }
  return out;
}

std::string IdentityCirc::to_text() const {
  std::string out = "Identity { ";
  for (const Instr32& in : circ_.instrs()) {
    append_text(out, in);
    out += ' ';
  }
  append_text(out, circ_.perm());
  out += " }";
  return out;
}

std::string IdentityCirc::debug_text() const { return "IdentityCirc(" + circ_.debug_text() + ")"; }

std::span<const uint8_t> GateSubsets::operator[](std::size_t i) const {
  check_index(i, size());
  return std::span<const uint8_t>(items_).subspan(offsets_[i], offsets_[i + 1] - offsets_[i]);
}

// Appends every k-subset of 0..n-1 for k from 0 to n/2 + 1 (capped at n), k ascending and each k
// in lexicographic order; n = 4 gives 1 + 4 + 6 + 4 = 15 subsets.
GateSubsets build_gate_subsets(uint8_t n) {
  GateSubsets out;
  const unsigned kmax = n / 2 + 1u;
  for (unsigned k = 0; k <= kmax && k <= n; ++k) {
    // Lexicographic k-subsets: bump the rightmost index that can still grow
    // and reset the ones after it.
    std::array<uint8_t, kCombinationLengths> idx{};
    for (unsigned i = 0; i < k; ++i) idx[i] = static_cast<uint8_t>(i);
    while (true) {
      out.items_.insert(out.items_.end(), idx.begin(), idx.begin() + k);
      out.offsets_.push_back(static_cast<uint32_t>(out.items_.size()));
      int i = static_cast<int>(k) - 1;
      while (i >= 0 && idx[i] == static_cast<int>(n - k) + i) --i;
      if (i < 0) break;
      ++idx[i];
      for (unsigned j = i + 1; j < k; ++j) idx[j] = static_cast<uint8_t>(idx[j - 1] + 1);
    }
  }
  return out;
}

const GateSubsets& combinations(std::size_t n) {
  // Built once on first use; static initialisation is thread-safe, so concurrent callers share one
  // table.
  static const std::array<GateSubsets, kCombinationLengths> table = [] {
    std::array<GateSubsets, kCombinationLengths> t;
    for (uint8_t i = 0; i < kCombinationLengths; ++i) t[i] = build_gate_subsets(i);
    return t;
  }();
  check_index(n, table.size());
  return table[n];
}

}  // namespace trevalon
