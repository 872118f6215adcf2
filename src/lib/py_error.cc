/*
 * Translates failures in native code into Python exceptions, and builds the exception types those
 * failures map to. The init functions create the type objects once into the file-level globals,
 * and add_error_types then publishes them on the module. set_error_from_current_exception rethrows
 * the exception being handled and dispatches on its type. Typed file and QASM failures go through
 * raise_with_fields, which builds an instance and sets its attributes before raising it.
 * wrap_argument_type_error rewrites a pending TypeError so its message names the argument.
 */
#include "lib/py_error.h"

#include <string>
#include <string_view>
#include <system_error>

#include "circ/circuit_text.h"
#include "circ/program.h"
#include "io/checkpoint_files.h"
#include "io/qasm_error.h"
#include "io/record_error.h"
#include "search/class_index.h"

namespace trevalon::py {
namespace {

// Null until init_native_abort and init_error_types run. While g_native_abort is null, aborts fall
// back to RuntimeError.
PyObject* g_native_abort = nullptr;
PyObject* g_file_format = nullptr;
PyObject* g_unknown_gate = nullptr;
PyObject* g_qasm = nullptr;
PyObject* g_file_access = nullptr;
PyObject* g_file_write = nullptr;
PyObject* g_checkpoint = nullptr;

// The message as a str: a NUL byte kept, invalid UTF-8 escaped.
PyObject* message_object(std::string_view text) {
  // Invalid bytes become escapes such as "\xff", and the explicit length keeps NUL bytes. A null
  // result leaves the decoding error set.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}

void set_message(PyObject* type, std::string_view text) {
  PyObject* message = message_object(text);
  if (message == nullptr) return;
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

// A field value; null on failure (error set).
struct Field {
  const char* name;
  PyObject* value;  // new reference, or null when making it failed
};

// An empty string means the value is absent, so the attribute becomes None.
PyObject* optional_text(const std::string& s) { return s.empty() ? Py_NewRef(Py_None) : message_object(s); }

template <class T>
PyObject* optional_int(T v, bool present) {
  // Presence is passed separately because 0 is a real position, line or column value.
  return present ? PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v)) : Py_NewRef(Py_None);
}

// Raises `type(message)` with `fields` set on the instance; steals the
// fields' references.
void raise_with_fields(PyObject* type, std::string_view text, std::initializer_list<Field> fields) {
  bool ok = true;
  // If any field failed to build, its error stays pending: no message or instance is made, and the
  // loop below still releases the fields that were built.
  for (const Field& f : fields) ok = ok && f.value != nullptr;
  PyObject* message = ok ? message_object(text) : nullptr;
  PyObject* exc = message ? PyObject_CallOneArg(type, message) : nullptr;
  Py_XDECREF(message);
  for (const Field& f : fields) {
    // If setting an attribute fails, the instance is dropped so that error stays pending. The rest
    // of the loop still releases every field reference.
    if (exc != nullptr && PyObject_SetAttrString(exc, f.name, f.value) < 0) Py_CLEAR(exc);
    Py_XDECREF(f.value);
  }
  if (exc == nullptr) return;
  // Passing an instance of `type` raises that object as it is, attributes included.
  PyErr_SetObject(type, exc);
  Py_DECREF(exc);
}

void raise_record_error(const RecordError& e) {
  if (e.is_format()) {
    // The reason falls back to the full message when the decoder gave none.
    const std::string& reason = e.reason().empty() ? e.message() : e.reason();
    // Each lambda builds its field only when the chosen branch calls it, so no references are
    // created for the branch not taken.
    const auto path = [&] { return Field{"path", optional_text(e.path())}; };
    const auto kind = [&] { return Field{"kind", optional_text(e.file_kind())}; };
    const auto position = [&] {
      return Field{"position", optional_int(e.position().value_or(0), e.position().has_value())};
    };
    const auto reason_field = [&] { return Field{"reason", message_object(reason)}; };
    if (e.kind() == RecordError::Kind::kUnknownGate) {
      raise_with_fields(g_unknown_gate, e.message(),
                        {path(), kind(), position(), reason_field(), {"gate", message_object(e.gate())}});
    } else {
      raise_with_fields(g_file_format, e.message(), {path(), kind(), position(), reason_field()});
    }
    return;
  }
  // Errors that are neither format failures nor tied to the OS become a plain ValueError.
  const bool os_failure = e.is_file_access() || e.os_error() != 0;
  if (!os_failure) {
    set_message(PyExc_ValueError, e.message());
    return;
  }
  // Writing failures are ValueErrors to the specified API, and OSErrors too.
  PyObject* type = e.is_file_access() ? g_file_access : g_file_write;
  const int err = e.os_error();
  // An error code of 0 means none was recorded, so errno and strerror become None. Otherwise
  // strerror is the system's text for that code.
  raise_with_fields(type, e.message(),
                    {{"errno", err != 0 ? PyLong_FromLong(err) : Py_NewRef(Py_None)},
                     {"strerror", err != 0 ? message_object(std::system_category().message(err)) : Py_NewRef(Py_None)},
                     {"filename", optional_text(e.path())}});
}

// str() of the OSError types: the message given, whatever the fields say
// (OSError's own str() rewrites it once a filename is set).
PyObject* file_error_str(PyObject* self) {
  PyObject* args = PyObject_GetAttrString(self, "args");
  if (args == nullptr) return nullptr;
  PyObject* out = nullptr;
  // raise_with_fields builds the instance with the message as its one argument, so args holds just
  // the message and str() returns it unchanged. Any other args fall back to OSError's own
  // formatting.
  if (PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1) {
    out = PyObject_Str(PyTuple_GET_ITEM(args, 0));
  } else {
    out = reinterpret_cast<PyTypeObject*>(PyExc_OSError)->tp_str(self);
  }
  Py_DECREF(args);
  return out;
}

PyObject* make_file_error_type(const char* name, const char* doc, PyObject* bases) {
  PyType_Slot slots[] = {
      {Py_tp_str, reinterpret_cast<void*>(file_error_str)},
      {Py_tp_doc, const_cast<char*>(doc)},
      {0, nullptr},
  };
  // Basic size 0 inherits the base's layout. BASETYPE lets FileWriteError derive from
  // FileAccessError. The dotted name sets __module__ to trevalon.
  PyType_Spec spec = {name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  return PyType_FromSpecWithBases(&spec, bases);
}

// A ValueError subclass whose fields default to None on the class.
PyObject* make_fields_type(const char* name, const char* doc, PyObject* base, std::initializer_list<const char*> fields) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const char* f : fields) {
    // Fields become class attributes set to None, so an instance raised without them still reads
    // None.
    if (PyDict_SetItemString(dict, f, Py_None) < 0) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base, dict);
  Py_DECREF(dict);
  return type;
}

}  // namespace

