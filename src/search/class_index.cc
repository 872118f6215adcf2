#include "search/class_index.h"

#include <string>
#include <utility>
#include <vector>

#include "utils/abort.h"
#include "utils/parallel_for.h"

namespace trevalon {
namespace {

struct Fingerprint {
  uint64_t key;
  Permut32 front;
  Permut32 back;
};

Fingerprint fingerprint(const Evaluator& evaluator, std::span<const Instr32> instrs) {
  thread_local Evaluation scratch;
  evaluator.evaluate_multiple(instrs, scratch);
  const auto& [front, back] = scratch.pairs.front();
  return Fingerprint{scratch.back.hash_value(), front, back};
}

// `p` extended with fixed points to `n` entries.
Permut32 widen(Permut32 p, uint8_t n) { return Permut32::coordinate_permute(p, Permut32::identity(n)).first; }

}  // namespace

ClassIndex::ClassIndex(ECCs eccs, Evaluator evaluator, const ClassIndexOptions& options)
    : eccs_(std::move(eccs)), evaluator_(std::move(evaluator)) {
  if (evaluator_.nqubits() != eccs_.nqubits()) {
    abort_with("ClassIndex: the evaluator has " + std::to_string(evaluator_.nqubits()) +
               " qubits, the collection " + std::to_string(eccs_.nqubits()));
  }
  const std::vector<ECC>& classes = eccs_.eccs();
  std::vector<Fingerprint> prints(classes.size());
  const auto run = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      classes[i].validate(eccs_.nqubits());
      prints[i] = fingerprint(evaluator_, classes[i].pairs().front().first);
    }
  };
  for_ranges(options.execution, classes.size(), run);
  by_key_.reserve(prints.size());
  for (std::size_t i = 0; i < prints.size(); ++i) {
    by_key_.try_emplace(prints[i].key, Entry{static_cast<uint32_t>(i), prints[i].front, prints[i].back});
  }
}

std::optional<ClassMatch> ClassIndex::classify(const Circ& circ) const {
  const uint8_t n = static_cast<uint8_t>(nqubits());
  if (circ.nqubits() > n) {
    throw ClassIndexError("the circuit has " + std::to_string(circ.nqubits()) + " qubits; the collection " +
                          std::to_string(n));
  }
  const Fingerprint q = fingerprint(evaluator_, circ.instrs());
  const auto it = by_key_.find(q.key);
  if (it == by_key_.end()) return std::nullopt;
  const Entry& e = it->second;
  // Q = P(B^-1 Br) R P(Fr F^-1), the query's own permutation applied last.
  return ClassMatch{e.class_index, e.front * q.front.inv(), widen(circ.perm(), n) * q.back.inv() * e.back};
}

Circ ClassIndex::member_in_frame(const ClassMatch& match, std::size_t member) const {
  check_index(match.class_index, eccs_.size());
  const ECC& ecc = eccs_.eccs()[match.class_index];
  check_index(member, ecc.size());
  const auto& [instrs, perm] = ecc.pairs()[member];
  const uint8_t n = static_cast<uint8_t>(nqubits());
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
