// Phase folding: worked examples whose merges are known by hand, and random
// programs whose folded form must equal the original by a dense simulation
// written here from the gates' matrices, with every step obeying the
// certificate checker's parity rules as tracked here with sets.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_circuits.h"
#include "circ/program.h"
#include "io/qasm_reader.h"
#include "io/qasm_writer.h"
#include "optimize/cost.h"
#include "optimize/phase_folding.h"

namespace trevalon {

namespace {

// States side by side: state c is entries [c * 2^n, (c + 1) * 2^n), so a
// gate's qubits index within each state alike.
using States = std::vector<std::complex<double>>;

Program qasm(uint32_t nqubits, const std::string& body) {
  return read_qasm("OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[" + std::to_string(nqubits) + "];\n" + body);
}

// Random states, the same for every program of one width: two programs
// that map them alike (with one global phase) are equal but for a chance
// of measure zero.
States random_states(uint32_t nqubits) {
  constexpr std::size_t kColumns = 6;
  std::mt19937 rng(nqubits);
  std::normal_distribution<double> normal;
  States s((std::size_t{1} << nqubits) * kColumns);
  for (auto& a : s) a = {normal(rng), normal(rng)};
  return s;
}

// The program applied to `states`; qubit q is bit q of a basis index, and
// a gate's first qubit is the high bit of its matrix index.
States run(const Program& p, States states) {
  for (const ProgramInstr& in : p.instrs()) {
    const ComplexMatrix m = p.gate(in.gate).matrix_copy();
    const std::size_t k = in.nqubits, sub = std::size_t{1} << k;
    std::size_t mask = 0;
    for (std::size_t j = 0; j < k; ++j) mask |= std::size_t{1} << in.qubits[j];
    std::vector<std::complex<double>> in_amp(sub), out_amp(sub);
    std::vector<std::size_t> index(sub);
    for (std::size_t base = 0; base < states.size(); ++base) {
      if ((base & mask) != 0) continue;
      for (std::size_t s = 0; s < sub; ++s) {
        std::size_t idx = base;
        for (std::size_t j = 0; j < k; ++j) {
          if ((s >> (k - 1 - j)) & 1) idx |= std::size_t{1} << in.qubits[j];
        }
        index[s] = idx;
        in_amp[s] = states[idx];
      }
      for (std::size_t r = 0; r < sub; ++r) {
        out_amp[r] = 0;
        for (std::size_t s = 0; s < sub; ++s) out_amp[r] += m(r, s) * in_amp[s];
      }
      for (std::size_t s = 0; s < sub; ++s) states[index[s]] = out_amp[s];
    }
  }
  return states;
}

// Whether two programs are equal up to global phase.
::testing::AssertionResult same_unitary(const Program& a, const Program& b) {
  if (a.nqubits() != b.nqubits()) return ::testing::AssertionFailure() << "widths differ";
  const States start = random_states(a.nqubits());
  const States ua = run(a, start), ub = run(b, start);
  std::size_t pivot = 0;
  for (std::size_t i = 0; i < ua.size(); ++i) {
    if (std::abs(ua[i]) > std::abs(ua[pivot])) pivot = i;
  }
  const std::complex<double> phase = ub[pivot] / ua[pivot];
  if (std::abs(std::abs(phase) - 1) > 1e-9) return ::testing::AssertionFailure() << "not a phase: " << phase;
  for (std::size_t i = 0; i < ua.size(); ++i) {
    if (std::abs(ua[i] * phase - ub[i]) > 1e-9) return ::testing::AssertionFailure() << "amplitudes differ at " << i;
  }
  return ::testing::AssertionSuccess();
}

// The certificate checker's rules for a merge step, tracked with explicit
// sets of variables (not hashes) and gates told apart by name and matrix:
// a step the optimiser emits must pass them, not merely be sound.
::testing::AssertionResult merge_rules_hold(const Program& p, const MergeStep& step) {
  auto diagonal = [](const ComplexMatrix& m) {
    for (std::size_t i = 0; i < m.nrows(); ++i) {
      for (std::size_t j = 0; j < m.ncols(); ++j) {
        if (i != j && std::abs(m(i, j)) > 1e-9) return false;
      }
    }
    return true;
  };
  auto angle = [](const ComplexMatrix& m) { return std::arg(m(1, 1) / m(0, 0)); };
  struct Parity {
    std::set<uint32_t> vars;
    bool constant = false;
  };
  std::vector<Parity> wires(p.nqubits());
  for (uint32_t w = 0; w < p.nqubits(); ++w) wires[w].vars = {w};
  uint32_t fresh = p.nqubits();
  std::vector<Parity> before(p.size());  // of one-qubit instructions
  for (std::size_t i = 0; i < p.size(); ++i) {
    const ProgramInstr& in = p.instrs()[i];
    const GateRef g = p.gate(in.gate);
    before[i] = wires[in.qubits[0]];
    if (g.name() == "cx") {
      Parity& t = wires[in.qubits[1]];
      for (uint32_t v : wires[in.qubits[0]].vars) {
        if (!t.vars.erase(v)) t.vars.insert(v);
      }
      t.constant ^= wires[in.qubits[0]].constant;
    } else if (g.name() == "x") {
      wires[in.qubits[0]].constant ^= true;
    } else if (g.name() == "swap") {
      std::swap(wires[in.qubits[0]], wires[in.qubits[1]]);
    } else if (!diagonal(g.matrix_copy())) {
      for (uint32_t q : in.used()) wires[q] = {{fresh++}, false};
    }
  }
  std::set<std::size_t> used;
  for (std::size_t gi = 0; gi < step.groups.size(); ++gi) {
    const MergeGroup& group = step.groups[gi];
    auto fail = [&] { return ::testing::AssertionFailure() << "group " << gi << ": "; };
    if (group.rotations.size() < 2) return fail() << "fewer than two rotations";
    const Parity& first = before[group.rotations[0]];
    double sum = 0;
    for (std::size_t k = 0; k < group.rotations.size(); ++k) {
      const std::size_t pos = group.rotations[k];
      if (k > 0 && pos <= group.rotations[k - 1]) return fail() << "not increasing";
      if (!used.insert(pos).second) return fail() << pos << " in two groups";
      const ProgramInstr& in = p.instrs()[pos];
      const ComplexMatrix m = p.gate(in.gate).matrix_copy();
      if (in.nqubits != 1 || !diagonal(m)) return fail() << pos << " is not a one-qubit diagonal gate";
      if (before[pos].vars != first.vars) return fail() << "rotation at " << pos << " is on another parity";
      sum += before[pos].constant == first.constant ? angle(m) : -angle(m);
    }
    double replaced = 0;
    for (const GateRef& g : group.replacement) {
      const ComplexMatrix m = g.matrix_copy();
      if (g.nqargs() != 1 || !diagonal(m)) return fail() << g.display_name() << " is not a one-qubit diagonal gate";
      replaced += angle(m);
    }
    if (std::abs(std::remainder(sum - replaced, 2 * M_PI)) > 1e-9 * group.rotations.size()) {
      return fail() << "angles sum to " << sum << ", replacement to " << replaced;
    }
  }
  return ::testing::AssertionSuccess();
}

Program fold(const Program& p, OutputGates gates) {
  const MergeStep step = find_phase_merges(p, {.gates = gates});
  EXPECT_TRUE(merge_rules_hold(p, step));
  return apply_merge(p, step);
}

struct WorkedCase {
  const char* name;
  OutputGates gates;
  uint32_t nqubits;
  const char* input;
  const char* expected;  // the same when nothing saves
};

class WorkedExampleTest : public testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExampleTest, FoldsAsByHand) {
  const WorkedCase& c = GetParam();
  const Program in = qasm(c.nqubits, c.input), want = qasm(c.nqubits, c.expected);
  ASSERT_TRUE(same_unitary(in, want)) << "the expected answer itself is wrong";
  const Program out = fold(in, c.gates);
  EXPECT_EQ(out, want) << "folded:\n" << write_qasm(out) << "expected:\n" << write_qasm(want);
  EXPECT_TRUE(same_unitary(in, out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedExampleTest,
    testing::Values(
        WorkedCase{"TwoTThroughACnotPairAreOneS", OutputGates::kCliffordTSZ, 2,
                   "t q[0]; cx q[0],q[1]; cx q[0],q[1]; t q[0];", "s q[0]; cx q[0],q[1]; cx q[0],q[1];"},
        // t t is already the fewest t/tdg for pi/2.
        WorkedCase{"TwoTWithoutSIsNoSaving", OutputGates::kCliffordT, 2,
                   "t q[0]; cx q[0],q[1]; cx q[0],q[1]; t q[0];", "t q[0]; cx q[0],q[1]; cx q[0],q[1]; t q[0];"},
        // The second t stands on the complement of the first's parity.
        WorkedCase{"ComplementedParityNegates", OutputGates::kCliffordT, 1, "t q[0]; x q[0]; t q[0]; x q[0];",
                   "x q[0]; x q[0];"},
        WorkedCase{"ComplementedArbitraryAngle", OutputGates::kNam, 1, "rz(0.5) q[0]; x q[0]; rz(0.25) q[0];",
                   "rz(0.25) q[0]; x q[0];"},
        // tdg and t on parity a at both ends; t, tdg and z on a+b+c, where
        // merging the z too would make four t: the odd ones merge alone.
        WorkedCase{"FarApartThroughACnotNetwork", OutputGates::kCliffordT, 3,
                   "tdg q[0]; cx q[0],q[1]; cx q[1],q[2]; t q[2]; cx q[0],q[1]; cx q[1],q[2]; cx q[0],q[2];"
                   "cx q[2],q[0]; cx q[2],q[0]; t q[0]; cx q[0],q[2]; cx q[1],q[2]; tdg q[2]; z q[2];",
                   "cx q[0],q[1]; cx q[1],q[2]; cx q[0],q[1]; cx q[1],q[2]; cx q[0],q[2];"
                   "cx q[2],q[0]; cx q[2],q[0]; cx q[0],q[2]; cx q[1],q[2]; z q[2];"},
        WorkedCase{"HadamardBreaksTheParity", OutputGates::kCliffordTSZ, 1, "t q[0]; h q[0]; t q[0];",
                   "t q[0]; h q[0]; t q[0];"},
        // h h is the identity, but each h gives a fresh variable.
        WorkedCase{"TwoHadamardsStillBreakIt", OutputGates::kCliffordTSZ, 1, "t q[0]; h q[0]; h q[0]; t q[0];",
                   "t q[0]; h q[0]; h q[0]; t q[0];"},
        WorkedCase{"RyBreaksIt", OutputGates::kCliffordTSZ, 1, "s q[0]; ry(0.2) q[0]; sdg q[0];",
                   "s q[0]; ry(0.2) q[0]; sdg q[0];"},
        // The h on the other wire hides a only inside a+f, which cx undoes.
        WorkedCase{"ParityReappearsAfterAHadamardElsewhere", OutputGates::kCliffordTSZ, 2,
                   "t q[0]; cx q[0],q[1]; h q[1]; cx q[1],q[0]; t q[0]; cx q[1],q[0]; t q[0];",
                   "s q[0]; cx q[0],q[1]; h q[1]; cx q[1],q[0]; t q[0]; cx q[1],q[0];"},
        WorkedCase{"ArbitraryAnglesAddToABuiltin", OutputGates::kCliffordTSZ, 2,
                   "rz(0.3) q[0]; cx q[1],q[0]; cx q[1],q[0]; rz(pi/2-0.3) q[0];",
                   "s q[0]; cx q[1],q[0]; cx q[1],q[0];"},
        WorkedCase{"ArbitraryAnglesWithATAddToNothing", OutputGates::kCliffordT, 1,
                   "rz(0.3) q[0]; tdg q[0]; rz(pi/4-0.3) q[0];", ""},
        WorkedCase{"ArbitraryAnglesAdd", OutputGates::kNam, 2, "rz(0.3) q[0]; t q[1]; rz(0.4) q[0];",
                   "rz(0.7) q[0]; t q[1];"},
        WorkedCase{"SumOfZeroVanishesThroughCzAndSwap", OutputGates::kNam, 2,
                   "rz(0.7) q[1]; cz q[0],q[1]; swap q[0],q[1]; rz(-0.7) q[0];", "cz q[0],q[1]; swap q[0],q[1];"},
        WorkedCase{"TwoQubitDiagonalsAreOnlyPassedThrough", OutputGates::kCliffordTSZ, 2,
                   "t q[0]; cz q[0],q[1]; cz q[0],q[1]; t q[0];", "s q[0]; cz q[0],q[1]; cz q[0],q[1];"}),
    [](const testing::TestParamInfo<WorkedCase>& info) { return std::string(info.param.name); });

std::string random_body(std::mt19937& rng, uint32_t nqubits, std::size_t length) {
  static const char* const kAngles[] = {"0.3", "-0.3", "pi/2-0.3", "0.7", "pi/4", "1.1"};
  static const char* const kOne[] = {"t", "tdg", "s", "z", "x", "t", "tdg", "h"};
  auto q = [&] { return "q[" + std::to_string(rng() % nqubits) + "]"; };
  auto pair = [&] {
    const uint32_t a = rng() % nqubits, b = (a + 1 + rng() % (nqubits - 1)) % nqubits;
    return "q[" + std::to_string(a) + "],q[" + std::to_string(b) + "]";
  };
  std::string body;
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t kind = rng() % 20;
    if (kind < 7) {
      body += "cx " + pair();
    } else if (kind < 15) {
      body += std::string(kOne[rng() % 8]) + " " + q();
    } else if (kind < 18) {
      body += std::string("rz(") + kAngles[rng() % 6] + ") " + q();
    } else if (kind == 18) {
      body += (rng() % 2 ? "cz " : "swap ") + pair();
    } else {
      body += "ry(0.4) " + q();
    }
    body += ";\n";
  }
  return body;
}

class RandomProgramTest : public testing::TestWithParam<OutputGates> {};

TEST_P(RandomProgramTest, FoldedEqualsOriginalAndNeverCostsMore) {
  std::mt19937 rng(29);
  std::size_t merged = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const uint32_t n = 2 + trial % 7;
    const Program p = qasm(n, random_body(rng, n, 20 + rng() % 60));
    const MergeStep step = find_phase_merges(p, {.gates = GetParam()});
    ASSERT_TRUE(merge_rules_hold(p, step)) << "trial " << trial;
    const Program out = apply_merge(p, step);
    ASSERT_TRUE(same_unitary(p, out)) << "trial " << trial;
    const GateCounts before = gate_counts(p.instrs()), after = gate_counts(out.instrs());
    EXPECT_LE(after.gates, before.gates);
    EXPECT_LE(after.t, before.t);
    if (!step.groups.empty()) {
      EXPECT_TRUE(after.gates < before.gates || after.t < before.t);
    }
    // Determinism: the same program gives the same step.
    const MergeStep again = find_phase_merges(p, {.gates = GetParam()});
    ASSERT_EQ(again.groups.size(), step.groups.size());
    for (std::size_t g = 0; g < step.groups.size(); ++g) {
      EXPECT_EQ(again.groups[g].rotations, step.groups[g].rotations);
      EXPECT_EQ(again.groups[g].replacement, step.groups[g].replacement);
    }
    merged += step.groups.size();
  }
  EXPECT_GT(merged, 30u);  // the programs do exercise merging
}

INSTANTIATE_TEST_SUITE_P(AllSets, RandomProgramTest,
                         testing::Values(OutputGates::kCliffordT, OutputGates::kCliffordTSZ, OutputGates::kNam),
                         [](const testing::TestParamInfo<OutputGates>& info) {
                           return std::string(info.param == OutputGates::kCliffordT     ? "CliffordT"
                                              : info.param == OutputGates::kCliffordTSZ ? "CliffordTSZ"
                                                                                         : "Nam");
                         });

TEST(PhaseFoldingTest, LowersTheTCountOfMod54) {
  const std::filesystem::path file = bench_circuits_dir() / "mod5_4.qasm";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no " << file;
  const Program p = load_qasm(file.string());
  const Program out = fold(p, OutputGates::kCliffordT);
  EXPECT_LT(gate_counts(out.instrs()).t, gate_counts(p.instrs()).t);
  EXPECT_TRUE(same_unitary(p, out));
}

TEST(ApplyMergeTest, RefusesMalformedSteps) {
  const Program p = qasm(2, "t q[0]; cx q[0],q[1]; t q[0]; t q[1]; t q[1];");
  const std::vector<GateRef> s{gates::S()};
  const std::vector<MergeStep> bad{
      {{{{0, 9}, s}}},                       // out of range
      {{{{2, 0}, s}}},                       // not increasing
      {{{{0}, s}}},                          // one rotation
      {{{{1, 2}, s}}},                       // first is a cx
      {{{{0, 2}, s}, {{2, 3}, s}}},          // overlap
      {{{{0, 2}, {GateRef(gates::CX())}}}},  // two-qubit replacement
  };
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_THROW(apply_merge(p, bad[i]), ProgramError) << "case " << i;
  EXPECT_EQ(apply_merge(p, MergeStep{}), p);
}

}  // namespace
}  // namespace trevalon