std::string str_of(PyObject* obj) {
  PyRef s = PyRef::steal(PyObject_Str(obj));
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &len);
  if (utf8 == nullptr) throw ErrorAlreadySet{};
  return std::string(utf8, static_cast<std::size_t>(len));
}

PyObject* native_abort_type() { return g_native_abort; }

bool init_native_abort() {
  // Repeat calls keep the existing type.
  if (g_native_abort != nullptr) return true;
  g_native_abort = PyErr_NewExceptionWithDoc(
      "trevalon.NativeAbort", "Raised when native code called from Python aborts.",
      PyExc_BaseException, nullptr);
  return g_native_abort != nullptr;
}

bool init_error_types() {
  // The checkpoint type is created last, so once it is set all six types exist.
  if (g_checkpoint != nullptr) return true;
  g_file_format = make_fields_type(
      "trevalon.FileFormatError",
      "A file whose bytes do not decode into what it should hold.\n\n"
      "Attributes: path (the file, or None), kind (what it should have been, such as\n"
      "'class records'), position (the byte offset where decoding stopped, or None),\n"
      "reason (the decoder's own words).",
      PyExc_ValueError, {"path", "kind", "position", "reason"});
  if (g_file_format == nullptr) return false;
  g_unknown_gate = make_fields_type(
      "trevalon.UnknownGateError",
      "A file names a gate that is not registered in this process.\n\n"
      "Attribute gate: the name read.",
      g_file_format, {"gate"});
  if (g_unknown_gate == nullptr) return false;
  g_qasm = make_fields_type(
      "trevalon.QasmError",
      "An OpenQASM text that cannot be read, or a program that cannot be written as one.\n\n"
      "Attributes: path (the file, or None), line and column (from 1, or None when the\n"
      "error has no position).",
      PyExc_ValueError, {"path", "line", "column"});
  if (g_qasm == nullptr) return false;
  // PyType_FromSpecWithBases takes its bases as a tuple, which is released once the type holds its
  // own reference.
  PyObject* access_bases = PyTuple_Pack(1, PyExc_OSError);
  if (access_bases == nullptr) return false;
  g_file_access = make_file_error_type(
      "trevalon.FileAccessError",
      "A file that cannot be opened, created or written.\n\n"
      "An OSError with errno, strerror and filename set; str() is the message as the\n"
      "operation words it.",
      access_bases);
  Py_DECREF(access_bases);
  if (g_file_access == nullptr) return false;
  // Listing FileAccessError before ValueError puts it ahead of ValueError in the method resolution
  // order.
  PyObject* write_bases = PyTuple_Pack(2, g_file_access, PyExc_ValueError);
  if (write_bases == nullptr) return false;
  g_file_write = make_file_error_type(
      "trevalon.FileWriteError",
      "A write that failed part-way (a full disk, a failing device).\n\n"
      "Both a FileAccessError and the ValueError the record and JSON writers raise.",
      write_bases);
  Py_DECREF(write_bases);
  if (g_file_write == nullptr) return false;
  g_checkpoint = make_fields_type(
      "trevalon.CheckpointError",
      "A search checkpoint that is missing, damaged, of another run, or cannot be written.\n\n"
      "Attribute path: the file or directory concerned.",
      PyExc_ValueError, {"path"});
  return g_checkpoint != nullptr;
}

