// Python class `IdentityProver`. No constructor: instances come from
// `build_from_eccs` or `from_postcard`.
//
// Console text: the build messages and bars go through sys.stderr, with a
// live bar only when it is a terminal (none when the caller watches the
// build); the proof-search lines go through sys.stdout. Going through
// Python's streams lets redirection and capture (pytest's --capture=sys,
// contextlib.redirect_stderr) see every line. Long calls check for signals
// between batches of work, so Ctrl-C raises KeyboardInterrupt
// within about a second; a mutating call interrupted that way keeps what it
// had inserted, as after an abort.
#include <sys/ioctl.h>
#include <unistd.h>

#include "identity/eccprove.h"
#include "identity/proof.h"
#include "io/prover_records.h"
#include "lib/bind_prover_load.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"

namespace trevalon::py {

// Identity sets cross as new Python sets.
template <>
struct Conv<IdentitySet> {
  static PyRef to_py(const IdentitySet& set) {
    PyRef out = PyRef::steal(PySet_New(nullptr));
    if (!out) throw ErrorAlreadySet{};
    for (const IdentityCirc& id : set) {
      if (PySet_Add(out.get(), Conv<IdentityCirc>::to_py(id).get()) < 0) throw ErrorAlreadySet{};
    }
    return out;
  }
};

namespace {

constexpr const char* kProverDoc =
    "Rule-based prover for circuit identities.\n\n"
    "The prover is built from ECCs, extracts assumed rules, and can then:\n"
    "- check whether a target identity is derivable,\n"
    "- produce visited states for diagnostics,\n"
    "- export explicit proof traces.";

int stderr_columns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Keeps the pending Python error (if any) aside for its lifetime and puts
// it back at the end, so that text written while an exception unwinds (a
// bar ending its line) neither runs Python code with an error set nor
// loses the error.
class StashedError {
 public:
  StashedError() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~StashedError() {
    if (type_ != nullptr) PyErr_Restore(type_, value_, traceback_);
  }
  StashedError(const StashedError&) = delete;
  StashedError& operator=(const StashedError&) = delete;

  bool empty() const { return type_ == nullptr; }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// After a failed call on standard error: what is no ordinary Exception
// (KeyboardInterrupt from Ctrl-C landing in the write, SystemExit from a
// signal handler) goes on to the caller; an ordinary failure is dropped,
// since nothing useful can be done when standard error is gone.
void drop_stream_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw ErrorAlreadySet{};
  PyErr_Clear();
}

// Through sys.stderr, flushed at once so a bar redrawn in place shows.
void write_stderr(std::string_view text) {
  StashedError pending;
  PyObject* err = PySys_GetObject("stderr");  // borrowed
  if (err == nullptr || err == Py_None) return;
  PyRef s = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  bool written = s && PyFile_WriteObject(s.get(), err, Py_PRINT_RAW) == 0;
  if (written) written = static_cast<bool>(PyRef::steal(PyObject_CallMethod(err, "flush", nullptr)));
  if (written) return;
  // An error already on its way to the caller wins over this one.
  if (!pending.empty()) {
    PyErr_Clear();
    return;
  }
  drop_stream_error();
}

// Whether sys.stderr is a terminal (false when it cannot say).
bool stderr_is_terminal() {
  PyObject* err = PySys_GetObject("stderr");  // borrowed
  if (err == nullptr || err == Py_None) return false;
  PyRef r = PyRef::steal(PyObject_CallMethod(err, "isatty", nullptr));
  if (!r) {
    drop_stream_error();
    return false;
  }
  const int terminal = PyObject_IsTrue(r.get());
  if (terminal < 0) drop_stream_error();
  return terminal == 1;
}

// Through sys.stdout, so Python's buffering and redirection apply.
void write_stdout(std::string_view text) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out == nullptr || out == Py_None) return;
  PyRef s = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!s || PyFile_WriteObject(s.get(), out, Py_PRINT_RAW) < 0) throw ErrorAlreadySet{};
}

// Flushes sys.stderr, so that text Python buffered comes before ours.
void flush_sys_stderr() {
  PyObject* err = PySys_GetObject("stderr");  // borrowed
  if (err == nullptr || err == Py_None) return;
  PyRef r = PyRef::steal(PyObject_CallMethod(err, "flush", nullptr));
  if (!r) drop_stream_error();
}

ProverOptions interactive_options() {
  ProverOptions o;
  o.diagnostics.write = write_stderr;
  o.diagnostics.live = stderr_is_terminal();
  o.diagnostics.columns = stderr_columns;
  o.report = write_stdout;
  o.poll = [] {
    if (PyErr_CheckSignals() < 0) throw ErrorAlreadySet{};
  };
  return o;
}

