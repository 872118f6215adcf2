// Python class `RawECCs`: the raw map of a search, and the searches that
// build it. Searches print their progress line to sys.stdout and can be
// interrupted with Ctrl-C between batches of work.
#include "circ/symbolic_gate.h"
#include "io/search_checkpoint.h"
#include "lib/bind_cluster.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"
#include "search/ecc.h"
#include "search/map_queries.h"
#include "search/search.h"
#include "state/rng.h"

namespace trevalon::py {
namespace {

// The first line and the "--" line follow CPython's docstring convention, which lets `inspect`
// show `RawECCs(evaluator)` as the constructor's signature while the rest stays the class
// docstring.
constexpr const char* kRawEccsDoc =
    "RawECCs(evaluator)\n--\n\n"
    "Mutable ECC map keyed by evaluator hash.\n\n"
    "This is the direct output of the search algorithm before final simplification.";

// Builds a new map for `evaluator` and wraps it into `type`, not a fixed class, so a Python
// subclass of RawECCs gets an instance of the subclass.
PyObject* raw_eccs_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // One parameter and it is required: `evaluator` may be given by position or keyword, and a
  // missing one raises the interpreter-style TypeError.
  static constexpr Params kSig = params("RawECCs.__new__", {"evaluator"}, 1);
  return guarded([&] {
    auto [evaluator] = parse_args<Ref<Evaluator>>(kSig, args, kwargs);
    return wrap(RawECCs(*evaluator), type);
  });
}

// Writes through sys.stdout, so Python's own buffering and redirection apply.
void write_stdout(std::string_view text) {
  // sys.stdout can be deleted or set to None, for example when running without a console; progress
  // text is then dropped rather than raising.
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (out == nullptr || out == Py_None) return;
  // The progress text is decoded as UTF-8 into a new str object that this PyRef owns and releases
  // on return.
  PyRef s = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  // Py_PRINT_RAW writes str(s) rather than repr(s); a failing write leaves the Python error set,
  // and the throw carries it out through the running search.
  if (PyFile_WriteObject(s.get(), out, Py_PRINT_RAW) < 0) throw ErrorAlreadySet{};
}

// Options for the four plain searches: progress lines go to sys.stdout and each poll runs Python's
// signal handlers, so a pending Ctrl-C raises KeyboardInterrupt and unwinds the search at its next
// poll.
SearchOptions interactive_options() {
  SearchOptions options;
  options.progress = write_stdout;
  options.poll = [] {
    if (PyErr_CheckSignals() < 0) throw ErrorAlreadySet{};
  };
  return options;
}

// Returns the 2-tuple (map, [explored, evaluated, offered]); the counters are copied into a vector
// before the map is moved out of `r` into its Python wrapper.
PyRef search_result(SearchResult r) {
  const std::vector<uint64_t> counters = {r.counters.explored, r.counters.evaluated, r.counters.offered};
  PyRef map = wrap(std::move(r.map));
  return to_py(std::make_tuple(map, counters));
}

// The searches take instructions, the generations gates: one entry point
// over the element type.
template <class Element>
using SearchFn = SearchResult (*)(const Evaluator&, std::span<const Element>, std::size_t,
                                  const SearchOptions&);

// One function body serves search, generate, search_naive and generate_naive. The qualname and
// list-parameter name are passed as named char arrays because a string literal cannot be a
// template argument.
template <const char* Qualname, const char* ListName, class Element, SearchFn<Element> Fn>
PyObject* search_static(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // All three parameters are required; the second is named "instrs" or "gates" depending on which
  // search this instance wraps.
  static constexpr Params kSig = params(Qualname, {"evaluator", ListName, "max_size"}, 3);
  return guarded([&] {
    auto [evaluator, items, max_size] =
        parse_args<Ref<Evaluator>, std::vector<Element>, uint64_t>(kSig, args, nargs, kwnames);
    // The list converted from Python is handed to the search as a span, and max_size is passed on
    // as std::size_t.
    return search_result(Fn(*evaluator, items, max_size, interactive_options()));
  });
}

// These arrays have static storage, which lets `search_static` and `nullary_method` take them as
// template arguments.
constexpr char kInstrsName[] = "instrs";
constexpr char kGatesName[] = "gates";
constexpr char kSearchName[] = "RawECCs.search";
constexpr char kGenerateName[] = "RawECCs.generate";
constexpr char kSearchNaiveName[] = "RawECCs.search_naive";
constexpr char kGenerateNaiveName[] = "RawECCs.generate_naive";
constexpr char kSimplifyName[] = "RawECCs.simplify";

// Used through `nullary_method`, which supplies the RawECCs behind `self`; returns the simplified
// ECCs as a Python object.
PyRef simplify(const RawECCs& m) { return to_py(m.simplify()); }

// Like `simplify`, but passes `min_circuits` in SimplifyOptions, so smaller buckets are skipped
// during simplification instead of being built and filtered afterwards.
PyObject* simplify_filtered_py(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("RawECCs.simplify_filtered", {"min_circuits"}, 1);
  return guarded([&] {
    auto [min_circuits] = parse_args<uint64_t>(kSig, args, nargs, kwnames);
    // `self` is read under a shared borrow for the length of the simplification; the map is not
    // copied.
    Shared<RawECCs> me(self);
    SimplifyOptions options;
    options.min_circuits = min_circuits;
    return to_py(me->simplify(options));
  });
}

// The status of a search as a dict, for the watcher of `generate_levels`.
PyRef status_dict(const SearchStatus& s) {
  // PyDict_New returns null on failure, so the stolen PyRef is empty and the pending error is
  // rethrown.
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) throw ErrorAlreadySet{};
  // PyDict_SetItemString does not steal the value, so `v` still drops this function's own
  // reference when the lambda returns.
  auto set = [&](const char* key, uint64_t value) {
    PyRef v = to_py(value);
    if (PyDict_SetItemString(d.get(), key, v.get()) < 0) throw ErrorAlreadySet{};
  };
  set("size", s.size);
  set("level_explored", s.level_explored);
  set("level_queued", s.level_queued);
  set("classes", s.classes);
  set("circuits", s.circuits);
  set("explored", s.counters.explored);
  set("evaluated", s.counters.evaluated);
  set("offered", s.counters.offered);
  // The dict has the eight keys listed in the `generate_levels` docstring, each an int.
  return d;
}