bool add_error_types(PyObject* module) {
  const std::pair<const char*, PyObject*> types[] = {
      {"FileFormatError", g_file_format}, {"UnknownGateError", g_unknown_gate}, {"QasmError", g_qasm},
      {"FileAccessError", g_file_access}, {"FileWriteError", g_file_write}, {"CheckpointError", g_checkpoint},
  };
  for (const auto& [name, type] : types) {
    // AddObjectRef takes a new reference, so the globals keep their own.
    if (PyModule_AddObjectRef(module, name, type) < 0) return false;
  }
  return true;
}

WriteOptions interruptible_writes() {
  // A handler that raised makes PyErr_CheckSignals nonzero, which stops the write. The exception
  // stays pending for the WriteInterrupted case below.
  return WriteOptions{.keep_going = [] { return PyErr_CheckSignals() == 0; }};
}

void set_error_from_current_exception() noexcept {
  PyObject* abort_type = g_native_abort ? g_native_abort : PyExc_RuntimeError;
  try {
    // Rethrowing the exception in flight lets the catch clauses dispatch on its type, so this must
    // be called from inside a handler. Clauses are tried in order: the specific types, and
    // std::bad_alloc, must stay ahead of std::exception so that any deriving from it still get
    // their own mapping.
    throw;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_Occurred()) {
      // Keeps the contract that an error return always comes with an exception set.
      PyErr_SetString(PyExc_SystemError, "native error reported without an exception");
    }
  } catch (const WriteInterrupted&) {
    // The signal handler's exception is pending; keep it.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const Abort& abort) {
    set_message(abort_type, abort.message());
  } catch (const CircTextError& e) {
    set_message(PyExc_ValueError, e.what());
  } catch (const QasmError& e) {
    // Line and column are counted from 1, so 0 means no position and becomes None.
    raise_with_fields(g_qasm, e.message(),
                      {{"path", optional_text(e.path())},
                       {"line", optional_int(e.line(), e.line() != 0)},
                       {"column", optional_int(e.column(), e.column() != 0)}});
  } catch (const ProgramError& e) {
    set_message(PyExc_ValueError, e.what());
  } catch (const ClassIndexError& e) {
    set_message(PyExc_ValueError, e.what());
  } catch (const RecordError& e) {
    raise_record_error(e);
  } catch (const CheckpointError& e) {
    raise_with_fields(g_checkpoint, e.what(), {{"path", optional_text(e.path())}});
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // Library failures (length errors and the like) are violated
    // preconditions too: surface them as aborts with their text.
    set_message(abort_type, e.what());
  } catch (...) {
    PyErr_SetString(abort_type, "unknown native failure");
  }
}

void wrap_argument_type_error(const char* name) {
  // Only TypeErrors are rewritten; any other pending error is left as it is.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // Normalising turns the value into an exception instance. The traceback is stored on it so that
  // it survives as the chained cause.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  const char* utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
  // If the original cannot be turned into text, it is dropped and a generic TypeError is raised
  // instead.
  if (utf8 == nullptr) {
    Py_XDECREF(text);
    Py_XDECREF(value);
    PyErr_SetString(PyExc_TypeError, "argument conversion failed");
    return;
  }
  // For example, name "rows" and text "expected int" give "argument 'rows': expected int".
  PyObject* wrapped = PyUnicode_FromFormat("argument '%s': %s", name, utf8);
  Py_DECREF(text);
  PyObject* exc = wrapped ? PyObject_CallOneArg(PyExc_TypeError, wrapped) : nullptr;
  Py_XDECREF(wrapped);
  if (exc == nullptr) {
    Py_XDECREF(value);
    return;
  }
  // The original becomes __cause__, so both messages appear in the traceback.
  PyException_SetCause(exc, value);  // steals `value`
  PyErr_SetObject(PyExc_TypeError, exc);
  Py_DECREF(exc);
}

}  // namespace trevalon::py
