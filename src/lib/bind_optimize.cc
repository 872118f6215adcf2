// Method `ECCIndex.optimize`: lowers a program's cost with the index's
// classes and returns the new program, the final wire relabelling and the
// certificate of every rewrite (io/rewrite_certificate.h). The package's
// `trevalon.optimize` wraps it.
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

}  // namespace

PyObject* index_optimize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Params kSig =
      params("ECCIndex.optimize", {"program", "cost", "time_limit", "seed", "relabel", "search_steps", "walks"},
             1);
  return guarded([&] {
    auto [program, cost, time_limit, seed, relabel, search_steps, walks] =
        parse_args<Ref<Program>, std::optional<std::string>, std::optional<double>, std::optional<uint64_t>,
                   std::optional<bool>, std::optional<uint64_t>, std::optional<uint64_t>>(kSig, args, nargs,
                                                                                        kwnames);
    Shared<ClassIndex> index(self);
    OptimizeOptions options;
    const std::string cost_name = cost.value_or("gates");
    const std::optional<CostModel> model = cost_model_from_name(cost_name);
    if (!model) raise(PyExc_ValueError, "unknown cost '" + cost_name + "' (expected gates, t or cx)");
    options.cost = *model;
    options.time_limit_seconds = time_limit.value_or(0.0);
    if (!(options.time_limit_seconds >= 0.0)) raise(PyExc_ValueError, "time_limit must be at least 0");
    options.seed = seed.value_or(0);
    options.relabel = relabel.value_or(true);
    options.search_steps = search_steps.value_or(0);
    options.walks = walks.value_or(0);
    const Program input = *program;
    OptimizeResult result;
    std::string certificate;
    {
      GilReleased released;
      result = optimize(input, *index, options);
      certificate = rewrite_certificate_json(result, input.nqubits());
    }
    return to_py(std::make_tuple(result.program, result.relabelling, certificate));
  });
}

}  // namespace trevalon::py