// The status of a build as a dict, for its watcher.
PyRef build_status_dict(const BuildStatus& s) {
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) throw ErrorAlreadySet{};
  auto set = [&](const char* key, const PyRef& value) {
    if (!value || PyDict_SetItemString(d.get(), key, value.get()) < 0) throw ErrorAlreadySet{};
  };
  set("phase", PyRef::steal(PyUnicode_FromStringAndSize(s.phase.data(), static_cast<Py_ssize_t>(s.phase.size()))));
  set("done", to_py(s.done));
  set("total", to_py(s.total));
  set("assumed", to_py(s.assumed));
  return d;
}

PyObject* build_from_eccs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("IdentityProver.build_from_eccs", {"eccs", "seed", "watch"}, 1);
  return guarded([&] {
    auto [eccs, seed, watch] =
        parse_args<Ref<ECCs>, std::optional<uint64_t>, std::optional<PyRef>>(kSig, args, nargs, kwnames);
    ProverOptions options;
    if (watch) {
      if (!PyCallable_Check(watch->get())) raise(PyExc_TypeError, "argument 'watch': expected a callable");
      options.poll = [] {
        if (PyErr_CheckSignals() < 0) throw ErrorAlreadySet{};
      };
      options.watch = [&watch](const BuildStatus& status) {
        PyRef answer = PyRef::steal(PyObject_CallOneArg(watch->get(), build_status_dict(status).get()));
        if (!answer) throw ErrorAlreadySet{};
        const int go_on = PyObject_IsTrue(answer.get());
        if (go_on < 0) throw ErrorAlreadySet{};
        return go_on == 1;
      };
    } else {
      flush_sys_stderr();
      options = interactive_options();
    }
    options.seed = seed;
    return to_py(IdentityProver::build(*eccs, options));
  });
}

PyObject* par_apply_rules(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("IdentityProver.par_apply_rules", {"identity", "additional_size"}, 2);
  return guarded([&] {
    auto [identity, additional_size] = parse_args<IdentityCirc, uint64_t>(kSig, args, nargs, kwnames);
    Shared<IdentityProver> me(self);
    return to_py(me->par_apply_rules(identity, additional_size, interactive_options()));
  });
}

// The methods taking (identity, additional_size, count_limit).
template <const char* Qualname, class Borrow, PyRef (*Body)(Borrow&, const IdentityCirc&, uint64_t, uint64_t)>
PyObject* search_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params(Qualname, {"identity", "additional_size", "count_limit"}, 3);
  return guarded([&] {
    auto [identity, additional_size, count_limit] =
        parse_args<IdentityCirc, uint64_t, uint64_t>(kSig, args, nargs, kwnames);
    Borrow me(self);
    return Body(me, identity, additional_size, count_limit);
  });
}

using Mut = Exclusive<IdentityProver>;
using Read = Shared<IdentityProver>;

PyRef add_identity(Mut& me, const IdentityCirc& id, uint64_t size, uint64_t limit) {
  return py_bool(me->add_identity(id, size, limit, interactive_options()));
}
PyRef add_identity_search(Mut& me, const IdentityCirc& id, uint64_t size, uint64_t limit) {
  auto [visited, assumed] = me->add_identity_search(id, size, limit, interactive_options());
  return to_py(std::make_tuple(to_py(visited), py_bool(assumed)));
}
PyRef prove_identity(Read& me, const IdentityCirc& id, uint64_t size, uint64_t limit) {
  return to_py(me->prove_identity(id, size, limit, interactive_options()));
}
PyRef prove_identity_with_visited(Read& me, const IdentityCirc& id, uint64_t size, uint64_t limit) {
  auto [result, visited] = me->prove_identity_with_visited(id, size, limit, interactive_options());
  return to_py(std::make_tuple(to_py(result), to_py(visited)));
}
PyRef export_proof_py(Read& me, const IdentityCirc& id, uint64_t size, uint64_t limit) {
  return to_py(export_proof(*me, id, size, limit, interactive_options()));
}

constexpr char kAddIdentityName[] = "IdentityProver.add_identity";
constexpr char kAddIdentitySearchName[] = "IdentityProver.add_identity_search";
constexpr char kProveIdentityName[] = "IdentityProver.prove_identity";
constexpr char kProveWithVisitedName[] = "IdentityProver.prove_identity_with_visited";
constexpr char kExportProofName[] = "IdentityProver.export_proof";
constexpr char kGetAssumedName[] = "IdentityProver.get_assumed";

