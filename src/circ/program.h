// Program: a whole circuit of any width (tens to thousands of qubits), the
// form in which circuits enter from and leave for other tools (OpenQASM,
// io/qasm_*). `Circ` stays the at-most-8-qubit circuit of classes and
// identities; a program converts to one when it is that narrow, and any set
// of its instructions can be cut out as a `Circ` on local qubits.
//
// Each instruction is a gate of one or two qubits on distinct program
// qubits, 32-bit indices, so width does not change the representation (16
// bytes per instruction). Its gate is a registered handle or an entry of the
// program's own table of local gates (circ/local_gate.h): the rotations at
// angles no registered gate has, which a program read from a circuit may
// hold by the thousand without touching the registry. The table is shared
// by the copies of a program and by the programs rewritten from it (copied
// only when one of them adds a gate), and it only grows, so an entry's index
// stays valid in every program made from it.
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
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circ/circuit.h"
#include "circ/gate.h"
#include "circ/local_gate.h"

namespace trevalon {

// A refused program edit (bad qubit, wrong arity, too wide for a `Circ`).
class ProgramError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The gate of an instruction: a registered handle, or the index of a local
// gate in its program's table.
class ProgramGate {
 public:
  constexpr ProgramGate() = default;
  constexpr ProgramGate(Gate16 gate) : raw_(gate.id()) {}  // NOLINT(google-explicit-constructor)
  static constexpr ProgramGate local(uint32_t index) { return ProgramGate(kLocal | index); }

  constexpr bool is_local() const { return (raw_ & kLocal) != 0; }
  // Valid only when !is_local().
  constexpr Gate16 registered() const { return Gate16(static_cast<uint16_t>(raw_)); }
  // Valid only when is_local().
  constexpr uint32_t local_index() const { return raw_ & ~kLocal; }

  friend constexpr bool operator==(ProgramGate, ProgramGate) = default;

 private:
  static constexpr uint32_t kLocal = 1u << 31;
  constexpr explicit ProgramGate(uint32_t raw) : raw_(raw) {}
  uint32_t raw_ = 0;
};

struct ProgramInstr {
  ProgramGate gate;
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
  // many entries, and they are distinct and below `nqubits()`. A local gate
  // joins the table unless an equal matrix is there already (or in the
  // registry, whose gate is then used); the table's copy is made here when
  // other programs share it.
  void append(const GateRef& gate, std::span<const uint32_t> qubits);
  // Appends a gate of this program's table (from one of its instructions,
  // or from a program it was made from by `empty_copy`). Throws ProgramError
  // as above, and for a local index beyond the table.
  void append(ProgramGate gate, std::span<const uint32_t> qubits);
  void append(Gate16 gate, std::span<const uint32_t> qubits) { append(ProgramGate(gate), qubits); }

  // Replaces the instructions at positions [begin, end) by `instrs`, in
  // place: the work is that of moving the later instructions, not of
  // appending them again. Each new instruction must be of a registered gate
  // or of this program's table, and fit as `append` requires. Throws
  // ProgramError, leaving the program unchanged, otherwise or when the
  // range is not within the program. Invalidates references to instrs().
  void replace(std::size_t begin, std::size_t end, std::span<const ProgramInstr> instrs);
  // Renames qubit `from` to `to` for each pair of `renames`, in the
  // instructions at `begin` and after. The pairs must name distinct qubits
  // below nqubits() on each side, the same set on both (a permutation of
  // them): ProgramError, leaving the program unchanged, otherwise.
  void rename_qubits(std::size_t begin, std::span<const std::pair<uint32_t, uint32_t>> renames);

  // A program of the same width and table of local gates, and no
  // instructions: the start of a program rewritten from this one.
  Program empty_copy() const;
  // This program with each local gate whose matrix the registry now holds
  // replaced by the registered gate (as reading it now would give).
  Program with_registered_gates() const;

  uint32_t nqubits() const { return nqubits_; }
  std::size_t size() const { return instrs_.size(); }
  const std::vector<ProgramInstr>& instrs() const { return instrs_; }
  // The gate `gate` of this program as a value. `gate` must be registered or
  // index this program's table.
  GateRef gate(ProgramGate gate) const;
  std::size_t local_gate_count() const { return locals_ ? locals_->gates.size() : 0; }
  // `gate` as this program holds it: the registered gate or the table entry
  // of its matrix (whose name may be another text of an equal angle), else
  // `gate` itself. For naming what an append of `gate` stored.
  GateRef as_named_here(const GateRef& gate) const;

  // How this program names a gate of `gate`'s matrix: the registered gate,
  // else its table entry; none when it has neither.
  std::optional<ProgramGate> gate_here(const GateRef& gate) const;
  // `gate_here(gate)`, adding `gate` to the table when it has neither (the
  // table's copy is made here when other programs share it). For a
  // replacement gate made outside the program, before `replace` takes it.
  ProgramGate adopt(const GateRef& gate);

  // The same instructions as a `Circ` of nqubits() qubits with the identity
  // permutation. Local gates are registered here (a `Circ` holds handles).
  // Throws ProgramError when nqubits() > 8.
  Circ to_circ() const;
  // The instructions at `positions` (increasing, each below size()), in
  // program order, on local qubits numbered by first use; local gates are
  // registered as by `to_circ`. Throws ProgramError for positions out of
  // order or range, and when they touch more than 8 qubits.
  ProgramSlice slice(std::span<const std::size_t> positions) const;

  // Equal widths and, position by position, equal qubits and equal gates
  // (by matrix, as `GateRef` compares them).
  friend bool operator==(const Program& a, const Program& b);

 private:
  struct LocalGates {
    std::vector<LocalGate> gates;
    std::unordered_multimap<uint64_t, uint32_t> by_hash;  // matrix hash -> index
  };
  bool fits(uint8_t arity, std::span<const uint32_t> qubits) const;
  // Throws the ProgramError that says why `qubits` do not fit.
  void check_qubits(const std::string& where, uint8_t arity, std::span<const uint32_t> qubits) const;
  std::optional<uint32_t> table_index(const LocalGate& gate) const;
  // How this program already names a gate of `gate`'s matrix: the registered
  // gate first (a class file loaded after the circuit was read may have
  // registered it), else its table entry; none when it has neither.
  std::optional<ProgramGate> named_here(const LocalGate& gate) const;
  uint32_t local_index_of(const LocalGate& gate);

  uint32_t nqubits_ = 0;
  std::vector<ProgramInstr> instrs_;
  std::shared_ptr<LocalGates> locals_;  // null while there is none
};

}  // namespace trevalon

#endif  // TREVALON_CIRC_PROGRAM_H_
