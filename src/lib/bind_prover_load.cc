/*
 * Binds the strict reading of a prover record file as a Python method. The path argument goes to
 * load_prover with RecordCheck::kStrict, and the loaded prover is returned as a Python object. The
 * docstring is exported through the header so that the class's method table can register both
 * together.
 */
#include "lib/bind_prover_load.h"

#include "io/prover_records.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_error.h"

namespace trevalon::py {

const char* const kIdentityProverLoadDoc =
    "load(path)\n--\n\n"
    "Loads a prover from a prover record file, refusing a damaged one.\n\n"
    "Unlike `from_postcard`, bytes after the record, a gate this process does not\n"
    "know and contents no prover saves (entries out of order or repeated, an\n"
    "assumption that is not among the proved identities, circuits that break their\n"
    "invariants) raise FileFormatError (UnknownGateError for the gate) naming the\n"
    "file, what it should hold and the byte offset.";

PyObject* identity_prover_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("IdentityProver.load", {"path"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    // RecordCheck::kStrict is the only setting this call chooses; the path is passed on unchanged.
    return to_py(load_prover(path, RecordLoadOptions{.check = RecordCheck::kStrict}));
  });
}

}  // namespace trevalon::py
