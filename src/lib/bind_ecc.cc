// Python classes `ECC` and `ECCs`: the finished classes of a search. Neither
// has a constructor: they come from `RawECCs.simplify` or from a file.
#include "identity/class_identities.h"
#include "io/ecc_records.h"
#include "io/quartz.h"
#include "lib/py_args.h"
#include "lib/py_error.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"
#include "search/class_index.h"
#include "search/ecc.h"
#include "search/symbol_renamings.h"
#include "state/rng.h"

namespace trevalon::py {
namespace {

// The Py_tp_doc texts of the two types below. Unlike kEvaluatorDoc they carry no signature line,
// since neither type's slot list includes a Py_tp_new.
constexpr const char* kEccDoc = "One equivalence class of circuits.";
constexpr const char* kEccsDoc = "Collection of equivalence classes for a fixed number of qubits.";

// These are named char arrays rather than string literals because nullary_method takes the
// qualified name as a non-type template argument, and a literal cannot be one. Each adapter below
// pairs one such name with a free function over the wrapped value.
constexpr char kCircuitsName[] = "ECC.circuits";
PyRef circuits(const ECC& e) { return to_py(e.circuits()); }
std::string ecc_text(const ECC& e) { return e.to_text(); }

// Instance methods of ECC. kMethodsEnd closes the array, since CPython walks a PyMethodDef table
// until it reaches an entry with a null name.
PyMethodDef kEccMethods[] = {
    method("circuits", nullary_method<ECC, kCircuitsName, circuits>,
           "circuits($self)\n--\n\nReturns all circuits in this class with swap instructions materialized."),
    kMethodsEnd,
};

constexpr char kToListName[] = "ECCs.to_list";
constexpr char kCircuitCountName[] = "ECCs.circuit_count";
constexpr char kFilterSingleName[] = "ECCs.filter_single";
constexpr char kToIdentityCircuitsName[] = "ECCs.to_identity_circuits";
PyRef to_list(const ECCs& e) { return to_py(e.eccs()); }
PyRef filter_single(const ECCs& e) { return to_py(e.filter_single()); }
// Sums the sizes of all classes in a 64-bit counter: classes of 3, 2 and 4 circuits give 9, and an
// empty collection gives 0.
PyRef circuit_count(const ECCs& e) {
  uint64_t n = 0;
  for (const ECC& ecc : e.eccs()) n += ecc.size();
  return to_py(n);
}
PyRef to_identity_circuits(const ECCs& e) { return to_py(trevalon::to_identity_circuits(e)); }
PyRef get_nqubits(const ECCs& e) { return to_py(e.nqubits()); }
std::string eccs_text(const ECCs& e) { return e.to_text(); }

// Saves self through save_eccs with default record options ({}). Shared<ECCs> gives access to the
// wrapped value for the length of the call, and the Python result is always None.
PyObject* eccs_dump_postcard(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.dump_postcard", {"filepath"}, 1);
  return guarded([&] {
    auto [filepath] = parse_args<std::string>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    save_eccs(*me, filepath, {}, interruptible_writes());
    return py_none();
  });
}

// Static method, so self is unused. It loads with load_eccs's default options, whereas eccs_load
// below passes RecordCheck::kStrict; the two calls differ only in that option.
PyObject* eccs_from_postcard(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.from_postcard", {"filepath"}, 1);
  return guarded([&] {
    auto [filepath] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return to_py(load_eccs(filepath));
  });
}

PyObject* eccs_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.load", {"path"}, 1);
  return guarded([&] {
    auto [path] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return to_py(load_eccs(path, RecordLoadOptions{.check = RecordCheck::kStrict}));
  });
}

// Here path is required and swaps is optional, because the 1 given to params counts the leading
// required names. swaps defaults to false, which sets optimizer_ready, so export_quartz(p) writes
// the dump_quartz_for_optimizer form and export_quartz(p, True) passes optimizer_ready = false.
// Unlike those two methods, it returns the (members, circuits) counts that dump_quartz reports.
PyObject* eccs_export_quartz(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.export_quartz", {"path", "swaps"}, 1);
  return guarded([&] {
    auto [path, swaps] = parse_args<std::string, std::optional<bool>>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    const QuartzCounts counts =
        dump_quartz(*me, path, QuartzOptions{.optimizer_ready = !swaps.value_or(false)}, interruptible_writes());
    return to_py(std::make_tuple(counts.members, counts.circuits));
  });
}

// The 0 given to params means no argument is required, so check() passes an empty optional seed
// through to ECCs::check unchanged.
PyObject* eccs_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.check", {"seed"}, 0);
  return guarded([&] {
    auto [seed] = parse_args<std::optional<uint64_t>>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    return to_py(me->check(seed));
  });
}

