// Python class `Proof`: an exported proof DAG, a list of entries
// (identity, None | (lhs_idx, rhs_idx)). Built from Python data it is taken
// as given: indices are not checked. Ordered and compared by value;
// unhashable.
#include "identity/proof.h"
#include "io/proof_json.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"

namespace trevalon::py {

// An entry: a 2-sequence (IdentityCirc, None or a 2-sequence of ints) in,
// a tuple out.
template <>
struct Conv<ProofEntry> {
  // Both levels go through pair_items, so lists work as well as tuples; any length other than 2 is
  // a TypeError. Example: (circ, [0, 2]) gives a derived entry, (circ, None) an assumption.
  // Indices are converted but never checked against the proof's size.
  static ProofEntry from_py(PyObject* obj) {
    PyRef pair = pair_items(obj);
    // PySequence_Fast_GET_ITEM returns borrowed references, valid only while `pair` (and `idx`
    // below) stay alive in this scope.
    IdentityCirc id = Conv<IdentityCirc>::from_py(PySequence_Fast_GET_ITEM(pair.get(), 0));
    PyObject* dep = PySequence_Fast_GET_ITEM(pair.get(), 1);
    // None marks an assumption entry, with no premises.
    if (dep == Py_None) return {std::move(id), std::nullopt};
    PyRef idx = pair_items(dep);
    const auto lhs = Conv<std::size_t>::from_py(PySequence_Fast_GET_ITEM(idx.get(), 0));
    const auto rhs = Conv<std::size_t>::from_py(PySequence_Fast_GET_ITEM(idx.get(), 1));
    return {std::move(id), std::pair(lhs, rhs)};
  }
  static PyRef to_py(const ProofEntry& e) {
    PyRef id = Conv<IdentityCirc>::to_py(e.first);
    PyRef dep = e.second ? to_py_pair(*e.second) : py_none();
    // PyTuple_Pack adds its own references, so `id` and `dep` can drop theirs when the scope ends.
    return PyRef::steal(PyTuple_Pack(2, id.get(), dep.get()));
  }

 private:
  // The items of a sequence of exactly two elements.
  static PyRef pair_items(PyObject* obj) {
    check_list_like(obj);
    // The fast sequence is returned rather than `obj`, because the caller's borrowed items must
    // come from this object and depend on it staying alive.
    PyRef seq = as_fast_sequence(obj);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n != 2) raise(PyExc_TypeError, "expected a 2-tuple, got a sequence of length " + std::to_string(n));
    return seq;
  }
  // Index pair out as a 2-tuple of ints, mirroring what from_py accepts.
  static PyRef to_py_pair(const std::pair<std::size_t, std::size_t>& p) {
    PyRef a = Conv<std::size_t>::to_py(p.first), b = Conv<std::size_t>::to_py(p.second);
    return PyRef::steal(PyTuple_Pack(2, a.get(), b.get()));
  }
};

namespace {

// Signature line first, so `inspect` shows `Proof(data)`.
constexpr const char* kProofDoc =
    "Proof(data)\n--\n\n"
    "Exported proof DAG.\n\n"
    "Each entry stores:\n"
    "- an identity circuit,\n"
    "- either `None` (assumption) or `(lhs_idx, rhs_idx)` showing how it is derived.";

PyObject* proof_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("Proof.__new__", {"data"}, 1);
  return guarded([&] {
    auto [data] = parse_args<std::vector<ProofEntry>>(kSig, args, kwargs);
    // The entries are moved into the Proof unvalidated; a bad index surfaces only when something
    // later follows it.
    return wrap(Proof(std::move(data)), type);
  });
}

PyRef get_raw(const Proof& p) { return to_py(p.entries()); }

// PyDict_SetItemString does not steal, so `value` keeps its own reference.
void set_item(PyObject* dict, const char* key, const PyRef& value) {
  if (PyDict_SetItemString(dict, key, value.get()) < 0) throw ErrorAlreadySet{};
}

// A step as a dict: cut (tuple of instruction indices), piece, replacement
// (Circ), rule, rewritten (entry indices).
PyRef step_to_py(const ProofStep& step) {
  PyRef out = PyRef::steal(PyDict_New());
  // Each slot is filled exactly once below; PyTuple_SET_ITEM takes the released reference.
  PyRef cut = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(step.cut.size())));
  for (std::size_t i = 0; i < step.cut.size(); ++i) {
    PyTuple_SET_ITEM(cut.get(), static_cast<Py_ssize_t>(i), to_py(step.cut[i]).release());
  }
  set_item(out.get(), "cut", cut);
  set_item(out.get(), "piece", to_py(step.piece));
  set_item(out.get(), "replacement", to_py(step.replacement));
  set_item(out.get(), "rule", to_py(step.rule));
  set_item(out.get(), "rewritten", to_py(step.rewritten));
  return out;
}

PyRef get_steps(const Proof& p) {
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(p.size())));
  for (std::size_t i = 0; i < p.size(); ++i) {
    // An entry with no recorded step (an assumption, or a step not known) becomes None, so the
    // list always has one item per entry.
    PyRef item = p.steps()[i] ? step_to_py(*p.steps()[i]) : py_none();
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return out;
}

PyObject* dump_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("Proof.dump_json", {"path"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    Shared<Proof> me(self);
    dump_proof_json(*me, path);
    return py_none();
  });
}

PyMethodDef kProofMethods[] = {
    method("dump_json", dump_json,
           "dump_json($self, path)\n--\n\n"
           "Writes the proof as a JSON document that `check_proof_file` verifies without a prover.\n\n"
           "The file is replaced atomically; the README gives the schema."),
    kMethodsEnd,
};
// `str()` gives the full proof text, while `repr()` gives only the entry count, e.g. "3", so it
// stays short for large proofs.
std::string proof_text(const Proof& p) { return p.to_text(); }
std::string proof_repr(const Proof& p) { return std::to_string(p.size()); }

// Both attributes are read-only, and each read builds fresh Python objects.
PyGetSetDef kProofGetSet[] = {
    {"raw", getter<Proof, get_raw>, nullptr, "Returns raw proof entries.", nullptr},
    {"steps", getter<Proof, get_steps>, nullptr,
     "Returns each entry's step: `None` for an assumption (or an unknown step), else a dict with `cut` "
     "(indices of the entry's instructions replaced), `piece` and `replacement` (circuits in the entry's "
     "qubit labels), `rule` and `rewritten` (indices of the two premises).",
     nullptr},
    kGetSetEnd,
};

}  // namespace

PyTypeObject* PyClass<Proof>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    // Proofs support ordering comparisons, yet stay unhashable because the hash slot is
    // PyObject_HashNotImplemented.
    type = make_type<Proof>("Proof", {
        slot(Py_tp_doc, kProofDoc),
        slot(Py_tp_new, proof_new),
        slot(Py_tp_str, text_slot<Proof, proof_text>),
        slot(Py_tp_repr, text_slot<Proof, proof_repr>),
        slot(Py_tp_richcompare, ordered_richcompare<Proof>),
        slot(Py_tp_hash, PyObject_HashNotImplemented),
        slot(Py_tp_getset, kProofGetSet),
        slot(Py_tp_methods, kProofMethods),
    });
  }
  return type;
}

}  // namespace trevalon::py
