// Method `ECCIndex.optimize`: lowers a program's cost with the index's
// classes and returns the new program, the final wire relabelling and the
// certificate of every rewrite (io/rewrite_certificate.h). The package's
// `trevalon.optimize` wraps it.
//
// The run goes on a thread of its own, without the interpreter lock, while
// the calling thread wakes every few tens of milliseconds to take the lock
// and call the watcher (or check for signals). A stop the caller asks for
// reaches the optimiser through its stop flag; the calling thread then
// waits for the run to end before returning or raising, so nothing outlives
// the call.
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "io/rewrite_certificate.h"
#include "lib/bind_optimize.h"
#include "lib/py_args.h"
#include "lib/py_classes.h"
#include "lib/py_method.h"
#include "optimize/optimizer.h"

namespace trevalon::py {
namespace {

// How often the calling thread looks at the watcher and for signals.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Lets other Python threads run during a long search; the arguments were
// copied or are immutable (ECCIndex) before it is released.
class GilReleased {
 public:
  GilReleased() : state_(PyEval_SaveThread()) {}
  ~GilReleased() { PyEval_RestoreThread(state_); }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* state_;
};

// The status the watcher gets: phase, best cost so far (the measure's count
// and the gate count) and seconds since the run began.
PyRef status_dict(const OptimizeProgress::Snapshot& s, double seconds) {
  PyRef d = PyRef::steal(PyDict_New());
  if (!d) throw ErrorAlreadySet{};
  auto set = [&](const char* key, const PyRef& value) {
    if (!value || PyDict_SetItemString(d.get(), key, value.get()) < 0) throw ErrorAlreadySet{};
  };
  set("phase", to_py(s.phase == OptimizeProgress::Phase::kGreedy ? "greedy" : "search"));
  set("cost", s.best ? to_py(s.best->primary) : py_none());
  set("gates", s.best ? to_py(s.best->gates) : py_none());
  set("seconds", to_py(seconds));
  return d;
}

// Calls `watch` (false: stop the run) or, without one, checks for signals;
// throws ErrorAlreadySet when either raised.
bool keep_going(const std::optional<PyRef>& watch, const OptimizeProgress& progress, double seconds) {
  if (!watch) {
    if (PyErr_CheckSignals() < 0) throw ErrorAlreadySet{};
    return true;
  }
  PyRef answer = PyRef::steal(PyObject_CallOneArg(watch->get(), status_dict(progress.snapshot(), seconds).get()));
  if (!answer) throw ErrorAlreadySet{};
  const int go_on = PyObject_IsTrue(answer.get());
  if (go_on < 0) throw ErrorAlreadySet{};
  return go_on == 1;
}

// `relabel`: True or "wires" takes rewrites that move wires, renaming later
// gates; "swaps" as well, then ends with the swaps that restore the order;
// False or "none" takes none.
void set_relabel(OptimizeOptions& options, const std::optional<PyRef>& relabel) {
  if (!relabel || PyBool_Check(relabel->get())) {
    options.relabel = !relabel || relabel->get() == Py_True;
    return;
  }
  if (!PyUnicode_Check(relabel->get())) raise(PyExc_TypeError, "argument 'relabel': expected a bool or a str");
  const std::string name = from_py<std::string>(relabel->get());
  if (name != "wires" && name != "swaps" && name != "none") {
    raise(PyExc_ValueError, "unknown relabel '" + name + "' (expected wires, swaps or none)");
  }
  options.relabel = name != "none";
  options.restore_order = name == "swaps";
}

}  // namespace

PyObject* index_optimize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig = params(
      "ECCIndex.optimize",
      {"program", "cost", "time_limit", "seed", "relabel", "search_steps", "walks", "watch", "passes", "output_gates"},
      1);
  return guarded([&] {
    auto [program, cost, time_limit, seed, relabel, search_steps, walks, watch, passes, output_gates] =
        parse_args<Ref<Program>, std::optional<std::string>, std::optional<double>, std::optional<uint64_t>,
                   std::optional<PyRef>, std::optional<uint64_t>, std::optional<uint64_t>, std::optional<PyRef>,
                   std::optional<bool>, std::optional<std::string>>(kSig, args, nargs, kwnames);
    Shared<ClassIndex> index(self);
    OptimizeOptions options;
    const std::string cost_name = cost.value_or("gates");
    const std::optional<CostModel> model = cost_model_from_name(cost_name);
    if (!model) raise(PyExc_ValueError, "unknown cost '" + cost_name + "' (expected gates, t or cx)");
    options.cost = *model;
    options.time_limit_seconds = time_limit.value_or(0.0);
    if (std::isnan(options.time_limit_seconds)) raise(PyExc_ValueError, "time_limit must be a number, not nan");
    if (!(options.time_limit_seconds >= 0.0)) raise(PyExc_ValueError, "time_limit must be at least 0");
    options.seed = seed.value_or(0);
    set_relabel(options, relabel);
    options.search_steps = search_steps.value_or(0);
    options.walks = walks.value_or(0);
    if (watch && !PyCallable_Check(watch->get())) raise(PyExc_TypeError, "argument 'watch': expected a callable");
    options.global_passes = passes.value_or(true);
    if (output_gates) {
      options.output_gates = output_gates_from_name(*output_gates);
      if (!options.output_gates) {
        raise(PyExc_ValueError,
              "unknown output gates '" + *output_gates + "' (expected clifford_t, clifford_t_sz or nam)");
      }
    }

    std::atomic<bool> stop{false};
    OptimizeProgress progress;
    options.stop = &stop;
    options.progress = &progress;
    const Program input = *program;
    OptimizeResult result;
    std::string certificate;
    const auto begin = std::chrono::steady_clock::now();
    std::future<void> run = std::async(std::launch::async, [&] {
      result = optimize(input, *index, options);
      certificate = rewrite_certificate_json(result, input.nqubits());
    });
    for (;;) {
      bool finished = false;
      {
        GilReleased released;
        finished = run.wait_for(kPollInterval) == std::future_status::ready;
      }
      if (finished) break;
      try {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // Once asked to stop, only a signal still matters while it winds down.
        if (!keep_going(stop.load() ? std::nullopt : watch, progress, seconds)) stop.store(true);
      } catch (...) {
        stop.store(true);
        GilReleased released;
        run.wait();
        throw;
      }
    }
    run.get();  // the optimiser's own exceptions
    return to_py(std::make_tuple(result.program, result.relabelling, certificate));
  });
}

}  // namespace trevalon::py
