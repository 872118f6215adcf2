#include "io/qasm_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "circ/param/expr_parser.h"
#include "circ/param/expression.h"
#include "io/file_read.h"
#include "io/qasm_gates.h"
#include "io/record_error.h"

namespace trevalon {
namespace {

// Inlining can multiply a short text into a huge program; both bounds keep
// hostile input from exhausting memory or the stack.
constexpr uint64_t kMaxInstructions = uint64_t{1} << 24;
constexpr int kMaxGateNesting = 64;

enum class Tok { kId, kNumber, kString, kSymbol, kEnd };

struct Token {
  Tok kind;
  std::string_view text;
  std::size_t offset;  // byte offset into the program text
  std::size_t line;
  std::size_t column;  // in characters
};

bool is_id_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) { return is_id_start(c) || is_digit(c); }

// A gate call inside a `gate` body: its parameter expressions as token
// ranges and its arguments as indices of the gate's qubit parameters.
struct BodyCall {
  std::size_t name_token;
  std::vector<std::pair<std::size_t, std::size_t>> params;
  std::vector<std::size_t> args;
};

struct GateDef {
  std::vector<std::string> params;
  std::size_t nqubits = 0;
  std::vector<BodyCall> body;
  int nesting = 1;
  // Instructions one application inlines, saturated at kMaxInstructions + 1:
  // lets an oversized program be refused before it is built.
  uint64_t expanded = 0;
};

struct Register {
  std::string name;
  uint32_t offset;
  uint32_t size;
};

class QasmReader {
 public:
  explicit QasmReader(std::string_view text) : text_(text) { tokenize(); }

  Program read() {
    read_header();
    while (peek().kind != Tok::kEnd) statement();
    Program program(nqubits_);
    for (const auto& [gate, qubits] : instrs_) {
      program.append(gate, std::span<const uint32_t>(qubits.data(), gate.nqargs()));
    }
    return program;
  }

 private:
  using Bindings = std::map<std::string, double, std::less<>>;

  // ---- errors ----

  [[noreturn]] void fail_at(std::size_t token, const std::string& what) const {
    const Token& t = tokens_[std::min(token, tokens_.size() - 1)];
    throw QasmError("line " + std::to_string(t.line) + ", column " + std::to_string(t.column) + ": " + what +
                    ": " + statement_text());
  }

