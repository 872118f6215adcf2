/*
 * Validates classes, rewrites their permutations relative to the representative, prints them and
 * checks them by simulation. check hashes every circuit of a class, swaps included, on one random
 * state after normalize_arg removes the global phase, so circuits equal up to phase agree.
 * Symbolic classes that pass are then rerun through hash_at at fresh random angles and on fresh
 * states. circuits() feeds both check and to_text, and it validates first because loaded classes
 * arrive unchecked.
 */
#include "search/ecc.h"

#include <algorithm>
#include <array>
#include <numbers>

#include "circ/symbolic_gate.h"
#include "state/gates.h"
#include "state/rng.h"
#include "state/state_vec.h"
#include "utils/abort.h"
#include "utils/fmt_join.h"

namespace trevalon {
namespace {

// Fresh points at which classes of symbolic gates are re-simulated, beyond
// the generic point their circuits were found at.
constexpr int kSymbolicCheckPoints = 3;

bool has_symbolic_gate(const ECC& ecc) {
  // Only the instruction lists are searched, since a permutation carries no gates.
  for (const CircPair& p : ecc.pairs()) {
    if (has_symbolic_gates(p.first)) return true;
  }
  return false;
}

// The normalised state's hash after `circuit` on `start`, with every
// symbolic gate taken at `angles`.
uint64_t hash_at(const StateVec& start, std::span<const Instr32> circuit, std::span<const double> angles,
                 StateVec& s) {
  s.copy_from(start);
  for (const Instr32& i : circuit) {
    // A symbolic gate is applied as its matrix at these angles on the qubits it uses. Every other
    // instruction goes through apply as usual.
    if (const std::optional<SymbolicGate> g = symbolic_gate_of(i.gate())) {
      multiply(s, i.qargs().used(), g->matrix_at(angles));
    } else {
      apply(s, i);
    }
  }
  s.normalize_arg();
  return s.hash_value();
}

}  // namespace

void ECC::validate(uint32_t nqubits) const {
  if (pairs_.empty()) abort_with("ECC has no circuits");
  for (const CircPair& p : pairs_) {
    // A permutation shorter than nqubits is accepted, because a pair may use fewer qubits than the
    // collection.
    if (!p.second.is_valid() || p.second.len() > nqubits) {
      abort_with("ECC permutation " + std::to_string(p.second.raw()) + " is not a permutation of at most " +
                 std::to_string(nqubits) + " qubits");
    }
    for (const Instr32& i : p.first) {
      for (uint8_t q : i.qargs().used()) {
        // Qubits are bounded by the pair's own permutation length, not by nqubits.
        if (q >= p.second.len()) abort_with("ECC instruction " + i.to_text() + " acts beyond its circuit's qubits");
      }
    }
  }
}

std::vector<std::vector<Instr32>> ECC::circuits() const {
  // No collection width is at hand here, so the widest permutation that Permut32 holds is the
  // bound.
  validate(Permut32::kMaxLen);
  // u is r^-1 for the representative's r, so u * p is p relative to r. For the representative
  // itself, u * r is the identity and gives no swaps.
  const Permut32 u = pairs_.front().second.inv();
  std::vector<std::vector<Instr32>> out;
  out.reserve(pairs_.size());
  for (const CircPair& p : pairs_) {
    std::vector<Instr32> c = p.first;
    for (auto [a, b] : (u * p.second).generate_swaps()) c.emplace_back(gates::SWAP(), QArgs16(a, b));
    out.push_back(std::move(c));
  }
  return out;
}

ECC ECC::simplify_permute() && {
  validate(Permut32::kMaxLen);
  const Permut32 r_inv = pairs_.front().second.inv();
  // Afterwards the representative's permutation is the identity and every other permutation is
  // relative to it.
  for (CircPair& p : pairs_) p.second = r_inv * p.second;
  return std::move(*this);
}

std::string ECC::to_text() const {
  std::string out = "ECC {\n";
  for (const auto& c : circuits()) {
    out += '\t';
    fjoin(out, c, " ");
    out += ",\n";
  }
  out += '}';
  return out;
}

std::vector<ECC> ECCs::check(std::optional<uint64_t> seed) const {
  // Loaded collections are unchecked: refuse before sizing a state by them.
  if (nqubits_ > Permut32::kMaxLen) {
    abort_with("ECCs of " + std::to_string(nqubits_) + " qubits: at most 8 are supported");
  }
  for (const ECC& ecc : eccs_) ecc.validate(nqubits_);
  // One generator serves the whole check, so with a seed the start state, every angle and every
  // fresh state repeat.
  Rng64 rng = Rng64::from_optional_seed(seed);
  const StateVec start = StateVec::from_random(rng, nqubits_);
  std::vector<ECC> failing;
  StateVec s;
  for (const ECC& ecc : eccs_) {
    std::optional<uint64_t> first;
    bool pass = true;
    for (const auto& c : ecc.circuits()) {
      s.copy_from(start);
      for (const Instr32& i : c) apply(s, i);
      s.normalize_arg();
      const uint64_t h = s.hash_value();
      // The first circuit's hash is the reference, and any other circuit that differs from it
      // fails the class.
      if (!first) {
        first = h;
      } else if (h != *first) {
        pass = false;
      }
    }
    if (!pass) failing.push_back(ecc);
  }
  // Symbolic classes were found at one generic point; an identity of all
  // angles holds at any other. Files without them draw nothing more.
  std::vector<const ECC*> symbolic;
  for (const ECC& ecc : eccs_) {
    // Classes that already failed are skipped, so none appears twice in the result.
    if (has_symbolic_gate(ecc) && std::find(failing.begin(), failing.end(), ecc) == failing.end()) {
      symbolic.push_back(&ecc);
    }
  }
  std::vector<bool> fails(symbolic.size(), false);
  for (int point = 0; point < kSymbolicCheckPoints && !symbolic.empty(); ++point) {
    std::array<double, AngleSum::kMaxSymbols> angles{};
    // Every symbol slot is drawn, used or not, so the number of draws per point does not depend on
    // which classes are present.
    for (double& a : angles) a = 2 * std::numbers::pi * rng.uniform();
    const StateVec fresh = StateVec::from_random(rng, nqubits_);
    for (std::size_t k = 0; k < symbolic.size(); ++k) {
      std::optional<uint64_t> first;
      for (const auto& c : symbolic[k]->circuits()) {
        const uint64_t h = hash_at(fresh, c, angles, s);
        if (!first) first = h;
        // fails[k] stays set once any point disagrees. The reference hash is reset at each point,
        // because each point uses another state.
        fails[k] = fails[k] || h != *first;
      }
    }
  }
  for (std::size_t k = 0; k < symbolic.size(); ++k) {
    // Symbolic failures are appended after those of the first pass, in collection order.
    if (fails[k]) failing.push_back(*symbolic[k]);
  }
  return failing;
}

ECCs ECCs::filter_single() const {
  std::vector<ECC> kept;
  for (const ECC& e : eccs_) {
    if (e.size() > 1) kept.push_back(e);
  }
  return ECCs(std::move(kept), nqubits_);
}

std::string ECCs::to_text() const {
  std::string out;
  bool first = true;
  for (const ECC& e : eccs_) {
    // Classes of fewer than two circuits are left out, and the separator goes only between printed
    // classes.
    if (e.size() < 2) continue;
    if (!first) out += " & ";
    first = false;
    out += e.to_text();
  }
  return out;
}

}  // namespace trevalon
