#include "optimize/phase_folding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "optimize/gate_shape.h"
#include "optimize/instruction_fates.h"

namespace trevalon {
namespace {

// What a gate does to the wires' parities.
enum class Action : uint8_t { kCx, kX, kSwap, kRotation, kKeep, kFresh };

// A rotation's angle: a count of quarter turns (mod 8) when it is a
// multiple of pi/4, else in radians.
struct Angle {
  double theta = 0;
  int quarters = 0;
  bool exact = false;
  // Not a multiple of pi/2: t, tdg or a rotation at any other angle, which
  // the T count counts (a rotation of no Clifford+T form costs at least one).
  bool is_t = false;
};

struct GateInfo {
  Action action = Action::kFresh;
  Angle angle;  // for kRotation
};

GateInfo classify(const Program& program, ProgramGate gate) {
  GateInfo info;
  if (gate == ProgramGate(gates::CX())) {
    info.action = Action::kCx;
  } else if (gate == ProgramGate(gates::X())) {
    info.action = Action::kX;
  } else if (gate == ProgramGate(gates::SWAP())) {
    info.action = Action::kSwap;
  } else {
    const GateRef ref = program.gate(gate);
    if (const std::optional<double> theta = phase_angle(ref)) {
      info.action = Action::kRotation;
      const QuarterTurns q = quarter_turns(*theta);
      info.angle.exact = q.exact;
      info.angle.quarters = q.k;
      info.angle.theta = *theta;
      info.angle.is_t = is_t_like(*theta);
    } else if (is_diagonal(ref.matrix_copy())) {
      info.action = Action::kKeep;
    }
  }
  return info;
}

// The classification of each distinct gate of a program, computed on first
// use: a program holds few distinct gates and many instructions. A
// returned reference holds until the next call.
class GateInfoCache {
 public:
  explicit GateInfoCache(const Program& program) : program_(program) {}
  const GateInfo& operator()(ProgramGate gate) {
    const uint32_t key = gate.is_local() ? (1u << 31) | gate.local_index() : gate.registered().id();
    auto [it, inserted] = infos_.try_emplace(key);
    if (inserted) it->second = classify(program_, gate);
    return it->second;
  }

