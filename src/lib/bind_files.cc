/*
 * Offers two module functions to Python. write_files turns a sequence of (path, contents) pairs
 * into FileContents and hands them all to replace_files in one call. check_writable forwards a
 * single path to the check of the same name. Every pair is checked and converted before
 * replace_files runs, so a malformed pair raises TypeError while no file has been touched.
 * add_file_functions registers the table through add_private_functions.
 */
#include "lib/bind_files.h"

#include <string>
#include <vector>

#include "io/file_replace.h"
#include "lib/py_args.h"
#include "lib/py_error.h"
#include "lib/py_method.h"

namespace trevalon::py {
namespace {

// A file's contents: bytes as they are, a str as UTF-8.
std::string contents_of(PyObject* obj) {
  // Bytes are copied with their exact size, so embedded NUL bytes survive.
  if (PyBytes_Check(obj)) return std::string(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  if (PyUnicode_Check(obj)) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
    // A str that cannot be encoded as UTF-8, such as one holding a lone surrogate, leaves a Python
    // error set. ErrorAlreadySet carries that error out through guarded.
    if (utf8 == nullptr) throw ErrorAlreadySet{};
    return std::string(utf8, static_cast<std::size_t>(len));
  }
  raise(PyExc_TypeError, std::string("write_files() contents must be str or bytes, not ") + Py_TYPE(obj)->tp_name);
}

PyObject* write_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("write_files", {"items"}, 1);
  return guarded([&] {
    PyObject* slots[1] = {nullptr};
    bind_fastcall(kSig, args, nargs, kwnames, slots);
    // PySequence_Fast accepts any sequence and yields a list or tuple that can be indexed.
    // Anything else raises TypeError with this message.
    PyRef items = PyRef::steal(PySequence_Fast(slots[0], "write_files() items must be a list of (path, contents) pairs"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    std::vector<std::string> paths, contents;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
      // Each item must be a tuple of exactly two elements; a two-element list is refused.
      if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
        raise(PyExc_TypeError, "write_files() items must be (path, contents) pairs");
      }
      PyObject* path = PyTuple_GET_ITEM(item, 0);
      if (!PyUnicode_Check(path)) raise(PyExc_TypeError, "write_files() paths must be str");
      paths.push_back(from_py<std::string>(path));
      contents.push_back(contents_of(PyTuple_GET_ITEM(item, 1)));
    }
    // Paths and contents were gathered in parallel vectors and are paired here by index.
    std::vector<FileContents> files;
    for (std::size_t i = 0; i < paths.size(); ++i) files.push_back({paths[i], contents[i]});
    replace_files(files, interruptible_writes());
    return py_none();
  });
}

// Only forwards the path, so the errors raised are those of the check_writable in
// io/file_replace.h.
PyObject* check_writable_fn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("check_writable", {"path"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    check_writable(path);
    return py_none();
  });
}

PyMethodDef kFileFunctions[] = {
    method("write_files", write_files,
           "write_files(items)\n--\n\n"
           "Writes each (path, contents) of `items` (contents str, written as UTF-8, or\n"
           "bytes) as one set: every file goes to a synced temporary beside its target\n"
           "first, and only when all are written are they renamed over their targets.\n"
           "A failure (an OSError naming the file) or Ctrl-C leaves every target as it\n"
           "was and no temporary behind. Links are written through, devices and pipes\n"
           "are written in place, a replaced file keeps its mode and a new one gets\n"
           "0o666 less the umask."),
    method("check_writable", check_writable_fn,
           "check_writable(path)\n--\n\n"
           "Raises the OSError (errno, strerror, filename set) that writing a file at\n"
           "`path` would meet: a directory, a missing folder, a folder or file this\n"
           "process may not write. Leaves nothing behind."),
    kMethodsEnd,
};

}  // namespace

bool add_file_functions(PyObject* module) {
  return add_private_functions(module, kFileFunctions);
}

}  // namespace trevalon::py
