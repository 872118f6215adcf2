// Time of phase folding (find_phase_merges then apply_merge) on random
// Clifford+T programs of 10^3, 10^4 and 10^5 gates, at 12 and 96 qubits of
// the same lengths: the time should grow about linearly with the length and
// not with the width. Per row: the time of one fold, the time per gate, the
// groups merged, the T count before and after, and the process's peak
// resident memory so far (rows run in order of length, so it is the
// largest row's).
//
//   cmake -DTREVALON_BUILD_BENCH=ON ... && ninja phase_folding_bench
//   ./phase_folding_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <sys/resource.h>

#include "circ/gate.h"
#include "circ/program.h"
#include "optimize/cost.h"
#include "optimize/phase_folding.h"

namespace trevalon {
namespace {

// Gates as in Clifford+T arithmetic circuits: half cx, then t and tdg, and
// fewer h, s and x.
Program random_program(std::mt19937& rng, uint32_t nqubits, std::size_t length) {
  const Gate16 one[] = {gates::T(), gates::TDG(), gates::T(), gates::TDG(), gates::H(), gates::S(), gates::X()};
  Program p(nqubits);
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t a = rng() % nqubits;
    if (rng() % 2 == 0) {
      const uint32_t b = (a + 1 + rng() % (nqubits - 1)) % nqubits;
      p.append(gates::CX(), std::vector<uint32_t>{a, b});
    } else {
      p.append(one[rng() % 7], std::vector<uint32_t>{a});
    }
  }
  return p;
}

int run() {
  std::mt19937 rng(2029);
  std::printf("%-7s %-8s %12s %10s %8s %9s %9s %9s\n", "qubits", "gates", "ms/fold", "ns/gate", "groups",
              "T before", "T after", "peak MiB");
  for (std::size_t length : {1000, 10000, 100000}) {
    for (uint32_t nqubits : {12u, 96u}) {
      const Program p = random_program(rng, nqubits, length);
      using Clock = std::chrono::steady_clock;
      std::size_t runs = 0, groups = 0;
      Program out;
      const auto start = Clock::now();
      double elapsed = 0;
      do {
        const MergeStep step = find_phase_merges(p, {});
        out = apply_merge(p, step);
        groups = step.groups.size();
        ++runs;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      } while (elapsed < 0.5);
      const double per_fold = elapsed / static_cast<double>(runs);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("%-7u %-8zu %12.3f %10.1f %8zu %9lld %9lld %9.1f\n", nqubits, length, per_fold * 1e3,
                  per_fold * 1e9 / static_cast<double>(length), groups,
                  static_cast<long long>(gate_counts(p.instrs()).t),
                  static_cast<long long>(gate_counts(out.instrs()).t), usage.ru_maxrss / 1024.0);
    }
  }
  return 0;
}

}  // namespace
}  // namespace trevalon

int main() { return trevalon::run(); }
