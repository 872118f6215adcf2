// The fingerprints of tried circuits, and their flat-array form for
// fingerprinting a level's extensions in another process.
//
// A search fingerprints every extension of each queued circuit (the circuit
// followed by each instruction, in instruction order) before recording
// anything: fingerprints depend only on the circuits and the evaluator,
// never on the map. So a batch of queued circuits, sent as rows of
// instruction indices, can be fingerprinted anywhere that rebuilt the same
// evaluator and instructions, and the arrays that come back are recorded by
// the map's owner exactly as if it had computed them itself.
#ifndef TREVALON_SEARCH_EXTENSION_PRINTS_H_
#define TREVALON_SEARCH_EXTENSION_PRINTS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "state/evaluator.h"

namespace trevalon {

// Which fingerprint a search records circuits under: `search` or
// `search_naive`.
enum class SearchKind : uint8_t { kCanonical = 0, kNaive = 1 };

// The fingerprint of one tried circuit: its key and permutation pairs.
struct Fingerprint {
  uint64_t key = 0;
  PermPairs pairs;
};

// Fingerprints under the evaluator's canonical key. Thread-safe.
struct CanonicalFingerprint {
  const Evaluator& evaluator;
  void operator()(std::span<const Instr32> circuit, Fingerprint& out) const;
};

// Fingerprints the forward run of the general state, with identity pairs.
// Thread-safe.
struct NaiveFingerprint {
  const Evaluator& evaluator;
  Permut32 identity;
  explicit NaiveFingerprint(const Evaluator& e);
  void operator()(std::span<const Instr32> circuit, Fingerprint& out) const;
};

// A batch of queued circuits of one length: `rows` x `length` indices into
// the search's instructions, row by row (none for the empty circuit).
struct QueuedCircuits {
  std::size_t rows = 0;
  uint32_t length = 0;
  std::vector<uint16_t> indices;
};

// The fingerprints of a batch's extensions, tried circuit by tried circuit
// (row r extended by instruction j is entry r * ninstrs + j).
struct ExtensionPrints {
  std::vector<uint64_t> keys;    // one per tried circuit
  std::vector<uint32_t> npairs;  // one per tried circuit: its permutation pairs
  std::vector<uint32_t> perms;   // per pair in order: front, then back (Permut32::raw)
};

// Fingerprints every extension of `circuits` (indices into `instrs`)
// under `kind`, replacing `out`. Aborts on an index out of range or rows
// that the indices do not fill. Sequential; calls on different `out`s may
// run at the same time.
void fingerprint_extensions(const Evaluator& evaluator, std::span<const Instr32> instrs, SearchKind kind,
                            const QueuedCircuits& circuits, ExtensionPrints& out);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_EXTENSION_PRINTS_H_