// The fingerprints of a batch's extensions as (keys, npairs, perms) arrays.
PyRef prints_to_py(const ExtensionPrints& prints) {
  // Converts the three vectors into NumPy arrays: uint64 keys, and uint32 npairs and perms. This
  // is the layout `prints_from_py` expects back.
  return to_py(std::make_tuple(numpy_array(std::span<const uint64_t>(prints.keys)),
                               numpy_array(std::span<const uint32_t>(prints.npairs)),
                               numpy_array(std::span<const uint32_t>(prints.perms))));
}

// What `fingerprint.receive()` answered for `rows` circuits, checked so that
// arrays of another run or search are refused rather than recorded.
void prints_from_py(PyObject* answer, std::size_t rows, std::size_t ninstrs, ExtensionPrints& out) {
  // Checks the answer's shape before anything is recorded: it must be a tuple of exactly three
  // arrays.
  constexpr const char* kShape = "fingerprint: expected a tuple (keys, npairs, perms) of arrays";
  // PyTuple_GET_SIZE and PyTuple_GET_ITEM do no checks of their own; the PyTuple_Check in front of
  // them is what makes them valid.
  if (!PyTuple_Check(answer) || PyTuple_GET_SIZE(answer) != 3) raise(PyExc_TypeError, kShape);
  out.keys = uint64_array_from_py(PyTuple_GET_ITEM(answer, 0), "fingerprint keys");
  out.npairs = uint32_array_from_py(PyTuple_GET_ITEM(answer, 1), "fingerprint npairs");
  out.perms = uint32_array_from_py(PyTuple_GET_ITEM(answer, 2), "fingerprint perms");
  // Each queued circuit is extended by every instruction. For example, 4 rows and 10 instructions
  // give 40 tried circuits, so keys and npairs must each hold 40 entries.
  const std::size_t tried = rows * ninstrs;
  // The pairs are summed in 64 bits so that many uint32 counts cannot wrap. If the 40 npairs add
  // up to 7, perms must hold exactly 14 values: a front and a back per pair.
  uint64_t pairs = 0;
  for (uint32_t n : out.npairs) pairs += n;
  if (out.keys.size() != tried || out.npairs.size() != tried || out.perms.size() != 2 * pairs) {
    raise(PyExc_ValueError, "fingerprint: the arrays do not fit the " + std::to_string(rows) +
                                " circuits sent (" + std::to_string(tried) + " tried circuits expected)");
  }
  // Each raw permutation is decoded and validated, so a malformed answer raises ValueError instead
  // of entering the search.
  for (uint32_t raw : out.perms) {
    if (!Permut32::from_raw(raw).is_valid()) raise(PyExc_ValueError, "fingerprint: a permutation is not valid");
  }
}