 private:
  const Program& program_;
  absl::flat_hash_map<uint32_t, GateInfo> infos_;
};

// An affine parity: the XOR of its variables' keys, and the constant bit.
struct Parity {
  uint64_t lo = 0, hi = 0;
  bool constant = false;
};

uint64_t mix64(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Variable v's key; mix64 is a bijection, so distinct variables never share
// a half of their key.
Parity variable(uint64_t v) { return {mix64(2 * v), mix64(2 * v + 1), false}; }

struct Rotation {
  std::size_t position;
  uint32_t parity;  // index of its variable set, in order of first appearance
  bool constant;
  Angle angle;
};

// One way to split a parity's rotations: bin of each, at most kBins bins.
constexpr int kBins = 3;

struct BinResult {
  std::vector<GateRef> replacement;
  int64_t gates = 0, t = 0;  // what the bin costs after the split
  bool merged = false;
};

// Rotations that are not multiples of pi/2, as `Angle::is_t` counts them.
int64_t t_count(const std::vector<GateRef>& gates) {
  return std::count_if(gates.begin(), gates.end(), [](const GateRef& g) {
    const std::optional<double> theta = phase_angle(g);
    return theta && is_t_like(*theta);
  });
}

// Rotations of one parity, in program order, with their signs relative to
// the first; finds the cheapest of a few splits into merged groups.
class ParityMerger {
 public:
  explicit ParityMerger(OutputGates gates) : gates_(gates) {}

  void merge(std::span<const Rotation> members, std::vector<MergeGroup>& out) {
    // Everything in one group; inexact angles apart from multiples of pi/4;
    // and those further split by odd and even multiples (t-like and
    // Clifford), which in Clifford+T rarely pay to mix.
    static constexpr auto kSplits = std::to_array<int (*)(const Angle&)>({
        [](const Angle&) { return 0; },
        [](const Angle& g) { return g.exact ? 1 : 0; },
        [](const Angle& g) { return g.exact ? 1 + g.quarters % 2 : 0; },
    });
    std::array<BinResult, kBins> best;
    std::pair<int64_t, int64_t> best_cost{INT64_MAX, INT64_MAX};
    int (*best_split)(const Angle&) = nullptr;
    for (auto bin_of : kSplits) {
      std::array<BinResult, kBins> bins = evaluate(members, bin_of);
      std::pair<int64_t, int64_t> cost{0, 0};
      for (const BinResult& b : bins) {
        cost.first += b.t;
        cost.second += b.gates;
      }
      if (cost < best_cost) {
        best_cost = cost;
        best = std::move(bins);
        best_split = bin_of;
      }
    }
    for (int b = 0; b < kBins; ++b) {
      if (!best[b].merged) continue;
      MergeGroup group;
      for (const Rotation& r : members) {
        if (best_split(r.angle) == b) group.rotations.push_back(r.position);
      }
      group.replacement = std::move(best[b].replacement);
      out.push_back(std::move(group));
    }
  }

 private:
  std::array<BinResult, kBins> evaluate(std::span<const Rotation> members, int (*bin_of)(const Angle&)) const {
    std::array<int64_t, kBins> count{}, t{};
    std::array<int, kBins> quarters{};
    std::array<double, kBins> theta{};
    std::array<bool, kBins> exact{true, true, true};
    std::array<bool, kBins> first_constant{};  // of the bin's first rotation, where its sum stands
    for (const Rotation& r : members) {
      const int b = bin_of(r.angle);
      if (count[b] == 0) first_constant[b] = r.constant;
      const bool negate = r.constant != first_constant[b];
      ++count[b];
      t[b] += r.angle.is_t ? 1 : 0;
      exact[b] = exact[b] && r.angle.exact;
      quarters[b] = (quarters[b] + (negate ? 8 - r.angle.quarters : r.angle.quarters)) % 8;
      const double angle = r.angle.exact ? r.angle.quarters * (M_PI / 4) : r.angle.theta;
      theta[b] += negate ? -angle : angle;
    }
    std::array<BinResult, kBins> bins;
    for (int b = 0; b < kBins; ++b) {
      bins[b].gates = count[b];
      bins[b].t = t[b];
      if (count[b] < 2) continue;
      std::vector<GateRef> replacement = phase_gates(exact[b] ? quarters[b] * (M_PI / 4) : theta[b], gates_);
      const int64_t gates = static_cast<int64_t>(replacement.size()), ts = t_count(replacement);
      if ((gates < count[b] && ts <= t[b]) || (gates == count[b] && ts < t[b])) {
        bins[b] = {std::move(replacement), gates, ts, true};
      }
    }
    return bins;
  }

  OutputGates gates_;
};

}  // namespace

MergeStep find_phase_merges(const Program& program, const PhaseFoldingOptions& options) {
  std::vector<Parity> wires(program.nqubits());
  for (uint32_t w = 0; w < program.nqubits(); ++w) wires[w] = variable(w);
  uint64_t next_variable = program.nqubits();

  GateInfoCache info_of(program);
  absl::flat_hash_map<std::pair<uint64_t, uint64_t>, uint32_t> parity_index;
  std::vector<Rotation> rotations;
  const std::vector<ProgramInstr>& instrs = program.instrs();
  for (std::size_t i = 0; i < instrs.size(); ++i) {
    const ProgramInstr& in = instrs[i];
    const GateInfo& info = info_of(in.gate);
    switch (info.action) {
      case Action::kCx: {
        Parity& target = wires[in.qubits[1]];
        const Parity& control = wires[in.qubits[0]];
        target.lo ^= control.lo;
        target.hi ^= control.hi;
        target.constant ^= control.constant;
        break;
      }
      case Action::kX:
        wires[in.qubits[0]].constant = !wires[in.qubits[0]].constant;
        break;
      case Action::kSwap:
        std::swap(wires[in.qubits[0]], wires[in.qubits[1]]);
        break;
      case Action::kRotation: {
        const Parity& p = wires[in.qubits[0]];
        const uint32_t parity =
            parity_index.try_emplace({p.lo, p.hi}, static_cast<uint32_t>(parity_index.size())).first->second;
        rotations.push_back({i, parity, p.constant, info.angle});
        break;
      }
      case Action::kKeep:
        break;
      case Action::kFresh:
        for (uint32_t q : in.used()) wires[q] = variable(next_variable++);
        break;
    }
  }

  // The rotations of each parity side by side, still in program order
  // (a counting sort by parity).
  std::vector<std::size_t> start(parity_index.size() + 1, 0);
  for (const Rotation& r : rotations) ++start[r.parity + 1];
  for (std::size_t p = 0; p < parity_index.size(); ++p) start[p + 1] += start[p];
  std::vector<Rotation> by_parity(rotations.size());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const Rotation& r : rotations) by_parity[fill[r.parity]++] = r;
  }

