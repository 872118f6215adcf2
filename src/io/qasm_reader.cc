#include "io/qasm_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/file_read.h"
#include "io/qasm_expression.h"
#include "io/qasm_gates.h"
#include "io/qasm_lexer.h"
#include "io/qasm_text.h"
#include "io/record_error.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

// Inlining can multiply a short text into a huge program; the bounds keep
// hostile input from exhausting memory, time or the stack. Expansion work
// counts every inlined call and every expression step evaluated while
// inlining, so gates that emit nothing (empty or barrier-only bodies) are
// bounded too.
constexpr uint64_t kMaxInstructions = uint64_t{1} << 24;
constexpr uint64_t kMaxExpansionWork = uint64_t{1} << 26;
constexpr int kMaxGateNesting = 64;
// Raw bytes looked at to quote a statement: more than 80 characters.
constexpr std::size_t kQuoteBytes = 512;

constexpr std::string_view kRelabellingMark = "// trevalon relabelling";
constexpr std::string_view kRelabellingPrefix = "// trevalon relabelling (wire k carries input qubit r[k]):";

std::string shown(std::string_view text) { return printable_text(text, 80); }

uint64_t saturated_add(uint64_t a, uint64_t b, uint64_t cap) { return std::min(cap, a + std::min(b, cap)); }

struct GateDef;

// One parameter expression of a body call, compiled at the definition.
struct BodyParam {
  QasmExpr expr;
  std::string source;  // its text, the gate's parameter text when constant
  std::size_t line, column;
};

// A gate call inside a `gate` body. `def` is the earlier definition it
// calls, fixed when the body is read, or null for any other gate: a body
// never reaches its own or a later definition, so inlining ends.
struct BodyCall {
  std::string name;
  const GateDef* def;
  std::size_t line, column;
  std::vector<BodyParam> params;
  std::vector<uint32_t> args;  // indices of the gate's qubit parameters
};

struct GateDef {
  std::vector<std::string> params;
  std::size_t nqubits = 0;
  std::vector<BodyCall> body;
  int nesting = 1;
  // Instructions one application emits and its expansion work, saturated
  // just above their bounds: an oversized program is refused before it is
  // built.
  uint64_t expanded = 0;
  uint64_t work = 0;
};

struct Register {
  uint32_t offset;
  uint32_t size;
};

// The parameter texts of one application, made only when a gate is
// registered or found by display form: a top-level application's source
// texts, or a body call's (its constant sources, numbers otherwise).
struct ParamTexts {
  const std::vector<std::string>* given = nullptr;
  const BodyCall* call = nullptr;
  std::span<const double> values;

  std::vector<std::string> get() const {
    if (given != nullptr) return *given;
    std::vector<std::string> out;
    for (std::size_t k = 0; k < call->params.size(); ++k) {
      const BodyParam& p = call->params[k];
      out.push_back(p.expr.uses_params() ? number_text(values[k]) : p.source);
    }
    return out;
  }
  static std::string number_text(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
};

class QasmReader {
 public:
  QasmReader(QasmSource& source, bool read_relabelling)
      : lex_(source, read_relabelling ? std::string(kRelabellingMark) : std::string()) {}

  QasmProgram read() {
    begin_statement();
    read_header();
    for (;;) {
      lex_.release();
      begin_statement();
      if (peek().kind == QasmTok::kEnd) break;
      statement();
    }
    QasmProgram out{Program(nqubits_), relabelling()};
    for (const auto& [gate, qubits] : instrs_) {
      out.program.append(gate, std::span<const uint32_t>(qubits.data(), gate.nqargs()));
    }
    return out;
  }

 private:
  // ---- errors ----

  [[noreturn]] void fail(std::size_t line, std::size_t column, const std::string& what,
                         const std::string& context) const {
    throw QasmError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what + ": " +
                        context,
                    line, column);
  }
  [[noreturn]] void fail_at(const QasmToken& t, const std::string& what) {
    fail(t.line, t.column, what, statement_text());
  }

