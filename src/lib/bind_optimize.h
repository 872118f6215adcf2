// `ECCIndex.optimize`, bound in its own file and listed in ECCIndex's
// method table.
#ifndef TREVALON_LIB_BIND_OPTIMIZE_H_
#define TREVALON_LIB_BIND_OPTIMIZE_H_

#include "lib/py_ref.h"

namespace trevalon::py {

PyObject* index_optimize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

inline constexpr const char* kIndexOptimizeDoc =
    "optimize($self, program, cost='gates', time_limit=0.0, seed=0, relabel=True, search_steps=0, "
    "walks=0)\n--\n\n"
    "`(optimized, relabelling, certificate)`: `program` with convex pieces replaced by\n"
    "cheaper members of their classes (cost 'gates', 't' or 'cx'; ties broken by gate\n"
    "count), by a greedy pass and then, for `time_limit` seconds, a search seeded by\n"
    "`seed` through cost-neutral rewrites: `walks` walks (0: one per worker thread) on the\n"
    "worker pool, each of at most `search_steps` rewrites unless 0; a run whose walks end\n"
    "by their steps depends only on the seed and `walks`. Never costlier than `program`.\n"
    "With `relabel`, rewrites that move wires rename the later gates instead of adding\n"
    "swaps: wire k of `optimized` then carries qubit relabelling[k] of `program`.\n"
    "`certificate` is the JSON text of every rewrite, which `trevalon.check_rewrite`\n"
    "replays. ValueError for an unknown cost or a negative time limit.";

}  // namespace trevalon::py

#endif  // TREVALON_LIB_BIND_OPTIMIZE_H_
