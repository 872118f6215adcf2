// Prover loading: builds the prover of the {h, t, cx} classes on 3 qubits up
// to a size (default 6) and saves it (once: an existing file is reused),
// then times loading it with the loader as it was (kept below as the
// baseline) and with `load_prover`, side by side in one run, each the best
// of a few repetitions. Both loaders must give equal provers.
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
#include "io/ecc_records.h"
#include "io/prover_records.h"
#include "search/search.h"
#include "state/rng.h"

namespace trevalon {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The loader before it was tuned: every element decoded through the
// general record readers and inserted into containers grown one by one.
IdentityProver load_baseline(const std::string& path) {
  IdentityProver out;
  load_record_file(path, [&](RecordReader& r) {
    GateNameCache gates;
    std::vector<IdentityCirc> assume = read_list(r, [&] { return read_identity_circ(r, gates); });
    IdentitySet proved;
    read_map_entries(r, [&] { proved.insert(read_identity_circ(r, gates)); });
    RuleMap circ_map;
    read_map_entries(r, [&] {
      Circ key = read_circ(r, gates);
      std::vector<Circ> alternatives = read_list(r, [&] { return read_circ(r, gates); });
      circ_map.insert_or_assign(std::move(key), std::move(alternatives));
    });
    out = IdentityProver(std::move(assume), std::move(proved), std::move(circ_map));
  });
  return out;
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
  const IdentityProver expected = load_baseline(path);
  std::printf("%s: %zu assumed, %zu proved, %zu rules\n", path.c_str(), expected.assume().size(),
              expected.proved().size(), expected.circ_map().size());
  if (!(load_prover(path) == expected)) {
    std::fprintf(stderr, "the loaders disagree\n");
    return 1;
  }
  const double before = best_of(repetitions, [&] { return load_baseline(path); });
  const double after = best_of(repetitions, [&] { return load_prover(path); });
  std::printf("load (best of %d): baseline %.3f s, load_prover %.3f s, %.2fx faster\n", repetitions, before, after,
              before / after);
  return 0;
}