  // The current statement's source, up to its ';' (a gate definition: its
  // '}', on its first line at most), on one line and at most 80 characters.
  std::string statement_text() {
    std::string out = statement_is_definition_ ? lex_.raw_until(statement_offset_, '}', '\n', kQuoteBytes)
                                               : lex_.raw_until(statement_offset_, ';', -1, kQuoteBytes);
    for (char& c : out) c = (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    out = shown(out);
    if (out.empty()) out = "end of text";
    return "'" + out + "'";
  }

  // ---- tokens ----

  void begin_statement() {
    const QasmToken& t = peek();
    statement_offset_ = t.offset;
    statement_is_definition_ = t.kind == QasmTok::kId && t.text == "gate";
    lex_.keep_from(t.offset);
  }

  const QasmToken& peek() {
    if (!current_) {
      current_ = lex_.next();
      if (current_->kind == QasmTok::kBadString || current_->kind == QasmTok::kTooLong) {
        statement_offset_ = current_->offset;
        statement_is_definition_ = false;
        fail_at(*current_, current_->kind == QasmTok::kBadString
                               ? "unterminated string"
                               : "the input is longer than the limit of " +
                                     std::to_string(QasmLexer::kMaxInputBytes) + " bytes (1 GiB)");
      }
    }
    return *current_;
  }
  QasmToken take() {
    peek();
    QasmToken t = std::move(*current_);
    current_.reset();
    return t;
  }
  bool at(std::string_view symbol) { return peek().kind != QasmTok::kString && peek().text == symbol; }
  bool at_word(std::string_view word) { return peek().kind == QasmTok::kId && peek().text == word; }

  std::string describe(const QasmToken& t) const {
    return t.kind == QasmTok::kEnd ? "the end of the text" : "'" + shown(t.text) + "'";
  }

  void expect(std::string_view symbol) {
    if (!at(symbol)) fail_at(peek(), "expected '" + std::string(symbol) + "', found " + describe(peek()));
    take();
  }

  std::string identifier(const char* what) {
    if (peek().kind != QasmTok::kId) fail_at(peek(), std::string("expected ") + what + ", found " + describe(peek()));
    return take().text;
  }

  uint32_t integer(const char* what) {
    const QasmToken& t = peek();
    if (t.kind != QasmTok::kNumber || !std::all_of(t.text.begin(), t.text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      fail_at(t, std::string("expected ") + what + ", found " + describe(t));
    }
    uint64_t v = 0;
    for (char c : t.text) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > Program::kMaxQubits) fail_at(t, std::string(what) + " " + shown(t.text) + " is too large");
    }
    take();
    return static_cast<uint32_t>(v);
  }

  // ---- statements ----

  void read_header() {
    if (!at_word("OPENQASM")) fail_at(peek(), "expected the header 'OPENQASM 2.0;', found " + describe(peek()));
    take();
    if (peek().kind != QasmTok::kNumber || (peek().text != "2.0" && peek().text != "2")) {
      fail_at(peek(), "only OpenQASM 2.0 is read, found version " + describe(peek()));
    }
    take();
    expect(";");
  }

  void statement() {
    const QasmToken& t = peek();
    if (t.kind != QasmTok::kId) fail_at(t, "expected a statement, found " + describe(t));
    const std::string word = t.text;
    if (word == "include") return include();
    if (word == "qreg" || word == "creg") return declaration(word == "qreg");
    if (word == "gate") return gate_definition();
    if (word == "barrier") return barrier();
    if (word == "measure" || word == "reset" || word == "if" || word == "opaque") {
      fail_at(t, "'" + word + "' is not supported: only unitary circuits are read");
    }
    application();
  }

  void include() {
    take();
    const QasmToken& file = peek();
    if (file.kind != QasmTok::kString) fail_at(file, "expected a file name in quotes, found " + describe(file));
    if (file.text != "\"qelib1.inc\"") fail_at(file, "only \"qelib1.inc\" can be included");
    take();
    expect(";");
  }

