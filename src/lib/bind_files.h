// Module functions for writing files: the atomic writer of io/file_replace.h
// offered to Python, so that every file the package writes is saved the one
// safe way.
#ifndef TREVALON_LIB_BIND_FILES_H_
#define TREVALON_LIB_BIND_FILES_H_

#include <Python.h>

namespace trevalon::py {

// Adds `write_files` and `check_writable` to `module` under private names
// (`_write_files`, `_check_writable`), since the native module's public
// names are its classes; the package exports them under their own names.
// Returns false with the error set.
bool add_file_functions(PyObject* module);

}  // namespace trevalon::py

#endif  // TREVALON_LIB_BIND_FILES_H_
