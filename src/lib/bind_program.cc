// Python class `Program`: a whole circuit of any width, read from and
// written to OpenQASM 2.0. Every method returns new objects. A caller's
// mistake (a bad qubit or width, a wrong count, a wrong type) is a
// ValueError or TypeError, never a native abort.
#include "circ/program.h"
#include "io/qasm_reader.h"
#include "io/qasm_writer.h"
#include "optimize/cost.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"

namespace trevalon::py {

namespace {

// `obj` as an integer in [0, max]: TypeError for a non-integer, ValueError
// naming `what` for one out of range (not OverflowError: the range is the
// program's, not the machine's).
uint64_t bounded_int(PyObject* obj, const char* what, uint64_t max) {
  // PyNumber_Index accepts ints and anything with `__index__` (True becomes 1) and raises
  // TypeError for floats and strings; that is the TypeError this helper promises.
  PyRef idx = PyRef::steal(PyNumber_Index(obj));
  if (!idx) throw ErrorAlreadySet{};
  int overflow = 0;
  // A value beyond long long in either direction sets `overflow` instead of raising, so a huge
  // qubit number reaches the ValueError below rather than surfacing as OverflowError.
  const long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
  // -1 is also a legitimate result, so only PyErr_Occurred separates a failed conversion from the
  // value -1 (which the range check then rejects).
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  // The unsigned comparison runs only after `v < 0` has been ruled out, so a negative value is
  // never cast into a large one. Example with max = UINT32_MAX: 2**40 fits long long but exceeds
  // max, and 2**70 sets overflow; both raise the same message.
  if (overflow != 0 || v < 0 || static_cast<unsigned long long>(v) > max) {
    raise(PyExc_ValueError,
          std::string(what) + " must be from 0 to " + std::to_string(max) + ", got " + str_of(idx.get()));
  }
  // After the check above, `v` lies in [0, max], so this cast is exact.
  return static_cast<uint64_t>(v);
}

}  // namespace

// One constructor instruction: a (Gate, sequence of int) pair.
struct GateOnQubits {
  // Gate reference taken as given; its arity is not compared with `qubits` here.
  GateRef gate;
  std::vector<uint32_t> qubits;
};

template <>
struct Conv<GateOnQubits> {
  static GateOnQubits from_py(PyObject* obj) {
    // Only a real 2-tuple is accepted here, so a list pair fails. The qubits inside may be any
    // sequence that the vector conversion takes.
    if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) raise_conversion_error(obj, "Tuple[Gate, Sequence[int]]");
    GateOnQubits out{py::from_py<GateRef>(PyTuple_GET_ITEM(obj, 0)), {}};
    for (const PyRef& q : py::from_py<std::vector<PyRef>>(PyTuple_GET_ITEM(obj, 1))) {
      // bounded_int caps each qubit at UINT32_MAX, so the narrowing cast cannot wrap. The check
      // against the program's width is not made here.
      out.qubits.push_back(static_cast<uint32_t>(bounded_int(q.get(), "a qubit", UINT32_MAX)));
    }
    return out;
  }
};

namespace {

// The signature line plus `--` gives the type a text signature for `inspect`.
constexpr const char* kProgramDoc =
    "Program(nqubits, instrs=())\n--\n\n"
    "A whole circuit of any width: gates of one or two qubits on qubits 0..nqubits-1,\n"
    "read from and written to OpenQASM 2.0. `instrs` is a sequence of (Gate, qubits) pairs.\n"
    "Raises ValueError for a qubit out of range, a repeated qubit or a wrong qubit count.";

PyObject* program_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("Program.__new__", {"nqubits", "instrs"}, 1);
  return guarded([&] {
    // `nqubits` is kept as a raw PyRef so that bounded_int, not the generic conversion, reports a
    // bad width together with the allowed range.
    auto [n, instrs] = parse_args<PyRef, std::optional<std::vector<GateOnQubits>>>(kSig, args, kwargs);
    // The width is capped at Program::kMaxQubits before the cast. Example: nqubits=-1 raises
    // ValueError "nqubits must be from 0 to ..." instead of wrapping to a huge width.
    Program program(static_cast<uint32_t>(bounded_int(n.get(), "nqubits", Program::kMaxQubits)));
    if (instrs) {
      // Instructions are appended in the given order; when one fails, the partly built program is
      // dropped along with the exception.
      for (const GateOnQubits& in : *instrs) program.append(in.gate, in.qubits);
    }
    // `type` is the class `__new__` was called on, which may be a Python subclass of Program.
    return wrap(std::move(program), type);
  });
}

