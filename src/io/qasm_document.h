// QasmDocument: an OpenQASM 2.0 program as Qiskit and other tools write it,
// unitary blocks separated by the operations that are not gates: measure,
// reset, barrier and gates conditioned on a classical register (`if`).
// Read by io/qasm_reader.h's `read_qasm_document`, written here.
//
// Invariants: registers (quantum and classical) are kept in declaration
// order and flattened, each kind in that order, into one qubit range and
// one bit range; `blocks` has one more entry than `ops`, each a `Program`
// over the whole qubit range, and ops[k] comes between blocks[k] and
// blocks[k + 1]. A measure names one qubit and one bit, a reset one qubit, a
// barrier its qubits in order (a register argument spelt out), an `if` one
// gate as a one-instruction `Program` with its register and value (an `if`
// whose gate expands to several instructions is read as several `if`s,
// which the condition, untouched by gates, makes the same program).
//
// Values are plain; any number of threads may read one at once. The
// functions below are pure (they read their arguments and return new
// values) and safe from any thread; `write_qasm_document` reads the gate
// registry.
#ifndef TREVALON_IO_QASM_DOCUMENT_H_
#define TREVALON_IO_QASM_DOCUMENT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "circ/program.h"

namespace trevalon {

enum class QasmRegisterKind : uint8_t { kQuantum, kClassical };

struct QasmRegister {
  QasmRegisterKind kind;
  std::string name;
  uint32_t size;
  friend bool operator==(const QasmRegister&, const QasmRegister&) = default;
};

enum class QasmOpKind : uint8_t { kMeasure, kReset, kBarrier, kIf };

struct QasmOp {
  QasmOpKind kind = QasmOpKind::kBarrier;
  std::vector<uint32_t> qubits;  // measure, reset: one; barrier: its qubits; if: its gate's
  uint32_t clbit = 0;            // measure: the bit written
  uint32_t creg = 0;             // if: the index of its register among the classical ones
  uint64_t value = 0;            // if: the value compared with
  Program gate = Program();      // if: its one instruction
  friend bool operator==(const QasmOp&, const QasmOp&) = default;
};

struct QasmDocument {
  std::vector<QasmRegister> registers;
  std::vector<Program> blocks{Program()};
  std::vector<QasmOp> ops;
  // What a '// trevalon relabelling' comment states (io/qasm_relabelling.h).
  std::optional<std::vector<uint32_t>> relabelling;

  uint32_t nqubits() const;
  uint32_t nclbits() const;
  // The classical registers, in declaration order (what `QasmOp::creg` indexes).
  std::vector<const QasmRegister*> cregs() const;

  friend bool operator==(const QasmDocument&, const QasmDocument&) = default;
};

// The text of `doc`: the header, the declarations as read, then each block's
// gates and each operation in place, every qubit and bit as `name[i]` of its
// register. A document of one register `q` and no operations gives the bytes
// of `write_qasm` of its block. The relabelling comment is not written (the
// command line adds it). Throws QasmError for a gate with no spelling.
std::string write_qasm_document(const QasmDocument& doc);

// `doc` with its blocks replaced by rewritten ones. `blocks[b]` is block b
// rewritten on the input's own qubit numbering (qubit k on wire k) and
// ending with wire k carrying qubit relabellings[b][k], as `optimize`
// returns them. Every later block and operation is renamed onto the wire
// that then carries its qubit, so a measurement reads the same qubit into
// the same bit; the result's `relabelling` is the composed one (wire k
// carries input qubit r[k]), none when it is the identity. Throws
// ProgramError for counts, widths or relabellings that do not fit.
QasmDocument with_rewritten_blocks(const QasmDocument& doc, std::span<const Program> blocks,
                                   std::span<const std::vector<uint32_t>> relabellings);

// The inverse placement: the blocks of `placed` (a document made by
// `with_rewritten_blocks` with `relabellings`) on their input's own qubit
// numbering, as the rewrites produced them. Throws ProgramError as above.
std::vector<Program> unplaced_blocks(const QasmDocument& placed, std::span<const std::vector<uint32_t>> relabellings);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_DOCUMENT_H_
