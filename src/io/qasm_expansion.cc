/*
 * Turns one gate application into two-slot instructions appended to the expander's list, calling
 * apply again for each call in a definition's body. apply first rejects repeated qubits and then
 * takes the first case that fits: an inlined definition, ccx or cswap as Clifford+T sequences, a
 * standard-library gate resolved once per name and value bits and reused after that, or a run-time
 * gate found by its display form. Every failure goes through the reader's callback, which places
 * it in the input.
 */
#include "io/qasm_expansion.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "io/qasm_error.h"
#include "io/qasm_gates.h"
#include "io/qasm_text.h"
#include "utils/number_text.h"

namespace trevalon {
namespace {

// Quoted text in messages goes through printable_text with a limit of 80.
std::string shown(std::string_view text) { return printable_text(text, 80); }

}  // namespace

std::vector<std::string> QasmParamTexts::body_texts() const {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < call->params.size(); ++k) {
    const QasmBodyParam& p = call->params[k];
    // A parameter that depends on the gate's own parameters is printed from its evaluated number;
    // a constant one keeps its source text.
    out.push_back(p.expr.uses_params() ? round_trip_text(values[k]) : p.source);
  }
  return out;
}

void QasmExpander::fail(std::size_t line, std::size_t column, const std::string& what) const {
  fail_(line, column, what);
  // fail is [[noreturn]], so when the callback returns instead of throwing, the same message is
  // thrown here with its position.
  throw QasmError(what, line, column);  // for a callback that did not throw
}

double QasmExpander::value_of(const QasmExpr& expr, std::span<const double> params, const std::string& source,
                              std::size_t line, std::size_t column) {
  const std::optional<double> v = expr.evaluate(params);
  // evaluate reports a division by zero as no value; an infinite or NaN result is caught on the
  // next line.
  if (!v) fail(line, column, "expression '" + shown(source) + "' fails: DivisionByZero");
  if (!std::isfinite(*v)) fail(line, column, "expression '" + shown(source) + "' is not a finite number");
  return *v;
}

void QasmExpander::check_counts(std::size_t line, std::size_t column, const std::string& name, std::size_t nparams,
                                std::size_t nqubits, std::size_t got_params, std::size_t got_qubits) {
  if (got_params != nparams) {
    fail(line, column, "gate '" + shown(name) + "' takes " + std::to_string(nparams) + " parameter(s), got " +
                           std::to_string(got_params));
  }
  if (got_qubits != nqubits) {
    fail(line, column, "gate '" + shown(name) + "' takes " + std::to_string(nqubits) + " qubit(s), got " +
                           std::to_string(got_qubits));
  }
}

void QasmExpander::apply(const std::string& name, const QasmGateDef* def, const std::vector<double>& values,
                         const QasmParamTexts& texts, const std::vector<uint32_t>& qubits, std::size_t line,
                         std::size_t column) {
  // Pairs for the usual few qubits; sorted for wide definitions.
  bool repeated = false;
  // Up to 8 qubits the pairs are compared directly, with no allocation; wider lists are copied,
  // sorted and checked for equal neighbours. Qubits {0, 2, 0} are caught by the pair of positions
  // 0 and 2.
  if (qubits.size() <= 8) {
    for (std::size_t a = 0; a < qubits.size(); ++a) {
      for (std::size_t b = a + 1; b < qubits.size(); ++b) repeated = repeated || qubits[a] == qubits[b];
    }
  } else {
    std::vector<uint32_t> sorted = qubits;
    std::sort(sorted.begin(), sorted.end());
    repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  }
  if (repeated) fail(line, column, "gate '" + name + "' is given one qubit twice");
  // A definition is taken before any built-in name, so a gate defined as ccx is inlined rather
  // than replaced by the Toffoli.
  if (def != nullptr) return inline_gate(name, *def, values, qubits, line, column);
  if (name == "ccx") {
    check_counts(line, column, name, 0, 3, values.size(), qubits.size());
    return toffoli(qubits[0], qubits[1], qubits[2]);
  }
  if (name == "cswap") {
    // qelib1: cx c,b; ccx a,b,c; cx c,b;
    check_counts(line, column, name, 0, 3, values.size(), qubits.size());
    // cswap a,b,c expands to cx c,b, then the Toffoli with controls a and b and target c, then cx
    // c,b again.
    const Gate16 cx = gates::CX();
    instrs_.emplace_back(cx, std::array<uint32_t, 2>{qubits[2], qubits[1]});
    toffoli(qubits[0], qubits[1], qubits[2]);
    instrs_.emplace_back(cx, std::array<uint32_t, 2>{qubits[2], qubits[1]});
    return;
  }
  if (const std::optional<QasmGateShape> shape = qelib1_shape(name)) {
    check_counts(line, column, name, shape->nparams, shape->nqubits, values.size(), qubits.size());
    return emit(standard_gate(name, values, texts, line, column), qubits);
  }
  if (const std::optional<int> width = qelib1_unsupported(name)) {
    fail(line, column, "gate '" + name + "' is not supported: it acts on " + std::to_string(*width) +
                           " qubits, and of the gates of three or more qubits only ccx and cswap are read");
  }
  // Anything else must be a registered gate named by its display form, such as `foo(a, b)` for
  // name foo with parameter texts a and b.
  const std::vector<std::string> param_texts = texts.get();
  std::string display = name;
  for (std::size_t k = 0; k < param_texts.size(); ++k) display += (k == 0 ? "(" : ", ") + param_texts[k];
  if (!param_texts.empty()) display += ")";
  const std::optional<Gate16> gate = Gate16::from_name(display);
  if (!gate) fail(line, column, "unknown gate '" + shown(display) + "'");
  const uint8_t arity = gate->nqargs();
  // An instruction holds at most two qubits, so registered gates of any other width are refused.
  if (arity < 1 || arity > 2) {
    fail(line, column, "gate '" + shown(display) + "' acts on " + std::to_string(arity) + " qubits");
  }
  // Expected and given parameter counts are both values.size(), since the display form already
  // fixed the parameters; only the qubit count is really checked.
  check_counts(line, column, display, values.size(), arity, values.size(), qubits.size());
  emit(*gate, qubits);
}

