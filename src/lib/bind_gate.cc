// Python class `Gate` (frozen): a gate by value, either a handle into the
// gate registry or a local gate of a program (a rotation read from a
// circuit), which stays out of the registry until it is used where a handle
// is needed.
#include "circ/builtin_gates.h"
#include "circ/gate.h"
#include "circ/instr.h"
#include "circ/instruction.h"
#include "circ/param/expression.h"
#include "circ/symbolic_gate.h"
#include "io/quartz.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"
#include "utils/siphash.h"

namespace trevalon::py {
namespace {

constexpr const char* kGateDoc =
    "Gate(name, params, matrix)\n--\n\n"
    "Parameterized quantum gate definition used by both search and Python APIs.";

// Returns a reference into the GateRef boxed in self. It stays valid only while self is alive,
// which each caller here ensures by using it within the call.
const GateRef& gate_of(PyObject* self) { return box_value<GateRef>(self); }

// All three arguments are required. Gate16::create makes the handle, and the result is boxed as a
// registered GateRef of the requested type.
PyObject* gate_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("Gate.__new__", {"name", "params", "matrix"}, 3);
  return guarded([&] {
    auto [name, gate_params, matrix] =
        parse_args<std::string, std::vector<std::string>, ComplexMatrix>(kSig, args, kwargs);
    return wrap(GateRef(Gate16::create(std::move(name), std::move(gate_params), std::move(matrix))), type);
  });
}

PyObject* gate_from_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Gate.from_name", {"name"}, 1);
  return guarded([&] {
    auto [name] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return to_py(Gate16::from_name(name));
  });
}

// Maps a family name to its GateFamily, or raises a ValueError that lists the accepted names. Both
// from_family and family_gates use it.
GateFamily family_named(const std::string& name) {
  const std::optional<GateFamily> family = gate_family_from_name(name);
  if (!family) raise(PyExc_ValueError, "unknown gate family '" + name + "' (families: rz, p, u1, rx, ry, cp, cu1, crz)");
  return *family;
}

// Both arguments are strings. The angle text must parse as an AngleSum such as θ0 or -θ1; text
// that does not parse raises ValueError before anything is registered.
PyObject* gate_from_family(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Gate.from_family", {"family", "angle"}, 2);
  return guarded([&] {
    auto [name, text] = parse_args<std::string, std::string>(kSig, args, nargs, kwnames);
    const GateFamily family = family_named(name);
    const std::optional<AngleSum> angle = AngleSum::parse(text);
    if (!angle) {
      raise(PyExc_ValueError, "'" + text + "' is not an angle over symbols such as θ0, -θ1 or θ0+θ1 "
                              "(symbols θ0 to θ7 in increasing order, each once)");
    }
    return to_py(register_symbolic_gate(SymbolicGate{family, *angle}));
  });
}

// nsymbols is range-checked as a 64-bit value before the cast to uint32_t, so a huge count raises
// ValueError rather than wrapping. Gates come out in the order of AngleSum::enumerate, each
// registered as it is produced.
PyObject* gate_family_gates(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Gate.family_gates", {"family", "nsymbols"}, 2);
  return guarded([&] {
    auto [name, nsymbols] = parse_args<std::string, uint64_t>(kSig, args, nargs, kwnames);
    const GateFamily family = family_named(name);
    if (nsymbols < 1 || nsymbols > AngleSum::kMaxSymbols) {
      raise(PyExc_ValueError, "nsymbols must be between 1 and " + std::to_string(AngleSum::kMaxSymbols));
    }
    std::vector<Gate16> out;
    for (const AngleSum& angle : AngleSum::enumerate(static_cast<uint32_t>(nsymbols))) {
      out.push_back(register_symbolic_gate(SymbolicGate{family, angle}));
    }
    return to_py(out);
  });
}

// A local gate is never symbolic: only a registered handle is looked up with symbolic_gate_of.
std::optional<SymbolicGate> symbolic_of(const GateRef& g) {
  return g.is_registered() ? symbolic_gate_of(g.registered()) : std::nullopt;
}

// Only too few angles is refused. With a symbol_count of 2, angles [0.5] raises 'needs 2 angles,
// got 1', while a longer list is passed to matrix_at whole.
PyObject* gate_matrix_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Gate.matrix_at", {"angles"}, 1);
  return guarded([&] {
    auto [angles] = parse_args<std::vector<double>>(kSig, args, nargs, kwnames);
    const std::optional<SymbolicGate> g = symbolic_of(gate_of(self));
    if (!g) raise(PyExc_ValueError, "gate " + gate_of(self).display_name() + " has no symbols");
    if (angles.size() < g->angle.symbol_count()) {
      raise(PyExc_ValueError, "gate " + g->display_name() + " needs " + std::to_string(g->angle.symbol_count()) +
                                  " angles, got " + std::to_string(angles.size()));
    }
    return to_py(g->matrix_at(angles));
  });
}

