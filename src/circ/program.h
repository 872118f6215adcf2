// Program: a whole circuit of any width (tens to thousands of qubits), the
// form in which circuits enter from and leave for other tools (OpenQASM,
// io/qasm_*). `Circ` stays the at-most-8-qubit circuit of classes and
// identities; a program converts to one when it is that narrow, and any set
// of its instructions can be cut out as a `Circ` on local qubits.
//
// Each instruction is a registered gate of one or two qubits on distinct
// program qubits, 32-bit indices, so width does not change the
// representation (12 bytes per instruction).
//
// Invariant of every value (checked by `append`, which every construction
// goes through): every instruction's qubit count equals its gate's, its
// qubits are distinct and below `nqubits()`. Values are plain: copying is a
// deep copy, and any number of threads may read one program at once.
#ifndef TREVALON_CIRC_PROGRAM_H_
#define TREVALON_CIRC_PROGRAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "circ/circuit.h"
#include "circ/gate.h"

namespace trevalon {

// A refused program edit (bad qubit, wrong arity, too wide for a `Circ`).
class ProgramError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProgramInstr {
  Gate16 gate;
  uint8_t nqubits = 0;  // 1 or 2: the used entries of `qubits`
  std::array<uint32_t, 2> qubits{0, 0};

  std::span<const uint32_t> used() const { return {qubits.data(), nqubits}; }
  friend bool operator==(const ProgramInstr&, const ProgramInstr&) = default;
};

// A set of instructions cut out of a program: the circuit on local qubits
// 0..k-1 (numbered in order of first use) and, for each local qubit, the
// program qubit it stands for.
struct ProgramSlice {
  Circ circ;
  std::vector<uint32_t> qubit_map;
};

class Program {
 public:
  // Width limit: keeps qubit indices and state sizes of callers in range.
  static constexpr uint32_t kMaxQubits = 1u << 20;

  // A program of `nqubits` qubits and no instructions. Throws ProgramError
  // beyond kMaxQubits.
  explicit Program(uint32_t nqubits = 0);

  // The identity-permutation circuit's instructions, each trailing
  // permutation written out as swap instructions (`Circ::instrs_with_swaps`).
  static Program from_circ(const Circ& circ);

  // Appends `gate` on `qubits`. Throws ProgramError, leaving the program
  // unchanged, unless the gate acts on one or two qubits, `qubits` has that
  // many entries, and they are distinct and below `nqubits()`.
  void append(Gate16 gate, std::span<const uint32_t> qubits);

  uint32_t nqubits() const { return nqubits_; }
  std::size_t size() const { return instrs_.size(); }
  const std::vector<ProgramInstr>& instrs() const { return instrs_; }

  // The same instructions as a `Circ` of nqubits() qubits with the identity
  // permutation. Throws ProgramError when nqubits() > 8.
  Circ to_circ() const;
  // The instructions at `positions` (increasing, each below size()), in
  // program order, on local qubits numbered by first use. Throws
  // ProgramError for positions out of order or range, and when they touch
  // more than 8 qubits.
  ProgramSlice slice(std::span<const std::size_t> positions) const;

  friend bool operator==(const Program&, const Program&) = default;

 private:
  uint32_t nqubits_ = 0;
  std::vector<ProgramInstr> instrs_;
};

}  // namespace trevalon

#endif  // TREVALON_CIRC_PROGRAM_H_
