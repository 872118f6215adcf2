// Module functions for writing files: the atomic writer of io/file_replace.h
// offered to Python, so that every file the package writes is saved the one
// safe way.
#ifndef TREVALON_LIB_BIND_FILES_H_
#define TREVALON_LIB_BIND_FILES_H_

#include <Python.h>

namespace trevalon::py {

// `write_files` and `check_writable`, ending with the sentinel; added to the
// module by its initialisation.
PyMethodDef* file_functions();

}  // namespace trevalon::py

#endif  // TREVALON_LIB_BIND_FILES_H_
