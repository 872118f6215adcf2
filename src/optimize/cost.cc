/*
 * Maps cost model names to models and sums instruction costs: every instruction adds 1 to gates
 * and, depending on the model, 1 to primary (every gate for kGates, t and tdg for kT, two-qubit
 * gates for kCx). gate_counts tallies all four counts at once, whatever the model.
 */
#include "optimize/cost.h"

namespace trevalon {

std::optional<CostModel> cost_model_from_name(std::string_view name) {
  if (name == "gates") return CostModel::kGates;
  if (name == "t") return CostModel::kT;
  if (name == "cx") return CostModel::kCx;
  return std::nullopt;
}

Cost gate_cost(Gate16 gate, CostModel model) {
  switch (model) {
    case CostModel::kGates:
      return {1, 1};
    case CostModel::kT:
      // Only t and tdg count for kT; s, z and the rest add nothing to primary.
      return {(gate == gates::T() || gate == gates::TDG()) ? 1 : 0, 1};
    case CostModel::kCx:
      return {gate.nqargs() == 2 ? 1 : 0, 1};
  }
  return {1, 1};
}

Cost gate_cost(const GateRef& gate, CostModel model) {
  // Registered gates take the Gate16 overload; a local gate can only count as a gate or as a
  // two-qubit gate.
  if (gate.is_registered()) return gate_cost(gate.registered(), model);
  return Cost{model == CostModel::kGates || (model == CostModel::kCx && gate.nqargs() == 2) ? 1 : 0, 1};
}

Cost cost_of(std::span<const Instr32> instrs, CostModel model) {
  Cost c;
  for (const Instr32& in : instrs) c += gate_cost(in.gate(), model);
  return c;
}

Cost cost_of(std::span<const ProgramInstr> instrs, CostModel model) {
  Cost c;
  for (const ProgramInstr& in : instrs) {
    if (!in.gate.is_local()) {
      c += gate_cost(in.gate.registered(), model);
    } else {
      // A local gate is never t, tdg or a registered gate of any kind.
      c += Cost{model == CostModel::kGates || (model == CostModel::kCx && in.nqubits == 2) ? 1 : 0, 1};
    }
  }
  return c;
}

GateCounts gate_counts(std::span<const ProgramInstr> instrs) {
  GateCounts c;
  const ProgramGate t = gates::T(), tdg = gates::TDG(), cx = gates::CX();
  for (const ProgramInstr& in : instrs) {
    ++c.gates;
    // two_qubit counts any two-qubit gate, while cx counts only instructions whose gate equals cx.
    c.t += (in.gate == t || in.gate == tdg) ? 1 : 0;
    c.two_qubit += in.nqubits == 2 ? 1 : 0;
    c.cx += in.gate == cx ? 1 : 0;
  }
  return c;
}

}  // namespace trevalon
