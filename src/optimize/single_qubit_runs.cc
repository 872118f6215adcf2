#include "optimize/single_qubit_runs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <optional>
#include <string>

#include "optimize/clifford_t_words.h"
#include "optimize/gate_commutation.h"
#include "optimize/instruction_fates.h"
#include "optimize/wire_links.h"

namespace trevalon {
namespace {

// Longest window of a run whose product is looked up in the table of
// shortest words: as long as the table's words, so a window of the set's
// own gates is always found. Windows half as long again shortened random
// runs by under 1% more (bench/local_passes_bench.cc), in half as much
// more time.
constexpr std::size_t kWindow = kTableDepth;
// Covers of a run's cover taken at most: random runs settle in two or three.
constexpr int kCoverRounds = 6;
// Entries this small are zero when telling the shape of a product of a
// run's matrices, which gathers rounding that a gate's own matrix has not.
constexpr double kShapeTolerance = 1e-9;

struct Score {
  int gates = 0;
  int t_count = 0;
  friend auto operator<=>(const Score&, const Score&) = default;
  Score operator+(const Score& o) const { return {gates + o.gates, t_count + o.t_count}; }
};

bool is_t(const GateRef& g) {
  return g.is_registered() && (g.registered() == gates::T() || g.registered() == gates::TDG());
}

Score score_of(const std::vector<GateRef>& gates) {
  Score s{static_cast<int>(gates.size()), 0};
  for (const GateRef& g : gates) s.t_count += is_t(g) ? 1 : 0;
  return s;
}

void append(std::vector<GateRef>& to, std::vector<GateRef> more) {
  for (GateRef& g : more) to.push_back(std::move(g));
}

ComplexMatrix product_of(const std::vector<GateRef>& gates) {
  ComplexMatrix u(2, 2, {1, 0, 0, 1});
  for (const GateRef& g : gates) u = multiply(g.matrix_copy(), u);
  return u;
}

// The fewest gates of rz h rz h rz (and its shorter special cases) that make
// `u` up to global phase, each rotation counted in `set`.
std::vector<GateRef> euler_gates(const ComplexMatrix& u, OutputGates set) {
  const double m00 = std::abs(u(0, 0)), m01 = std::abs(u(0, 1));
  if (m01 < kShapeTolerance) return phase_gates(std::arg(u(1, 1) / u(0, 0)), set);
  if (m00 < kShapeTolerance) {
    // rz(theta) x = [[0, 1], [e^{i theta}, 0]].
    std::vector<GateRef> gates = {gates::X()};
    append(gates, phase_gates(std::arg(u(1, 0) / u(0, 1)), set));
    return gates;
  }
  const double alpha = std::arg(u(1, 0) / u(0, 0)), beta = std::arg(u(0, 1) / u(0, 0));
  if (std::abs(m00 - m01) < kShapeTolerance) {
    // diag(1, e^{i alpha}) h diag(1, e^{i beta}).
    std::vector<GateRef> gates = phase_gates(beta, set);
    gates.push_back(gates::H());
    append(gates, phase_gates(alpha, set));
    return gates;
  }
  // rz(a) (h rz(b) h) rz(c), where h rz(b) h has the ratio -i tan(b/2)
  // off the diagonal; and the same with z moved through: rz(a + pi),
  // rz(-b), rz(c + pi).
  const double b = 2 * std::atan2(m01, m00);
  const double a = alpha + M_PI / 2, c = beta + M_PI / 2;
  std::vector<GateRef> best;
  for (int flip = 0; flip < 2; ++flip) {
    std::vector<GateRef> gates = phase_gates(c + flip * M_PI, set);
    gates.push_back(gates::H());
    append(gates, phase_gates(flip ? -b : b, set));
    gates.push_back(gates::H());
    append(gates, phase_gates(a + flip * M_PI, set));
    if (flip == 0 || score_of(gates) < score_of(best)) best = std::move(gates);
  }
  return best;
}

using Matrix2 = std::array<Complex, 4>;  // row-major

Matrix2 times(const Matrix2& a, const Matrix2& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}

bool is_diagonal_product(const Matrix2& m) { return std::abs(m[1]) < kShapeTolerance && std::abs(m[2]) < kShapeTolerance; }

// The cheapest cover of the run by windows, each kept as it is (one gate)
// or, when its product is exact Clifford+T, replaced by its shortest word,
// or else, when its product is diagonal, by the fewest phase gates of its
// angle.
std::vector<GateRef> cover_by_windows(const std::vector<GateRef>& run, OutputGates set) {
  const std::size_t n = run.size();
  std::vector<std::optional<ExactU2>> exact(n);
  std::vector<Matrix2> matrix(n);
  for (std::size_t i = 0; i < n; ++i) {
    exact[i] = exact_clifford_t(run[i]);
    const ComplexMatrix m = run[i].matrix_copy();
    matrix[i] = {m(0, 0), m(0, 1), m(1, 0), m(1, 1)};
  }
  std::vector<Score> best(n + 1);
  std::vector<std::size_t> from(n + 1, 0);
  for (std::size_t j = 1; j <= n; ++j) {
    best[j] = best[j - 1] + score_of({run[j - 1]});
    from[j] = j - 1;
    std::optional<ExactU2> product = exact[j - 1];
    Matrix2 m = matrix[j - 1];
    for (std::size_t i = j - 1; i-- > 0 && j - i <= kWindow;) {
      product = product && exact[i] ? std::optional<ExactU2>(exact[i]->then(*product)) : std::nullopt;
      m = times(m, matrix[i]);
      std::optional<Score> window;
      if (const auto cost = product ? clifford_t_word_cost(*product, set) : std::nullopt) {
        window = Score{cost->gates, cost->t_count};
      } else if (is_diagonal_product(m)) {
        window = score_of(phase_gates(std::arg(m[3] / m[0]), set));
      }
      if (window && best[i] + *window < best[j]) {
        best[j] = best[i] + *window;
        from[j] = i;
      }
    }
  }
  std::vector<std::vector<GateRef>> pieces;
  for (std::size_t j = n; j > 0; j = from[j]) {
    const std::size_t i = from[j];
    if (j - i == 1) {
      pieces.push_back({run[i]});
      continue;
    }
    std::optional<ExactU2> product = ExactU2();
    Matrix2 m = {1, 0, 0, 1};
    for (std::size_t k = i; k < j; ++k) {
      product = product && exact[k] ? std::optional<ExactU2>(product->then(*exact[k])) : std::nullopt;
      m = times(matrix[k], m);
    }
    std::optional<CliffordTWord> word = product ? shortest_clifford_t_word(*product, set) : std::nullopt;
    pieces.push_back(word ? std::move(word->gates) : phase_gates(std::arg(m[3] / m[0]), set));
  }
  std::vector<GateRef> gates;
  for (std::size_t k = pieces.size(); k-- > 0;) append(gates, std::move(pieces[k]));
  return gates;
}

// The shorter form of `run`, when there is one.
std::optional<std::vector<GateRef>> shorter_form(const std::vector<GateRef>& run, OutputGates set) {
  const ComplexMatrix u = product_of(run);
  // One gate is shorter only as nothing.
  if (run.size() == 1) {
    if (!equal_up_to_phase(ComplexMatrix(2, 2, {1, 0, 0, 1}), u)) return std::nullopt;
    return std::vector<GateRef>{};
  }
  std::vector<GateRef> best = euler_gates(u, set);
  if (set != OutputGates::kNam) {
    // A run of Clifford+T gates stays Clifford+T: its Euler angles need not
    // be multiples of pi/4.
    auto exact = [](const GateRef& g) { return exact_clifford_t(g).has_value(); };
    if (std::ranges::all_of(run, exact) && !std::ranges::all_of(best, exact)) best = run;
    // Words of neighbouring windows, and the Euler form's rotations, may
    // shorten together: cover again while that helps (each round has fewer
    // gates).
    auto cover_fully = [set](std::vector<GateRef> gates) {
      for (int round = 0; round < kCoverRounds; ++round) {
        std::vector<GateRef> again = cover_by_windows(gates, set);
        if (!(score_of(again) < score_of(gates))) break;
        gates = std::move(again);
      }
      return gates;
    };
    std::vector<GateRef> covered = cover_fully(run);
    best = cover_fully(std::move(best));
    if (score_of(covered) < score_of(best)) best = std::move(covered);
  }
  if (!(score_of(best) < score_of(run))) return std::nullopt;
  // Angles computed in floating point must still make the product.
  if (!equal_up_to_phase(u, product_of(best))) return std::nullopt;
  return best;
}

[[noreturn]] void refuse(std::size_t run, const std::string& what) {
  throw ProgramError("run " + std::to_string(run) + ": " + what);
}

}  // namespace

RunsStep find_shorter_runs(const Program& program, OutputGates gates) {
  const auto& instrs = program.instrs();
  std::vector<std::vector<std::size_t>> open(program.nqubits());
  RunsStep step;
  auto close = [&](uint32_t q) {
    std::vector<std::size_t>& positions = open[q];
    if (positions.empty()) return;
    std::vector<GateRef> run;
    run.reserve(positions.size());
    for (std::size_t p : positions) run.push_back(program.gate(instrs[p].gate));
    if (auto replacement = shorter_form(run, gates)) {
      step.runs.push_back({std::move(positions), std::move(*replacement), q});
    }
    positions.clear();
  };
  for (std::size_t i = 0; i < instrs.size(); ++i) {
    if (instrs[i].nqubits == 1) {
      open[instrs[i].qubits[0]].push_back(i);
    } else {
      for (uint32_t q : instrs[i].used()) close(q);
    }
  }
  for (uint32_t q = 0; q < program.nqubits(); ++q) close(q);
  std::ranges::sort(step.runs, {}, [](const QubitRun& r) { return r.positions.front(); });
  return step;
}

Program apply_runs(const Program& program, const RunsStep& step) {
  const auto& instrs = program.instrs();
  const WireLinks links(program);
  InstructionFates fates(instrs.size());
  for (std::size_t k = 0; k < step.runs.size(); ++k) {
    const QubitRun& run = step.runs[k];
    if (run.positions.empty()) refuse(k, "no positions");
    uint32_t qubit = 0;
    for (std::size_t m = 0; m < run.positions.size(); ++m) {
      const std::size_t p = run.positions[m];
      if (p >= instrs.size()) {
        refuse(k, "position " + std::to_string(p) + " is beyond the program's " + std::to_string(instrs.size()) +
                      " instructions");
      }
      if (instrs[p].nqubits != 1) refuse(k, "instruction " + std::to_string(p) + " is not of one qubit");
      if (m == 0) {
        qubit = instrs[p].qubits[0];
        if (qubit != run.qubit) refuse(k, "instruction " + std::to_string(p) + " is not on qubit " + std::to_string(run.qubit));
      } else if (p <= run.positions[m - 1]) {
        refuse(k, "positions are not increasing");
      } else if (instrs[p].qubits[0] != qubit) {
        refuse(k, "instruction " + std::to_string(p) + " is on another qubit");
      } else if (links.next(run.positions[m - 1], 0) != p) {
        refuse(k, "another instruction touches the qubit before position " + std::to_string(p));
      }
      if (!fates.is_kept(p)) refuse(k, "position " + std::to_string(p) + " is in two runs");
      if (m == 0) {
        fates.replace(p, static_cast<uint32_t>(k));
      } else {
        fates.remove(p);
      }
    }
    for (const GateRef& g : run.replacement) {
      if (g.nqargs() != 1) refuse(k, "replacement gate " + g.display_name() + " is not of one qubit");
    }
  }
  return fates.apply(program, [&](uint32_t k, const ProgramInstr& first, Program& out) {
    for (const GateRef& g : step.runs[k].replacement) out.append(g, first.used());
  });
}

}  // namespace trevalon
