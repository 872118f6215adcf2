// `ECCIndex.optimize`, bound in its own file and listed in ECCIndex's
// method table.
#ifndef TREVALON_LIB_BIND_OPTIMIZE_H_
#define TREVALON_LIB_BIND_OPTIMIZE_H_

#include "lib/py_ref.h"

namespace trevalon::py {

// Fast-call entry point: positional arguments arrive in `args[0..nargs)` and keyword names in
// `kwnames`, so it is registered under the CPython fastcall-with-keywords convention. It returns
// the (program, relabelling, certificate) tuple only after the optimiser's thread has finished,
// and it also waits for that thread when the watcher raises or a signal arrives.
PyObject* index_optimize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The leading signature line ending in `--` and a blank line is the form CPython reads into
// `__text_signature__`, so `inspect.signature` shows the defaults written here. The argument
// parser never reads them. They must be kept equal to the `value_or` fallbacks in `index_optimize`
// by hand: cost 'gates', time_limit 0.0, seed 0, search_steps 0, walks 0 and passes True.
inline constexpr const char* kIndexOptimizeDoc =
    "optimize($self, program, cost='gates', time_limit=0.0, seed=0, relabel=True, search_steps=0, "
    "walks=0, watch=None, passes=True, output_gates=None)\n--\n\n"
    "`(optimized, relabelling, certificate)`: `program` with convex pieces replaced by\n"
    "cheaper members of their classes (cost 'gates', 't' or 'cx'; ties broken by gate\n"
    "count), by a greedy pass and then a search seeded by `seed` through cost-neutral\n"
    "rewrites: `walks` walks (0: one per worker thread) on the worker pool, each of at\n"
    "most `search_steps` rewrites unless 0; a run whose walks end by their steps depends\n"
    "only on the seed and `walks`. `time_limit` bounds the whole run in seconds, the\n"
    "greedy pass included (0: the greedy pass alone, to its end; inf: no limit).\n"
    "Never costlier than `program`.\n"
    "With `relabel` (True or 'wires'), rewrites that move wires rename the later gates\n"
    "instead of adding swaps: wire k of `optimized` then carries qubit relabelling[k] of\n"
    "`program`. With 'swaps' as well, each candidate is weighed with the swaps that undo its\n"
    "relabelling and `optimized` ends with them (`swap` when `program` holds one, else three\n"
    "cx each), its relabelling then the identity, the certificate's last step a \"swaps\" step.\n"
    "False or 'none' takes no move.\n"
    "`certificate` is the JSON text of every rewrite, which `trevalon.check_rewrite`\n"
    "replays.\n\n"
    "With `watch`, `watch(status)` is called about every 50 ms with a dict (phase:\n"
    "'greedy' or 'search'; cost and gates of the best program so far; seconds since\n"
    "the start); a false answer stops the run, which returns the best program found so\n"
    "far as its result, and an exception from it propagates once the run has stopped.\n"
    "Without one, Ctrl-C raises KeyboardInterrupt within a second.\n\n"
    "With `passes`, rotations on one parity are merged, inverse pairs cancelled\n"
    "across gates they commute with and single-qubit runs shortened, before and\n"
    "between rounds of the class search, writing in `output_gates`: 'clifford_t'\n"
    "(h, x, t, tdg, cx), 'clifford_t_sz' (with s, sdg, z) or 'nam' (h, x, rz, cx);\n"
    "None chooses from the program and the classes.\n"
    "ValueError for an unknown cost, relabel or output gates, or a negative or NaN time\n"
    "limit; TypeError for a relabel neither bool nor str.";

}  // namespace trevalon::py

#endif  // TREVALON_LIB_BIND_OPTIMIZE_H_
