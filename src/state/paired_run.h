// PairedCircuit: a short circuit of paired-kernel gates (state/gates.h
// KernelPair) bound to states of N qubits in a fixed array, for the
// evaluator: binding is one branch-free pass of table lookups, with no
// growable storage and no per-gate checks on the way. The kernels, their
// arguments and their order are exactly those of BoundCircuit::run on the
// same circuit (and of its relabelled and inverse forms), so the results
// are bit for bit the same.
//
// A value type, used by one thread at a time; running it only reads it.
// N, 0..8, is fixed at compile time so the state length is a constant.
#ifndef TREVALON_STATE_PAIRED_RUN_H_
#define TREVALON_STATE_PAIRED_RUN_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "circ/instr.h"
#include "groups/permutation.h"
#include "state/gates.h"

namespace trevalon {

template <uint32_t N>
class PairedCircuit {
 public:
  // The longest circuit bound here; longer ones take BoundCircuit.
  static constexpr std::size_t kMaxSteps = 32;

  // Binds `instrs`. Returns false, leaving the binding unusable, when there
  // are more than kMaxSteps of them or one is not a paired gate on qubits
  // below N in its arity's slots: the caller then takes BoundCircuit, which
  // aborts as `apply` would or runs dense gates.
  bool bind(const KernelPairs& pairs, std::span<const Instr32> instrs) {
    if (instrs.size() > kMaxSteps) return false;
    bool ok = true;
    Step* step = steps_;
    for (const Instr32 instr : instrs) {
      const uint16_t id = instr.gate().id();
      const KernelPair& pair = pairs[id < kKernelPairSlots ? id : 0];
      const uint8_t q0 = instr.qargs().slot(0);
      const uint8_t q1 = instr.qargs().slot(1);
      // Arity 1 leaves slot 1 unused; arity 0 (no pair) passes neither test.
      const bool one = (pair.arity == 1) & (q1 == QArgs16::kUnused);
      const bool two = (pair.arity == 2) & (q1 < N);
      ok &= (id < kKernelPairSlots) & (one | two) & (q0 < N);
      *step++ = {pair.forward, pair.adjoint, {q0, q1}};
    }
    nsteps_ = instrs.size();
    return ok;
  }

  // The qubits some step acts on, bit q for qubit q. Only tied candidates
  // ask, so it is counted here rather than while binding.
  uint8_t qubit_mask() const {
    uint32_t mask = 0;
    for (const Step* s = steps_; s != steps_ + nsteps_; ++s) {
      mask |= 1u << (s->qubits[0] & 7);
      if (s->qubits[1] != QArgs16::kUnused) mask |= 1u << (s->qubits[1] & 7);
    }
    return static_cast<uint8_t>(mask);
  }

  // Runs the circuit on the 2^N amplitudes (re, im).
  void run(double* re, double* im) const {
    for (const Step* s = steps_; s != steps_ + nsteps_; ++s) s->forward(re, im, kLen, s->qubits, nullptr);
  }

  // Runs the inverse circuit (the adjoint kernels, last step first) with
  // every qubit q replaced by relabel.get(q); relabel permutes 0..N-1.
  void run_inverse(double* re, double* im, Permut32 relabel) const {
    // Slot 1 of a one-qubit gate (255) reads entry 7, which its kernel ignores.
    QubitTable table{};
    for (uint8_t q = 0; q < N; ++q) table[q] = relabel.get(q);
    for (const Step* s = steps_ + nsteps_; s != steps_;) {
      --s;
      const uint8_t qubits[2] = {table[s->qubits[0] & 7], table[s->qubits[1] & 7]};
      s->adjoint(re, im, kLen, qubits, nullptr);
    }
  }

 private:
  static constexpr std::size_t kLen = std::size_t{1} << N;

  struct Step {
    BoundCircuit::RawKernel forward;
    BoundCircuit::RawKernel adjoint;
    uint8_t qubits[2];
  };

  Step steps_[kMaxSteps];
  std::size_t nsteps_ = 0;
};

}  // namespace trevalon

#endif  // TREVALON_STATE_PAIRED_RUN_H_