PyRef get_assumed(const IdentityProver& p) { return to_py(p.assumed_identities()); }

PyObject* dump_postcard(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("IdentityProver.dump_postcard", {"filepath"}, 1);
  return guarded([&] {
    auto [filepath] = parse_args<std::string>(kSig, args, nargs, kwnames);
    Shared<IdentityProver> me(self);
    save_prover(*me, filepath, interruptible_writes());
    return py_none();
  });
}

PyObject* from_postcard(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("IdentityProver.from_postcard", {"filepath"}, 1);
  return guarded([&] {
    auto [filepath] = parse_args<std::string>(kSig, args, nargs, kwnames);
    return to_py(load_prover(filepath));
  });
}

PyMethodDef kProverMethods[] = {
    static_method("build_from_eccs", build_from_eccs,
                  "build_from_eccs(eccs, seed=None, watch=None)\n--\n\n"
                  "Python entrypoint: builds a prover from generated ECCs.\n\n"
                  "With `watch`, prints nothing and calls `watch(status)` instead, with a dict\n"
                  "(phase: 'rules' while reading the classes, then 'inserting' while inserting\n"
                  "their identities; done and total, counting classes or identities; assumed)\n"
                  "when each phase starts and ends, and at least every quarter second between.\n"
                  "An exception from `watch` propagates. A false answer stops the build and\n"
                  "returns the prover as it stands: the rules of the classes read so far and\n"
                  "the identities inserted so far (proved or assumed), without the one being\n"
                  "inserted; it answers queries as any prover does."),
    method("par_apply_rules", par_apply_rules,
           "par_apply_rules($self, identity, additional_size)\n--\n\n"
           "Applies one round of parallel rule rewriting bounded by `additional_size`."),
    method("add_identity", search_method<kAddIdentityName, Mut, add_identity>,
           "add_identity($self, identity, additional_size, count_limit)\n--\n\n"
           "Inserts one identity into the prover, deriving it when possible.\n\n"
           "Returns `true` when this identity must be kept as an assumption."),
    method("add_identity_search", search_method<kAddIdentitySearchName, Mut, add_identity_search>,
           "add_identity_search($self, identity, additional_size, count_limit)\n--\n\n"
           "Internal bounded search used by [`Self::add_identity`].\n\n"
           "Returns `(visited, assumed)` where `assumed=true` means the identity\n"
           "could not be derived within `count_limit`."),
    method("prove_identity", search_method<kProveIdentityName, Read, prove_identity>,
           "prove_identity($self, identity, additional_size, count_limit)\n--\n\n"
           "Attempts to prove one identity.\n\n"
           "Returns `None` if proved, or `Some(identity)` if the search exceeded limits."),
    method("prove_identity_with_visited", search_method<kProveWithVisitedName, Read, prove_identity_with_visited>,
           "prove_identity_with_visited($self, identity, additional_size, count_limit)\n--\n\n"
           "Same as [`Self::prove_identity`] but also returns visited identities."),
    method("export_proof", search_method<kExportProofName, Read, export_proof_py>,
           "export_proof($self, identity, additional_size, count_limit)\n--\n\n"
           "Exports a proof DAG when `identity` is derivable under the given limits."),
    method("get_assumed", nullary_method<IdentityProver, kGetAssumedName, get_assumed>,
           "get_assumed($self)\n--\n\nReturns current assumptions as a cloned list (Python helper)."),
    static_method("from_postcard", from_postcard,
                  "from_postcard(filepath)\n--\n\nLoads a prover from postcard serialization."),
    method("dump_postcard", dump_postcard,
           "dump_postcard($self, filepath)\n--\n\nStores a prover as postcard serialization."),
    static_method("load", identity_prover_load, kIdentityProverLoadDoc),
    kMethodsEnd,
};

}  // namespace

PyTypeObject* PyClass<IdentityProver>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    PyTypeObject* made = make_type<IdentityProver>("IdentityProver", {
        slot(Py_tp_doc, kProverDoc),
        slot(Py_tp_methods, kProverMethods),
    });
    // The core's limit as a class constant, so callers never copy it.
    PyRef limit = to_py(static_cast<uint64_t>(IdentityProver::kMaxIdentityLen));
    if (!limit || PyDict_SetItemString(made->tp_dict, "MAX_IDENTITY_LEN", limit.get()) < 0) {
      throw ErrorAlreadySet{};
    }
    PyType_Modified(made);
    type = made;
  }
  return type;
}

}  // namespace trevalon::py
