// Building an ECCIndex: the classes of {h, t, cx} on 3 qubits up to
// `max_size` gates (8 by default: about 1.38 M classes), indexed once
// sequentially and once on the worker pool with 2 threads, side by side in
// one run, then the lookup rate of every class's representative.
//
//   bash scripts/dev_build.sh /tmp/b -DTREVALON_BUILD_BENCH=ON
//   /tmp/b/class_index_bench [max_size]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "oneapi/tbb/global_control.h"
#include "search/class_index.h"
#include "search/search.h"
#include "state/rng.h"

namespace trevalon {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Evaluator evaluator(uint64_t seed) {
  Rng64 rng = Rng64::from_seed(seed);
  return Evaluator::from_random(3, rng);
}

int run(std::size_t max_size) {
  const std::vector<Gate16> gates = {gates::H(), gates::T(), gates::CX()};
  auto start = std::chrono::steady_clock::now();
  const ECCs eccs = generate(evaluator(2026), gates, max_size).map.simplify();
  std::printf("classes: %zu (search and simplify %.1f s)\n", eccs.size(), seconds_since(start));

  start = std::chrono::steady_clock::now();
  {
    const ECCs copy = eccs;
    std::printf("copying the collection: %.2f s (%zu classes)\n", seconds_since(start), copy.size());
  }

  for (const auto& [label, execution, threads] :
       {std::tuple{"sequential, 1 thread", Execution::kSequential, 1},
        std::tuple{"parallel, 2 threads", Execution::kParallel, 2}}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    start = std::chrono::steady_clock::now();
    const ClassIndex index(eccs, evaluator(7), {.execution = execution});
    std::printf("index build, %s: %.2f s (%zu keys)\n", label, seconds_since(start), index.size());
  }

  const ClassIndex index(eccs, evaluator(7));
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  for (const ECC& ecc : eccs.eccs()) {
    const CircPair& rep = ecc.pairs().front();
    found += index.classify(Circ::create(rep.first, rep.second)).has_value();
  }
  const double secs = seconds_since(start);
  std::printf("classify: %.0f ns per circuit on one thread (%zu of %zu found)\n", secs * 1e9 / eccs.size(), found,
              eccs.size());
  return found == eccs.size() ? 0 : 1;
}

}  // namespace
}  // namespace trevalon

int main(int argc, char** argv) { return trevalon::run(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8); }
