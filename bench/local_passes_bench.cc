// Time of the cancellation and single-qubit-run passes on random programs
// of 10^3, 10^4 and 10^5 gates over {h, x, t, tdg, cx} (cx two in five),
// on 12 and 96 qubits: one step of each, and both alternated to a fixed
// point. Also the time to build the tables of shortest Clifford+T words.
//
//   cmake -DTREVALON_BUILD_BENCH=ON ... && ninja local_passes_bench
//   ./local_passes_bench
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "circ/program.h"
#include "optimize/clifford_t_words.h"
#include "optimize/gate_cancellation.h"
#include "optimize/single_qubit_runs.h"

namespace trevalon {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Program random_program(uint32_t n, std::size_t length, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const Gate16 one[] = {gates::H(), gates::X(), gates::T(), gates::TDG()};
  Program p(n);
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng() % n);
    if (rng() % 5 < 2) {
      const uint32_t b = (a + 1 + static_cast<uint32_t>(rng() % (n - 1))) % n;
      p.append(gates::CX(), std::vector<uint32_t>{a, b});
    } else {
      p.append(one[rng() % 4], std::vector<uint32_t>{a});
    }
  }
  return p;
}

int run() {
  for (OutputGates set : {OutputGates::kCliffordT, OutputGates::kCliffordTSZ}) {
    const Clock::time_point start = Clock::now();
    const std::size_t size = clifford_t_table_size(set);
    std::printf("table %-14s %8zu unitaries  %7.1f ms\n", set == OutputGates::kCliffordT ? "{h,x,t,tdg}" : "+{s,sdg,z}",
                size, 1e3 * seconds_since(start));
  }
  std::printf("%-7s %-7s %10s %10s %10s %10s %8s\n", "qubits", "gates", "cancel ms", "runs ms", "fixed ms", "after",
              "rounds");
  for (uint32_t n : {12u, 96u}) {
    for (std::size_t length : {1000u, 10000u, 100000u}) {
      const Program p = random_program(n, length, 7);
      Clock::time_point start = Clock::now();
      const Program cancelled = apply_cancel(p, find_cancellations(p, OutputGates::kCliffordT));
      const double cancel_ms = 1e3 * seconds_since(start);
      start = Clock::now();
      const Program ran = apply_runs(p, find_shorter_runs(p, OutputGates::kCliffordT));
      const double runs_ms = 1e3 * seconds_since(start);
      start = Clock::now();
      Program q = p;
      int rounds = 0;
      for (bool changed = true; changed; ++rounds) {
        const CancelStep c = find_cancellations(q, OutputGates::kCliffordT);
        q = apply_cancel(q, c);
        const RunsStep r = find_shorter_runs(q, OutputGates::kCliffordT);
        q = apply_runs(q, r);
        changed = !c.pairs.empty() || !r.runs.empty();
      }
      std::printf("%-7u %-7zu %10.2f %10.2f %10.2f %10zu %8d\n", n, length, cancel_ms, runs_ms,
                  1e3 * seconds_since(start), q.size(), rounds);
      if (cancelled.size() > p.size() || ran.size() > p.size()) return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace trevalon

int main() { return trevalon::run(); }
