#include "optimize/two_qubit_blocks.h"

#include <algorithm>
#include <optional>
#include <string>

#include "optimize/gate_shape.h"
#include "optimize/instruction_fates.h"
#include "optimize/wire_links.h"

namespace trevalon {
namespace {

[[noreturn]] void refuse(std::size_t block, const std::string& what) {
  throw ProgramError("block " + std::to_string(block) + ": " + what);
}

// The phase rotations along one wire from the instruction after `from`
// (through its `slot`-th qubit) up to the first other instruction: their
// positions are added to `positions`, their angles summed; returns that
// other instruction (or WireLinks::kNone).
std::size_t rotations_along(const Program& program, const WireLinks& links, std::size_t from, uint8_t slot,
                            std::vector<std::size_t>& positions, double& angle) {
  const auto& instrs = program.instrs();
  std::size_t p = links.next(from, slot);
  while (p != WireLinks::kNone && instrs[p].nqubits == 1) {
    const std::optional<double> theta = phase_angle(program.gate(instrs[p].gate));
    if (!theta) break;
    angle += *theta;
    positions.push_back(p);
    p = links.next(p, 0);
  }
  return p;
}

void append_phase(QubitBlock& block, double theta, uint32_t qubit, OutputGates gates) {
  for (const GateRef& g : phase_gates(theta, gates)) block.replacement.push_back({g, {qubit}});
}

}  // namespace

BlocksStep find_cz_blocks(const Program& program, OutputGates gates) {
  const auto& instrs = program.instrs();
  const WireLinks links(program);
  const ProgramGate cx(gates::CX());
  std::vector<bool> taken(instrs.size(), false);
  BlocksStep step;
  for (std::size_t i = 0; i < instrs.size(); ++i) {
    if (taken[i] || instrs[i].gate != cx) continue;
    const uint32_t a = instrs[i].qubits[0], b = instrs[i].qubits[1];
    std::vector<std::size_t> positions{i};
    double alpha = 0, beta = 0;
    const std::size_t j = rotations_along(program, links, i, 1, positions, beta);
    if (j == WireLinks::kNone || taken[j] || instrs[j] != instrs[i]) continue;
    // Along a, only rotations may stand between the two cx.
    if (rotations_along(program, links, i, 0, positions, alpha) != j) continue;
    const QuarterTurns q = quarter_turns(beta);
    if (!q.exact || (q.k != 2 && q.k != 6)) continue;
    positions.push_back(j);
    std::sort(positions.begin(), positions.end());
    QubitBlock block;
    block.positions = std::move(positions);
    // The phases commute with the cz. The h around it start new parities
    // on b, so b's phase goes to the side where a rotation can merge with
    // it: after, when one follows on b (a controlled phase's own, as
    // written); else before, where rotations merged earlier stand.
    const std::size_t after = links.next(j, 1);
    const bool phase_after = after != WireLinks::kNone && instrs[after].nqubits == 1 &&
                             phase_angle(program.gate(instrs[after].gate)).has_value();
    append_phase(block, alpha + beta, a, gates);
    if (!phase_after) append_phase(block, beta, b, gates);
    block.replacement.push_back({gates::H(), {b}});
    block.replacement.push_back({gates::CX(), {a, b}});
    block.replacement.push_back({gates::H(), {b}});
    if (phase_after) append_phase(block, beta, b, gates);
    for (std::size_t p : block.positions) taken[p] = true;
    step.blocks.push_back(std::move(block));
  }
  return step;
}

Program apply_blocks(const Program& program, const BlocksStep& step) {
  const auto& instrs = program.instrs();
  InstructionFates fates(instrs.size());
  for (std::size_t k = 0; k < step.blocks.size(); ++k) {
    const QubitBlock& block = step.blocks[k];
    if (block.positions.empty()) refuse(k, "no positions");
    std::vector<uint32_t> wires;
    for (std::size_t m = 0; m < block.positions.size(); ++m) {
      const std::size_t p = block.positions[m];
      if (p >= instrs.size()) {
        refuse(k, "position " + std::to_string(p) + " is beyond the program's " + std::to_string(instrs.size()) +
                      " instructions");
      }
      if (m > 0 && p <= block.positions[m - 1]) refuse(k, "positions are not increasing");
      if (!fates.is_kept(p)) refuse(k, "position " + std::to_string(p) + " is in two blocks");
      for (uint32_t q : instrs[p].used()) {
        if (std::find(wires.begin(), wires.end(), q) == wires.end()) wires.push_back(q);
      }
      if (m == 0) {
        fates.replace(p, static_cast<uint32_t>(k));
      } else {
        fates.remove(p);
      }
    }
    if (wires.size() > 2) refuse(k, "its instructions touch more than two qubits");
    // Convex: what lies between its first and last position and is not in
    // it keeps off its wires.
    std::size_t next = 0;
    for (std::size_t p = block.positions.front(); p <= block.positions.back(); ++p) {
      if (p == block.positions[next]) {
        ++next;
        continue;
      }
      for (uint32_t q : instrs[p].used()) {
        if (std::find(wires.begin(), wires.end(), q) != wires.end()) {
          refuse(k, "the instruction at " + std::to_string(p) + " touches qubit " + std::to_string(q) +
                        " inside the block");
        }
      }
    }
    for (const auto& [gate, qubits] : block.replacement) {
      for (uint32_t q : qubits) {
        if (std::find(wires.begin(), wires.end(), q) == wires.end()) {
          refuse(k, "replacement gate " + gate.display_name() + " acts on qubit " + std::to_string(q) +
                        ", not one of the block's");
        }
      }
    }
  }
  return fates.apply(program, [&](uint32_t k, const ProgramInstr&, Program& out) {
    for (const auto& [gate, qubits] : step.blocks[k].replacement) out.append(gate, qubits);
  });
}

}  // namespace trevalon
