/*
 * Builds the piece that a class lookup at real angles takes from a program's instructions, and
 * writes a matched member back as program instructions. piece_at_angles turns each instruction
 * into either a rotation of the given families or its registered gate, renumbering qubits locally
 * by first use. replacement_at_angles spells each rz-family phase rotation of the member in the
 * output gate set and sums the cost. It reuses the program's own gate entry where one exists and
 * otherwise records the gate as pending.
 */
#include "optimize/pieces_at_angles.h"

#include <algorithm>
#include <array>

#include "circ/symbolic_gate.h"

namespace trevalon {

std::optional<PieceAtAngles> piece_at_angles(const Program& program, std::span<const std::size_t> positions,
                                             uint8_t families) {
  PieceAtAngles out;
  bool any_rotation = false;
  for (std::size_t p : positions) {
    const ProgramInstr& in = program.instrs()[p];
    // The rotation is tried first, so a gate that is a rotation of the families is taken as one
    // even when it is also registered.
    PieceInstr local{Gate16(), rotation_of(program.gate(in.gate), families), QArgs16()};
    if (local.rotation) {
      any_rotation = true;
    } else if (in.gate.is_local()) {
      return std::nullopt;  // a gate no class holds
    } else {
      local.gate = in.gate.registered();
    }
    std::array<uint8_t, 2> slots{QArgs16::kUnused, QArgs16::kUnused};
    for (uint8_t s = 0; s < in.nqubits; ++s) {
      // The local index is the position in qubit_map; for a new qubit the iterator is at the end,
      // giving the old size, which push_back then fills. For example, instructions on qubit 5,
      // then on (5, 2), give the map [5, 2] and the qargs (0) then (0, 1).
      const auto it = std::find(out.qubit_map.begin(), out.qubit_map.end(), in.qubits[s]);
      slots[s] = static_cast<uint8_t>(it - out.qubit_map.begin());
      if (it == out.qubit_map.end()) out.qubit_map.push_back(in.qubits[s]);
    }
    local.qargs = QArgs16(slots[0], slots[1]);
    out.instrs.push_back(local);
  }
  // A piece with no rotation has no angles to bind.
  if (!any_rotation) return std::nullopt;
  return out;
}

ReplacementAtAngles replacement_at_angles(const Program& program, const InstantiatedMember& member,
                                          std::span<const ProgramInstr> placed, OutputGates gates, CostModel model) {
  ReplacementAtAngles out;
  for (std::size_t k = 0; k < member.gates.size(); ++k) {
    const std::optional<SymbolicGate> symbolic = symbolic_gate_of(member.circ.instrs()[k].gate());
    const std::optional<double> phase =
        symbolic && symbolic->family == GateFamily::kRz ? phase_angle(member.gates[k]) : std::nullopt;
    // phase_gates may give no gates (angle 0), and then this member instruction adds neither
    // instructions nor cost.
    const std::vector<GateRef> spelled = phase ? phase_gates(*phase, gates) : std::vector<GateRef>{member.gates[k]};
    for (const GateRef& gate : spelled) {
      out.cost += gate_cost(gate, model);
      // Every gate spelled for member instruction k takes placed[k]'s qubits.
      ProgramInstr in = placed[k];
      if (const std::optional<ProgramGate> here = program.gate_here(gate)) {
        in.gate = *here;
      } else {
        // The index recorded is the one the next push_back gives; that entry keeps placed[k]'s
        // gate until the pending gate is adopted.
        out.pending.emplace_back(out.instrs.size(), gate);
      }
      out.instrs.push_back(in);
    }
  }
  return out;
}

}  // namespace trevalon