  void declaration(bool quantum) {
    take();
    const QasmToken name_token = peek();
    const std::string name = identifier("a register name");
    expect("[");
    const uint32_t size = integer("a register size");
    expect("]");
    expect(";");
    if (size == 0) fail_at(name_token, "register '" + name + "' must have at least one bit");
    if (registers_.count(name) != 0 || cregs_.count(name) != 0) {
      fail_at(name_token, "register '" + name + "' is already declared");
    }
    if (!quantum) {
      cregs_.emplace(name, size);
      return;
    }
    if (size > Program::kMaxQubits - nqubits_) {
      fail_at(name_token, "more than " + std::to_string(Program::kMaxQubits) + " qubits in all");
    }
    registers_.emplace(name, Register{nqubits_, size});
    nqubits_ += size;
  }

  // One argument of an application or a barrier: a whole register or one
  // indexed qubit, checked to exist.
  std::vector<uint32_t> argument(bool& whole_register) {
    const QasmToken arg_token = peek();
    const std::string name = identifier("a qubit argument");
    const auto reg = registers_.find(name);
    if (reg == registers_.end()) {
      fail_at(arg_token, cregs_.count(name) != 0 ? "'" + name + "' is a classical register"
                                                 : "unknown register '" + name + "'");
    }
    whole_register = !at("[");
    if (whole_register) {
      std::vector<uint32_t> all(reg->second.size);
      for (uint32_t k = 0; k < reg->second.size; ++k) all[k] = reg->second.offset + k;
      return all;
    }
    take();
    const QasmToken index_token = peek();
    const uint32_t index = integer("a qubit index");
    expect("]");
    if (index >= reg->second.size) {
      fail_at(index_token, "index " + std::to_string(index) + " is out of range for register '" + name +
                               "' of size " + std::to_string(reg->second.size));
    }
    return {reg->second.offset + index};
  }

  void barrier() {
    take();
    for (;;) {
      bool whole = false;
      argument(whole);
      if (!at(",")) break;
      take();
    }
    expect(";");
  }

  // Instructions that one application of `name` adds (1 for names that
  // turn out unknown; they fail when applied).
  uint64_t expanded_size(const std::string& name) const {
    if (auto it = defs_.find(name); it != defs_.end()) return it->second.expanded;
    return name == "ccx" ? 15 : 1;
  }

  bool is_known_gate(const std::string& name) const {
    return defs_.count(name) != 0 || qelib1_shape(name) || name == "ccx";
  }

  void gate_definition() {
    take();
    const QasmToken name_token = peek();
    const std::string name = identifier("a gate name");
    if (is_known_gate(name) || qelib1_unsupported(name)) fail_at(name_token, "gate '" + name + "' is already defined");
    GateDef def;
    if (at("(")) {
      take();
      if (!at(")")) {
        for (;;) {
          const QasmToken p = peek();
          std::string param = identifier("a parameter name");
          if (is_expression_builtin(param)) {
            fail_at(p, "parameter '" + param + "' has the name of a constant or function of expressions");
          }
          if (std::find(def.params.begin(), def.params.end(), param) != def.params.end()) {
            fail_at(p, "parameter '" + param + "' is named twice");
          }
          def.params.push_back(std::move(param));
          if (!at(",")) break;
          take();
        }
      }
      expect(")");
    }
    std::vector<std::string> qubits;
    for (;;) {
      const QasmToken q = peek();
      std::string qubit = identifier("a qubit name");
      if (std::find(qubits.begin(), qubits.end(), qubit) != qubits.end()) {
        fail_at(q, "qubit '" + qubit + "' is named twice");
      }
      qubits.push_back(std::move(qubit));
      if (!at(",")) break;
      take();
    }
    def.nqubits = qubits.size();
    expect("{");
    while (!at("}")) {
      if (peek().kind == QasmTok::kEnd) expect("}");
      if (at_word("barrier")) {
        take();
        body_arguments(qubits);
        continue;
      }
      def.body.push_back(body_call(name, qubits, def));
    }
    take();
    defs_.emplace(name, std::move(def));
  }

