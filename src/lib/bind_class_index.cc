// Python class `ECCIndex`: lookups in a finished collection of classes.
// Built by `ECCIndex(eccs, evaluator)` or `ECCs.index(seed=None)`.
#include <cmath>

#include "lib/bind_optimize.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"
#include "search/class_index.h"

namespace trevalon::py {
namespace {

constexpr const char* kIndexDoc =
    "ECCIndex(eccs, evaluator)\n--\n\n"
    "Classifies circuits against a collection of classes: fingerprints each class's\n"
    "representative once with `evaluator` (of the collection's qubit count).";

// Both arguments are required. The ClassIndex is built from the collection and evaluator during
// construction and wrapped in `type`, so a subclass gets its own instances.
PyObject* index_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr Params kSig = params("ECCIndex.__new__", {"eccs", "evaluator"}, 2);
  return guarded([&] {
    auto [eccs, evaluator] = parse_args<Ref<ECCs>, Ref<Evaluator>>(kSig, args, kwargs);
    return wrap(ClassIndex(*eccs, *evaluator), type);
  });
}

using MatchTuple = std::tuple<uint64_t, Permut32, Permut32>;

// Field order here fixes the `(class_index, front, back)` tuple that classify returns and that
// member_in_frame takes back as its first three arguments.
MatchTuple to_tuple(const ClassMatch& m) { return {m.class_index, m.front, m.back}; }

PyObject* classify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCIndex.classify", {"circ"}, 1);
  return guarded([&] {
    auto [circ] = parse_args<Ref<Circ>>(kSig, args, nargs, kwnames);
    Shared<ClassIndex> me(self);
    const std::optional<ClassMatch> m = me->classify(*circ);
    // An empty optional, meaning no class holds `circ`, becomes None instead of an exception.
    return m ? to_py(to_tuple(*m)) : py_none();
  });
}

PyObject* ecc(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCIndex.ecc", {"class_index"}, 1);
  return guarded([&] {
    auto [i] = parse_args<uint64_t>(kSig, args, nargs, kwnames);
    Shared<ClassIndex> me(self);
    // `i` is unsigned, so one upper test covers the range. With 3 classes, i = 3 raises IndexError
    // "class index 3 out of range for 3 classes" instead of indexing past the vector.
    if (i >= me->eccs().size()) {
      raise(PyExc_IndexError, "class index " + std::to_string(i) + " out of range for " +
                                  std::to_string(me->eccs().size()) + " classes");
    }
    return to_py(me->eccs().eccs()[i]);
  });
}

PyObject* member_in_frame(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("ECCIndex.member_in_frame", {"class_index", "front", "back", "member", "angles"}, 4);
  return guarded([&] {
    // Four arguments are required; `angles` may be left out, which selects the unangled placement
    // below.
    auto [i, front, back, member, angles] =
        parse_args<uint64_t, Permut32, Permut32, uint64_t, std::optional<std::vector<double>>>(kSig, args, nargs,
                                                                                                kwnames);
    Shared<ClassIndex> me(self);
    // The class test runs first so that eccs()[i] in the member test is reached only with a valid
    // `i`. With 2 classes, class_index 5 raises before any class is read.
    if (i >= me->eccs().size() || member >= me->eccs().eccs()[i].size()) {
      raise(PyExc_IndexError, "no member " + std::to_string(member) + " of class " + std::to_string(i));
    }
    // This is the index's qubit count narrowed to uint8_t. Both relabellings must have exactly
    // that many entries, so with 3 qubits a 2-entry `front` raises ValueError.
    const uint8_t n = static_cast<uint8_t>(me->nqubits());
    if (front.len() != n || back.len() != n) {
      raise(PyExc_ValueError, "front and back must have " + std::to_string(n) + " entries");
    }
    // Without `angles` the member is placed by the match alone; the symbol checks below apply only
    // when angles are given.
    if (!angles) return to_py(me->member_in_frame(ClassMatch{i, front, back}, member));
    // At least one value per symbol is needed, and extra values pass. With 2 symbols, [0.5] raises
    // while [0.5, 1.0, 2.0] is accepted.
    if (angles->size() < me->symbol_budget().symbols) {
      raise(PyExc_ValueError, "angles must give a value for each of the " +
                                  std::to_string(me->symbol_budget().symbols) + " symbols");
    }
    // Every given angle, extras included, must be finite, so NaN or an infinity raises ValueError.
    for (double a : *angles) {
      if (!std::isfinite(a)) raise(PyExc_ValueError, "angles must be finite");
    }
    const InstantiatedMember placed = me->member_at_angles(AngleMatch{ClassMatch{i, front, back}, *angles}, member);
    // A Circ names registered gates: the instantiated rotations are
    // registered here, as reading them from Python would.
    std::vector<Instr32> instrs;
    // placed.gates and placed.circ.instrs() are walked in step: gate k is rebuilt as a registered
    // gate and keeps the qubits of instruction k.
    for (std::size_t k = 0; k < placed.gates.size(); ++k) {
      instrs.emplace_back(placed.gates[k].to_registered(), placed.circ.instrs()[k].qargs());
    }
    // The trailing permutation of the placed circuit is carried over unchanged.
    return to_py(Circ::create(std::move(instrs), placed.circ.perm()));
  });
}

