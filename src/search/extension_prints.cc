/*
 * Fingerprints each queued circuit extended by each instruction, into flat arrays that another
 * process can send back. The fingerprint is either the evaluator's canonical key with its
 * permutation pairs, or the hash of a plain forward run from the backtrack state with one identity
 * pair. fingerprint_rows runs either kind through the same loop.
 */
#include "search/extension_prints.h"

#include <algorithm>
#include <string>

#include "state/gates.h"
#include "utils/abort.h"

namespace trevalon {

void CanonicalFingerprint::operator()(std::span<const Instr32> circuit, Fingerprint& out) const {
  // The thread-local scratch lets concurrent callers share the evaluator without sharing a buffer,
  // and keeps its allocation across calls.
  thread_local Evaluation scratch;
  evaluator.evaluate_multiple(circuit, scratch);
  out.key = scratch.back.hash_value();
  out.pairs = scratch.pairs;
}

NaiveFingerprint::NaiveFingerprint(const Evaluator& e)
    : evaluator(e), identity(Permut32::identity(static_cast<uint8_t>(std::min<uint32_t>(e.nqubits(), 9)))) {}

void NaiveFingerprint::operator()(std::span<const Instr32> circuit, Fingerprint& out) const {
  thread_local StateVec scratch;
  scratch.copy_from(evaluator.backtrack_state());
  for (const Instr32& i : circuit) apply(scratch, i);
  scratch.normalize_arg();
  out.key = scratch.hash_value();
  out.pairs.assign(1, {identity, identity});
}

namespace {

template <class FingerprintFn>
void fingerprint_rows(std::span<const Instr32> instrs, const QueuedCircuits& circuits,
                      const FingerprintFn& fingerprint, ExtensionPrints& out) {
  const std::size_t ninstrs = instrs.size();
  const std::size_t rows = circuits.rows;
  const uint32_t length = circuits.length;
  out.keys.resize(rows * ninstrs);
  out.npairs.resize(rows * ninstrs);
  out.perms.clear();
  // The row's prefix fills slots 0 to length - 1 once per row; only the last slot changes for each
  // instruction.
  std::vector<Instr32> circuit(length + 1);
  Fingerprint print;
  for (std::size_t r = 0; r < rows; ++r) {
    for (uint32_t i = 0; i < length; ++i) {
      const uint16_t index = circuits.indices[r * length + i];
      if (index >= ninstrs) abort_with("instruction index " + std::to_string(index) + " is out of range");
      circuit[i] = instrs[index];
    }
    for (std::size_t j = 0; j < ninstrs; ++j) {
      circuit.back() = instrs[j];
      fingerprint(std::span<const Instr32>(circuit), print);
      // With 3 instructions, row 1 extended by instruction 2 lands at entry 1 * 3 + 2 = 5.
      out.keys[r * ninstrs + j] = print.key;
      out.npairs[r * ninstrs + j] = static_cast<uint32_t>(print.pairs.size());
      // perms grows by two words per pair, so a reader finds a circuit's pairs only by summing
      // npairs over the entries before it.
      for (const auto& [front, back] : print.pairs) {
        out.perms.push_back(front.raw());
        out.perms.push_back(back.raw());
      }
    }
  }
}

}  // namespace

void fingerprint_extensions(const Evaluator& evaluator, std::span<const Instr32> instrs, SearchKind kind,
                            const QueuedCircuits& circuits, ExtensionPrints& out) {
  // This check runs before any index is read, so a short index array cannot be overrun.
  if (circuits.indices.size() != circuits.rows * circuits.length) abort_with("the circuits do not fill their rows");
  if (kind == SearchKind::kNaive) {
    fingerprint_rows(instrs, circuits, NaiveFingerprint(evaluator), out);
  } else {
    fingerprint_rows(instrs, circuits, CanonicalFingerprint{evaluator}, out);
  }
}

}  // namespace trevalon
