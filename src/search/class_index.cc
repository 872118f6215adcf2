/*
 * Maps each class of a collection to the evaluator fingerprint of its representative, so a circuit
 * is classified by one evaluation and a hash lookup. Fingerprints are computed in parallel ranges,
 * then inserted in class order. For symbolic collections with few enough symbols, every renaming
 * and sign variant of each representative is also fingerprinted, so a piece whose angles were
 * bound in another order still matches. classify handles plain circuits and classify_at_angles
 * symbolic pieces; member_in_frame and member_at_angles turn a match back into a member in the
 * query's frame and at its angles.
 */
#include "search/class_index.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "circ/symbolic_gate.h"
#include "utils/abort.h"
#include "utils/number_text.h"
#include "utils/parallel_for.h"

namespace trevalon {
namespace {

struct Fingerprint {
  uint64_t key;
  Permut32 front;
  Permut32 back;
};

Fingerprint fingerprint(const Evaluator& evaluator, std::span<const Instr32> instrs) {
  // Thread-local scratch keeps parallel calls apart; only the first permutation pair is kept.
  thread_local Evaluation scratch;
  evaluator.evaluate_multiple(instrs, scratch);
  const auto& [front, back] = scratch.pairs.front();
  return Fingerprint{scratch.back.hash_value(), front, back};
}

// `p` extended with fixed points to `n` entries.
Permut32 widen(Permut32 p, uint8_t n) { return Permut32::coordinate_permute(p, Permut32::identity(n)).first; }

// `instrs` with every symbolic gate's θs written sign_s θto[s] (sign -1
// for the bits of `negated`); none when it has no symbolic gate.
std::optional<std::vector<Instr32>> renamed(std::span<const Instr32> instrs, std::span<const uint8_t> to,
                                            uint8_t negated) {
  // A copy; the caller's instructions are untouched.
  std::vector<Instr32> out(instrs.begin(), instrs.end());
  bool symbolic = false;
  for (Instr32& in : out) {
    const std::optional<SymbolicGate> g = symbolic_gate_of(in.gate());
    if (!g) continue;
    symbolic = true;
    uint8_t plus = 0, minus = 0;
    // Example: to = {1, 0} and negated = 0b01 turn θ0 + θ1 into θ0 - θ1: symbol 0 gets sign -1 and
    // goes to bit 1 of the minus mask, and symbol 1 goes to bit 0 of the plus mask.
    for (uint32_t s = 0; s < to.size(); ++s) {
      const int c = g->angle.coefficient(s) * ((negated >> s & 1) ? -1 : 1);
      if (c > 0) plus |= static_cast<uint8_t>(1u << to[s]);
      if (c < 0) minus |= static_cast<uint8_t>(1u << to[s]);
    }
    in = Instr32(register_symbolic_gate(SymbolicGate{g->family, AngleSum::from_masks(plus, minus)}), in.qargs());
  }
  if (!symbolic) return std::nullopt;
  return out;
}

}  // namespace

ClassIndex::ClassIndex(ECCs eccs, Evaluator evaluator, const ClassIndexOptions& options)
    : eccs_(std::move(eccs)), evaluator_(std::move(evaluator)) {
  // The evaluator and the collection must agree on the qubit count; otherwise construction aborts.
  if (evaluator_.nqubits() != eccs_.nqubits()) {
    abort_with("ClassIndex: the evaluator has " + std::to_string(evaluator_.nqubits()) +
               " qubits, the collection " + std::to_string(eccs_.nqubits()));
  }
  const std::vector<ECC>& classes = eccs_.eccs();
  std::vector<Fingerprint> prints(classes.size());
  const auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Each class is validated and fingerprinted inside the parallel ranges.
      classes[i].validate(eccs_.nqubits());
      prints[i] = fingerprint(evaluator_, classes[i].pairs().front().first);
    }
  };
  for_ranges(options.execution, classes.size(), run);
  by_key_.reserve(prints.size());
  for (std::size_t i = 0; i < prints.size(); ++i) {
    // try_emplace keeps the first class with a given key; later classes with the same key are not
    // indexed.
    by_key_.try_emplace(prints[i].key, Entry{static_cast<uint32_t>(i), prints[i].front, prints[i].back});
  }
  budget_ = trevalon::symbol_budget(eccs_);
  // Renamings grow as m!·2^m, so they are indexed only up to kMaxRenamedSymbols symbols.
  if (budget_.symbols > 0 && budget_.symbols <= kMaxRenamedSymbols) index_renamings(options);
}

void ClassIndex::index_renamings(const ClassIndexOptions& options) {
  const std::vector<ECC>& classes = eccs_.eccs();
  const uint32_t m = budget_.symbols;
  // Every renaming and sign choice but the identity, in a fixed order.
  std::vector<std::pair<std::array<uint8_t, AngleSum::kMaxSymbols>, uint8_t>> variants;
  std::array<uint8_t, AngleSum::kMaxSymbols> to{};
  // Starting sorted lets next_permutation visit every order exactly once.
  std::iota(to.begin(), to.begin() + m, 0);
  do {
    for (uint32_t negated = 0; negated < (1u << m); ++negated) {
      // Only the sorted order with no negations is skipped.
      const bool identity = negated == 0 && std::is_sorted(to.begin(), to.begin() + m);
      if (!identity) variants.emplace_back(to, static_cast<uint8_t>(negated));
    }
  } while (std::next_permutation(to.begin(), to.begin() + m));

  std::vector<std::vector<std::pair<Fingerprint, std::size_t>>> prints(classes.size());
  const auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::vector<Instr32>& rep = classes[i].pairs().front().first;
      for (std::size_t v = 0; v < variants.size(); ++v) {
        const std::optional<std::vector<Instr32>> other =
            renamed(rep, std::span(variants[v].first.data(), m), variants[v].second);
        if (!other) break;  // no symbols: every renaming is the class itself
        prints[i].emplace_back(fingerprint(evaluator_, *other), v);
      }
    }
  };
  for_ranges(options.execution, classes.size(), run);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    for (const auto& [print, v] : prints[i]) {
      // A direct key always wins, and among variants the first class and then the first variant in
      // order keeps a key.
      if (by_key_.contains(print.key)) continue;
      by_renamed_key_.try_emplace(
          print.key, Renamed{Entry{static_cast<uint32_t>(i), print.front, print.back}, variants[v].first,
                             variants[v].second});
    }
  }
}