// The gate of a standard-library application. The name and the values fix
// its matrix, so the first resolution of each pair is remembered for the
// whole read.
GateRef QasmExpander::standard_gate(const std::string& name, const std::vector<double>& values,
                                   const QasmParamTexts& texts, std::size_t line, std::size_t column) {
  // The key is the name, a NUL separator and the raw bytes of the values, so 0.0 and -0.0, which
  // differ in bits, resolve separately.
  std::string key = name;
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
  std::optional<GateRef> gate;
  try {
    gate = resolve_qelib1(name, values, texts.get());
  } catch (const QasmError& e) {
    // fail never returns, so *gate below is reached only when resolution succeeded.
    fail(line, column, e.what());  // the same failure, placed
  }
  resolved_.emplace(std::move(key), *gate);
  return *gate;
}

void QasmExpander::inline_gate(const std::string& name, const QasmGateDef& def, const std::vector<double>& values,
                               const std::vector<uint32_t>& qubits, std::size_t line, std::size_t column) {
  check_counts(line, column, name, def.params.size(), def.nqubits, values.size(), qubits.size());
  std::vector<double> v;
  std::vector<uint32_t> q;
  // v and q are reused across body calls. Each call's parameters are evaluated with the
  // application's values bound, and its argument indices pick from the application's qubits.
  for (const QasmBodyCall& call : def.body) {
    v.clear();
    for (const QasmBodyParam& p : call.params) v.push_back(value_of(p.expr, values, p.source, p.line, p.column));
    q.resize(call.args.size());
    for (std::size_t a = 0; a < call.args.size(); ++a) q[a] = qubits[call.args[a]];
    // The call's parameter texts are built only if needed, from the call and the values just
    // evaluated.
    apply(call.name, call.def, v, QasmParamTexts{nullptr, &call, v}, q, call.line, call.column);
  }
}

// The Clifford+T Toffoli: controls a and b, target c; 7 T gates.
void QasmExpander::toffoli(uint32_t a, uint32_t b, uint32_t c) {
  const Gate16 h = gates::H(), t = gates::T(), tdg = gates::TDG(), cx = gates::CX();
  const std::pair<Gate16, std::array<uint32_t, 2>> seq[] = {
      {h, {c, 0}},  {cx, {b, c}}, {tdg, {c, 0}}, {cx, {a, c}}, {t, {c, 0}},
      {cx, {b, c}}, {tdg, {c, 0}}, {cx, {a, c}}, {t, {b, 0}},  {t, {c, 0}},
      {h, {c, 0}},  {cx, {a, b}}, {t, {a, 0}},  {tdg, {b, 0}}, {cx, {a, b}},
  };
  // Fifteen instructions are appended in this order; the one-qubit steps leave 0 in the unused
  // second slot.
  for (const auto& [g, q] : seq) instrs_.emplace_back(g, q);
}

// The bound was checked for the whole application before inlining.
void QasmExpander::emit(const GateRef& gate, const std::vector<uint32_t>& qubits) {
  // A one-qubit gate gets 0 in its second slot.
  instrs_.emplace_back(gate, std::array<uint32_t, 2>{qubits[0], qubits.size() > 1 ? qubits[1] : 0});
}

}  // namespace trevalon