// Does the evaluating step of one batch on its own; the result is what a `fingerprint.receive()`
// answer must match. The instructions are generated from `gates` in the same way `generate_levels`
// does, so row indices mean the same instructions on both sides.
PyObject* fingerprint_extensions_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("RawECCs.fingerprint_extensions", {"evaluator", "gates", "circuits", "naive"}, 3);
  return guarded([&] {
    auto [evaluator, gates, circuits, naive] =
        parse_args<Ref<Evaluator>, std::vector<Gate16>, PyRef, std::optional<bool>>(kSig, args, nargs, kwnames);
    const std::vector<Instr32> instrs = generate_instructions(evaluator->nqubits(), gates);
    QueuedCircuits sent;
    std::size_t length = 0;
    // Fills `sent.rows` and `length` through its reference parameters. `length` is the number of
    // indices per row, which is narrowed to 32 bits for QueuedCircuits.
    sent.indices = uint16_matrix_from_py(circuits.get(), "argument 'circuits'", sent.rows, length);
    sent.length = static_cast<uint32_t>(length);
    // Every index is checked against the generated instruction list before fingerprinting, so a
    // row cannot name an instruction that does not exist.
    for (uint16_t index : sent.indices) {
      if (index >= instrs.size()) {
        raise(PyExc_ValueError, "argument 'circuits': instruction index " + std::to_string(index) +
                                    " is out of range (" + std::to_string(instrs.size()) + " instructions)");
      }
    }
    ExtensionPrints prints;
    // A missing or None `naive` chooses the canonical search, matching `generate`.
    fingerprint_extensions(*evaluator, instrs, naive.value_or(false) ? SearchKind::kNaive : SearchKind::kCanonical,
                           sent, prints);
    return prints_to_py(prints);
  });
}