// Refuses a mismatched evaluator before any work is done. With a 3-qubit evaluator and 4-qubit
// classes, the ValueError reads 'the evaluator has 3 qubits, the classes 4'.
PyObject* eccs_without_symbol_renamings(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.without_symbol_renamings", {"evaluator"}, 1);
  return guarded([&] {
    auto [evaluator] = parse_args<Ref<Evaluator>>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    if (evaluator->nqubits() != me->nqubits()) {
      raise(PyExc_ValueError, "the evaluator has " + std::to_string(evaluator->nqubits()) +
                                  " qubits, the classes " + std::to_string(me->nqubits()));
    }
    return to_py(without_symbol_renamings(*me, *evaluator));
  });
}

// `dump_quartz` and `dump_quartz_for_optimizer`, one export form each.
template <const char* Qualname, QuartzOptions Options>
PyObject* eccs_dump_quartz(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // kSig is a function-local static, so each instantiation of the template gets its own signature,
  // carrying its own Qualname.
  static constexpr Params kSig = params(Qualname, {"filepath"}, 1);
  return guarded([&] {
    auto [filepath] = parse_args<std::string>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    // Options is fixed at compile time for each instantiation. The counts that dump_quartz returns
    // are dropped, so both methods return None.
    dump_quartz(*me, filepath, Options, interruptible_writes());
    return py_none();
  });
}

// The evaluator is built from the classes' own qubit count, so unlike without_symbol_renamings
// there is no mismatch to check. The Rng64 is used only to draw that evaluator.
PyObject* eccs_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.index", {"seed"}, 0);
  return guarded([&] {
    auto [seed] = parse_args<std::optional<uint64_t>>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    // The same evaluator as Evaluator(n, seed).
    Rng64 rng = Rng64::from_optional_seed(seed);
    return to_py(ClassIndex(*me, Evaluator::from_random(me->nqubits(), rng)));
  });
}

// Copies self's classes and then appends other's, so the result lists self first and neither
// operand changes. With self on 3 qubits and other on 2, the ValueError reads 'classes of 2 qubits
// cannot join classes of 3'. Joining a collection with itself is accepted and lists each class
// twice.
PyObject* eccs_joined(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("ECCs.joined", {"other"}, 1);
  return guarded([&] {
    auto [other] = parse_args<Ref<ECCs>>(kSig, args, nargs, kwnames);
    Shared<ECCs> me(self);
    if (other->nqubits() != me->nqubits()) {
      raise(PyExc_ValueError, "classes of " + std::to_string(other->nqubits()) + " qubits cannot join classes of " +
                                  std::to_string(me->nqubits()));
    }
    std::vector<ECC> all = me->eccs();
    all.insert(all.end(), other->eccs().begin(), other->eccs().end());
    return to_py(ECCs(std::move(all), me->nqubits()));
  });
}

// Names for the two instantiations of eccs_dump_quartz. They are declared before kEccsMethods,
// which uses them as template arguments.
constexpr char kDumpQuartzName[] = "ECCs.dump_quartz";
constexpr char kDumpQuartzForOptimizerName[] = "ECCs.dump_quartz_for_optimizer";

// Backs len(): it is registered as Py_mp_length below, so len(eccs) reports ECCs::size().
std::size_t eccs_len(const ECCs& v) { return v.size(); }

