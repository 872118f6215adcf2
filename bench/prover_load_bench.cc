// Prover loading: builds the prover of the {h, t, cx} classes on 3 qubits up
// to a size (default 6) and saves it (once: an existing file is reused),
// then times `load_prover` on it, the best of a few repetitions, and prints
// what the prover holds so that two builds can be seen to load the same.
// bench/prover_load_compare.sh builds this file at an earlier commit too and
// runs both side by side.
//
//   bash scripts/dev_build.sh /tmp/build -DTREVALON_BUILD_BENCH=ON
//   /tmp/build/prover_load_bench [max_size] [repetitions] [prover_file]
//   taskset -c 0 /tmp/build/prover_load_bench 6
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "identity/eccprove.h"
#include "io/prover_records.h"
#include "search/search.h"
#include "state/rng.h"

namespace trevalon {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class Load>
double best_of(int repetitions, const Load& load) {
  double best = 1e300;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    const IdentityProver p = load();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace
}  // namespace trevalon

int main(int argc, char** argv) {
  using namespace trevalon;
  const std::size_t max_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 6;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  // Building takes minutes from size 6; a kept file is reused.
  const std::string path = argc > 3 ? argv[3] : "/tmp/prover_load_bench_" + std::to_string(max_size) + ".bin";
  if (access(path.c_str(), R_OK) != 0) {
    Rng64 rng = Rng64::from_seed(2026);
    const Evaluator ev = Evaluator::from_random(3, rng);
    const std::vector<Gate16> gate_set = {gates::H(), gates::T(), gates::CX()};
    const ECCs eccs = generate(ev, gate_set, max_size).map.simplify();
    const auto start = Clock::now();
    const IdentityProver prover = IdentityProver::build(eccs);
    std::printf("built the prover of %zu classes (size %zu) in %.1f s\n", eccs.size(), max_size,
                seconds_since(start));
    save_prover(prover, path);
  }
  const IdentityProver loaded = load_prover(path);
  std::printf("%s: %zu assumed, %zu proved, %zu rules\n", path.c_str(), loaded.assume().size(),
              loaded.proved().size(), loaded.circ_map().size());
  const double seconds = best_of(repetitions, [&] { return load_prover(path); });
  std::printf("load_prover (best of %d): %.3f s\n", repetitions, seconds);
  return 0;
}