// The first four parameters are required and the other six are optional. A parameter that is
// omitted or passed as None arrives as an empty std::optional.
PyObject* generate_levels_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params(
      "RawECCs.generate_levels",
      {"evaluator", "gates", "max_size", "watch", "naive", "checkpoint", "seed", "resume", "symbol_uses",
       "fingerprint"},
      4);
  return guarded([&] {
    auto [evaluator, gates, max_size, watch, naive, checkpoint, seed, resume, symbol_uses, fingerprint] =
        parse_args<Ref<Evaluator>, std::vector<Gate16>, uint64_t, PyRef, std::optional<bool>,
                   std::optional<std::string>, std::optional<uint64_t>, std::optional<bool>,
                   std::optional<uint64_t>, std::optional<PyRef>>(kSig, args, nargs, kwnames);
    // `watch` is checked once up front, so a non-callable fails before any search work or
    // checkpoint is started.
    if (!PyCallable_Check(watch.get())) raise(PyExc_TypeError, "argument 'watch': expected a callable");
    // resume=True reads its state from a checkpoint directory, so resuming without one is refused.
    if (!checkpoint && resume.value_or(false)) raise(PyExc_ValueError, "resume=True needs a checkpoint directory");
    // A new checkpointed run needs the seed so that `checkpoint_run` can record it and check the
    // evaluator against it. A resumed run may omit the seed because it is read from the manifest.
    if (checkpoint && !seed && !resume.value_or(false)) {
      raise(PyExc_ValueError, "a checkpoint needs the seed the evaluator was made with (seed=N)");
    }
    SearchOptions options;
    if (symbol_uses) {
      // Bounds are checked before narrowing to uint32. 0 is refused here, and `checkpoint_info`
      // reads a stored 0 as no bound.
      if (*symbol_uses < 1 || *symbol_uses > 254) raise(PyExc_ValueError, "symbol_uses must be between 1 and 254");
      options.max_symbol_uses = static_cast<uint32_t>(*symbol_uses);
    }
    // Only polling and the watcher are set; `progress` is left unset, which is why this entry
    // point prints no progress lines.
    options.poll = [] {
      if (PyErr_CheckSignals() < 0) throw ErrorAlreadySet{};
    };
    // Called at the start of each level and after each batch. The result of `watch` is tested for
    // truth: false stops the search, and an exception raised inside `watch` propagates out of the
    // search.
    options.watch = [&watch](const SearchStatus& status) {
      PyRef answer = PyRef::steal(PyObject_CallOneArg(watch.get(), status_dict(status).get()));
      if (!answer) throw ErrorAlreadySet{};
      const int go_on = PyObject_IsTrue(answer.get());
      if (go_on < 0) throw ErrorAlreadySet{};
      return go_on == 1;
    };
    const SearchKind kind = naive.value_or(false) ? SearchKind::kNaive : SearchKind::kCanonical;
    const std::vector<Instr32> instrs = generate_instructions(evaluator->nqubits(), gates);
    // The `send` and `receive` methods are looked up once, before the search starts. A missing
    // attribute or a non-callable one becomes a TypeError naming the argument.
    if (fingerprint) {
      auto method = [&](const char* name) {
        PyObject* m = PyObject_GetAttrString(fingerprint->get(), name);
        if (m == nullptr || !PyCallable_Check(m)) {
          // The non-callable attribute's new reference is released, and a pending AttributeError
          // is cleared so only the TypeError remains.
          Py_XDECREF(m);
          PyErr_Clear();
          raise(PyExc_TypeError, "argument 'fingerprint': expected an object with send and receive methods");
        }
        // PyObject_GetAttrString returns a new reference, which this PyRef takes over.
        return PyRef::steal(m);
      };
      PyRef send = method("send");
      PyRef receive = method("receive");
      // Sends one batch as a rows × length uint16 array. The return value of `send` is ignored
      // apart from the error check.
      options.fingerprint_send = [send](const QueuedCircuits& sent) {
        PyRef circuits = numpy_array(std::span<const uint16_t>(sent.indices), sent.rows, sent.length);
        PyRef done = PyRef::steal(PyObject_CallOneArg(send.get(), circuits.get()));
        if (!done) throw ErrorAlreadySet{};
      };
      // The instruction count is captured so that every answer is checked against rows × ninstrs
      // tried circuits.
      options.fingerprint_receive = [receive, ninstrs = instrs.size()](std::size_t rows, ExtensionPrints& out) {
        PyRef answer = PyRef::steal(PyObject_CallNoArgs(receive.get()));
        if (!answer) throw ErrorAlreadySet{};
        prints_from_py(answer.get(), rows, ninstrs, out);
      };
    }
    // Declared outside the `if` block because the `level_done` callback refers to `saver` by
    // reference, and that callback runs inside `continue_search` below.
    std::optional<SearchCheckpoint> saver;
    std::optional<SearchState> start;
    if (checkpoint) {
      // Describes this run and checks that the evaluator matches the seed, both before any
      // directory is opened or created.
      CheckpointRun run = checkpoint_run(*evaluator, gates, max_size, kind, seed, *checkpoint, options);
      if (resume.value_or(false)) {
        // On resume, the saved run is reopened and checked against the described run, and the
        // state of its last complete level is loaded.
        saver.emplace(SearchCheckpoint::reopen(*checkpoint, run, *evaluator));
        start.emplace(saver->load(Execution::kParallel));
      } else {
        saver.emplace(SearchCheckpoint::start(*checkpoint, std::move(run), *evaluator));
      }
      // Saves a snapshot after each complete level, so a resumed run starts from the last level
      // that finished.
      options.level_done = [&saver](const LevelSnapshot& level) { saver->save(level, Execution::kParallel); };
    }
    // Starts from the loaded state when resuming, and otherwise from a fresh `search_start` of the
    // evaluator.
    SearchResult r = continue_search(*evaluator, instrs, max_size, kind,
                                     start ? std::move(*start) : search_start(*evaluator), options);
    // Destroys the moved-from start state before the checkpoint is finished.
    start.reset();
    if (saver) saver->finish();
    const std::vector<uint64_t> counters = {r.counters.explored, r.counters.evaluated, r.counters.offered};
    // Empty when the search ran to max_size; it is set when `watch` stopped the search at the
    // start of a level.
    const std::optional<uint64_t> stopped_at = r.stopped_at;
    PyRef map = wrap(std::move(r.map));
    // Returns (map, [explored, evaluated, offered], stopped_at), where stopped_at becomes None
    // when empty.
    return to_py(std::make_tuple(map, counters, stopped_at));
  });
}