  // Qubit arguments of a body statement, up to its ';', as indices of the
  // gate's qubit parameters.
  std::vector<uint32_t> body_arguments(const std::vector<std::string>& qubits) {
    std::vector<uint32_t> args;
    for (;;) {
      const QasmToken q = peek();
      const std::string arg = identifier("a qubit name");
      if (at("[")) fail_at(peek(), "qubits inside a gate definition are not indexed");
      auto it = std::find(qubits.begin(), qubits.end(), arg);
      if (it == qubits.end()) fail_at(q, "unknown qubit '" + arg + "'");
      args.push_back(static_cast<uint32_t>(it - qubits.begin()));
      if (!at(",")) break;
      take();
    }
    expect(";");
    return args;
  }

  BodyCall body_call(const std::string& defining, const std::vector<std::string>& qubits, GateDef& def) {
    const QasmToken name_token = peek();
    BodyCall call{identifier("a gate call"), nullptr, name_token.line, name_token.column, {}, {}};
    if (auto it = defs_.find(call.name); it != defs_.end()) {
      call.def = &it->second;
      def.nesting = std::max(def.nesting, it->second.nesting + 1);
      if (def.nesting > kMaxGateNesting) {
        fail_at(name_token, "gate definitions nest deeper than " + std::to_string(kMaxGateNesting));
      }
    } else if (call.name == defining) {
      fail_at(name_token, "gate '" + call.name + "' calls itself: a gate body may call only gates defined before it");
    } else if (!is_known_gate(call.name) && !qelib1_unsupported(call.name) && !Gate16::has_name(call.name)) {
      fail_at(name_token, "unknown gate '" + call.name + "': a gate body may call only gates defined before it");
    }
    def.expanded = saturated_add(def.expanded, expanded_size(call.name), kMaxInstructions + 1);
    uint64_t work = 1 + (call.def != nullptr ? call.def->work : 0);
    if (at("(")) {
      for (const std::vector<QasmToken>& tokens : parameter_lists()) {
        QasmExpr expr = compile(tokens, def.params);
        work = saturated_add(work, expr.size(), kMaxExpansionWork + 1);
        call.params.push_back(BodyParam{std::move(expr), source_text(tokens), tokens[0].line, tokens[0].column});
      }
    }
    def.work = saturated_add(def.work, work, kMaxExpansionWork + 1);
    call.args = body_arguments(qubits);
    return call;
  }

  // The tokens of each parameter of a parenthesised, comma-separated list.
  std::vector<std::vector<QasmToken>> parameter_lists() {
    expect("(");
    std::vector<std::vector<QasmToken>> out;
    if (at(")")) {
      take();
      return out;
    }
    std::vector<QasmToken> param;
    int depth = 0;
    for (;;) {
      if (peek().kind == QasmTok::kEnd || at(";")) fail_at(peek(), "expected ')' to close the parameters");
      if (at("(")) ++depth;
      if (at(")") && depth-- == 0) break;
      if (at(",") && depth == 0) {
        if (param.empty()) fail_at(peek(), "empty parameter");
        out.push_back(std::move(param));
        param.clear();
        take();
        continue;
      }
      param.push_back(take());
    }
    if (param.empty()) fail_at(peek(), "empty parameter");
    out.push_back(std::move(param));
    take();
    return out;
  }

