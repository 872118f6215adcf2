#include "io/record_checks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "circ/builtin_gates.h"
#include "state/gates.h"
#include "state/rng.h"
#include "state/state_vec.h"
#include "utils/parallel_for.h"

namespace trevalon {
namespace {

// The seed of the random states of the equivalence checks: fixed, so that
// whether a file loads does not depend on the draw.
constexpr uint64_t kCheckSeed = 0x7265636f72647321;

// States of two circuits that a class says are equal agree up to phase:
// |<a|b>| is 1 within rounding for unit vectors, and clearly below for
// circuits that differ.
constexpr double kOverlapTolerance = 1e-6;

// One random state per width 0..8, drawn from the fixed seed.
class SeededStates {
 public:
  SeededStates() {
    for (uint32_t n = 0; n <= Permut32::kMaxLen; ++n) {
      Rng64 rng = Rng64::from_seed(kCheckSeed, n);
      states_.push_back(StateVec::from_random(rng, n));
    }
  }
  const StateVec& of(uint32_t n) const { return states_[n]; }

 private:
  std::vector<StateVec> states_;
};

double overlap(const StateVec& a, const StateVec& b) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < a.len(); ++i) {
    re += a.re()[i] * b.re()[i] + a.im()[i] * b.im()[i];
    im += a.re()[i] * b.im()[i] - a.im()[i] * b.re()[i];
  }
  return std::sqrt(re * re + im * im);
}

// `perm` on `n` >= its length qubits, fixing the ones it does not name.
Permut32 extended(Permut32 perm, uint8_t n) {
  for (uint8_t i = perm.len(); i < n; ++i) perm.set(i, i);
  perm.set_len(n);
  return perm;
}

// The qubits a circuit touches: its permutation's and its instructions'.
uint8_t width(const Circ& circ) {
  uint8_t n = circ.perm().len();
  for (const Instr32& in : circ.instrs()) n = std::max<uint8_t>(n, in.largest_qubit() + 1);
  return n;
}

// The state `circ` makes of `start` on `n` qubits: its instructions, then
// its permutation.
void run_circ(const Circ& circ, uint8_t n, const StateVec& start, StateVec& out) {
  out.copy_from(start);
  for (const Instr32& in : circ.instrs()) apply(out, in);
  out.apply_permutation(extended(circ.perm(), n));
}

// True when every alternative of `rule` acts as its key does.
bool rule_holds(const RuleRef& rule, const SeededStates& states) {
  uint8_t n = width(*rule.key);
  for (const Circ& alternative : *rule.alternatives) n = std::max(n, width(alternative));
  if (n > Permut32::kMaxLen) return false;
  const StateVec& start = states.of(n);
  StateVec key = start.clone(), other = start.clone();
  run_circ(*rule.key, n, start, key);
  for (const Circ& alternative : *rule.alternatives) {
    run_circ(alternative, n, start, other);
    if (!(overlap(key, other) > 1 - kOverlapTolerance)) return false;
  }
  return true;
}

// True when `identity` (its instructions, then its permutation) leaves a
// state as it was, up to phase.
bool is_identity(const IdentityCirc& identity, const SeededStates& states, StateVec& scratch) {
  const Circ& circ = identity.circ();
  const uint8_t n = width(circ);
  if (n > Permut32::kMaxLen) return false;
  const StateVec& start = states.of(n);
  run_circ(circ, n, start, scratch);
  return overlap(start, scratch) > 1 - kOverlapTolerance;
}

std::size_t builtin_gate_count() {
  static const std::size_t n = builtin_gate_records().size();
  return n;
}

bool uses_builtin_gates_only(const ECC& ecc) {
  return std::all_of(ecc.pairs().begin(), ecc.pairs().end(),
                     [](const CircPair& p) { return uses_builtin_gates_only(p.first); });
}

// Gate arities by id, each asked of the registry (under its lock) once.
class Arities {
 public:
  uint8_t of(Gate16 gate) {
    if (gate.id() >= known_.size()) known_.resize(gate.id() + 1u, kUnknown);
    uint8_t& a = known_[gate.id()];
    if (a == kUnknown) a = gate.nqargs();
    return a;
  }

 private:
  static constexpr uint8_t kUnknown = 255;
  std::vector<uint8_t> known_;
};

// The fault of one class, or the empty text.
std::string ecc_fault(const ECC& ecc, uint32_t nqubits, Arities& arities) {
  if (ecc.pairs().empty()) return "a class without circuits";
  std::size_t previous_len = 0;
  for (const CircPair& pair : ecc.pairs()) {
    const Permut32 perm = pair.second;
    if (!perm.is_valid() || perm.len() > Permut32::kMaxLen) return "a permutation word that is no permutation";
    if (perm.len() != nqubits) {
      return "a circuit on " + std::to_string(perm.len()) + " qubits in a file of " + std::to_string(nqubits);
    }
    for (const Instr32& instr : pair.first) {
      if (const char* fault = record_instr_fault(instr, arities.of(instr.gate()))) return fault;
      if (instr.largest_qubit() >= perm.len()) return "an instruction beyond its circuit's qubits";
    }
    if (pair.first.size() < previous_len) return "circuits out of order of length";
    previous_len = pair.first.size();
  }
  // Simplification relabels the representative onto the lowest qubits.
  uint32_t used = 0;
  for (const Instr32& instr : ecc.pairs().front().first) {
    for (uint8_t q : instr.qargs().used()) used |= 1u << q;
  }
  if ((used & (used + 1)) != 0) return "a first circuit that does not use the lowest qubits";
  return {};
}

}  // namespace

bool uses_builtin_gates_only(const std::vector<Instr32>& instrs) {
  return std::all_of(instrs.begin(), instrs.end(),
                     [](const Instr32& i) { return i.gate().id() < builtin_gate_count(); });
}

void check_eccs_content(const ECCs& eccs, std::span<const uint64_t> starts) {
  const ECC* previous_builtin = nullptr;
  Arities arities;
  for (std::size_t i = 0; i < eccs.eccs().size(); ++i) {
    const ECC& ecc = eccs.eccs()[i];
    const std::string fault = ecc_fault(ecc, eccs.nqubits(), arities);
    if (!fault.empty()) fail_decode("class " + std::to_string(i) + ": " + fault, starts[i]);
    if (!uses_builtin_gates_only(ecc)) continue;
    if (previous_builtin != nullptr && *previous_builtin > ecc) {
      fail_decode("class " + std::to_string(i) + ": classes out of order", starts[i]);
    }
    previous_builtin = &ecc;
  }
}

void check_identities(std::span<const IdentityCirc* const> identities, uint64_t position) {
  const SeededStates states;
  std::vector<uint8_t> holds(identities.size(), 1);
  parallel_for_ranges(identities.size(), [&](std::size_t first, std::size_t last) {
    StateVec scratch;
    for (std::size_t i = first; i != last; ++i) holds[i] = is_identity(*identities[i], states, scratch);
  });
  for (std::size_t i = 0; i < holds.size(); ++i) {
    if (!holds[i]) fail_decode("identity " + identities[i]->to_text() + " is not an identity", position);
  }
}

void check_rules(std::span<const RuleRef> rules, uint64_t position) {
  const SeededStates states;
  std::vector<uint8_t> holds(rules.size(), 1);
  parallel_for_ranges(rules.size(), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i != last; ++i) holds[i] = rule_holds(rules[i], states);
  });
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!holds[i]) fail_decode("the rule of " + rules[i].key->to_text() + " replaces it by a different circuit", position);
  }
}

}  // namespace trevalon
