// The proof document: a `Proof` as JSON that a second program can check
// without a prover (`trevalon check-proof`, python/trevalon/proof_check.py).
//
//   {"format": "trevalon-proof", "version": 1, "nqubits": N,
//    "claim": CIRCUIT,                 entry 0's identity (absent when empty)
//    "entries": [{"identity": CIRCUIT,
//                 "premises": null | [lhs, rhs],
//                 "step": null | {"cut": [instruction indices of identity],
//                                 "replacement": CIRCUIT,
//                                 "rule": index, "rewritten": index}}, ...]}
//   CIRCUIT = {"gates": [{"gate": display name, "qubits": [q, ...]}, ...],
//              "perm": [p0, p1, ...]}   (the trailing permutation)
//
// N is the largest qubit count of the entries' identities and replacements
// (0 for an empty proof). A
// step is null for assumptions and for derived entries whose step is not
// known (proofs built from Python data). Fields come in the order above;
// the claim and each entry take one line.
//
// Thread safety: only reads the proof.
#ifndef TREVALON_IO_PROOF_JSON_H_
#define TREVALON_IO_PROOF_JSON_H_

#include <string>

#include "identity/proof.h"

namespace trevalon {

std::string proof_to_json(const Proof& proof);

// Replaces the file at `path` atomically (io/file_replace.h). Throws
// RecordError kCreateFile when it cannot be created, kWriteJson when a
// write fails.
void dump_proof_json(const Proof& proof, const std::string& path);

}  // namespace trevalon

#endif  // TREVALON_IO_PROOF_JSON_H_