  void application() {
    const QasmToken name_token = peek();
    const std::string name = identifier("a gate name");
    std::vector<double> values;
    std::vector<std::string> texts;
    if (at("(")) {
      for (const std::vector<QasmToken>& tokens : parameter_lists()) {
        const QasmExpr expr = compile(tokens, {});
        texts.push_back(source_text(tokens));
        values.push_back(value_of(expr, {}, texts.back(), tokens[0].line, tokens[0].column));
      }
    }
    std::vector<std::vector<uint32_t>> args;
    std::size_t broadcast = 1;
    bool has_register = false;
    for (;;) {
      const QasmToken arg_token = peek();
      bool whole = false;
      args.push_back(argument(whole));
      if (whole) {
        if (has_register && args.back().size() != broadcast) {
          fail_at(arg_token, "registers of different sizes in one gate");
        }
        has_register = true;
        broadcast = args.back().size();
      }
      if (!at(",")) break;
      take();
    }
    expect(";");
    if (expanded_size(name) > (kMaxInstructions - instrs_.size()) / broadcast) {
      fail_at(name_token, "the program has more than " + std::to_string(kMaxInstructions) + " instructions");
    }
    const auto def = defs_.find(name);
    const GateDef* gate_def = def == defs_.end() ? nullptr : &def->second;
    if (gate_def != nullptr && gate_def->work > (kMaxExpansionWork - work_) / broadcast) {
      fail_at(name_token, "expanding the program's gates takes more than " + std::to_string(kMaxExpansionWork) +
                              " steps");
    }
    if (gate_def != nullptr) work_ += gate_def->work * broadcast;
    std::vector<uint32_t> qubits(args.size());
    for (std::size_t k = 0; k < broadcast; ++k) {
      for (std::size_t a = 0; a < args.size(); ++a) qubits[a] = args[a].size() == 1 ? args[a][0] : args[a][k];
      apply(name, gate_def, values, ParamTexts{&texts, nullptr, {}}, qubits, name_token.line, name_token.column);
    }
  }

  // ---- expressions ----

  std::string source_text(const std::vector<QasmToken>& tokens) const {
    return lex_.raw(tokens.front().offset, tokens.back().offset + tokens.back().text.size());
  }

  QasmExpr compile(const std::vector<QasmToken>& tokens, std::span<const std::string> params) {
    auto compiled = QasmExpr::compile(tokens, params);
    if (const auto* failure = std::get_if<QasmExprFailure>(&compiled)) {
      const QasmToken& t = tokens[failure->token];
      switch (failure->kind) {
        case QasmExprFailure::Kind::kUnknownName:
          fail_at(t, "unknown name '" + shown(t.text) + "' in an expression");
        case QasmExprFailure::Kind::kUnexpected:
          fail_at(t, "unexpected " + describe(t) + " in an expression");
        case QasmExprFailure::Kind::kMalformed:
          fail_at(t, "malformed expression '" + shown(source_text(tokens)) + "'");
      }
    }
    return std::move(std::get<QasmExpr>(compiled));
  }

  double value_of(const QasmExpr& expr, std::span<const double> params, const std::string& source, std::size_t line,
                  std::size_t column) {
    const std::optional<double> v = expr.evaluate(params);
    if (!v) fail(line, column, "expression '" + shown(source) + "' fails: DivisionByZero", statement_text());
    if (!std::isfinite(*v)) fail(line, column, "expression '" + shown(source) + "' is not a finite number", statement_text());
    return *v;
  }

  // ---- gate applications ----

  void check_counts(std::size_t line, std::size_t column, const std::string& name, std::size_t nparams,
                    std::size_t nqubits, std::size_t got_params, std::size_t got_qubits) {
    if (got_params != nparams) {
      fail(line, column, "gate '" + shown(name) + "' takes " + std::to_string(nparams) + " parameter(s), got " +
                             std::to_string(got_params), statement_text());
    }
    if (got_qubits != nqubits) {
      fail(line, column, "gate '" + shown(name) + "' takes " + std::to_string(nqubits) + " qubit(s), got " +
                             std::to_string(got_qubits), statement_text());
    }
  }