// The piece of `circ` as classify_at_angles takes it: each gate a rotation
// of the collection's families or itself.
std::vector<PieceInstr> piece_of(const Circ& circ, uint8_t families) {
  // One PieceInstr per instruction, in circuit order, holding the original gate, its rotation_of
  // result for `families`, and its qubits.
  std::vector<PieceInstr> out;
  for (const Instr32& in : circ.instrs()) {
    out.push_back(PieceInstr{in.gate(), rotation_of(in.gate(), families), in.qargs()});
  }
  return out;
}

PyObject* classify_at_angles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCIndex.classify_at_angles", {"circ"}, 1);
  return guarded([&] {
    auto [circ] = parse_args<Ref<Circ>>(kSig, args, nargs, kwnames);
    Shared<ClassIndex> me(self);
    // This check runs before any work: a circuit ending in a non-identity permutation raises
    // ValueError.
    if (!circ->perm().is_identity()) raise(PyExc_ValueError, "the circuit must end in the identity permutation");
    // The families come from the index's symbol budget, so each gate is read against the families
    // the indexed classes use.
    const std::vector<PieceInstr> piece = piece_of(*circ, me->symbol_budget().families);
    // The qubit count is narrowed to uint8_t for the core call; an empty result becomes None
    // below.
    const std::optional<AngleMatch> m = me->classify_at_angles(piece, static_cast<uint8_t>(circ->nqubits()));
    if (!m) return py_none();
    // The tuple appends the bound angles to the classify tuple, in the form member_in_frame takes
    // as its `angles`.
    return to_py(std::make_tuple(m->match.class_index, m->match.front, m->match.back, m->angles));
  });
}

constexpr char kEccsName[] = "ECCIndex.eccs";
PyRef get_eccs(const ClassIndex& x) { return to_py(x.eccs()); }
PyRef get_nqubits(const ClassIndex& x) { return to_py(x.nqubits()); }
// len(index) reports ClassIndex::size().
std::size_t index_len(const ClassIndex& x) { return x.size(); }

// The `optimize` entry takes its function and docstring from bind_optimize.h; the table ends with
// the kMethodsEnd sentinel.
PyMethodDef kIndexMethods[] = {
    method("classify", classify,
           "classify($self, circ)\n--\n\n"
           "`(class_index, front, back)` of the class holding `circ`, or None: `circ` equals, up to\n"
           "global phase, relabelling the inputs by `front`, running any circuit of\n"
           "`ecc(class_index).circuits()`, then relabelling the outputs by `back`. ValueError when\n"
           "`circ` has more qubits than the collection."),
    method("classify_at_angles", classify_at_angles,
           "classify_at_angles($self, circ)\n--\n\n"
           "`(class_index, front, back, angles)` of the class with symbols holding `circ` with its\n"
           "rotations' angles bound to symbols, or None: equal angles take one symbol, opposite ones\n"
           "its negation, sums of bound ones their sum (within 1e-9; modulo 2*pi, 4*pi for crz).\n"
           "`circ` equals the class's circuits at `angles` (the value of each symbol), placed by\n"
           "`front` and `back` as for `classify`. None too without a rotation of the classes'\n"
           "families or beyond their symbols. ValueError when `circ` is wider than the collection or\n"
           "ends in another permutation than the identity."),
    method("ecc", ecc, "ecc($self, class_index)\n--\n\nThe class at `class_index` of the collection."),
    method("member_in_frame", member_in_frame,
           "member_in_frame($self, class_index, front, back, member, angles=None)\n--\n\n"
           "Circuit `member` of the class placed like the classified circuit: a `Circ` equal to it\n"
           "up to global phase, for `(class_index, front, back)` from `classify`. With `angles`\n"
           "(from `classify_at_angles`) each gate with symbols becomes its family's gate at the real\n"
           "angle (registered), so the circuit equals the one classified at angles."),
    method("optimize", index_optimize, kIndexOptimizeDoc),
    method("eccs", nullary_method<ClassIndex, kEccsName, get_eccs>,
           "eccs($self)\n--\n\nA copy of the indexed collection."),
    kMethodsEnd,
};

// Read-only: no setter is given for `nqubits`.
PyGetSetDef kIndexGetSet[] = {
    {"nqubits", getter<ClassIndex, get_nqubits>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

}  // namespace

// The type is built on the first call and cached in the static pointer, as for Circ; later calls
// return the same type object.
PyTypeObject* PyClass<ClassIndex>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<ClassIndex>("ECCIndex", {
        slot(Py_tp_doc, kIndexDoc),
        slot(Py_tp_new, index_new),
        slot(Py_mp_length, length_slot<ClassIndex, index_len>),
        slot(Py_tp_methods, kIndexMethods),
        slot(Py_tp_getset, kIndexGetSet),
    });
  }
  return type;
}

}  // namespace trevalon::py