// What the manifest of a checkpoint says, as a dict.
PyObject* checkpoint_info_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("RawECCs.checkpoint_info", {"directory"}, 1);
  return guarded([&] {
    auto [dir] = parse_args<std::string>(kSig, args, nargs, kwnames);
    // Reads only the manifest. The search state is not loaded, and the docstring says a missing or
    // damaged checkpoint raises CheckpointError.
    const CheckpointInfo info = read_checkpoint_info(dir);
    PyRef d = PyRef::steal(PyDict_New());
    if (!d) throw ErrorAlreadySet{};
    auto set = [&](const char* key, const PyRef& value) {
      // The null check also catches a failed conversion, so no null value ever reaches the dict.
      if (!value || PyDict_SetItemString(d.get(), key, value.get()) < 0) throw ErrorAlreadySet{};
    };
    set("qubits", to_py(uint64_t{info.run.nqubits}));
    set("gates", to_py(info.run.gate_names));
    set("max_size", to_py(info.run.max_size));
    set("seed", to_py(info.run.seed));
    set("naive", PyRef::steal(PyBool_FromLong(info.run.kind == SearchKind::kNaive)));
    set("symbol_uses", info.run.symbol_uses == 0 ? PyRef::borrow(Py_None) : to_py(uint64_t{info.run.symbol_uses}));
    set("size", to_py(uint64_t{info.size}));
    set("classes", to_py(info.classes));
    set("circuits", to_py(info.cells + 1));
    set("explored", to_py(info.counters.explored));
    set("evaluated", to_py(info.counters.evaluated));
    set("offered", to_py(info.counters.offered));
    return d;
  });
}

// The map queries read `self` and their map and evaluator arguments under
// shared borrows, without copying them.
PyObject* find_equivalents_py(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Both parameters are required. `self` and the evaluator are read in place.
  static constexpr Params kSig = params("RawECCs.find_equivalents", {"evaluator", "instrs"}, 2);
  return guarded([&] {
    auto [evaluator, instrs] = parse_args<Ref<Evaluator>, std::vector<Instr32>>(kSig, args, nargs, kwnames);
    Shared<RawECCs> me(self);
    return to_py(find_equivalents(*me, *evaluator, instrs));
  });
}

// All three parameters are required; `current_key` is converted as uint64 and `instr` as Instr32.
PyObject* compute_next_key_py(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("RawECCs.compute_next_key", {"evaluator", "current_key", "instr"}, 3);
  return guarded([&] {
    auto [evaluator, key, instr] = parse_args<Ref<Evaluator>, uint64_t, Instr32>(kSig, args, nargs, kwnames);
    Shared<RawECCs> me(self);
    // The result is converted with `to_py`; per the docstring it is None when the resulting state
    // is not in this map.
    return to_py(compute_next_key(*me, *evaluator, key, instr));
  });
}

// Returns a new wrapped RawECCs built under `new_evaluator`; `self` is only read.
PyObject* switch_evaluator_py(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params("RawECCs.switch_evaluator", {"new_evaluator"}, 1);
  return guarded([&] {
    auto [evaluator] = parse_args<Ref<Evaluator>>(kSig, args, nargs, kwnames);
    Shared<RawECCs> me(self);
    return wrap(switch_evaluator(*me, *evaluator));
  });
}