// The two Quartz writers share the eccs_dump_quartz template and differ only in their
// QuartzOptions. The static_method entries pass no instance, which matches eccs_from_postcard and
// eccs_load ignoring their first parameter.
PyMethodDef kEccsMethods[] = {
    method("check", eccs_check,
           "check($self, seed=None)\n--\n\nReturns classes that fail randomized equivalence checks."),
    method("without_symbol_renamings", eccs_without_symbol_renamings,
           "without_symbol_renamings($self, evaluator)\n--\n\n"
           "The classes without those that are an earlier class with its symbols renamed.\n\n"
           "A class is such a renaming when its representative, symbols renamed, has the\n"
           "earlier class's fingerprint under `evaluator` (of the classes' qubit count)."),
    method("to_list", nullary_method<ECCs, kToListName, to_list>,
           "to_list($self)\n--\n\nReturns all classes as a Python list."),
    method("circuit_count", nullary_method<ECCs, kCircuitCountName, circuit_count>,
           "circuit_count($self)\n--\n\nThe number of circuits in all classes together."),
    method("filter_single", nullary_method<ECCs, kFilterSingleName, filter_single>,
           "filter_single($self)\n--\n\nRemoves classes with only one circuit."),
    method("to_identity_circuits", nullary_method<ECCs, kToIdentityCircuitsName, to_identity_circuits>,
           "to_identity_circuits($self)\n--\n\nConverts classes into canonical identities plus witness circuit pairs."),
    method("dump_quartz", eccs_dump_quartz<kDumpQuartzName, QuartzOptions{}>,
           "dump_quartz($self, filepath)\n--\n\nExports ECCs to Quartz JSON format."),
    method("dump_quartz_for_optimizer",
           eccs_dump_quartz<kDumpQuartzForOptimizerName, QuartzOptions{.optimizer_ready = true}>,
           "dump_quartz_for_optimizer($self, filepath)\n--\n\n"
           "Exports ECCs to Quartz JSON in the form Quartz's optimizer accepts.\n\n"
           "Each member keeps only the circuits that share its qubit permutation (no swap\n"
           "gates), all declared at the member's largest width; members of fewer than two\n"
           "circuits are dropped. Every gate must be one Quartz knows by name (h, x, y, z,\n"
           "s, sdg, t, tdg, sx, cx, cz, ch, swap) with Quartz's matrix, or rz at an angle\n"
           "over symbols, or ValueError names it before any file is touched. Classes with\n"
           "symbols are written in Quartz's symbolic form: parameters P0, P1, ... (the\n"
           "symbols θ0, θ1, ... first), `add` and `neg` parameter gates defining the others,\n"
           "and each circuit headed [qubits, input parameters, parameters, gates, [class\n"
           "index in hex], [re, im of its amplitude <0...0|C|+...+>]]."),
    method("dump_postcard", eccs_dump_postcard, "dump_postcard($self, filepath)\n--\n\nSaves ECCs as postcard."),
    method("joined", eccs_joined,
           "joined($self, other)\n--\n\n"
           "These classes followed by those of `other` (of the same qubit count, else ValueError):\n"
           "for one index of fixed classes and classes with symbols."),
    method("index", eccs_index,
           "index($self, seed=None)\n--\n\n"
           "An `ECCIndex` of these classes under a fresh evaluator (drawn from `seed` when given)."),
    static_method("from_postcard", eccs_from_postcard, "from_postcard(filepath)\n--\n\nLoads ECCs from a postcard file."),
    static_method("load", eccs_load,
                  "load(path)\n--\n\n"
                  "Loads ECCs from a class record file, refusing a damaged one.\n\n"
                  "Unlike `from_postcard`, bytes after the record, a gate this process does not\n"
                  "know and classes that no search writes (out of order, circuits on more qubits\n"
                  "than the file declares, a first circuit off the lowest qubits) raise\n"
                  "FileFormatError (UnknownGateError for the gate) naming the file, what it\n"
                  "should hold and the byte offset."),
    method("export_quartz", eccs_export_quartz,
           "export_quartz($self, path, swaps=False)\n--\n\n"
           "Writes the classes as Quartz JSON and returns (members, circuits) written.\n\n"
           "The form of `dump_quartz_for_optimizer`, or with `swaps` that of `dump_quartz`.\n"
           "The document is streamed to a temporary beside `path` and renamed over it, so a\n"
           "failure or Ctrl-C leaves the old file; a gate Quartz cannot name raises\n"
           "ValueError before any file is touched. Classes with symbols take Quartz's\n"
           "symbolic form in both forms (parameters and `add`/`neg` gates, see\n"
           "`dump_quartz_for_optimizer`); in the swap form each member is declared at its\n"
           "largest width."),
    kMethodsEnd,
};

// Read-only: the setter is null, so assigning to eccs.nqubits raises AttributeError.
PyGetSetDef kEccsGetSet[] = {
    {"nqubits", getter<ECCs, get_nqubits>, nullptr, nullptr, nullptr},
    kGetSetEnd,
};

}  // namespace

// The type is built on the first call and cached in the function-local static, so later calls and
// every instance share one type object. Py_tp_hash is PyObject_HashNotImplemented, so hash(ecc)
// raises TypeError and an ECC cannot be a set member or dict key, even though == is defined
// through eq_richcompare.
PyTypeObject* PyClass<ECC>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<ECC>("ECC", {
        slot(Py_tp_doc, kEccDoc),
        slot(Py_tp_str, text_slot<ECC, ecc_text>),
        slot(Py_tp_richcompare, eq_richcompare<ECC>),
        slot(Py_tp_hash, PyObject_HashNotImplemented),
        slot(Py_tp_methods, kEccMethods),
    });
  }
  return type;
}

// Uses the same lazy construction as ECC's type and is likewise unhashable. It adds the length
// slot for len() and the nqubits getter.
PyTypeObject* PyClass<ECCs>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<ECCs>("ECCs", {
        slot(Py_tp_doc, kEccsDoc),
        slot(Py_tp_str, text_slot<ECCs, eccs_text>),
        slot(Py_tp_richcompare, eq_richcompare<ECCs>),
        slot(Py_tp_hash, PyObject_HashNotImplemented),
        slot(Py_mp_length, length_slot<ECCs, eccs_len>),
        slot(Py_tp_methods, kEccsMethods),
        slot(Py_tp_getset, kEccsGetSet),
    });
  }
  return type;
}

}  // namespace trevalon::py
