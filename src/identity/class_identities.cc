/*
 * Turns classes of equal circuits into identity witnesses. The first member is inverted once and
 * put before every later member, and each sum is canonicalised and checked by simulation in
 * rotate_representative. to_identity_circuits validates each class, gathers all the witnesses and
 * stable-sorts them.
 */
#include "identity/class_identities.h"

#include <algorithm>
#include <utility>

namespace trevalon {

std::vector<IdentityWitness> class_identities(std::span<const CircPair> pairs, std::optional<uint64_t> seed) {
  std::vector<IdentityWitness> out;
  if (pairs.empty()) return out;
  // Built once and shared by every witness of this class.
  const Circ initial = Circ::create(pairs.front().first, pairs.front().second).inverse();
  out.reserve(pairs.size() - 1);
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    Circ circ = Circ::create(pairs[k].first, pairs[k].second);
    IdentityCirc identity = rotate_representative(initial + circ, seed);
    out.emplace_back(std::move(identity), initial, std::move(circ));
  }
  return out;
}

std::vector<IdentityWitness> to_identity_circuits(const ECCs& eccs) {
  std::vector<IdentityWitness> out;
  for (const ECC& ecc : eccs.eccs()) {
    ecc.validate(eccs.nqubits());
    std::vector<IdentityWitness> witnesses = class_identities(ecc.pairs());
    std::move(witnesses.begin(), witnesses.end(), std::back_inserter(out));
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace trevalon