  // The current statement's source, up to its ';' (or its line's end for a
  // statement that never gets one), on one line and at most 80 characters.
  std::string statement_text() const {
    const std::size_t begin = tokens_[statement_start_].offset;
    // A gate definition ends at its '}', on its first line at most.
    const bool definition = tokens_[statement_start_].text == "gate";
    std::size_t end = text_.find(definition ? '}' : ';', begin);
    end = end == std::string_view::npos ? text_.size() : end + 1;
    if (definition) end = std::min(end, text_.find('\n', begin));
    std::string out(text_.substr(begin, std::min(end, text_.size()) - begin));
    for (char& c : out) c = (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (out.size() > 80) out = out.substr(0, 77) + "...";
    if (out.empty()) out = "end of text";
    return "'" + out + "'";
  }

  // ---- tokens ----

  void tokenize() {
    std::size_t line = 1, line_start = 0;
    std::size_t i = 0;
    auto column = [&](std::size_t at) {
      std::size_t n = 1;
      for (std::size_t k = line_start; k < at; ++k) {
        if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80) ++n;
      }
      return n;
    };
    auto push = [&](Tok kind, std::size_t begin, std::size_t end) {
      tokens_.push_back(Token{kind, text_.substr(begin, end - begin), begin, line, column(begin)});
    };
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\n') {
        ++i;
        ++line;
        line_start = i;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (text_.substr(i, 2) == "//") {
        while (i < text_.size() && text_[i] != '\n') ++i;
      } else if (is_id_start(c)) {
        const std::size_t b = i;
        while (i < text_.size() && is_id_char(text_[i])) ++i;
        push(Tok::kId, b, i);
      } else if (is_digit(c) || (c == '.' && i + 1 < text_.size() && is_digit(text_[i + 1]))) {
        const std::size_t b = i;
        while (i < text_.size() && is_digit(text_[i])) ++i;
        if (i < text_.size() && text_[i] == '.') ++i;
        while (i < text_.size() && is_digit(text_[i])) ++i;
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
          std::size_t k = i + 1;
          if (k < text_.size() && (text_[k] == '+' || text_[k] == '-')) ++k;
          if (k < text_.size() && is_digit(text_[k])) {
            i = k;
            while (i < text_.size() && is_digit(text_[i])) ++i;
          }
        }
        push(Tok::kNumber, b, i);
      } else if (c == '"') {
        const std::size_t b = i++;
        while (i < text_.size() && text_[i] != '"' && text_[i] != '\n') ++i;
        if (i == text_.size() || text_[i] != '"') {
          push(Tok::kSymbol, b, b + 1);
          statement_start_ = tokens_.size() - 1;
          fail_at(tokens_.size() - 1, "unterminated string");
        }
        ++i;
        push(Tok::kString, b, i);
      } else if (text_.substr(i, 2) == "->" || text_.substr(i, 2) == "==") {
        push(Tok::kSymbol, i, i + 2);
        i += 2;
      } else {
        // One character, or one whole UTF-8 sequence so that the error
        // shows it intact.
        std::size_t len = 1;
        while (i + len < text_.size() && (static_cast<unsigned char>(text_[i + len]) & 0xC0) == 0x80) ++len;
        push(Tok::kSymbol, i, i + len);
        i += len;
      }
    }
    tokens_.push_back(Token{Tok::kEnd, {}, text_.size(), line, column(text_.size())});
  }

  const Token& peek(std::size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  bool at(std::string_view symbol) const { return peek().kind != Tok::kString && peek().text == symbol; }

  std::string describe(const Token& t) const {
    return t.kind == Tok::kEnd ? "the end of the text" : "'" + std::string(t.text) + "'";
  }

  void expect(std::string_view symbol) {
    if (!at(symbol)) fail_at(pos_, "expected '" + std::string(symbol) + "', found " + describe(peek()));
    ++pos_;
  }

  std::string_view identifier(const char* what) {
    if (peek().kind != Tok::kId) fail_at(pos_, std::string("expected ") + what + ", found " + describe(peek()));
    return tokens_[pos_++].text;
  }

  uint32_t integer(const char* what) {
    const Token& t = peek();
    if (t.kind != Tok::kNumber || !std::all_of(t.text.begin(), t.text.end(), is_digit)) {
      fail_at(pos_, std::string("expected ") + what + ", found " + describe(t));
    }
    uint64_t v = 0;
    for (char c : t.text) {
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > Program::kMaxQubits) fail_at(pos_, std::string(what) + " " + std::string(t.text) + " is too large");
    }
    ++pos_;
    return static_cast<uint32_t>(v);
  }

  // ---- statements ----

  void read_header() {
    statement_start_ = pos_;
    if (!(peek().kind == Tok::kId && peek().text == "OPENQASM")) {
      fail_at(pos_, "expected the header 'OPENQASM 2.0;', found " + describe(peek()));
    }
    ++pos_;
    if (peek().kind != Tok::kNumber || (peek().text != "2.0" && peek().text != "2")) {
      fail_at(pos_, "only OpenQASM 2.0 is read, found version " + describe(peek()));
    }
    ++pos_;
    expect(";");
  }

  void statement() {
    statement_start_ = pos_;
    const Token& t = peek();
    if (t.kind != Tok::kId) fail_at(pos_, "expected a statement, found " + describe(t));
    const std::string_view word = t.text;
    if (word == "include") return include();
    if (word == "qreg" || word == "creg") return declaration(word == "qreg");
    if (word == "gate") return gate_definition();
    if (word == "barrier") return barrier();
    if (word == "measure" || word == "reset" || word == "if" || word == "opaque") {
      fail_at(pos_, "'" + std::string(word) + "' is not supported: only unitary circuits are read");
    }
    application();
  }

  void include() {
    ++pos_;
    const Token& file = peek();
    if (file.kind != Tok::kString) fail_at(pos_, "expected a file name in quotes, found " + describe(file));
    if (file.text != "\"qelib1.inc\"") fail_at(pos_, "only \"qelib1.inc\" can be included");
    ++pos_;
    expect(";");
  }

  void declaration(bool quantum) {
    ++pos_;
    const std::size_t name_token = pos_;
    const std::string name(identifier("a register name"));
    expect("[");
    const uint32_t size = integer("a register size");
    expect("]");
    expect(";");
    if (size == 0) fail_at(name_token, "register '" + name + "' must have at least one bit");
    if (find_register(name) != nullptr || cregs_.count(name) != 0) {
      fail_at(name_token, "register '" + name + "' is already declared");
    }
    if (!quantum) {
      cregs_[name] = size;
      return;
    }
    if (size > Program::kMaxQubits - nqubits_) {
      fail_at(name_token, "more than " + std::to_string(Program::kMaxQubits) + " qubits in all");
    }
    registers_.push_back(Register{name, nqubits_, size});
    nqubits_ += size;
  }

  const Register* find_register(std::string_view name) const {
    for (const Register& r : registers_) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }

  void barrier() {
    ++pos_;
    while (!at(";")) {
      if (peek().kind == Tok::kEnd) expect(";");
      ++pos_;
    }
    ++pos_;
  }

  // Instructions that one application of `name` adds (1 for names that
  // turn out unknown; they fail when applied).
  uint64_t expanded_size(std::string_view name) const {
    if (auto it = defs_.find(name); it != defs_.end()) return it->second.expanded;
    return name == "ccx" ? 15 : 1;
  }

  bool is_known_gate(std::string_view name) const {
    return defs_.count(name) != 0 || qelib1_shape(name) || name == "ccx";
  }

  void gate_definition() {
    ++pos_;
    const std::size_t name_token = pos_;
    const std::string name(identifier("a gate name"));
    if (is_known_gate(name) || qelib1_unsupported(name)) fail_at(name_token, "gate '" + name + "' is already defined");
    GateDef def;
    if (at("(")) {
      ++pos_;
      if (!at(")")) {
        for (;;) {
          def.params.emplace_back(identifier("a parameter name"));
          if (!at(",")) break;
          ++pos_;
        }
      }
      expect(")");
    }
    std::vector<std::string> qubits;
    for (;;) {
      const std::size_t q = pos_;
      std::string qubit(identifier("a qubit name"));
      if (std::find(qubits.begin(), qubits.end(), qubit) != qubits.end()) {
        fail_at(q, "qubit '" + qubit + "' is named twice");
      }
      qubits.push_back(std::move(qubit));
      if (!at(",")) break;
      ++pos_;
    }
    def.nqubits = qubits.size();
    expect("{");
    while (!at("}")) {
      if (peek().kind == Tok::kEnd) expect("}");
      if (peek().kind == Tok::kId && peek().text == "barrier") {
        while (!at(";") && peek().kind != Tok::kEnd) ++pos_;
        expect(";");
        continue;
      }
      def.body.push_back(body_call(qubits, def));
    }
    ++pos_;
    defs_.emplace(name, std::move(def));
  }

  BodyCall body_call(const std::vector<std::string>& qubits, GateDef& def) {
    BodyCall call;
    call.name_token = pos_;
    const std::string name(identifier("a gate call"));
    def.expanded = std::min(kMaxInstructions + 1, def.expanded + expanded_size(name));
    if (auto it = defs_.find(name); it != defs_.end()) {
      def.nesting = std::max(def.nesting, it->second.nesting + 1);
      if (def.nesting > kMaxGateNesting) {
        fail_at(call.name_token, "gate definitions nest deeper than " + std::to_string(kMaxGateNesting));
      }
    }
    if (at("(")) call.params = param_ranges();
    for (;;) {
      const std::size_t q = pos_;
      const std::string_view arg = identifier("a qubit name");
      if (at("[")) fail_at(pos_, "qubits inside a gate definition are not indexed");
      auto it = std::find(qubits.begin(), qubits.end(), arg);
      if (it == qubits.end()) fail_at(q, "unknown qubit '" + std::string(arg) + "'");
      call.args.push_back(static_cast<std::size_t>(it - qubits.begin()));
      if (!at(",")) break;
      ++pos_;
    }
    expect(";");
    return call;
  }

  // The token ranges of a parenthesised, comma-separated parameter list.
  std::vector<std::pair<std::size_t, std::size_t>> param_ranges() {
    expect("(");
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (at(")")) {
      ++pos_;
      return out;
    }
    std::size_t begin = pos_;
    int depth = 0;
    for (;;) {
      const Token& t = peek();
      if (t.kind == Tok::kEnd || at(";")) fail_at(pos_, "expected ')' to close the parameters");
      if (at("(")) ++depth;
      if (at(")") && depth-- == 0) break;
      if (at(",") && depth == 0) {
        if (pos_ == begin) fail_at(pos_, "empty parameter");
        out.emplace_back(begin, pos_);
        begin = pos_ + 1;
      }
      ++pos_;
    }
    if (pos_ == begin) fail_at(pos_, "empty parameter");
    out.emplace_back(begin, pos_);
    ++pos_;
    return out;
  }

  void application() {
    const std::size_t name_token = pos_;
    const std::string name(identifier("a gate name"));
    std::vector<double> values;
    std::vector<std::string> texts;
    if (at("(")) {
      for (const auto& [b, e] : param_ranges()) {
        bool uses_params = false;
        values.push_back(evaluate(b, e, nullptr, uses_params));
        texts.push_back(source_text(b, e));
      }
    }
    // Arguments: each a whole register or one indexed qubit.
    std::vector<std::vector<uint32_t>> args;
    std::size_t broadcast = 1;
    bool has_register = false;
    for (;;) {
      const std::size_t arg_token = pos_;
      const std::string_view reg_name = identifier("a qubit argument");
      const Register* reg = find_register(reg_name);
      if (reg == nullptr) {
        fail_at(arg_token, cregs_.count(reg_name) != 0
                               ? "'" + std::string(reg_name) + "' is a classical register"
                               : "unknown register '" + std::string(reg_name) + "'");
      }
      if (at("[")) {
        ++pos_;
        const std::size_t index_token = pos_;
        const uint32_t index = integer("a qubit index");
        expect("]");
        if (index >= reg->size) {
          fail_at(index_token, "index " + std::to_string(index) + " is out of range for register '" + reg->name +
                                   "' of size " + std::to_string(reg->size));
        }
        args.push_back({reg->offset + index});
      } else {
        if (has_register && reg->size != broadcast) {
          fail_at(arg_token, "registers of different sizes in one gate");
        }
        has_register = true;
        broadcast = reg->size;
        std::vector<uint32_t> all(reg->size);
        for (uint32_t k = 0; k < reg->size; ++k) all[k] = reg->offset + k;
        args.push_back(std::move(all));
      }
      if (!at(",")) break;
      ++pos_;
    }
    expect(";");
    if (expanded_size(name) > (kMaxInstructions - instrs_.size()) / broadcast) {
      fail_at(name_token, "the program has more than " + std::to_string(kMaxInstructions) + " instructions");
    }
    for (std::size_t k = 0; k < broadcast; ++k) {
      std::vector<uint32_t> qubits;
      for (const auto& a : args) qubits.push_back(a.size() == 1 ? a[0] : a[k]);
      apply(name, values, texts, qubits, name_token);
    }
  }

  // ---- expressions ----

  std::string source_text(std::size_t b, std::size_t e) const {
    const std::size_t begin = tokens_[b].offset;
    const std::size_t end = tokens_[e - 1].offset + tokens_[e - 1].text.size();
    return std::string(text_.substr(begin, end - begin));
  }

  // The value of the expression in tokens [b, e), with `params` bound (gate
  // bodies). Numbers and names become variables of the parameter
  // evaluator, whose grammar reads only plain decimals and lowercase names.
  double evaluate(std::size_t b, std::size_t e, const Bindings* params, bool& uses_params) const {
    std::string expr;
    param::Bindings bindings{{"pi", M_PI}};
    for (std::size_t k = b; k < e; ++k) {
      const Token& t = tokens_[k];
      if (t.kind == Tok::kNumber) {
        const std::string var = "k" + std::to_string(k - b);
        bindings[var] = std::strtod(std::string(t.text).c_str(), nullptr);
        expr += var;
      } else if (t.kind == Tok::kId) {
        const bool call = k + 1 < e && tokens_[k + 1].text == "(";
        if (t.text == "pi") {
          expr += "pi";
        } else if (call && (t.text == "sin" || t.text == "cos" || t.text == "tan" || t.text == "exp" ||
                            t.text == "ln" || t.text == "sqrt")) {
          expr += t.text;
        } else if (params != nullptr && params->count(t.text) != 0) {
          const std::string var = "v" + std::to_string(k - b);
          bindings[var] = params->find(t.text)->second;
          expr += var;
          uses_params = true;
        } else {
          fail_at(k, "unknown name '" + std::string(t.text) + "' in an expression");
        }
      } else if (t.kind == Tok::kSymbol && t.text.size() == 1 && std::string_view("+-*/^()").find(t.text[0]) != std::string_view::npos) {
        expr += t.text;
      } else {
        fail_at(k, "unexpected " + describe(t) + " in an expression");
      }
      expr += ' ';
    }
    const auto parsed = param::ExprParser::parse(expr);
    const auto* tree = std::get_if<param::ParseTree>(&parsed);
    const std::size_t used = expr.find_last_not_of(' ') + 1;
    if (tree == nullptr || tree->nodes[param::ParseTree::kRoot].end != used) {
      fail_at(b, "malformed expression '" + source_text(b, e) + "'");
    }
    const param::EvalResult r = param::evaluate(expr, bindings);
    if (const auto* err = std::get_if<param::NumericError>(&r)) {
      fail_at(b, "expression '" + source_text(b, e) + "' fails: " + err->text());
    }
    const double v = std::get<double>(r);
    if (!std::isfinite(v)) fail_at(b, "expression '" + source_text(b, e) + "' is not a finite number");
    return v;
  }

  static std::string number_text(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }

  // ---- gate applications ----

  void check_counts(std::size_t token, const std::string& name, std::size_t nparams, std::size_t nqubits,
                    std::size_t got_params, std::size_t got_qubits) const {
    if (got_params != nparams) {
      fail_at(token, "gate '" + name + "' takes " + std::to_string(nparams) + " parameter(s), got " +
                         std::to_string(got_params));
    }
    if (got_qubits != nqubits) {
      fail_at(token, "gate '" + name + "' takes " + std::to_string(nqubits) + " qubit(s), got " +
                         std::to_string(got_qubits));
    }
  }

  void apply(const std::string& name, const std::vector<double>& values, const std::vector<std::string>& texts,
             const std::vector<uint32_t>& qubits, std::size_t token) {
    for (std::size_t a = 0; a < qubits.size(); ++a) {
      for (std::size_t b = a + 1; b < qubits.size(); ++b) {
        if (qubits[a] == qubits[b]) fail_at(token, "gate '" + name + "' is given one qubit twice");
      }
    }
    if (auto it = defs_.find(name); it != defs_.end()) return inline_gate(name, it->second, values, qubits, token);
    if (name == "ccx") {
      check_counts(token, name, 0, 3, values.size(), qubits.size());
      return toffoli(qubits[0], qubits[1], qubits[2]);
    }
    if (const std::optional<QasmGateShape> shape = qelib1_shape(name)) {
      check_counts(token, name, shape->nparams, shape->nqubits, values.size(), qubits.size());
      return emit(resolve_qelib1(name, values, texts), qubits);
    }
    if (qelib1_unsupported(name)) {
      fail_at(token, "gate '" + name + "' is not supported: only gates of one or two qubits (and ccx) are read");
    }
    std::string display = name;
    for (std::size_t k = 0; k < texts.size(); ++k) display += (k == 0 ? "(" : ", ") + texts[k];
    if (!texts.empty()) display += ")";
    const std::optional<Gate16> gate = Gate16::from_name(display);
    if (!gate) fail_at(token, "unknown gate '" + display + "'");
    const uint8_t arity = gate->nqargs();
    if (arity < 1 || arity > 2) fail_at(token, "gate '" + display + "' acts on " + std::to_string(arity) + " qubits");
    check_counts(token, display, texts.size(), arity, texts.size(), qubits.size());
    emit(*gate, qubits);
  }

  void inline_gate(const std::string& name, const GateDef& def, const std::vector<double>& values,
                   const std::vector<uint32_t>& qubits, std::size_t token) {
    check_counts(token, name, def.params.size(), def.nqubits, values.size(), qubits.size());
    Bindings bound;
    for (std::size_t k = 0; k < def.params.size(); ++k) bound[def.params[k]] = values[k];
    for (const BodyCall& call : def.body) {
      std::vector<double> v;
      std::vector<std::string> texts;
      for (const auto& [b, e] : call.params) {
        bool uses_params = false;
        v.push_back(evaluate(b, e, &bound, uses_params));
        texts.push_back(uses_params ? number_text(v.back()) : source_text(b, e));
      }
      std::vector<uint32_t> q;
      for (std::size_t a : call.args) q.push_back(qubits[a]);
      apply(std::string(tokens_[call.name_token].text), v, texts, q, call.name_token);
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
    for (const auto& [g, q] : seq) emit(g, std::vector<uint32_t>(q.begin(), q.begin() + g.nqargs()));
  }

  // The bound was checked for the whole application before inlining.
  void emit(Gate16 gate, const std::vector<uint32_t>& qubits) {
    instrs_.emplace_back(gate, std::array<uint32_t, 2>{qubits[0], qubits.size() > 1 ? qubits[1] : 0});
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t statement_start_ = 0;
  std::vector<Register> registers_;
  std::map<std::string, uint32_t, std::less<>> cregs_;
  std::map<std::string, GateDef, std::less<>> defs_;
  uint32_t nqubits_ = 0;
  std::vector<std::pair<Gate16, std::array<uint32_t, 2>>> instrs_;
};

}  // namespace

Program read_qasm(std::string_view text) { return QasmReader(text).read(); }

Program load_qasm(const std::string& path) {
  const ReadFd file = open_for_reading(path);
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_open(errno);
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return read_qasm(text);
}

}  // namespace trevalon
