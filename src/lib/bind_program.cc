// Python class `Program`: a whole circuit of any width, read from and
// written to OpenQASM 2.0. Every method returns new objects.
#include "circ/program.h"
#include "io/qasm_reader.h"
#include "io/qasm_writer.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"

namespace trevalon::py {

// One constructor instruction: a (Gate, sequence of int) pair.
struct GateOnQubits {
  Gate16 gate;
  std::vector<uint32_t> qubits;
};

template <>
struct Conv<GateOnQubits> {
  static GateOnQubits from_py(PyObject* obj) {
    if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) raise_conversion_error(obj, "Tuple[Gate, Sequence[int]]");
    return {py::from_py<Gate16>(PyTuple_GET_ITEM(obj, 0)),
            py::from_py<std::vector<uint32_t>>(PyTuple_GET_ITEM(obj, 1))};
  }
};

namespace {

constexpr const char* kProgramDoc =
    "Program(nqubits, instrs=())\n--\n\n"
    "A whole circuit of any width: gates of one or two qubits on qubits 0..nqubits-1,\n"
    "read from and written to OpenQASM 2.0. `instrs` is a sequence of (Gate, qubits) pairs.\n"
    "Raises ValueError for a qubit out of range, a repeated qubit or a wrong qubit count.";

PyObject* program_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("Program.__new__", {"nqubits", "instrs"}, 1);
  return guarded([&] {
    auto [n, instrs] = parse_args<uint32_t, std::optional<std::vector<GateOnQubits>>>(kSig, args, kwargs);
    Program program(n);
    if (instrs) {
      for (const GateOnQubits& in : *instrs) program.append(in.gate, in.qubits);
    }
    return wrap(std::move(program), type);
  });
}

PyObject* from_qasm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.from_qasm", {"text"}, 1);
  return guarded([&] {
    auto [text] = parse_args<std::string>(kSig, args, nargs, kwnames);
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
    save_qasm(*me, path);
    return py_none();
  });
}

PyObject* slice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Program.slice", {"positions"}, 1);
  return guarded([&] {
    auto [positions] = parse_args<std::vector<uint64_t>>(kSig, args, nargs, kwnames);
    Shared<Program> me(self);
    const std::vector<std::size_t> at(positions.begin(), positions.end());
    ProgramSlice s = me->slice(at);
    return to_py(std::make_pair(s.circ, s.qubit_map));
  });
}

constexpr char kToQasmName[] = "Program.to_qasm";
constexpr char kToCircName[] = "Program.to_circ";
constexpr char kInstrsName[] = "Program.instrs";
PyRef to_qasm(const Program& p) { return to_py(write_qasm(p)); }
PyRef to_circ(const Program& p) { return to_py(p.to_circ()); }
PyRef instrs(const Program& p) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(p.size())));
  for (std::size_t i = 0; i < p.size(); ++i) {
    const ProgramInstr& in = p.instrs()[i];
    const std::vector<uint32_t> qubits(in.used().begin(), in.used().end());
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_py(std::make_pair(in.gate, qubits)).release());
  }
  return list;
}
PyRef get_nqubits(const Program& p) { return to_py(p.nqubits()); }
std::size_t program_len(const Program& p) { return p.size(); }

PyMethodDef kProgramMethods[] = {
    static_method("from_qasm", from_qasm,
                  "from_qasm(text)\n--\n\n"
                  "Reads an OpenQASM 2.0 program. Raises ValueError naming the line, the column and\n"
                  "the statement of anything it cannot read (measure, reset, if, opaque, unknown gates)."),
    static_method("from_qasm_file", from_qasm_file,
                  "from_qasm_file(filepath)\n--\n\n"
                  "Reads an OpenQASM 2.0 file; OSError when it cannot be opened."),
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
    method("slice", slice,
           "slice($self, positions)\n--\n\n"
           "The instructions at the increasing `positions` as `(circ, qubit_map)`: a `Circ` on\n"
           "local qubits numbered by first use, and the program qubit of each local qubit."),
    kMethodsEnd,
};

PyGetSetDef kProgramGetSet[] = {
    {"nqubits", getter<Program, get_nqubits>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

}  // namespace

PyTypeObject* PyClass<Program>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<Program>("Program", {
        slot(Py_tp_doc, kProgramDoc),
        slot(Py_tp_new, program_new),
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
