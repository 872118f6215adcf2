// Python class `IdentityCirc`, and the walk over the Python objects of its
// dict record (io/identity_records.h has the layout). Reading a record raises TypeError for a value of the wrong Python type and
// ValueError for a wrong shape (missing or repeated field, wrong length,
// integer out of range); an unknown gate name aborts. The circuit read is
// validated structurally (Circ::from_record) but not simulated.
#include <array>
#include <string>

#include "circ/circuit.h"
#include "identity/idcircuit.h"
#include "io/ecc_records.h"
#include "io/identity_records.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"

namespace trevalon::py {
namespace {

constexpr const char* kIdentityCircDoc =
    "IdentityCirc(circuit)\n--\n\n"
    "Canonical identity circuit (a circuit proven equivalent to identity).";

// ---- Record reading -------------------------------------------------------

// An unsigned integer field of a record, at most `max`.
uint64_t record_uint(PyObject* obj, uint64_t max, const char* type) {
  // Only Python ints get past this check, and bool counts as an int here, so True reads as 1;
  // floats and numeric strings raise TypeError.
  if (!PyLong_Check(obj)) raise_conversion_error(obj, "int");
  int overflow = 0;
  // When the value does not fit a long long, overflow is set to nonzero and -1 comes back with no
  // error pending; that case is turned into the ValueError below.
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // A -1 result is a genuine value unless an error is actually pending, so only a pending error is
  // treated as failure.
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  // For example, with max 255 and type "u8": 255 passes, 256 and -1 raise ValueError, and 2**70
  // sets overflow and raises the same ValueError.
  if (overflow != 0 || v < 0 || static_cast<unsigned long long>(v) > max) {
    raise(PyExc_ValueError, "invalid value: integer `" + str_of(obj) + "`, expected " + type);
  }
  return static_cast<uint64_t>(v);
}

// The items of a sequence record of exactly `n` elements.
PyRef record_tuple(PyObject* obj, Py_ssize_t n, const char* expected) {
  // The type check comes before the length check, so a non-sequence gives TypeError, not a length
  // error.
  check_list_like(obj);
  PyRef seq = as_fast_sequence(obj);
  const Py_ssize_t len = PySequence_Fast_GET_SIZE(seq.get());
  if (len != n) {
    raise(PyExc_ValueError, "invalid length " + std::to_string(len) + ", expected " + expected);
  }
  // The returned fast sequence owns the items, so callers may take borrowed items from it only
  // while it is alive.
  return seq;
}

Instr32 record_instr(PyObject* obj) {
  // An instruction record is the pair (gate name, (slot0, slot1)), and each level must have
  // exactly two elements.
  PyRef pair = record_tuple(obj, 2, "tuple struct Instr32 with 2 elements");
  PyObject* name = PySequence_Fast_GET_ITEM(pair.get(), 0);
  PyObject* slots_obj = PySequence_Fast_GET_ITEM(pair.get(), 1);
  // The name is converted and looked up before the slots are read, so a bad name is reported even
  // when the slots are also wrong.
  const Gate16 gate = gate_from_record_name(from_py<std::string>(name));
  PyRef slots = record_tuple(slots_obj, 2, "tuple struct QArgs16 with 2 elements");
  // The bound of 255 makes the cast to uint8_t lossless.
  const auto s0 = static_cast<uint8_t>(record_uint(PySequence_Fast_GET_ITEM(slots.get(), 0), 255, "u8"));
  const auto s1 = static_cast<uint8_t>(record_uint(PySequence_Fast_GET_ITEM(slots.get(), 1), 255, "u8"));
  return Instr32(gate, QArgs16(s0, s1));
}

// Runs `field(name, value)` for each str key of the dict `obj`; other keys
// are ignored. Keys are compared by their text, so a key given twice (two
// distinct str objects with the same text) is refused.
template <std::size_t N, class Field>
void read_struct(PyObject* obj, const std::array<const char*, N>& names, Field&& field) {
  if (!PyDict_Check(obj)) raise_conversion_error(obj, "Mapping");
  // seen[i] records whether names[i] has been matched; it is value-initialised to all false.
  std::array<bool, N> seen{};
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    // PyDict_Next lends references that user code run below could release.
    PyRef key_ref = PyRef::borrow(key), value_ref = PyRef::borrow(value);
    if (!PyUnicode_Check(key)) raise_conversion_error(key, kStrName);
    const std::string text = from_py<std::string>(key);
    for (std::size_t i = 0; i < N; ++i) {
      if (text != names[i]) continue;
      if (seen[i]) raise(PyExc_ValueError, std::string("duplicate field `") + names[i] + "`");
      seen[i] = true;
      // The callback gets the index into `names`, not the key, so callers dispatch on field
      // position.
      field(i, value);
    }
  }
  // Missing fields are reported only after every present key has been read, so a conversion error
  // in a present field takes precedence.
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) raise(PyExc_ValueError, std::string("missing field `") + names[i] + "`");
  }
}

