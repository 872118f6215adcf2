// Time of the cancellation and single-qubit-run passes on random programs
// of 10^3, 10^4 and 10^5 gates over {h, x, t, tdg, cx} (cx two in five),
// on 12 and 96 qubits, and on one qubit (one run, the runs' worst case): one step of each, and both alternated to a fixed
// point. Also the time to build the tables of shortest Clifford+T words,
// and, given a folder of circuits, the gates of each before and after the
// fixed point (Clifford+T for the folder's own files, {h, x, rz, cx} for
// those in nam/ and angles/).
//
//   cmake -DTREVALON_BUILD_BENCH=ON ... && ninja local_passes_bench
//   ./local_passes_bench [../shared/bench-circuits]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "circ/program.h"
#include "io/qasm_reader.h"
#include "optimize/cost.h"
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
    if (n > 1 && rng() % 5 < 2) {
      const uint32_t b = (a + 1 + static_cast<uint32_t>(rng() % (n - 1))) % n;
      p.append(gates::CX(), std::vector<uint32_t>{a, b});
    } else {
      p.append(one[rng() % 4], std::vector<uint32_t>{a});
    }
  }
  return p;
}

// Both passes alternated until neither finds anything; the rounds taken.
int to_fixed_point(Program& q, OutputGates set) {
  int rounds = 0;
  for (bool changed = true; changed; ++rounds) {
    const CancelStep c = find_cancellations(q, set);
    q = apply_cancel(q, c);
    const RunsStep r = find_shorter_runs(q, set);
    q = apply_runs(q, r);
    changed = !c.pairs.empty() || !r.runs.empty();
  }
  return rounds;
}

void circuits(const std::filesystem::path& root) {
  std::printf("\n%-28s %-6s %15s %15s %15s %8s\n", "circuit", "set", "gates", "t", "two-qubit", "ms");
  for (const auto& [dir, set] : {std::pair{root, OutputGates::kCliffordTSZ}, std::pair{root / "nam", OutputGates::kNam},
                                 std::pair{root / "angles", OutputGates::kNam}}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".qasm") continue;
      const Program p = load_qasm(entry.path().string());
      Program q = p;
      const Clock::time_point start = Clock::now();
      to_fixed_point(q, set);
      const double ms = 1e3 * seconds_since(start);
      const GateCounts a = gate_counts(p.instrs()), b = gate_counts(q.instrs());
      const std::string name = dir.filename().string() + "/" + entry.path().filename().string();
      std::printf("%-28s %-6s %7lld -> %-5lld %7lld -> %-5lld %7lld -> %-5lld %8.2f\n", name.c_str(),
                  set == OutputGates::kNam ? "nam" : "tsz", static_cast<long long>(a.gates),
                  static_cast<long long>(b.gates), static_cast<long long>(a.t), static_cast<long long>(b.t),
                  static_cast<long long>(a.two_qubit), static_cast<long long>(b.two_qubit), ms);
    }
  }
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
  for (uint32_t n : {1u, 12u, 96u}) {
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
      const int rounds = to_fixed_point(q, OutputGates::kCliffordT);
      std::printf("%-7u %-7zu %10.2f %10.2f %10.2f %10zu %8d\n", n, length, cancel_ms, runs_ms,
                  1e3 * seconds_since(start), q.size(), rounds);
      if (cancelled.size() > p.size() || ran.size() > p.size()) return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace trevalon

int main(int argc, char** argv) {
  const int status = trevalon::run();
  if (argc > 1) trevalon::circuits(argv[1]);
  return status;
}