PyObject* gate_adjoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Gate.adjoint", {}, 0);
  return guarded([&] {
    parse_no_args(kSig, args, nargs, kwnames);
    return to_py(gate_of(self).adjoint());
  });
}

// Gate(...)(*args): integer qubits give a compact Instr, Argument objects a
// register-style Instruction (qargs first, the rest classical).
PyObject* gate_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("Gate.__call__", {}, 0);
  return guarded([&] {
    // Keyword arguments are refused by binding an empty tuple and the keywords against a signature
    // with no parameters, which raises for any keyword.
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
      PyRef empty = PyRef::steal(PyTuple_New(0));
      bind_tuple_dict(kSig, empty.get(), kwargs, nullptr);
    }
    // A local gate is registered at this point, since both results are built from a Gate16 handle.
    const Gate16 gate = gate_of(self).to_registered();
    std::optional<std::vector<uint8_t>> qubits;
    // The integer form is tried first. Its conversion error is cleared so the Argument form can be
    // tried, and only if both fail is a conversion error raised naming the union.
    try {
      qubits = from_py<std::vector<uint8_t>>(args);
    } catch (const ErrorAlreadySet&) {
      PyErr_Clear();
    }
    if (qubits) return wrap(Instr32::create_from_call(gate, *qubits));

    std::optional<std::vector<Argument>> arguments;
    try {
      arguments = from_py<std::vector<Argument>>(args);
    } catch (const ErrorAlreadySet&) {
      PyErr_Clear();
    }
    if (!arguments) raise_conversion_error(args, "Union[Sequence[int], Sequence[Argument]]");
    const std::size_t nq = gate.nqargs();
    // The first nqargs arguments become qubit arguments and the rest are classical: with nqargs 2
    // and three Arguments, there are two qargs and one classical. Fewer than nqargs is reported
    // through check_index on the last qubit index.
    if (arguments->size() < nq) check_index(nq - 1, arguments->size());
    Instruction instr{gate, std::vector<Argument>(arguments->begin(), arguments->begin() + nq),
                      std::vector<Argument>(arguments->begin() + nq, arguments->end())};
    return wrap(std::move(instr));
  });
}

// Backs the __call__ method entry. It rebuilds the vectorcall arguments as a tuple and a keyword
// dict and forwards them to gate_call, so gate(...) and gate.__call__(...) take the same path.
PyObject* gate_call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    const Py_ssize_t npos = PyVectorcall_NARGS(nargs);
    PyRef tuple = PyRef::steal(PyTuple_New(npos));
    for (Py_ssize_t i = 0; i < npos; ++i) {
      // PyTuple_SET_ITEM steals a reference, so each argument is given a new one first.
      PyTuple_SET_ITEM(tuple.get(), i, PyRef::borrow(args[i]).release());
    }
    PyRef kwargs;
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
      kwargs = PyRef::steal(PyDict_New());
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
        // The keyword values follow the positional ones in args, named in order by kwnames.
        if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
          throw ErrorAlreadySet{};
        }
      }
    }
    return PyRef::steal(gate_call(self, tuple.get(), kwargs.get()));
  });
}

PyRef get_name(const GateRef& g) { return to_py(g.name()); }
PyRef get_params(const GateRef& g) { return to_py(g.params()); }
// Evaluates each parameter text in order. The first one that fails raises ValueError with its
// error text, and no partial list is returned.
PyRef get_params_f(const GateRef& g) {
  std::vector<double> values;
  for (const std::string& text : g.params()) {
    param::EvalResult r = param::evaluate_with_pi(text);
    if (const auto* err = std::get_if<param::NumericError>(&r)) raise(PyExc_ValueError, err->text());
    values.push_back(std::get<double>(r));
  }
  return to_py(values);
}
PyRef get_matrix(const GateRef& g) { return to_py(g.matrix_copy()); }
PyRef get_nqargs(const GateRef& g) { return to_py(g.nqargs()); }
PyRef get_symbolic(const GateRef& g) {
  const std::optional<SymbolicGate> s = symbolic_of(g);
  if (!s) return py_none();
  return to_py(std::make_tuple(std::string(gate_family_name(s->family)), s->angle.text()));
}
// A local gate is a rotation at a run-time angle, which no Quartz name fixes.
PyRef get_quartz_name(const GateRef& g) {
  return g.is_registered() ? to_py(quartz_gate_name(g.registered())) : py_none();
}

PyObject* gate_builtins(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Gate.builtins", {}, 0);
  return guarded([&] {
    parse_no_args(kSig, args, nargs, kwnames);
    // The registry starts with the built-in gates, in id order.
    static const std::size_t count = builtin_gate_records().size();
    std::vector<Gate16> out;
    for (std::size_t id = 0; id < count; ++id) out.emplace_back(static_cast<uint16_t>(id));
    return to_py(out);
  });
}

