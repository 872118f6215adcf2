// The identities a class of equal circuits stands for: the representative's
// inverse followed by each other member is the identity up to global phase.
//
// Both the prover's rule table and `ECCs.to_identity_circuits` take their
// identities from here, so they always agree. Functions are pure: they read
// their arguments and the process-wide tables only, and may run on many
// threads at once.
#ifndef TREVALON_IDENTITY_CLASS_IDENTITIES_H_
#define TREVALON_IDENTITY_CLASS_IDENTITIES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "circ/circuit.h"
#include "identity/idcircuit.h"
#include "search/circuit_ecc.h"
#include "search/ecc.h"

namespace trevalon {

// (canonical identity of first^-1 + circuit, first^-1, circuit).
using IdentityWitness = std::tuple<IdentityCirc, Circ, Circ>;

// One witness per member after the first, in member order. `pairs` must be
// non-empty and hold valid circuits; each identity is checked by simulation
// (seeded by `seed` when given, IdentityCirc::check) and aborts when the
// members are not equal.
std::vector<IdentityWitness> class_identities(std::span<const CircPair> pairs,
                                              std::optional<uint64_t> seed = std::nullopt);

// The witnesses of every class, each class validated first (ECC::validate),
// sorted.
std::vector<IdentityWitness> to_identity_circuits(const ECCs& eccs);

}  // namespace trevalon

#endif  // TREVALON_IDENTITY_CLASS_IDENTITIES_H_