  // Applies `name` (the definition `def` when it is one) at the position
  // given, for errors.
  void apply(const std::string& name, const GateDef* def, const std::vector<double>& values,
             const ParamTexts& texts, const std::vector<uint32_t>& qubits, std::size_t line, std::size_t column) {
    for (std::size_t a = 0; a < qubits.size(); ++a) {
      for (std::size_t b = a + 1; b < qubits.size(); ++b) {
        if (qubits[a] == qubits[b]) fail(line, column, "gate '" + name + "' is given one qubit twice", statement_text());
      }
    }
    if (def != nullptr) return inline_gate(name, *def, values, qubits, line, column);
    if (name == "ccx") {
      check_counts(line, column, name, 0, 3, values.size(), qubits.size());
      return toffoli(qubits[0], qubits[1], qubits[2]);
    }
    if (const std::optional<QasmGateShape> shape = qelib1_shape(name)) {
      check_counts(line, column, name, shape->nparams, shape->nqubits, values.size(), qubits.size());
      return emit(standard_gate(name, values, texts, line, column), qubits);
    }
    if (qelib1_unsupported(name)) {
      fail(line, column, "gate '" + name + "' is not supported: only gates of one or two qubits (and ccx) are read",
           statement_text());
    }
    const std::vector<std::string> param_texts = texts.get();
    std::string display = name;
    for (std::size_t k = 0; k < param_texts.size(); ++k) display += (k == 0 ? "(" : ", ") + param_texts[k];
    if (!param_texts.empty()) display += ")";
    const std::optional<Gate16> gate = Gate16::from_name(display);
    if (!gate) fail(line, column, "unknown gate '" + shown(display) + "'", statement_text());
    const uint8_t arity = gate->nqargs();
    if (arity < 1 || arity > 2) {
      fail(line, column, "gate '" + shown(display) + "' acts on " + std::to_string(arity) + " qubits", statement_text());
    }
    check_counts(line, column, display, values.size(), arity, values.size(), qubits.size());
    emit(*gate, qubits);
  }

  // The registered gate of a standard-library application. The registry
  // identifies a gate by its matrix, which the name and the values fix, so
  // the first resolution of each pair is remembered for the whole read.
  Gate16 standard_gate(const std::string& name, const std::vector<double>& values, const ParamTexts& texts,
                       std::size_t line, std::size_t column) {
    std::string key = name;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
    std::optional<Gate16> gate;
    try {
      gate = resolve_qelib1(name, values, texts.get());
    } catch (const Abort&) {
      // Angles so large that their sums overflow give no unitary matrix.
      fail(line, column, "gate '" + name + "' has no unitary matrix for these parameters", statement_text());
    }
    resolved_.emplace(std::move(key), *gate);
    return *gate;
  }

  void inline_gate(const std::string& name, const GateDef& def, const std::vector<double>& values,
                   const std::vector<uint32_t>& qubits, std::size_t line, std::size_t column) {
    check_counts(line, column, name, def.params.size(), def.nqubits, values.size(), qubits.size());
    std::vector<double> v;
    std::vector<uint32_t> q;
    for (const BodyCall& call : def.body) {
      v.clear();
      for (const BodyParam& p : call.params) v.push_back(value_of(p.expr, values, p.source, p.line, p.column));
      q.resize(call.args.size());
      for (std::size_t a = 0; a < call.args.size(); ++a) q[a] = qubits[call.args[a]];
      apply(call.name, call.def, v, ParamTexts{nullptr, &call, v}, q, call.line, call.column);
    }
  }

  // The Clifford+T Toffoli: controls a and b, target c; 7 T gates.
  void toffoli(uint32_t a, uint32_t b, uint32_t c) {
    const Gate16 h = gates::H(), t = gates::T(), tdg = gates::TDG(), cx = gates::CX();
    const std::pair<Gate16, std::array<uint32_t, 2>> seq[] = {
        {h, {c, 0}},  {cx, {b, c}}, {tdg, {c, 0}}, {cx, {a, c}}, {t, {c, 0}},
        {cx, {b, c}}, {tdg, {c, 0}}, {cx, {a, c}}, {t, {b, 0}},  {t, {c, 0}},
        {h, {c, 0}},  {cx, {a, b}}, {t, {a, 0}},  {tdg, {b, 0}}, {cx, {a, b}},
    };
    for (const auto& [g, q] : seq) instrs_.emplace_back(g, q);
  }