std::optional<AngleMatch> ClassIndex::classify_at_angles(std::span<const PieceInstr> piece, uint8_t nqubits) const {
  const uint8_t n = static_cast<uint8_t>(this->nqubits());
  if (nqubits > n) {
    // Throws ClassIndexError rather than aborting, for a circuit wider than the collection.
    throw ClassIndexError("the circuit has " + std::to_string(nqubits) + " qubits; the collection " +
                          std::to_string(n));
  }
  // A collection without symbols has no symbolic classes to match.
  if (budget_.symbols == 0) return std::nullopt;
  const std::optional<BoundPiece> bound = bind_angles(piece, budget_);
  if (!bound) return std::nullopt;
  const Fingerprint q = fingerprint(evaluator_, bound->instrs);
  std::vector<double> values = bound->values;
  values.resize(budget_.symbols, 0.0);  // symbols the piece leaves free may take any value
  const auto match = [&](const Entry& e) {
    // Relates the class's canonical frame to the piece's.
    return ClassMatch{e.class_index, e.front * q.front.inv(), q.back.inv() * e.back};
  };
  if (const auto it = by_key_.find(q.key); it != by_key_.end()) return AngleMatch{match(it->second), values};
  const auto it = by_renamed_key_.find(q.key);
  if (it == by_renamed_key_.end()) return std::nullopt;
  // The piece is the representative renamed: θs of the class stands for
  // sign_s times the piece's θto[s].
  const Renamed& r = it->second;
  std::vector<double> angles(budget_.symbols);
  // Example: to = {1, 0}, negated = 0b01 and values {a, b} give angles[0] = -b and angles[1] = a.
  for (uint32_t s = 0; s < budget_.symbols; ++s) angles[s] = (r.negated >> s & 1) ? -values[r.to[s]] : values[r.to[s]];
  return AngleMatch{match(r.entry), std::move(angles)};
}

InstantiatedMember ClassIndex::member_at_angles(const AngleMatch& match, std::size_t member) const {
  // The member is placed in the query's frame first, then its symbolic gates are replaced one by
  // one.
  InstantiatedMember out{member_in_frame(match.match, member), {}};
  out.gates.reserve(out.circ.instrs().size());
  for (const Instr32& in : out.circ.instrs()) {
    const std::optional<SymbolicGate> g = symbolic_gate_of(in.gate());
    if (!g) {
      out.gates.emplace_back(in.gate());
      continue;
    }
    // The class's angle sum evaluated at the matched angles.
    const double angle = g->angle.value(match.angles);
    // A local gate named after the family, with the angle as round-trip text and the family's
    // matrix at that angle.
    out.gates.push_back(GateRef::resolve(LocalGate::create(std::string(gate_family_name(g->family)),
                                                           {round_trip_text(angle)},
                                                           gate_family_matrix(g->family, angle))));
  }
  return out;
}

std::optional<ClassMatch> ClassIndex::classify(const Circ& circ) const {
  const uint8_t n = static_cast<uint8_t>(nqubits());
  if (circ.nqubits() > n) {
    throw ClassIndexError("the circuit has " + std::to_string(circ.nqubits()) + " qubits; the collection " +
                          std::to_string(n));
  }
  // Only a direct key can match here; renamed keys apply only to pieces bound by
  // classify_at_angles.
  const Fingerprint q = fingerprint(evaluator_, circ.instrs());
  const auto it = by_key_.find(q.key);
  if (it == by_key_.end()) return std::nullopt;
  const Entry& e = it->second;
  // Q = P(B^-1 Br) R P(Fr F^-1), the query's own permutation applied last.
  return ClassMatch{e.class_index, e.front * q.front.inv(), widen(circ.perm(), n) * q.back.inv() * e.back};
}

Circ ClassIndex::member_in_frame(const ClassMatch& match, std::size_t member) const {
  // Both indices are bounds-checked before use.
  check_index(match.class_index, eccs_.size());
  const ECC& ecc = eccs_.eccs()[match.class_index];
  check_index(member, ecc.size());
  const auto& [instrs, perm] = ecc.pairs()[member];
  const uint8_t n = static_cast<uint8_t>(nqubits());
  // The representative's permutation, widened to the collection's qubit count.
  const Permut32 r = widen(ecc.pairs().front().second, n);
  const Permut32 to = match.front.inv();
  std::vector<Instr32> placed;
  placed.reserve(instrs.size());
  for (const Instr32& in : instrs) placed.push_back(in.apply_permutation(to));
  // Member (M, m) equals R as P(r^-1 m) M, so the query is
  // P(back r^-1 m front) (M relabelled by front^-1).
  return Circ::create(std::move(placed), match.back * r.inv() * widen(perm, n) * match.front);
}

}  // namespace trevalon