std::string gate_text(const GateRef& g) { return g.display_name(); }
// A registered gate hashes its handle. A local gate hashes its matrix, fixed
// for its life: it can equal a registered gate only when its matrix was
// registered after it was made, and only then do equal gates hash apart.
uint64_t gate_hash(const GateRef& g) {
  if (!g.is_registered()) return g.matrix_hash();
  // A registered gate's hash is SipHash-1-3 of its 16-bit id rather than the id itself.
  SipHasher13 h;
  h.write_u16(g.registered().id());
  return h.finish();
}

// __call__ is also listed as a method with METH_COEXIST. That flag lets this entry replace the
// wrapper CPython would otherwise generate for the tp_call slot, so the method form runs
// gate_call_method directly.
PyMethodDef kGateMethods[] = {
    static_method("from_name", gate_from_name,
                  "from_name(name)\n--\n\nLooks up a built-in gate by display name."),
    static_method("builtins", gate_builtins,
                  "builtins()\n--\n\nThe built-in gates, in id order (the order of their handles)."),
    static_method("from_family", gate_from_family,
                  "from_family(family, angle)\n--\n\n"
                  "The gate of a family (rz, p, u1, rx, ry, cp, cu1, crz) at an angle over symbols,\n"
                  "such as \"θ0\", \"-θ1\" or \"θ0+θ1\"; registered at the generic angles on first use."),
    static_method("family_gates", gate_family_gates,
                  "family_gates(family, nsymbols)\n--\n\n"
                  "The family's gates at every angle a search uses with `nsymbols` symbols: each\n"
                  "sum of distinct symbols, then each symbol negated."),
    method("matrix_at", gate_matrix_at,
           "matrix_at($self, angles)\n--\n\n"
           "The matrix of a symbolic gate with symbol θk bound to `angles[k]`."),
    method("adjoint", gate_adjoint, "adjoint($self)\n--\n\nReturns the adjoint (inverse) gate."),
    method("__call__", gate_call_method,
           "__call__($self, /, *args)\n--\n\n"
           "Binds arguments and returns either compact `Instr` (integer qargs)\n"
           "or high-level `Instruction` (register-style args).",
           METH_COEXIST),
    kMethodsEnd,
};

// Every setter is null, which keeps Gate frozen: assigning to any attribute raises AttributeError.
PyGetSetDef kGateGetSet[] = {
    {"name", getter<GateRef, get_name>, nullptr, "Gate name.", nullptr},
    {"params", getter<GateRef, get_params>, nullptr, "Symbolic parameter list.", nullptr},
    {"params_f", getter<GateRef, get_params_f>, nullptr,
     "Numeric parameters evaluated with support for `pi` expressions.", nullptr},
    {"matrix", getter<GateRef, get_matrix>, nullptr, "Dense unitary matrix.", nullptr},
    {"nqargs", getter<GateRef, get_nqargs>, nullptr, "Number of qubit arguments required by this gate.",
     nullptr},
    {"symbolic", getter<GateRef, get_symbolic>, nullptr,
     "(family, angle) of a symbolic gate, such as ('rz', 'θ0'); None for other gates.", nullptr},
    {"quartz_name", getter<GateRef, get_quartz_name>, nullptr,
     "The name Quartz's optimizer knows this gate by, or None when it has none for it.", nullptr},
    kGetSetEnd,
};

}  // namespace

// Accepts only Gate instances and always yields a handle, registering a local gate on the way.
// This is how a Gate converted to Gate16 enters the registry.
Gate16 Conv<Gate16>::from_py(PyObject* obj) {
  if (!is_instance<GateRef>(obj)) raise_conversion_error(obj, PyClass<GateRef>::kName);
  return box_value<GateRef>(obj).to_registered();
}

// The reverse conversion: a handle is boxed as a registered GateRef.
PyRef Conv<Gate16>::to_py(Gate16 gate) { return wrap(GateRef(gate)); }

// Unlike ECC's type, Gate is hashable through gate_hash and callable through gate_call. Gates can
// therefore be dict keys and can be applied as gate(0, 1).
PyTypeObject* PyClass<GateRef>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<GateRef>("Gate", {
        slot(Py_tp_doc, kGateDoc),
        slot(Py_tp_new, gate_new),
        slot(Py_tp_call, gate_call),
        slot(Py_tp_str, text_slot<GateRef, gate_text>),
        slot(Py_tp_hash, hash_slot<GateRef, gate_hash>),
        slot(Py_tp_richcompare, eq_richcompare<GateRef>),
        slot(Py_tp_methods, kGateMethods),
        slot(Py_tp_getset, kGateGetSet),
    });
  }
  return type;
}

}  // namespace trevalon::py