Permut32 record_perm(PyObject* obj) {
  uint32_t raw = 0;
  // The index is ignored, so any listed field writes `raw`, and `raw` stays 0 only if read_struct
  // raises first.
  read_struct(obj, kPermRecordFields, [&](std::size_t, PyObject* v) {
    // Values above UINT32_MAX are refused, so the narrowing cast cannot truncate.
    raw = static_cast<uint32_t>(record_uint(v, UINT32_MAX, "u32"));
  });
  return Permut32::from_raw(raw);
}

IdentityCirc record_identity(PyObject* obj) {
  std::vector<Instr32> instrs;
  // perm starts default-constructed, but read_struct raises unless both fields were seen, so it is
  // always assigned before use.
  Permut32 perm;
  read_struct(obj, kIdentityRecordFields, [&](std::size_t i, PyObject* v) {
    // Index 0 is the instruction list and index 1 is the permutation record, the same order
    // record_of writes them.
    if (i == 0) {
      check_list_like(v);
      PyRef seq = as_fast_sequence(v);
      const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
      // Items are borrowed from `seq`, which stays alive through the loop. If any item fails to
      // parse, the exception leaves with the partly filled vector discarded.
      for (Py_ssize_t k = 0; k < n; ++k) instrs.push_back(record_instr(PySequence_Fast_GET_ITEM(seq.get(), k)));
    } else {
      perm = record_perm(v);
    }
  });
  // The permutation crosses as its raw u32, the same value record_of writes.
  return identity_from_record(std::move(instrs), perm.raw());
}

// ---- Record writing -------------------------------------------------------

PyRef record_of(const IdentityCirc& id) {
  const std::vector<InstrRecord> instrs = instr_records(id);
  // PyList_New leaves every slot empty, and the loop below fills each index exactly once.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(instrs.size())));
  for (std::size_t i = 0; i < instrs.size(); ++i) {
    PyRef name = to_py(instrs[i].gate);
    PyRef s0 = to_py(instrs[i].slots[0]), s1 = to_py(instrs[i].slots[1]);
    PyRef slots = PyRef::steal(PyTuple_Pack(2, s0.get(), s1.get()));
    PyRef pair = PyRef::steal(PyTuple_Pack(2, name.get(), slots.get()));
    // PyList_SET_ITEM steals a reference, so release() hands ownership to the list instead of
    // dropping it.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
  }
  PyRef perm = PyRef::steal(PyDict_New());
  PyRef raw = to_py(id.circ().perm().raw());
  // The permutation dict gets only its first field, holding the raw u32.
  if (PyDict_SetItemString(perm.get(), kPermRecordFields[0], raw.get()) < 0) throw ErrorAlreadySet{};
  PyRef out = PyRef::steal(PyDict_New());
  // The output dict uses the same two keys and nesting that record_identity reads.
  if (PyDict_SetItemString(out.get(), kIdentityRecordFields[0], list.get()) < 0) throw ErrorAlreadySet{};
  if (PyDict_SetItemString(out.get(), kIdentityRecordFields[1], perm.get()) < 0) throw ErrorAlreadySet{};
  return out;
}

// ---- Class members --------------------------------------------------------

PyObject* identity_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("IdentityCirc.__new__", {"circuit"}, 1);
  return guarded([&] {
    auto [circuit] = parse_args<Circ>(kSig, args, kwargs);
    // The circuit is wrapped through IdentityCirc::unchecked, so no semantic check runs here; the
    // requested `type` is passed on, so a subclass gets its own instances.
    return wrap(IdentityCirc::unchecked(std::move(circuit)), type);
  });
}

PyObject* from_python(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("IdentityCirc.from_python", {"obj"}, 1);
  return guarded([&] {
    PyObject* obj = nullptr;
    bind_fastcall(kSig, args, nargs, kwnames, &obj);
    // The parsed identity is wrapped by to_py, not by a `type` argument.
    return to_py(record_identity(obj));
  });
}

// One body serves both qargs_forward and qargs_backward. The qualname and the member query are
// template arguments, which is why the names below are char arrays at namespace scope.
template <const char* Qualname, WireNeighbours (IdentityCirc::*Query)(std::size_t) const>
PyObject* neighbours(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params(Qualname, {"gate_id"}, 1);
  return guarded([&] {
    auto [gate_id] = parse_args<uint64_t>(kSig, args, nargs, kwnames);
    Shared<IdentityCirc> me(self);
    // gate_id arrives as uint64_t and is narrowed to size_t for the query.
    const WireNeighbours found = ((*me).*Query)(static_cast<std::size_t>(gate_id));
    // The neighbour range is copied into a vector of uint64_t so that to_py can convert it.
    return to_py(std::vector<uint64_t>(found.begin(), found.end()));
  });
}
// These names must be arrays with linkage to serve as template arguments of neighbours and
// nullary_method.
constexpr char kForwardName[] = "IdentityCirc.qargs_forward";
constexpr char kBackwardName[] = "IdentityCirc.qargs_backward";