PyObject* from_qasm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.from_qasm", {"text"}, 1);
  return guarded([&] {
    auto [text] = parse_args<std::string>(kSig, args, nargs, kwnames);
    // Static method: the first parameter is unused, and the parsed program is converted into a new
    // Program object.
    return to_py(read_qasm(text));
  });
}

PyObject* from_qasm_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.from_qasm_file", {"filepath"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return to_py(load_qasm(path));
  });
}

// `read` is taken by value so the program can be moved out. The result is (Program, list of ints)
// when the text states a relabelling, else (Program, None).
PyRef relabelled_to_py(QasmProgram read) {
  PyRef relabelling = read.relabelling ? to_py(*read.relabelling) : py_none();
  return to_py(std::make_pair(to_py(std::move(read.program)), relabelling));
}

// Registered with METH_CLASS, so the ignored first argument is the class, not an instance.
PyObject* read_qasm_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.read_qasm", {"text"}, 1);
  return guarded([&] {
    auto [text] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return relabelled_to_py(read_qasm_relabelled(text));
  });
}

PyObject* read_qasm_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.read_qasm_file", {"filepath"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return relabelled_to_py(load_qasm_relabelled(path));
  });
}

// Program::from_circ turns the circuit into a program; its trailing permutation is written out as
// swap instructions.
PyObject* from_circ(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.from_circ", {"circ"}, 1);
  return guarded([&] {
    auto [circ] = parse_args<Circ>(kSig, args, nargs, kwnames);
    return to_py(Program::from_circ(circ));
  });
}

PyObject* to_qasm_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.to_qasm_file", {"filepath"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    Shared<Program> me(self);
    // Reads `self` only, so the object stays unchanged; the file is the only output.
    save_qasm(*me, path);
    return py_none();
  });
}

PyObject* slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.slice", {"positions"}, 1);
  return guarded([&] {
    auto [positions] = parse_args<std::vector<PyRef>>(kSig, args, nargs, kwnames);
    Shared<Program> me(self);
    std::vector<std::size_t> at;
    // Each position only has to be a non-negative integer here; range and ordering are left to
    // Program::slice.
    for (const PyRef& p : positions) at.push_back(bounded_int(p.get(), "a position", INT64_MAX));
    ProgramSlice s = me->slice(at);
    // The result pairs the sliced `Circ` with `qubit_map`, whose entry i is the program qubit
    // behind local qubit i.
    return to_py(std::make_pair(s.circ, s.qubit_map));
  });
}

// These names are template arguments of nullary_method; a string literal cannot be one, so each
// name is a named char array.
constexpr char kToQasmName[] = "Program.to_qasm";
constexpr char kToCircName[] = "Program.to_circ";
constexpr char kInstrsName[] = "Program.instrs";
PyRef to_qasm(const Program& p) { return to_py(write_qasm(p)); }
PyRef to_circ(const Program& p) { return to_py(p.to_circ()); }
PyRef instrs(const Program& p) {
  // Sized up front. Every slot is then filled with PyList_SET_ITEM, which takes over the reference
  // without adding one, hence `release()`.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(p.size())));
  for (std::size_t i = 0; i < p.size(); ++i) {
    const ProgramInstr& in = p.instrs()[i];
    // The instruction's qubits are copied into a vector, the type handed to to_py for the pair.
    const std::vector<uint32_t> qubits(in.used().begin(), in.used().end());
    // Instructions hold a gate index, which is resolved to a Gate through the program's own table.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py(std::make_pair(p.gate(in.gate), qubits)).release());
  }
  return list;
}
PyRef get_nqubits(const Program& p) { return to_py(p.nqubits()); }
constexpr char kCountsName[] = "Program.counts";
PyRef counts(const Program& p) {
  // All four counts come from a single gate_counts pass over the instructions.
  const GateCounts c = gate_counts(p.instrs());
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) throw ErrorAlreadySet{};
  for (const auto& [key, value] : {std::pair<const char*, int64_t>{"gates", c.gates}, {"t", c.t},
                                   {"two_qubit", c.two_qubit}, {"cx", c.cx}}) {
    // to_py(value) is a temporary; PyDict_SetItemString takes its own reference, so the dict keeps
    // the value after the temporary goes.
    if (PyDict_SetItemString(dict.get(), key, to_py(value).get()) != 0) throw ErrorAlreadySet{};
  }
  return dict;
}
// "Program(3 qubits, 12 instructions)": short whatever the program's size.
std::string program_repr(const Program& p) {
  // Plural unless exactly one: 1 qubit, 0 qubits, 12 instructions.
  const auto plural = [](std::size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
  };
  return "Program(" + plural(p.nqubits(), "qubit") + ", " + plural(p.size(), "instruction") + ")";
}
// Backs `len(program)` through the mapping-length slot.
std::size_t program_len(const Program& p) { return p.size(); }

