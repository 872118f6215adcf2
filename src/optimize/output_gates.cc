/*
 * Chooses the gate set a result is written in and spells phase rotations in it.
 * `default_output_gates` reads the input's gates and the classes' members. It uses `phase_angle`
 * to find phase rotations and `quarter_turns` to test whether their angles are multiples of pi/4.
 * `phase_gates` then turns an angle into the fewest gates of the chosen set, falling back to one
 * local rz.
 */
#include "optimize/output_gates.h"

#include <cmath>
#include <complex>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "optimize/gate_shape.h"
#include "utils/number_text.h"

namespace trevalon {

std::optional<OutputGates> output_gates_from_name(std::string_view name) {
  if (name == "clifford_t") return OutputGates::kCliffordT;
  if (name == "clifford_t_sz") return OutputGates::kCliffordTSZ;
  if (name == "nam") return OutputGates::kNam;
  return std::nullopt;
}

OutputGates default_output_gates(const Program& input, const ClassIndex& index) {
  const Gate16 s = gates::S(), sdg = gates::SDG(), z = gates::Z();
  bool sz = false;
  // Each distinct gate is looked at once: programs repeat a few gates.
  absl::flat_hash_set<std::pair<bool, uint32_t>> seen;
  for (const ProgramInstr& in : input.instrs()) {
    const bool local = in.gate.is_local();
    // The key holds both locality and the local index or registered id, so a local gate and a
    // registered gate with equal numbers stay apart.
    if (!seen.insert({local, local ? in.gate.local_index() : in.gate.registered().id()}).second) continue;
    const std::optional<double> theta = phase_angle(input.gate(in.gate));
    // A single angle off the pi/4 grid settles the set at once, and the classes are then not read.
    if (theta && !quarter_turns(*theta).exact) return OutputGates::kNam;
    if (!local) {
      const Gate16 g = in.gate.registered();
      sz = sz || g == s || g == sdg || g == z;
    }
  }
  for (const ECC& ecc : index.eccs().eccs()) {
    for (const CircPair& member : ecc.pairs()) {
      // Only the first circuit of each pair is checked for s, sdg and z.
      for (const Instr32& in : member.first) sz = sz || in.gate() == s || in.gate() == sdg || in.gate() == z;
    }
  }
  return sz ? OutputGates::kCliffordTSZ : OutputGates::kCliffordT;
}

std::optional<double> phase_angle(const GateRef& gate) {
  if (gate.nqargs() != 1) return std::nullopt;
  const ComplexMatrix m = gate.matrix_copy();
  if (!is_diagonal(m)) return std::nullopt;
  return std::arg(m(1, 1) / m(0, 0));
}

std::vector<GateRef> phase_gates(double theta, OutputGates gates) {
  // Reducing first means angles a whole turn apart, such as 9pi/4 and pi/4, give the same gates.
  double turns = std::remainder(theta, 2 * M_PI);  // in [-pi, pi]
  if (const QuarterTurns q = quarter_turns(turns); q.exact) {
    const int k = q.k;
    const GateRef t = gates::T(), tdg = gates::TDG(), s = gates::S(), sdg = gates::SDG(), z = gates::Z();
    if (gates == OutputGates::kCliffordT) {
      // The counts are of t for k up to 4 and of tdg above it. For example, k = 5 is 3pi/4 short
      // of a whole turn, so it takes three tdg rather than five t.
      static constexpr int kCount[8] = {0, 1, 2, 3, 4, 3, 2, 1};
      return std::vector<GateRef>(static_cast<std::size_t>(kCount[k]), k <= 4 ? t : tdg);
    }
    switch (k) {
      case 0: return {};
      case 1: return {t};
      case 2: return {s};
      case 4: return {z};
      case 6: return {sdg};
      case 7: return {tdg};
      default: break;  // ±3pi/4: two gates of Clifford+T, one rz
    }
    if (gates == OutputGates::kCliffordTSZ) return k == 3 ? std::vector<GateRef>{s, t} : std::vector<GateRef>{sdg, tdg};
    // Only k = 3 and 5 reach this line. Under {h, x, rz, cx} the angle is set to exactly 3pi/4 or
    // -3pi/4, and the rz below is named by that value.
    turns = (k == 3 ? 3 : -3) * (M_PI / 4);
  }
  const std::complex<double> e = std::polar(1.0, turns);
  // The rz matrix is diag(1, e^{i theta}) at the reduced angle, and the gate is named by the
  // angle's round-trip text.
  return {GateRef::resolve(LocalGate::create("rz", {round_trip_text(turns)}, ComplexMatrix(2, 2, {1, 0, 0, e})))};
}

}  // namespace trevalon
