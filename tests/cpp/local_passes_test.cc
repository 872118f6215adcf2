// The cancellation and single-qubit-run passes alternated to a fixed point
// on the shared benchmark circuits: never more gates, the same circuit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_circuits.h"
#include "io/qasm_reader.h"
#include "optimize/gate_cancellation.h"
#include "optimize/single_qubit_runs.h"
#include "pass_step_checks.h"
#include "program_simulation.h"

namespace trevalon {
namespace {

namespace fs = std::filesystem;


// The passes until neither finds anything, each step checked.
Program to_fixed_point(Program p, OutputGates gates) {
  // Each round runs cancellation, then single-qubit runs on the cancelled program; the 100-round
  // bound makes a pair of passes that never settles fail the test instead of hanging.
  for (int round = 0; round < 100; ++round) {
    const CancelStep cancel = find_cancellations(p, gates);
    testing::expect_valid_cancel(p, cancel);
    const Program cancelled = apply_cancel(p, cancel);
    const RunsStep runs = find_shorter_runs(cancelled, gates);
    testing::expect_valid_runs(cancelled, runs);
    const Program next = apply_runs(cancelled, runs);
    // Compared with this round's input, so no single round may add gates.
    EXPECT_LE(next.size(), p.size());
    // Returns only when both passes found nothing in the same round; if either found something,
    // the next round starts from next.
    if (cancel.pairs.empty() && runs.runs.empty()) return next;
    p = next;
  }
  ADD_FAILURE() << "no fixed point in 100 rounds";
  return p;
}

TEST(LocalPassesTest, BenchCircuitsNeverGrowAndStayEqual) {
  const fs::path root = bench_circuits_dir();
  // Skips, not fails, when the benchmark directory is absent.
  if (!fs::is_directory(root)) GTEST_SKIP() << "no benchmark circuits at " << root;
  std::vector<std::pair<fs::path, std::vector<OutputGates>>> files;
  // Each directory comes with the output gate sets its circuits run in; missing subdirectories are
  // passed over, but at least one .qasm file must be found overall.
  for (const auto& [dir, sets] : std::vector<std::pair<fs::path, std::vector<OutputGates>>>{
           {root, {OutputGates::kCliffordT, OutputGates::kCliffordTSZ}},
           {root / "nam", {OutputGates::kNam}},
           {root / "angles", {OutputGates::kNam, OutputGates::kCliffordT}}}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".qasm") files.emplace_back(entry.path(), sets);
    }
  }
  ASSERT_FALSE(files.empty());
  for (const auto& [path, sets] : files) {
    const Program input = load_qasm(path.string());
    for (OutputGates gates : sets) {
      SCOPED_TRACE(path.string() + " in set " + std::to_string(static_cast<int>(gates)));
      const Program output = to_fixed_point(input, gates);
      EXPECT_LE(output.size(), input.size());
      // Equality is checked only for circuits of at most 16 qubits; larger ones are checked for
      // size alone.
      if (input.nqubits() <= 16) {
        EXPECT_TRUE(testing::equal_programs(input, output));
      }
    }
  }
}

}  // namespace
}  // namespace trevalon
