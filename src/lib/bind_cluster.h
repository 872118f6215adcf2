// Module functions for the search whose map's shards are owned by other
// processes (python/trevalon/cluster.py): routing tried circuits to their
// owners, recording them there, and the halves of a checkpoint that the
// owners and the driver each write and read.
#ifndef TREVALON_LIB_BIND_CLUSTER_H_
#define TREVALON_LIB_BIND_CLUSTER_H_

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "circ/gate.h"
#include "io/search_checkpoint.h"
#include "search/search.h"
#include "state/evaluator.h"

namespace trevalon::py {

// Adds the functions under private names (`_route_extensions`, ...): they
// serve the package's cluster search, not its users. Returns false with
// the error set.
bool add_cluster_functions(PyObject* module);

// The run a checkpoint of `generate_levels` belongs to. Without `seed`
// (a resume), the checkpoint's own in `dir`; either way `evaluator` must be
// the one that seed makes (ValueError otherwise). `options` gives the
// symbol budget the run records when its gates are symbolic.
CheckpointRun checkpoint_run(const Evaluator& evaluator, const std::vector<Gate16>& gates, uint64_t max_size,
                             SearchKind kind, std::optional<uint64_t> seed, const std::string& dir,
                             const SearchOptions& options = {});

}  // namespace trevalon::py

#endif  // TREVALON_LIB_BIND_CLUSTER_H_
