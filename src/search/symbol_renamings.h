// Classes that differ only by the names of their symbols.
//
// Renaming the symbols of symbolic gates (circ/symbolic_gate.h) maps every
// identity to another identity, as relabelling qubits does, so of the
// classes that are renamings of one another one suffices: a user of the
// classes renames their symbols to fit (as the fingerprint already does
// with qubits). A class is the renaming of another when its representative,
// renamed, has the other's fingerprint.
//
// Thread safety: reads its arguments only; may register renamed symbolic
// gates (under the registry's lock).
#ifndef TREVALON_SEARCH_SYMBOL_RENAMINGS_H_
#define TREVALON_SEARCH_SYMBOL_RENAMINGS_H_

#include <cstdint>
#include <optional>

#include "search/ecc.h"
#include "state/evaluator.h"

namespace trevalon {

// `eccs` without every class that is a renaming of an earlier class (in
// their order). Classes without symbolic gates, and collections whose gates
// use fewer than two symbols, are kept as they are. `evaluator` must have
// the classes' qubit count (aborts otherwise). The time grows with the
// factorial of the number of symbols used.
ECCs without_symbol_renamings(const ECCs& eccs, const Evaluator& evaluator);

// Most symbols `with_symbol_renamings` renames: each class gets one copy
// per permutation of them.
inline constexpr uint32_t kMaxRenamedSymbols = 4;

// `eccs` followed, for each class with symbolic gates in order, by that class
// under every other permutation of the symbols the collection uses (in
// lexicographic order), so that a user who matches circuits without renaming
// symbols (the prover) finds every class whatever its circuits call their
// symbols. None for collections using fewer than two symbols (nothing to
// add, and nothing copied); more than kMaxRenamedSymbols symbols abort.
std::optional<ECCs> with_symbol_renamings(const ECCs& eccs);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_SYMBOL_RENAMINGS_H_
