// The classes of a map whose shards are held by several processes: each
// owner simplifies the buckets of its own shards (SimplifyOptions::shards),
// and the owners' sorted parts merged are the classes of the whole map.
//
// `RawECCs::simplify` ends with a stable sort by value, and two equal
// classes are equal values, so the order in which the parts are merged
// cannot show in the result: the merge gives exactly what one process's
// simplification of the whole map gives.
//
// Thread safety: a plain function of its arguments.
#ifndef TREVALON_SEARCH_CLASS_MERGE_H_
#define TREVALON_SEARCH_CLASS_MERGE_H_

#include <vector>

#include "search/ecc.h"

namespace trevalon {

// The classes of all `parts` (each sorted, all of one qubit count) in one
// sorted collection; for no parts, no classes on `nqubits`. Takes the
// classes out of `parts`, which are left empty. Throws std::invalid_argument
// when a part is not sorted or has another qubit count; `parts` is then
// unchanged.
ECCs merge_sorted_classes(std::vector<ECCs>& parts, uint32_t nqubits);

}  // namespace trevalon

#endif  // TREVALON_SEARCH_CLASS_MERGE_H_
