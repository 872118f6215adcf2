// Gate definitions of the OpenQASM reader and the expansion of an
// application into instructions: definitions inline (their parameters
// bound, their expressions evaluated from compiled code), ccx becomes the
// Clifford+T Toffoli, standard-library gates resolve through
// io/qasm_gates.h and any other name is a gate registered at run time,
// found by display form.
//
// Invariants: a body call's definition is fixed when the body is read and
// is always an earlier definition, so expansion ends; the reader checks the
// instruction and work bounds of an application before expanding it.
//
// Thread safety: one expander per read; may register gates (registry lock).
#ifndef TREVALON_IO_QASM_EXPANSION_H_
#define TREVALON_IO_QASM_EXPANSION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circ/gate.h"
#include "circ/local_gate.h"
#include "io/qasm_expression.h"

namespace trevalon {

struct QasmGateDef;

// One parameter expression of a body call, compiled at the definition.
struct QasmBodyParam {
  QasmExpr expr;
  std::string source;  // its text, the gate's parameter text when constant
  std::size_t line, column;
};

// A gate call inside a `gate` body. `def` is the earlier definition it
// calls, fixed when the body is read, or null for any other gate: a body
// never reaches its own or a later definition, so inlining ends.
struct QasmBodyCall {
  std::string name;
  const QasmGateDef* def;
  std::size_t line, column;
  std::vector<QasmBodyParam> params;
  std::vector<uint32_t> args;  // indices of the gate's qubit parameters
};

struct QasmGateDef {
  std::vector<std::string> params;
  std::size_t nqubits = 0;
  std::vector<QasmBodyCall> body;
  int nesting = 1;
  // Instructions one application emits and its expansion work, saturated
  // just above their bounds: an oversized program is refused before it is
  // built.
  uint64_t expanded = 0;
  uint64_t work = 0;
};

// The parameter texts of one application, made only when a gate is
// registered or found by display form: a top-level application's source
// texts, or a body call's (its constant sources, numbers otherwise).
struct QasmParamTexts {
  const std::vector<std::string>* given = nullptr;
  const QasmBodyCall* call = nullptr;
  std::span<const double> values;

  std::vector<std::string> get() const {
    if (given != nullptr) return *given;
    return body_texts();
  }

 private:
  std::vector<std::string> body_texts() const;
};

// Reports a failure at (line, column) of the input by throwing; the reader
// adds the statement.
using QasmFailFn = std::function<void(std::size_t line, std::size_t column, const std::string& what)>;

class QasmExpander {
 public:
  using Instr = std::pair<GateRef, std::array<uint32_t, 2>>;

  explicit QasmExpander(QasmFailFn fail) : fail_(std::move(fail)) {}

  // Applies `name` (the definition `def` when it is one) to `qubits`,
  // failing at (line, column) for repeated qubits, wrong counts, unknown or
  // unsupported gates.
  void apply(const std::string& name, const QasmGateDef* def, const std::vector<double>& values,
             const QasmParamTexts& texts, const std::vector<uint32_t>& qubits, std::size_t line, std::size_t column);

  // The value of `expr` with `params` bound; a division by zero or a value
  // that is not finite fails at (line, column), naming `source`.
  double value_of(const QasmExpr& expr, std::span<const double> params, const std::string& source, std::size_t line,
                  std::size_t column);

  // The instructions emitted so far, in order.
  const std::vector<Instr>& instrs() const { return instrs_; }
  // Removes and returns the instructions from position `begin` on.
  std::vector<Instr> take_from(std::size_t begin) {
    std::vector<Instr> out(instrs_.begin() + static_cast<std::ptrdiff_t>(begin), instrs_.end());
    instrs_.erase(instrs_.begin() + static_cast<std::ptrdiff_t>(begin), instrs_.end());
    return out;
  }

 private:
  [[noreturn]] void fail(std::size_t line, std::size_t column, const std::string& what) const;
  void check_counts(std::size_t line, std::size_t column, const std::string& name, std::size_t nparams,
                    std::size_t nqubits, std::size_t got_params, std::size_t got_qubits);
  GateRef standard_gate(const std::string& name, const std::vector<double>& values, const QasmParamTexts& texts,
                       std::size_t line, std::size_t column);
  void inline_gate(const std::string& name, const QasmGateDef& def, const std::vector<double>& values,
                   const std::vector<uint32_t>& qubits, std::size_t line, std::size_t column);
  void toffoli(uint32_t a, uint32_t b, uint32_t c);
  void emit(const GateRef& gate, const std::vector<uint32_t>& qubits);

  QasmFailFn fail_;
  // Standard-library resolutions by name and value bits, which fix the
  // matrix: each rotation of the read is made once and shared.
  std::unordered_map<std::string, GateRef> resolved_;
  std::vector<Instr> instrs_;
};

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_EXPANSION_H_
