// The checks a strict load makes of what it decoded: every sign of damage
// that the record format lets a reader see without a change of format.
//
// A class record file holds what a search's simplification made, and a
// prover file what `IdentityProver` saves; both promise more than their
// bytes enforce (record_writer.h, prover_records.h), and a damaged byte that
// still decodes usually breaks one of these promises. Gate ids other than
// the built-in ones differ between processes, so orders that compare gate
// ids are checked among built-in gates only.
//
// Thread safety: the checks only read their arguments and the registry.
#ifndef TREVALON_IO_RECORD_CHECKS_H_
#define TREVALON_IO_RECORD_CHECKS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "circ/circuit.h"
#include "identity/idcircuit.h"
#include "io/record_error.h"
#include "io/record_reader.h"
#include "search/ecc.h"
#include "utils/abort.h"

namespace trevalon {

// Runs `decode` with its content failures reported as `options` asks: read
// as written, an unknown gate aborts with its message (the reading
// `from_postcard` is held to); strictly, an abort of a circuit's invariants
// (a damaged record) becomes the kDecode error of its text, which the
// loader places at the reader's position.
template <class F>
void as_loaded(const RecordLoadOptions& options, F&& decode) {
  try {
    decode();
  } catch (const RecordError& e) {
    if (options.check == RecordCheck::kAsWritten && e.kind() == RecordError::Kind::kUnknownGate) {
      abort_with(e.message());
    }
    throw;
  } catch (const Abort& a) {
    if (options.check == RecordCheck::kStrict) fail_decode(a.message());
    throw;
  }
}

// True when every instruction's gate is a built-in one.
bool uses_builtin_gates_only(const std::vector<Instr32>& instrs);

// Throws kDecode, at the start of the class concerned (`starts[i]` is where
// class i begins), unless every class of `eccs` is as simplification leaves
// it: not empty; every permutation valid and of the collection's width;
// every instruction sound for its gate and within the circuit's qubits;
// circuits in order of length; the first circuit on the lowest qubits; the
// classes in class order. Whether the circuits of a class agree is left to
// `ECCs::check` (the `check` command), which must be able to read a class
// that no longer holds in order to report it.
void check_eccs_content(const ECCs& eccs, std::span<const uint64_t> starts);

// Throws kDecode at `position` unless every one of `identities` (its
// instructions, then its permutation) leaves a random state as it was, up
// to phase; the state is drawn from a fixed seed, so the outcome never
// varies. Runs on the worker pool.
void check_identities(std::span<const IdentityCirc* const> identities, uint64_t position);

// One rule of a prover: a key circuit and the circuits that may replace it.
struct RuleRef {
  const Circ* key;
  const std::vector<Circ>* alternatives;
};

// Throws kDecode at `position` unless every alternative of every rule acts
// as its key does (each followed by its permutation), up to phase, on a
// random state drawn from a fixed seed. Runs on the worker pool.
void check_rules(std::span<const RuleRef> rules, uint64_t position);

}  // namespace trevalon

#endif  // TREVALON_IO_RECORD_CHECKS_H_