  // The bound was checked for the whole application before inlining.
  void emit(Gate16 gate, const std::vector<uint32_t>& qubits) {
    instrs_.emplace_back(gate, std::array<uint32_t, 2>{qubits[0], qubits.size() > 1 ? qubits[1] : 0});
  }

  // ---- the relabelling comment ----

  // The relabelling a `// trevalon relabelling ...` comment states, checked
  // to be a permutation of the program's qubits; none without one.
  std::optional<std::vector<uint32_t>> relabelling() const {
    const std::vector<QasmComment>& comments = lex_.captured();
    if (comments.empty()) return std::nullopt;
    const QasmComment& c = comments.front();
    const auto refuse = [&](const QasmComment& at, const std::string& what) {
      fail(at.line, at.column, what, "'" + shown(at.text) + "'");
    };
    if (comments.size() > 1) refuse(comments[1], "a second relabelling comment");
    if (c.cut || c.text.compare(0, kRelabellingPrefix.size(), kRelabellingPrefix) != 0) {
      refuse(c, "malformed relabelling comment: expected '" + std::string(kRelabellingPrefix) + "' and numbers");
    }
    std::vector<uint32_t> out;
    std::vector<bool> seen(nqubits_, false);
    const std::string_view rest = std::string_view(c.text).substr(kRelabellingPrefix.size());
    for (std::size_t i = 0; i < rest.size();) {
      if (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r') {
        ++i;
        continue;
      }
      uint64_t v = 0;
      const std::size_t begin = i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && v <= Program::kMaxQubits) {
        v = v * 10 + static_cast<uint64_t>(rest[i++] - '0');
      }
      if (i == begin || (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\r')) {
        refuse(c, "malformed relabelling comment: expected numbers separated by spaces");
      }
      if (v >= nqubits_ || seen[v]) {
        refuse(c, "the relabelling is not a permutation of the program's " + std::to_string(nqubits_) + " qubits");
      }
      seen[v] = true;
      out.push_back(static_cast<uint32_t>(v));
    }
    if (out.size() != nqubits_) {
      refuse(c, "the relabelling is not a permutation of the program's " + std::to_string(nqubits_) + " qubits");
    }
    return out;
  }

  QasmLexer lex_;
  std::optional<QasmToken> current_;
  uint64_t statement_offset_ = 0;
  bool statement_is_definition_ = false;
  std::unordered_map<std::string, Register> registers_;
  std::unordered_map<std::string, uint32_t> cregs_;
  // Node-based: calls keep pointers to definitions.
  std::unordered_map<std::string, GateDef> defs_;
  std::unordered_map<std::string, Gate16> resolved_;
  uint32_t nqubits_ = 0;
  uint64_t work_ = 0;
  std::vector<std::pair<Gate16, std::array<uint32_t, 2>>> instrs_;
};

// A file descriptor read in chunks; a failed read is RecordError kOpenFile.
class FdSource : public QasmSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(char* out, std::size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, out, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) fail_open(errno);
    }
  }

 private:
  int fd_;
};

QasmProgram load(const std::string& path, bool read_relabelling) {
  const ReadFd file = open_for_reading(path);
  try {
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > QasmLexer::kMaxInputBytes) {
      throw QasmError("the file is longer than the limit of " + std::to_string(QasmLexer::kMaxInputBytes) +
                      " bytes (1 GiB)");
    }
    FdSource source(file.get());
    return QasmReader(source, read_relabelling).read();
  } catch (const QasmError& e) {
    throw e.in_file(path);
  }
}

}  // namespace

Program read_qasm(std::string_view text) {
  QasmTextSource source(text);
  return QasmReader(source, false).read().program;
}

QasmProgram read_qasm_relabelled(std::string_view text) {
  QasmTextSource source(text);
  return QasmReader(source, true).read();
}

Program load_qasm(const std::string& path) { return load(path, false).program; }

QasmProgram load_qasm_relabelled(const std::string& path) { return load(path, true); }

}  // namespace trevalon
