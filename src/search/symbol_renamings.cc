/*
 * Drops or adds equivalence classes that differ only by a permutation of the symbol numbers in
 * their symbolic gates. Both entry points first find how many symbols the collection's circuits
 * use. They then walk each class through every non-identity permutation of that many symbols,
 * using std::next_permutation. without_symbol_renamings fingerprints each renamed representative
 * with the evaluator and drops the class when an earlier class has that key. with_symbol_renamings
 * appends one renamed copy per permutation instead.
 */
#include "search/symbol_renamings.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

#include "circ/symbolic_gate.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

uint64_t key_of(const Evaluator& evaluator, std::span<const Instr32> circuit) {
  // Reusing one thread-local Evaluation keeps its buffers grown across calls on a thread; only the
  // back state's hash leaves the call.
  thread_local Evaluation scratch;
  evaluator.evaluate_multiple(circuit, scratch);
  return scratch.back.hash_value();
}

uint32_t symbols_used(const ECCs& eccs) {
  uint32_t count = 0;
  for (const ECC& ecc : eccs.eccs()) {
    for (const CircPair& p : ecc.pairs()) {
      for (const Instr32& i : p.first) {
        if (const std::optional<SymbolicGate> g = symbolic_gate_of(i.gate())) {
          // The largest symbol_count seen sizes the permutation; gates using 2 and 3 symbols give
          // 3.
          count = std::max(count, g->angle.symbol_count());
        }
      }
    }
  }
  return count;
}

// `circuit` with θs renamed θ`to[s]`; none when it has no symbolic gate.
std::optional<std::vector<Instr32>> renamed(std::span<const Instr32> circuit, std::span<const uint8_t> to) {
  std::vector<Instr32> out(circuit.begin(), circuit.end());
  bool symbolic = false;
  for (Instr32& i : out) {
    if (const std::optional<SymbolicGate> g = symbolic_gate_of(i.gate())) {
      i = Instr32(register_symbolic_gate(SymbolicGate{g->family, g->angle.renamed(to)}), i.qargs());
      symbolic = true;
    }
  }
  // A circuit without symbolic gates is the same under every renaming, so callers stop trying
  // permutations.
  if (!symbolic) return std::nullopt;
  return out;
}

}  // namespace

ECCs without_symbol_renamings(const ECCs& eccs, const Evaluator& evaluator) {
  if (evaluator.nqubits() != eccs.nqubits()) {
    abort_with("Evaluator of " + std::to_string(evaluator.nqubits()) + " qubits for classes of " +
               std::to_string(eccs.nqubits()));
  }
  const uint32_t nsymbols = symbols_used(eccs);
  // Fewer than two symbols admit no non-identity permutation, so the collection is returned before
  // any validation.
  if (nsymbols < 2) return eccs;
  for (const ECC& ecc : eccs.eccs()) ecc.validate(eccs.nqubits());

  // Keys of the representatives; the lowest index answers for a key.
  std::unordered_map<uint64_t, std::size_t> first_with_key;
  std::vector<uint64_t> keys;
  for (std::size_t k = 0; k < eccs.size(); ++k) {
    keys.push_back(key_of(evaluator, eccs.eccs()[k].pairs().front().first));
    // try_emplace keeps the lowest index when keys repeat.
    first_with_key.try_emplace(keys.back(), k);
  }
  std::vector<uint8_t> to(nsymbols);
  std::vector<ECC> kept;
  for (std::size_t k = 0; k < eccs.size(); ++k) {
    const ECC& ecc = eccs.eccs()[k];
    bool renaming = false;
    std::iota(to.begin(), to.end(), 0);
    // Starting from the identity, next_permutation skips it; three symbols try 021, 102, 120, 201,
    // 210.
    while (!renaming && std::next_permutation(to.begin(), to.end())) {
      const std::optional<std::vector<Instr32>> other = renamed(ecc.pairs().front().first, to);
      if (!other) break;  // no symbols: nothing to rename
      const auto it = first_with_key.find(key_of(evaluator, *other));
      // Only an earlier class counts, so the first of a group of renamings is kept and a class
      // never removes itself.
      renaming = it != first_with_key.end() && it->second < k;
    }
    if (!renaming) kept.push_back(ecc);
  }
  return ECCs(std::move(kept), eccs.nqubits());
}

std::optional<ECCs> with_symbol_renamings(const ECCs& eccs) {
  const uint32_t nsymbols = symbols_used(eccs);
  if (nsymbols < 2) return std::nullopt;
  if (nsymbols > kMaxRenamedSymbols) {
    abort_with("Classes over " + std::to_string(nsymbols) + " symbols: renaming their symbols is supported for at most " +
               std::to_string(kMaxRenamedSymbols));
  }
  std::vector<ECC> out = eccs.eccs();
  std::vector<uint8_t> to(nsymbols);
  for (const ECC& ecc : eccs.eccs()) {
    std::iota(to.begin(), to.end(), 0);
    while (std::next_permutation(to.begin(), to.end())) {
      std::vector<CircPair> pairs;
      bool symbolic = false;
      for (const auto& [circuit, perm] : ecc.pairs()) {
        std::optional<std::vector<Instr32>> other = renamed(circuit, to);
        symbolic = symbolic || other.has_value();
        pairs.emplace_back(other ? std::move(*other) : circuit, perm);
      }
      // No circuit of the class has a symbolic gate, so every permutation would copy it unchanged.
      if (!symbolic) break;  // no symbols: every renaming is the class itself
      out.emplace_back(std::move(pairs));
    }
  }
  return ECCs(std::move(out), eccs.nqubits());
}

}  // namespace trevalon