// Runs on the worker pool with the interpreter lock held: the workers
// never touch Python objects.
PyObject* check_identity_subset_py(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  // Both parameters are required. Nothing is returned beyond None.
  static constexpr Params kSig = params("RawECCs.check_identity_subset", {"ecc1", "evaluator"}, 2);
  return guarded([&] {
    auto [ecc1, evaluator] = parse_args<Ref<RawECCs>, Ref<Evaluator>>(kSig, args, nargs, kwnames);
    Shared<RawECCs> me(self);
    check_identity_subset(*me, *ecc1, *evaluator);
    return py_none();
  });
}

// Method table for the type. The four searches, `generate_levels`, `fingerprint_extensions` and
// `checkpoint_info` are static methods; the rest act on `self`. `kMethodsEnd` marks the end, as
// CPython's method tables require.
PyMethodDef kRawEccsMethods[] = {
    static_method("search", search_static<kSearchName, kInstrsName, Instr32, &search>,
                  "search(evaluator, instrs, max_size)\n--\n\n"
                  "Optimized search using permutation-equivalent placements per circuit."),
    static_method("generate", search_static<kGenerateName, kGatesName, Gate16, &generate>,
                  "generate(evaluator, gates, max_size)\n--\n\n"
                  "Generates ECCs from a gate set using the optimized search.\n\n"
                  "Adjoint gates are added automatically if missing."),
    static_method("search_naive", search_static<kSearchNaiveName, kInstrsName, Instr32, &search_naive>,
                  "search_naive(evaluator, instrs, max_size)\n--\n\n"
                  "Exhaustive baseline search without permutation-based multiplicity reduction."),
    static_method("generate_naive", search_static<kGenerateNaiveName, kGatesName, Gate16, &generate_naive>,
                  "generate_naive(evaluator, gates, max_size)\n--\n\n"
                  "Generates ECCs from a gate set using the naive search."),
    method("simplify", nullary_method<RawECCs, kSimplifyName, simplify>,
           "simplify($self)\n--\n\nConverts raw buckets into sorted, normalized ECCs."),
    method("simplify_filtered", simplify_filtered_py,
           "simplify_filtered($self, min_circuits)\n--\n\n"
           "Converts the raw buckets of at least `min_circuits` circuits into sorted, normalized ECCs.\n\n"
           "Equals `simplify()` with the smaller classes left out; those are never built, so\n"
           "`simplify_filtered(2)` is `simplify().filter_single()` at a fraction of the memory."),
    static_method("generate_levels", generate_levels_py,
                  "generate_levels(evaluator, gates, max_size, watch, naive=False, checkpoint=None, seed=None,"
                  " resume=False, symbol_uses=None, fingerprint=None)\n--\n\n"
                  "Generates like `generate` (or `generate_naive`), level by level, under a watcher.\n\n"
                  "With `symbol_uses`, circuits that use a symbol of their symbolic gates more often\n"
                  "are neither evaluated nor recorded; a checkpoint records the bound.\n\n"
                  "`watch(status)` gets a dict (size, level_explored, level_queued, classes,\n"
                  "circuits, explored, evaluated, offered) when a level of circuits of `size`\n"
                  "instructions starts and after each batch of work; a false answer when a level\n"
                  "starts stops the search there, with every circuit of up to `size` - 1\n"
                  "instructions recorded (the root alone for size 1). Prints no progress lines.\n"
                  "Returns (map, [explored, evaluated, offered], the size where it stopped or None).\n\n"
                  "With `checkpoint` (a directory, created when missing), the state of the search is\n"
                  "saved there after each complete level; `seed` must be the seed `evaluator` was made\n"
                  "with. A new run refuses a directory that holds a checkpoint. `resume=True` continues\n"
                  "the run saved there from its last complete level, with the same result as a run that\n"
                  "never stopped; the arguments must be those of that run (`seed` may be left out).\n"
                  "Raises CheckpointError when the checkpoint is missing, damaged or of another run.\n\n"
                  "With `fingerprint`, other processes do the evaluating: `fingerprint.send(circuits)`\n"
                  "gets each batch of queued circuits as a 2-D uint16 array (one row of instruction\n"
                  "indices per circuit), and `fingerprint.receive()` then answers what\n"
                  "`fingerprint_extensions` gives for it; the next batch is sent before the answer is\n"
                  "recorded. The result is the same."),
    static_method("fingerprint_extensions", fingerprint_extensions_py,
                  "fingerprint_extensions(evaluator, gates, circuits, naive=False)\n--\n\n"
                  "The fingerprints of every extension of the queued `circuits` of a search over `gates`.\n\n"
                  "`circuits` is a 2-D uint16 array, one row of indices into the search's instructions per\n"
                  "circuit. Returns (keys, npairs, perms): per tried circuit (row r extended by\n"
                  "instruction j is entry r * len(instructions) + j) its key (uint64) and number of\n"
                  "permutation pairs (uint32), and the pairs' raw permutations in order, front then\n"
                  "back (uint32)."),
    static_method("checkpoint_info", checkpoint_info_py,
                  "checkpoint_info(directory)\n--\n\n"
                  "What the search checkpoint in `directory` holds, as a dict: its run (qubits, gates,\n"
                  "max_size, seed, naive, symbol_uses: None without a bound) and how far it got (size: the levels complete, classes,\n"
                  "circuits, explored, evaluated, offered). Raises CheckpointError when it is missing\n"
                  "or damaged."),
    method("find_equivalents", find_equivalents_py,
           "find_equivalents($self, evaluator, instrs)\n--\n\n"
           "Python wrapper returning equivalent circuits for a candidate program."),
    method("compute_next_key", compute_next_key_py,
           "compute_next_key($self, evaluator, current_key, instr)\n--\n\n"
           "Computes the next reachable ECC hash after appending one instruction.\n\n"
           "Returns `None` when the resulting state was not discovered in this map."),
    method("switch_evaluator", switch_evaluator_py,
           "switch_evaluator($self, new_evaluator)\n--\n\n"
           "Re-evaluates all stored circuits under a new evaluator.\n\n"
           "Useful for cross-checking evaluator-independence of discovered classes."),
    method("check_identity_subset", check_identity_subset_py,
           "check_identity_subset($self, ecc1, evaluator)\n--\n\n"
           "Checks that every identity in `self` is representable in `ecc1`."),
    kMethodsEnd,
};

}  // namespace

