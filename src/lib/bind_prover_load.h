// `IdentityProver.load`: the strict reading of a prover file, for callers
// that must not take a damaged file for a smaller prover. Kept beside the
// file layer's other bindings; the class's method table registers it.
#ifndef TREVALON_LIB_BIND_PROVER_LOAD_H_
#define TREVALON_LIB_BIND_PROVER_LOAD_H_

#include <Python.h>

namespace trevalon::py {

// The `load(path)` static method, its docstring beside it.
PyObject* identity_prover_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char* const kIdentityProverLoadDoc;

}  // namespace trevalon::py

#endif  // TREVALON_LIB_BIND_PROVER_LOAD_H_
