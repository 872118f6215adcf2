#include "circ/program.h"

#include <algorithm>
#include <utility>

#include "circ/instr.h"
#include "groups/permutation.h"

namespace trevalon {
namespace {

constexpr uint32_t kCircMaxQubits = Permut32::kMaxLen;

}  // namespace

Program::Program(uint32_t nqubits) : nqubits_(nqubits) {
  if (nqubits > kMaxQubits) {
    throw ProgramError("a program has at most " + std::to_string(kMaxQubits) + " qubits, got " +
                       std::to_string(nqubits));
  }
}

Program Program::from_circ(const Circ& circ) {
  Program out(circ.nqubits());
  for (const Instr32& in : circ.instrs_with_swaps()) {
    std::array<uint32_t, 2> qubits{};
    const auto used = in.qargs().used();
    for (std::size_t k = 0; k < used.size() && k < 2; ++k) qubits[k] = used[k];
    out.append(in.gate(), std::span<const uint32_t>(qubits.data(), used.size()));
  }
  return out;
}

void Program::append(Gate16 gate, std::span<const uint32_t> qubits) {
  const uint8_t arity = gate.nqargs();
  const std::string where = "gate " + gate.display_name();
  if (arity < 1 || arity > 2) {
    throw ProgramError(where + " acts on " + std::to_string(arity) +
                       " qubits; a program holds gates of one or two qubits");
  }
  if (qubits.size() != arity) {
    throw ProgramError(where + " takes " + std::to_string(arity) + " qubit(s), got " +
                       std::to_string(qubits.size()));
  }
  for (uint32_t q : qubits) {
    if (q >= nqubits_) {
      throw ProgramError(where + ": qubit " + std::to_string(q) + " is not below the program's " +
                         std::to_string(nqubits_) + " qubits");
    }
  }
  if (arity == 2 && qubits[0] == qubits[1]) {
    throw ProgramError(where + ": repeated qubit " + std::to_string(qubits[0]));
  }
  ProgramInstr instr{gate, arity, {qubits[0], arity == 2 ? qubits[1] : 0}};
  instrs_.push_back(instr);
}

Circ Program::to_circ() const {
  if (nqubits_ > kCircMaxQubits) {
    throw ProgramError("a Circ has at most 8 qubits; the program has " + std::to_string(nqubits_));
  }
  std::vector<Instr32> instrs;
  instrs.reserve(instrs_.size());
  for (const ProgramInstr& in : instrs_) {
    std::array<uint8_t, 2> q{static_cast<uint8_t>(in.qubits[0]), static_cast<uint8_t>(in.qubits[1])};
    instrs.push_back(Instr32::create(in.gate, std::span<const uint8_t>(q.data(), in.nqubits)));
  }
  return Circ::create(std::move(instrs), Permut32::identity(static_cast<uint8_t>(nqubits_)));
}

ProgramSlice Program::slice(std::span<const std::size_t> positions) const {
  ProgramSlice out;
  std::vector<Instr32> instrs;
  instrs.reserve(positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t p = positions[k];
    if (p >= instrs_.size()) {
      throw ProgramError("position " + std::to_string(p) + " is not below the program's " +
                         std::to_string(instrs_.size()) + " instructions");
    }
    if (k > 0 && p <= positions[k - 1]) throw ProgramError("positions must be strictly increasing");
    const ProgramInstr& in = instrs_[p];
    std::array<uint8_t, 2> local{};
    for (uint8_t j = 0; j < in.nqubits; ++j) {
      auto it = std::find(out.qubit_map.begin(), out.qubit_map.end(), in.qubits[j]);
      if (it == out.qubit_map.end()) {
        if (out.qubit_map.size() == kCircMaxQubits) {
          throw ProgramError("the instructions touch more than 8 qubits");
        }
        out.qubit_map.push_back(in.qubits[j]);
        it = out.qubit_map.end() - 1;
      }
      local[j] = static_cast<uint8_t>(it - out.qubit_map.begin());
    }
    instrs.push_back(Instr32::create(in.gate, std::span<const uint8_t>(local.data(), in.nqubits)));
  }
  out.circ = Circ::create(std::move(instrs), Permut32::identity(static_cast<uint8_t>(out.qubit_map.size())));
  return out;
}

}  // namespace trevalon