// `read_qasm` and `read_qasm_file` are class methods rather than static methods, so their first
// argument is the class.
PyMethodDef kProgramMethods[] = {
    static_method("from_qasm", from_qasm,
                  "from_qasm(text)\n--\n\n"
                  "Reads an OpenQASM 2.0 program. Raises ValueError naming the line, the column and\n"
                  "the statement of anything it cannot read (measure, reset, if, opaque, unknown gates)."),
    static_method("from_qasm_file", from_qasm_file,
                  "from_qasm_file(filepath)\n--\n\n"
                  "Reads an OpenQASM 2.0 file; OSError when it cannot be opened."),
    method("read_qasm", read_qasm_text,
           "read_qasm(text)\n--\n\n"
           "Reads an OpenQASM 2.0 program as `from_qasm` does, with the relabelling its\n"
           "'// trevalon relabelling' comment states: (program, relabelling or None).\n"
           "Raises ValueError naming the line of a malformed relabelling.",
           METH_CLASS),
    method("read_qasm_file", read_qasm_file,
           "read_qasm_file(filepath)\n--\n\n"
           "Reads an OpenQASM 2.0 file as `from_qasm_file` does, with the relabelling its\n"
           "'// trevalon relabelling' comment states: (program, relabelling or None).\n"
           "Raises ValueError naming the line of a malformed relabelling.",
           METH_CLASS),
    static_method("from_circ", from_circ,
                  "from_circ(circ)\n--\n\n"
                  "The circuit's instructions, its trailing permutation written out as swaps."),
    method("to_qasm", nullary_method<Program, kToQasmName, to_qasm>,
           "to_qasm($self)\n--\n\n"
           "The program as OpenQASM 2.0 text, which `from_qasm` reads back to an equal program.\n"
           "Raises ValueError for a gate without an OpenQASM spelling."),
    method("to_qasm_file", to_qasm_file,
           "to_qasm_file($self, filepath)\n--\n\n"
           "Writes `to_qasm()` to a file, replacing it atomically."),
    method("to_circ", nullary_method<Program, kToCircName, to_circ>,
           "to_circ($self)\n--\n\n"
           "The program as a `Circ` (identity permutation); ValueError beyond 8 qubits."),
    method("instrs", nullary_method<Program, kInstrsName, instrs>,
           "instrs($self)\n--\n\nThe instructions as (Gate, qubits) pairs, in order."),
    method("counts", nullary_method<Program, kCountsName, counts>,
           "counts($self)\n--\n\n"
           "Gate counts as a dict: 'gates' (all), 't' (t and tdg), 'two_qubit' (every gate of\n"
           "two qubits) and 'cx' (cx gates only)."),
    method("slice", slice,
           "slice($self, positions)\n--\n\n"
           "The instructions at the increasing `positions` as `(circ, qubit_map)`: a `Circ` on\n"
           "local qubits numbered by first use, and the program qubit of each local qubit."),
    kMethodsEnd,
};

// Getter only, with a null setter, so assigning `nqubits` raises AttributeError.
PyGetSetDef kProgramGetSet[] = {
    {"nqubits", getter<Program, get_nqubits>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

}  // namespace

// The type is built on the first call and cached in the static; later calls return the same
// object.
PyTypeObject* PyClass<Program>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // Equality is by value, but the hash is PyObject_HashNotImplemented, so hash() raises
    // TypeError and Programs cannot be set members or dict keys.
    type = make_type<Program>("Program", {
        slot(Py_tp_doc, kProgramDoc),
        slot(Py_tp_new, program_new),
        slot(Py_tp_repr, text_slot<Program, program_repr>),
        slot(Py_tp_richcompare, eq_richcompare<Program>),
        slot(Py_tp_hash, PyObject_HashNotImplemented),
        slot(Py_mp_length, length_slot<Program, program_len>),
        slot(Py_tp_methods, kProgramMethods),
        slot(Py_tp_getset, kProgramGetSet),
    });
  }
  return type;
}

}  // namespace trevalon::py
