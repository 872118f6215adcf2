/*
 * Finds and applies pairs of instructions on the same qubits that cancel or merge into one gate.
 * find_cancellations visits instructions in order and, for each unpaired one, walks forward along
 * its wires through WireLinks, stepping past instructions a Commutation instance says it commutes
 * with. The result of merging two gates is cached per pair of gate keys. apply_cancel checks every
 * pair while marking InstructionFates, deleting each first and replacing each second by its pair's
 * index, and only then builds the new program in one copy, so any throw comes before output
 * exists.
 */
#include "optimize/gate_cancellation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "optimize/gate_commutation.h"
#include "optimize/instruction_fates.h"
#include "optimize/wire_links.h"

namespace trevalon {
namespace {

// Instructions looked at along a gate's wires before giving up on it: the
// bound that keeps a step linear in the program's length.
constexpr int kLookAhead = 64;

ComplexMatrix identity(uint32_t dim) {
  ComplexMatrix m(dim, dim);
  for (uint32_t i = 0; i < dim; ++i) m(i, i) = 1;
  return m;
}

// The gates of `set` for `second` applied after `first` (same qubits, same
// order) when they are fewer than the two: none when both stay.
std::optional<std::vector<GateRef>> merged(const GateFacts& first, const GateFacts& second, OutputGates set) {
  // second is multiplied on the left, so first acts first; the product is 2x2 or 4x4.
  const ComplexMatrix product = multiply(second.matrix, first.matrix);
  if (equal_up_to_phase(identity(product.nrows()), product)) return std::vector<GateRef>{};
  // A two-qubit pair that does not cancel is never merged.
  if (first.nqubits != 1) return std::nullopt;
  std::vector<GateRef> gates;
  // A diagonal product is a phase gate of angle arg(p11/p00). For example, t then t gives diag(1,
  // i) up to phase, an angle of pi/2, which is handed to phase_gates for the output set.
  if (std::abs(product(0, 1)) < kDenseTolerance && std::abs(product(1, 0)) < kDenseTolerance) {
    gates = phase_gates(std::arg(product(1, 1) / product(0, 0)), set);
  } else {
    for (Gate16 known : {gates::X(), gates::H()}) {
      if (equal_up_to_phase(known.matrix_copy(), product)) gates = {known};
    }
  }
  // Only a single gate counts as a merge: empty or longer results from phase_gates leave the pair
  // alone.
  if (gates.empty() || gates.size() > 1) return std::nullopt;
  // The rounding of a merged angle must not move it off the product.
  if (!equal_up_to_phase(gates.front().matrix_copy(), product)) return std::nullopt;
  return gates;
}

[[noreturn]] void refuse(std::size_t pair, const std::string& what) {
  throw ProgramError("cancel pair " + std::to_string(pair) + ": " + what);
}

}  // namespace

CancelStep find_cancellations(const Program& program, OutputGates gates) {
  const auto& instrs = program.instrs();
  const WireLinks links(program);
  Commutation commutation(program);
  // (gate of first, gate of second) -> what they merge into, if anything
  absl::flat_hash_map<std::pair<uint32_t, uint32_t>, std::optional<std::vector<GateRef>>> merges;
  std::vector<bool> used(instrs.size(), false);
  CancelStep step;
  for (std::size_t i = 0; i < instrs.size(); ++i) {
    if (used[i]) continue;
    const ProgramInstr& a = instrs[i];
    // The next instruction on each of a's wires; the walk takes the earlier.
    std::size_t cursor[2] = {links.next(i, 0), a.nqubits == 2 ? links.next(i, 1) : WireLinks::kNone};
    // seen counts every instruction met on either wire, bounding the walk at kLookAhead.
    for (int seen = 0; seen < kLookAhead; ++seen) {
      const std::size_t j = std::min(cursor[0], cursor[1]);
      if (j == WireLinks::kNone) break;
      const ProgramInstr& b = instrs[j];
      for (uint8_t k = 0; k < a.nqubits; ++k) {
        // Only cursors that pointed at j advance, each along its own qubit of a; a b sharing both
        // wires advances both.
        if (cursor[k] == j) cursor[k] = links.next_on(b, j, a.qubits[k]);
      }
      if (!used[j] && std::ranges::equal(a.used(), b.used())) {
        const auto [it, fresh] =
            merges.try_emplace(std::make_pair(program_gate_key(a.gate), program_gate_key(b.gate)));
        // The merge is computed only on first sight of this ordered pair of gate keys; a nullopt
        // result is cached too, so a pair that fails is not retried.
        if (fresh) it->second = merged(commutation.facts(a.gate), commutation.facts(b.gate), gates);
        if (it->second) {
          CancelPair pair{.first = i, .second = j, .replacement = {}};
          const std::vector<uint32_t> qubits(b.used().begin(), b.used().end());
          // Each replacement gate is placed on b's qubits, which equal a's in order by the check
          // above.
          for (const GateRef& g : *it->second) pair.replacement.emplace_back(g, qubits);
          step.pairs.push_back(std::move(pair));
          used[i] = used[j] = true;
          // a is paired with the first partner found, and its walk ends.
          break;
        }
      }
      // The walk also stops at a same-qubit instruction that neither merged nor commutes with a.
      if (!commutation.commute(a, b)) break;
    }
  }
  return step;
}

Program apply_cancel(const Program& program, const CancelStep& step) {
  const auto& instrs = program.instrs();
  InstructionFates fates(instrs.size());
  for (std::size_t k = 0; k < step.pairs.size(); ++k) {
    const CancelPair& pair = step.pairs[k];
    if (pair.second >= instrs.size()) {
      refuse(k, "position " + std::to_string(pair.second) + " is beyond the program's " +
                    std::to_string(instrs.size()) + " instructions");
    }
    // Together with the range check on second, this keeps first in range too.
    if (pair.first >= pair.second) refuse(k, "first position is not before second");
    const ProgramInstr& second = instrs[pair.second];
    if (!std::ranges::equal(instrs[pair.first].used(), second.used())) {
      refuse(k, "the two instructions act on different qubits");
    }
    // Checking is_kept before marking makes a position repeated across pairs throw instead of
    // being overwritten.
    if (!fates.is_kept(pair.first) || !fates.is_kept(pair.second)) refuse(k, "a position is in two pairs");
    fates.remove(pair.first);
    // The fate stores the pair index k, which the emit callback below uses to find this pair's
    // replacement.
    fates.replace(pair.second, static_cast<uint32_t>(k));
    for (const auto& [gate, qubits] : pair.replacement) {
      for (uint32_t q : qubits) {
        if (std::ranges::find(second.used(), q) == second.used().end()) {
          refuse(k, "replacement acts on qubit " + std::to_string(q) + ", not one of the second's");
        }
      }
    }
  }
  // Kept instructions are copied, firsts are dropped, and each second is replaced by its pair's
  // gates.
  return fates.apply(program, [&](uint32_t k, const ProgramInstr&, Program& out) {
    for (const auto& [gate, qubits] : step.pairs[k].replacement) out.append(gate, qubits);
  });
}

}  // namespace trevalon
