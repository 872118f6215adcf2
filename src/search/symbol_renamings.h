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

#include "search/ecc.h"
#include "state/evaluator.h"

namespace trevalon {

// `eccs` without every class that is a renaming of an earlier class (in
// their order). Classes without symbolic gates, and collections whose gates
// use fewer than two symbols, are kept as they are. `evaluator` must have
// the classes' qubit count (aborts otherwise). The time grows with the
// factorial of the number of symbols used.
ECCs without_symbol_renamings(const ECCs& eccs, const Evaluator& evaluator);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_SYMBOL_RENAMINGS_H_
