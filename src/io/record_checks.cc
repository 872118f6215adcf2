#include "io/record_checks.h"

#include <algorithm>
#include <string>

#include "circ/builtin_gates.h"

namespace trevalon {
namespace {

std::size_t builtin_gate_count() {
  static const std::size_t n = builtin_gate_records().size();
  return n;
}

bool uses_builtin_gates_only(const ECC& ecc) {
  return std::all_of(ecc.pairs().begin(), ecc.pairs().end(),
                     [](const CircPair& p) { return uses_builtin_gates_only(p.first); });
}

// The fault of one class, or the empty text.
std::string ecc_fault(const ECC& ecc, uint32_t nqubits) {
  if (ecc.pairs().empty()) return "a class without circuits";
  std::size_t previous_len = 0;
  for (const CircPair& pair : ecc.pairs()) {
    const Permut32 perm = pair.second;
    if (!perm.is_valid()) return "a permutation word that is no permutation";
    if (perm.len() != nqubits) {
      return "a circuit on " + std::to_string(perm.len()) + " qubits in a file of " + std::to_string(nqubits);
    }
    for (const Instr32& instr : pair.first) {
      if (const char* fault = record_instr_fault(instr, instr.gate().nqargs())) return fault;
      if (instr.largest_qubit() >= perm.len()) return "an instruction beyond its circuit's qubits";
    }
    if (pair.first.size() < previous_len) return "circuits out of order of length";
    previous_len = pair.first.size();
  }
  // Simplification relabels the representative onto the lowest qubits.
  uint32_t used = 0;
  for (const Instr32& instr : ecc.pairs().front().first) {
    for (uint8_t q : instr.qargs().used()) used |= 1u << q;
  }
  if ((used & (used + 1)) != 0) return "a first circuit that does not use the lowest qubits";
  return {};
}

}  // namespace

bool uses_builtin_gates_only(const std::vector<Instr32>& instrs) {
  return std::all_of(instrs.begin(), instrs.end(),
                     [](const Instr32& i) { return i.gate().id() < builtin_gate_count(); });
}

void check_eccs_content(const ECCs& eccs, std::span<const uint64_t> starts) {
  const ECC* previous_builtin = nullptr;
  for (std::size_t i = 0; i < eccs.eccs().size(); ++i) {
    const ECC& ecc = eccs.eccs()[i];
    const std::string fault = ecc_fault(ecc, eccs.nqubits());
    if (!fault.empty()) fail_decode("class " + std::to_string(i) + ": " + fault, starts[i]);
    if (!uses_builtin_gates_only(ecc)) continue;
    if (previous_builtin != nullptr && *previous_builtin > ecc) {
      fail_decode("class " + std::to_string(i) + ": classes out of order", starts[i]);
    }
    previous_builtin = &ecc;
  }
}

}  // namespace trevalon