constexpr char kNqubitsName[] = "IdentityCirc.nqubits";
constexpr char kHashValueName[] = "IdentityCirc.hash_value";
constexpr char kPythonizeName[] = "IdentityCirc.pythonize";
// Adapters for nullary_method, which performs the argument checking and borrowing of self.
PyRef nqubits(const IdentityCirc& c) { return to_py(c.nqubits()); }
PyRef hash_value(const IdentityCirc& c) { return to_py(c.hash_value()); }
PyRef pythonize(const IdentityCirc& c) { return record_of(c); }

PyRef get_inner(const IdentityCirc& c) { return to_py(c.inner()); }

std::string identity_text(const IdentityCirc& c) { return c.to_text(); }
std::string identity_debug(const IdentityCirc& c) { return c.debug_text(); }
// Python hash() and the hash_value method both read c.hash_value().
uint64_t identity_hash(const IdentityCirc& c) { return c.hash_value(); }

std::size_t identity_len(const IdentityCirc& v) { return v.len(); }

PyObject* identity_getitem(PyObject* self, PyObject* key) {
  return guarded([&] {
    // The key must convert to int64_t, and negative values are passed unchanged to at_cyclic.
    const int64_t idx = from_py<int64_t>(key);
    Shared<IdentityCirc> me(self);
    return to_py(me->at_cyclic(idx));
  });
}

PyObject* identity_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The trailing 0 makes `seed` optional; an absent seed or None reaches check as an empty
  // optional.
  static constexpr Params kSig = params("IdentityCirc.check", {"seed"}, 0);
  return guarded([&] {
    auto [seed] = parse_args<std::optional<uint64_t>>(kSig, args, nargs, kwnames);
    Shared<IdentityCirc> me(self);
    return py_bool(me->check(seed));
  });
}

// The table must end with kMethodsEnd, which CPython uses as the terminator.
PyMethodDef kIdentityMethods[] = {
    static_method("from_python", from_python,
                  "from_python(obj)\n--\n\nParses a Python-serialized identity object."),
    method("nqubits", nullary_method<IdentityCirc, kNqubitsName, nqubits>,
           "nqubits($self)\n--\n\nReturns number of qubits."),
    method("qargs_forward", neighbours<kForwardName, &IdentityCirc::qargs_forward>,
           "qargs_forward($self, gate_id)\n--\n\n"
           "For each argument of gate `gate_id`, returns next gate index using that qubit."),
    method("qargs_backward", neighbours<kBackwardName, &IdentityCirc::qargs_backward>,
           "qargs_backward($self, gate_id)\n--\n\n"
           "For each argument of gate `gate_id`, returns previous gate index using that qubit."),
    method("check", identity_check,
           "check($self, seed=None)\n--\n\nRandomized semantic check that this circuit is identity."),
    method("hash_value", nullary_method<IdentityCirc, kHashValueName, hash_value>,
           "hash_value($self)\n--\n\nStable hash of the canonical identity representation."),
    method("pythonize", nullary_method<IdentityCirc, kPythonizeName, pythonize>,
           "pythonize($self)\n--\n\nConverts this identity to a Python-serializable form."),
    kMethodsEnd,
};

// The setter is nullptr, so `inner` is read-only from Python.
PyGetSetDef kIdentityGetSet[] = {
    {"inner", getter<IdentityCirc, get_inner>, nullptr, "Underlying circuit representation.", nullptr},
    kGetSetEnd,
};

}  // namespace

// The type object is built on the first call and cached in the function-local static; later calls
// return the same object.
PyTypeObject* PyClass<IdentityCirc>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<IdentityCirc>("IdentityCirc", {
        slot(Py_tp_doc, kIdentityCircDoc),
        slot(Py_tp_new, identity_new),
        slot(Py_tp_str, text_slot<IdentityCirc, identity_text>),
        slot(Py_tp_repr, text_slot<IdentityCirc, identity_debug>),
        slot(Py_tp_hash, hash_slot<IdentityCirc, identity_hash>),
        slot(Py_tp_richcompare, ordered_richcompare<IdentityCirc>),
        slot(Py_mp_length, length_slot<IdentityCirc, identity_len>),
        slot(Py_mp_subscript, identity_getitem),
        slot(Py_tp_methods, kIdentityMethods),
        slot(Py_tp_getset, kIdentityGetSet),
    });
  }
  return type;
}

}  // namespace trevalon::py