// Builds the run description recorded in or checked against a checkpoint. It holds the kind, qubit
// count, max_size, seed, gate display names, the generated instructions and, when symbolic gates
// exist, the symbol-use budget.
CheckpointRun checkpoint_run(const Evaluator& evaluator, const std::vector<Gate16>& gates, uint64_t max_size,
                             SearchKind kind, std::optional<uint64_t> seed, const std::string& dir,
                             const SearchOptions& options) {
  CheckpointRun run;
  run.kind = kind;
  run.nqubits = evaluator.nqubits();
  run.max_size = max_size;
  // Without an explicit seed, which the caller allows only when resuming, the seed recorded in the
  // checkpoint's manifest is used.
  run.seed = seed ? *seed : read_checkpoint_info(dir).run.seed;
  for (Gate16 g : gates) run.gate_names.push_back(g.display_name());
  run.instrs = generate_instructions(evaluator.nqubits(), gates);
  // The search ignores a budget without symbolic gates, and so does the run.
  if (has_symbolic_gates(run.instrs)) run.symbol_uses = options.max_symbol_uses.value_or(0);
  // The evaluator is rebuilt from the seed and compared with the one passed in. This applies to
  // new runs and resumed ones, so a mismatched evaluator cannot continue another run's state.
  Rng64 rng = Rng64::from_optional_seed(run.seed);
  if (!(Evaluator::from_random(evaluator.nqubits(), rng) == evaluator)) {
    // The message is assembled as a temporary std::string; `c_str()` stays valid until `raise`
    // returns, because the temporary lives to the end of the full expression.
    raise(PyExc_ValueError, ("the evaluator was not made with seed " + std::to_string(run.seed) +
                             ", which the checkpoint records")
                                .c_str());
  }
  return run;
}

// The type object is built on the first call and reused afterwards, so the module's registration
// and every later lookup get the same RawECCs type.
PyTypeObject* PyClass<RawECCs>::type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = make_type<RawECCs>("RawECCs", {
        slot(Py_tp_doc, kRawEccsDoc),
        slot(Py_tp_new, raw_eccs_new),
        slot(Py_tp_methods, kRawEccsMethods),
    });
  }
  return type;
}

}  // namespace trevalon::py