  MergeStep step;
  ParityMerger merger(options.gates);
  for (std::size_t p = 0; p < parity_index.size(); ++p) {
    if (start[p + 1] - start[p] < 2) continue;
    merger.merge(std::span<const Rotation>(by_parity).subspan(start[p], start[p + 1] - start[p]), step.groups);
  }
  std::sort(step.groups.begin(), step.groups.end(),
            [](const MergeGroup& a, const MergeGroup& b) { return a.rotations.front() < b.rotations.front(); });
  for (MergeGroup& group : step.groups) group.qubit = program.instrs()[group.rotations.front()].qubits[0];
  return step;
}

Program apply_merge(const Program& program, const MergeStep& step) {
  InstructionFates fates(program.size());
  for (std::size_t g = 0; g < step.groups.size(); ++g) {
    const MergeGroup& group = step.groups[g];
    const std::string where = "merge group " + std::to_string(g);
    if (group.rotations.size() < 2) throw ProgramError(where + ": fewer than two rotations");
    for (std::size_t k = 0; k < group.rotations.size(); ++k) {
      const std::size_t pos = group.rotations[k];
      if (pos >= program.size()) {
        throw ProgramError(where + ": position " + std::to_string(pos) + " out of range for a program of " +
                           std::to_string(program.size()) + " instructions");
      }
      if (k > 0 && pos <= group.rotations[k - 1]) throw ProgramError(where + ": positions not increasing");
      if (!fates.is_kept(pos)) {
        throw ProgramError(where + ": position " + std::to_string(pos) + " is in another group too");
      }
      if (k == 0) {
        fates.replace(pos, static_cast<uint32_t>(g));
      } else {
        fates.remove(pos);
      }
    }
    const ProgramInstr& head = program.instrs()[group.rotations[0]];
    if (head.nqubits != 1) {
      throw ProgramError(where + ": position " + std::to_string(group.rotations[0]) + " is not a one-qubit gate");
    }
    if (head.qubits[0] != group.qubit) {
      throw ProgramError(where + ": the first rotation is on qubit " + std::to_string(head.qubits[0]) + ", not " +
                         std::to_string(group.qubit));
    }
    for (const GateRef& gate : group.replacement) {
      if (gate.nqargs() != 1) {
        throw ProgramError(where + ": replacement gate " + gate.display_name() + " is not of one qubit");
      }
    }
  }
  return fates.apply(program, [&](uint32_t g, const ProgramInstr& head, Program& out) {
    for (const GateRef& gate : step.groups[g].replacement) out.append(gate, head.used());
  });
}

}  // namespace trevalon
