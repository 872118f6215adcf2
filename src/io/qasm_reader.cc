/*
 * Reads OpenQASM 2.0 text, from memory or from a file descriptor, into a Program, a Program with
 * its relabelling, or a QasmDocument that also keeps measure, reset, barrier and if. QasmReader
 * takes tokens from its QasmCursor one statement at a time. Declarations fill the register maps,
 * and gate definitions are checked and stored with compiled expressions. Applications are
 * broadcast over whole registers and passed to the QasmExpander, which collects the instructions.
 * The bounds on instructions, kept operations, expansion work and nesting are checked before the
 * work they limit is done. At the end the collected instructions are copied into programs; in a
 * document, the kept operations cut them into blocks.
 */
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
#include "io/qasm_cursor.h"
#include "io/qasm_document.h"
#include "io/qasm_expansion.h"
#include "io/qasm_expression.h"
#include "io/qasm_gates.h"
#include "io/qasm_lexer.h"
#include "io/qasm_relabelling.h"
#include "io/qasm_text.h"
#include "io/record_error.h"

namespace trevalon {
namespace {

// Inlining can multiply a short text into a huge program; the bounds keep
// hostile input from exhausting memory, time or the stack. Expansion work
// counts every inlined call and every expression step evaluated while
// inlining, so gates that emit nothing (empty or barrier-only bodies) are
// bounded too.
constexpr uint64_t kMaxInstructions = uint64_t{1} << 24;
// The bound on expansion work across all applications: each inlined call, each evaluated
// expression step and each mapped argument counts as one.
constexpr uint64_t kMaxExpansionWork = uint64_t{1} << 26;
// The deepest chain of defined gates calling defined gates. A definition's nesting is one more
// than that of the deepest defined gate its body calls.
constexpr int kMaxGateNesting = 64;
// A document's operations between its blocks: each costs far more than an
// instruction (its block and its own record), so they have their own bound.
constexpr uint64_t kMaxKeptOps = uint64_t{1} << 20;
// Clips echoed source text to 80 printable characters so that error messages stay short.
std::string shown(std::string_view text) { return printable_text(text, 80); }

// `b` is clamped to `cap` before the sum, so with `a` at most `cap` nothing wraps around. For
// example, a = cap and b = UINT64_MAX give min(cap, 2·cap) = cap.
uint64_t saturated_add(uint64_t a, uint64_t b, uint64_t cap) { return std::min(cap, a + std::min(b, cap)); }
// A register's place in the flat numbering of its kind. After qreg q[2]; qreg r[3];, r has offset
// 2, size 3 and index 1.
struct Register {
  uint32_t offset;
  uint32_t size;
  uint32_t index;  // among the registers of its kind
};

// The three entry points differ only in these flags (see kProgramOptions and the options after
// it).
struct ReadOptions {
  bool relabelling = false;  // read the relabelling comment
  bool keep_ops = false;     // keep measure, reset, barrier and if (a document)
};

// Reading state for one input, used once: the register maps, the gate definitions, the expander's
// instructions and the kept operations all grow as statements are read.
class QasmReader : public QasmCursor {
 public:
  // Comments are captured only when the relabelling is read. Errors from the expander are reported
  // with the text of the statement being read.
  QasmReader(QasmSource& source, ReadOptions options)
      : QasmCursor(source, options.relabelling ? std::string(kRelabellingMark) : std::string()),
        options_(options),
        expander_([this](std::size_t line, std::size_t column, const std::string& what) {
          fail(line, column, what, statement_text());
        }) {}

  // The relabelling comes from the comments captured while lexing, and the width comes from every
  // declaration. Both are known only after all statements are read.
  QasmProgram read() {
    read_statements();
    QasmProgram out{Program(nqubits_), read_relabelling(lex_.captured(), nqubits_)};
    append_instrs(out.program, 0, expander_.instrs().size());
    return out;
  }

  // Each kept operation closes a block of the instructions emitted before its position, so n kept
  // operations give n+1 blocks. For example, with 5 instructions and ops at positions 2 and 2, the
  // blocks are [0,2), [2,2) (empty) and [2,5). An if's gate becomes a one-instruction Program only
  // here, when nqubits_ is final.
  QasmDocument read_document() {
    read_statements();
    QasmDocument doc{declared_, {}, {}, read_relabelling(lex_.captured(), nqubits_)};
    std::size_t from = 0;
    for (KeptOp& kept : kept_) {
      doc.blocks.emplace_back(nqubits_);
      append_instrs(doc.blocks.back(), from, kept.position);
      from = kept.position;
      if (kept.gate) {
        kept.op.gate = Program(nqubits_);
        kept.op.gate.append(kept.gate->first, std::span<const uint32_t>(kept.gate->second.data(),
                                                                         kept.gate->first.nqargs()));
      }
      doc.ops.push_back(std::move(kept.op));
    }
    doc.blocks.emplace_back(nqubits_);
    append_instrs(doc.blocks.back(), from, expander_.instrs().size());
    return doc;
  }

 private:
  // Releasing before each statement lets the lexer drop the bytes of earlier statements: the next
  // token's start becomes the oldest byte kept.
  void read_statements() {
    begin_statement();
    read_header();
    for (;;) {
      lex_.release();
      begin_statement();
      if (peek().kind == QasmTok::kEnd) break;
      statement();
    }
  }

  // An instruction's qubit vector may hold more entries than its gate's arity, so the span is cut
  // to nqargs.
  void append_instrs(Program& program, std::size_t begin, std::size_t end) const {
    for (std::size_t k = begin; k < end; ++k) {
      const auto& [gate, qubits] = expander_.instrs()[k];
      program.append(gate, std::span<const uint32_t>(qubits.data(), gate.nqargs()));
    }
  }

  // ---- statements ----

  void read_header() {
    if (!at_word("OPENQASM")) fail_at(peek(), "expected the header 'OPENQASM 2.0;', found " + describe(peek()));
    take();
    // The version may be written as "2.0" or as "2"; any other number is refused.
    if (peek().kind != QasmTok::kNumber || (peek().text != "2.0" && peek().text != "2")) {
      fail_at(peek(), "only OpenQASM 2.0 is read, found version " + describe(peek()));
    }
    take();
    expect(";");
  }

  // Any identifier that is not a keyword is taken as a gate application; an unknown gate fails
  // later, when it is applied.
  void statement() {
    const QasmToken& t = peek();
    if (t.kind != QasmTok::kId) fail_at(t, "expected a statement, found " + describe(t));
    const std::string word = t.text;
    if (word == "include") return include();
    if (word == "qreg" || word == "creg") return declaration(word == "qreg");
    if (word == "gate") return gate_definition();
    if (word == "barrier") return barrier();
    if (word == "measure" || word == "reset" || word == "if") {
      if (!options_.keep_ops) {
        fail_at(t, "'" + word + "' is not supported: only unitary circuits are read into a Program "
                                "(QasmDocument and 'trevalon optimize' keep it)");
      }
      if (word == "measure") return measure();
      if (word == "reset") return reset();
      return conditional();
    }
    if (word == "opaque") fail_at(t, "'opaque' is not supported: only unitary circuits are read");
    application();
  }

  void include() {
    take();
    const QasmToken& file = peek();
    // A string token's text includes its quotes, so the name is compared together with them.
    if (file.kind != QasmTok::kString) fail_at(file, "expected a file name in quotes, found " + describe(file));
    if (file.text != "\"qelib1.inc\"") fail_at(file, "only \"qelib1.inc\" can be included");
    take();
    expect(";");
  }

  // The whole statement is parsed before any check, so errors point at the register's name token.
  void declaration(bool quantum) {
    take();
    const QasmToken name_token = peek();
    const std::string name = identifier("a register name");
    expect("[");
    const uint32_t size = integer("a register size");
    expect("]");
    expect(";");
    if (size == 0) fail_at(name_token, "register '" + name + "' must have at least one bit");
    // Quantum and classical registers share one namespace.
    if (registers_.count(name) != 0 || cregs_.count(name) != 0) {
      fail_at(name_token, "register '" + name + "' is already declared");
    }
    uint32_t& total = quantum ? nqubits_ : nclbits_;
    // A program never addresses bits, so only documents bound them.
    if ((quantum || options_.keep_ops) && size > Program::kMaxQubits - total) {
      fail_at(name_token, "more than " + std::to_string(Program::kMaxQubits) + (quantum ? " qubits" : " bits") +
                              " in all");
    }
    auto& regs = quantum ? registers_ : cregs_;
    // The index is the count of registers of this kind before the insert, so a kind's first
    // register has index 0.
    regs.emplace(name, Register{total, size, static_cast<uint32_t>(regs.size())});
    declared_.push_back(QasmRegister{quantum ? QasmRegisterKind::kQuantum : QasmRegisterKind::kClassical, name, size});
    total += size;
  }

  // One argument of an application or a barrier: a whole register or one
  // indexed qubit, checked to exist.
  // A qubit argument: `size` qubits from `first` when it names a whole
  // register, else the one qubit `first`. Registers are never spelt out, so
  // an argument costs the same whatever its register's size.
  struct QubitArg {
    uint32_t first;
    uint32_t size;
    bool whole;
    // For a whole register, the k-th qubit of the broadcast. A single qubit is returned for every
    // k, which is how it is repeated against registers.
    uint32_t at(std::size_t k) const { return whole ? first + static_cast<uint32_t>(k) : first; }
  };

  QubitArg argument() { return register_argument(registers_, cregs_, "a qubit", "classical"); }
  // A bit argument, of a measure: in the same form, on the bit range.
  QubitArg bit_argument() { return register_argument(cregs_, registers_, "a bit", "quantum"); }

  using Registers = std::unordered_map<std::string, Register>;
  // `others` is used only to tell a name of the wrong kind apart from an unknown one in the error.
  // An index is checked against the register's size.
  QubitArg register_argument(const Registers& regs, const Registers& others, const std::string& what,
                             const char* other_kind) {
    const QasmToken arg_token = peek();
    const std::string name = identifier((what + " argument").c_str());
    const auto reg = regs.find(name);
    if (reg == regs.end()) {
      fail_at(arg_token, others.count(name) != 0 ? "'" + name + "' is a " + other_kind + " register"
                                                 : "unknown register '" + name + "'");
    }
    if (!at("[")) return QubitArg{reg->second.offset, reg->second.size, true};
    take();
    const QasmToken index_token = peek();
    const uint32_t index = integer((what + " index").c_str());
    expect("]");
    if (index >= reg->second.size) {
      fail_at(index_token, "index " + std::to_string(index) + " is out of range for register '" + name +
                               "' of size " + std::to_string(reg->second.size));
    }
    return QubitArg{reg->second.offset + index, 1, false};
  }

  // In a plain program, the arguments are parsed and checked and the barrier is then dropped. In a
  // document, each of its qubits counts toward the instruction bound, and the barrier counts as
  // one kept operation.
  void barrier() {
    const QasmToken barrier_token = take();
    QasmOp op;
    op.kind = QasmOpKind::kBarrier;
    for (;;) {
      const QubitArg arg = argument();
      if (options_.keep_ops) {
        reserve_kept(0, arg.size, barrier_token);
        for (uint32_t k = 0; k < arg.size; ++k) op.qubits.push_back(arg.at(k));
      }
      if (!at(",")) break;
      take();
    }
    expect(";");
    if (options_.keep_ops) {
      reserve_kept(1, 0, barrier_token);
      keep(std::move(op));
    }
  }

  // ---- kept operations (documents only) ----

  // Fails unless `ops` more kept operations, on `qubits` qubits in all,
  // fit the bounds: their qubits count as instructions.
  void reserve_kept(uint64_t ops, uint64_t qubits, const QasmToken& where) {
    // Both checks subtract from the bound instead of adding to the counts, so that neither side
    // can overflow.
    if (qubits > kMaxInstructions - emitted()) {
      fail_at(where, "the program has more than " + std::to_string(kMaxInstructions) + " instructions");
    }
    if (ops > kMaxKeptOps - kept_.size()) {
      fail_at(where, "the program has more than " + std::to_string(kMaxKeptOps) +
                         " measure, reset, barrier and if operations");
    }
    kept_size_ += qubits;
  }
  // Instructions emitted so far: the expander's, plus one for each qubit of each kept operation.
  uint64_t emitted() const { return expander_.instrs().size() + kept_size_; }

  // The position is the current instruction count, so read_document places the operation after
  // every instruction emitted so far.
  void keep(QasmOp op, std::optional<QasmExpander::Instr> gate = std::nullopt) {
    kept_.push_back(KeptOp{std::move(op), expander_.instrs().size(), std::move(gate)});
  }

  static QasmOp one_qubit_op(QasmOpKind kind, uint32_t qubit, uint32_t clbit) {
    QasmOp op;
    op.kind = kind;
    op.qubits = {qubit};
    op.clbit = clbit;
    return op;
  }

  // Either a qubit and a bit, or two whole registers of equal size that pair qubit k with bit k.
  // For example, measure q -> c with size 3 keeps three measure operations.
  void measure() {
    const QasmToken measure_token = take();
    const QubitArg qubits = argument();
    expect("->");
    const QasmToken bits_token = peek();
    const QubitArg bits = bit_argument();
    expect(";");
    if (qubits.whole != bits.whole) fail_at(bits_token, "a measure takes a qubit and a bit, or two registers");
    if (qubits.size != bits.size) fail_at(bits_token, "registers of different sizes in a measure");
    reserve_kept(qubits.size, qubits.size, measure_token);
    for (uint32_t k = 0; k < qubits.size; ++k) {
      keep(one_qubit_op(QasmOpKind::kMeasure, qubits.at(k), bits.at(k)));
    }
  }

  // A whole register expands to one reset per qubit, each with bit 0 as an unused placeholder.
  void reset() {
    const QasmToken reset_token = take();
    const QubitArg qubits = argument();
    expect(";");
    reserve_kept(qubits.size, qubits.size, reset_token);
    for (uint32_t k = 0; k < qubits.size; ++k) keep(one_qubit_op(QasmOpKind::kReset, qubits.at(k), 0));
  }

  // `if(c==N) <gate application>;`: each instruction of the application
  // becomes one conditioned operation.
  void conditional() {
    // The register's value is read and checked against its width by register_value before the
    // conditioned statement.
    const QasmToken if_token = take();
    expect("(");
    const QasmToken reg_token = peek();
    const std::string name = identifier("a classical register");
    const auto reg = cregs_.find(name);
    if (reg == cregs_.end()) {
      fail_at(reg_token, registers_.count(name) != 0 ? "'" + name + "' is a quantum register"
                                                     : "unknown classical register '" + name + "'");
    }
    expect("==");
    const uint64_t value = register_value(name, reg->second.size);
    expect(")");
    const QasmToken& t = peek();
    // Only a gate application may follow the condition.
    if (t.kind == QasmTok::kId && (t.text == "measure" || t.text == "reset" || t.text == "barrier" ||
                                   t.text == "if" || t.text == "gate" || t.text == "opaque")) {
      fail_at(t, "'if' is read before a gate only, found '" + t.text + "'");
    }
    // The application is expanded like any other. The instructions it added past `mark` are then
    // taken back, so they become conditioned operations rather than block instructions.
    const std::size_t mark = expander_.instrs().size();
    application();
    std::vector<QasmExpander::Instr> gates = expander_.take_from(mark);
    reserve_kept(gates.size(), gates.size(), if_token);
    for (QasmExpander::Instr& instr : gates) {
      QasmOp op;
      op.kind = QasmOpKind::kIf;
      op.creg = reg->second.index;
      op.value = value;
      op.qubits.assign(instr.second.begin(), instr.second.begin() + instr.first.nqargs());
      keep(std::move(op), std::move(instr));
    }
  }

  // Instructions that one application of `name` adds (1 for names that
  // turn out unknown; they fail when applied).
  uint64_t expanded_size(const std::string& name) const {
    // Defined gates use the count worked out from their bodies; ccx and cswap have fixed counts;
    // every other name counts as one instruction.
    if (auto it = defs_.find(name); it != defs_.end()) return it->second.expanded;
    return name == "ccx" ? 15 : name == "cswap" ? 17 : 1;
  }

  bool is_known_gate(const std::string& name) const {
    return defs_.count(name) != 0 || qelib1_shape(name) || name == "ccx" || name == "cswap";
  }

  // The definition enters defs_ only after its body is read, so a call to itself is caught in
  // body_call and not taken as a known gate.
  void gate_definition() {
    take();
    const QasmToken name_token = peek();
    const std::string name = identifier("a gate name");
    if (is_known_gate(name) || qelib1_unsupported(name)) fail_at(name_token, "gate '" + name + "' is already defined");
    QasmGateDef def;
    // Names to positions, hashed so that wide definitions read in linear time.
    QasmNames params;
    if (at("(")) {
      take();
      if (!at(")")) {
        for (;;) {
          const QasmToken p = peek();
          std::string param = identifier("a parameter name");
          // A parameter named pi or sin would shadow the expression language's own meaning, so
          // such names are refused.
          if (is_expression_builtin(param)) {
            fail_at(p, "parameter '" + param + "' has the name of a constant or function of expressions");
          }
          if (!params.emplace(param, static_cast<uint32_t>(params.size())).second) {
            fail_at(p, "parameter '" + param + "' is named twice");
          }
          def.params.push_back(std::move(param));
          if (!at(",")) break;
          take();
        }
      }
      expect(")");
    }
    QasmNames qubits;
    for (;;) {
      const QasmToken q = peek();
      std::string qubit = identifier("a qubit name");
      if (!qubits.emplace(qubit, static_cast<uint32_t>(qubits.size())).second) {
        fail_at(q, "qubit '" + qubit + "' is named twice");
      }
      if (!at(",")) break;
      take();
    }
    def.nqubits = qubits.size();
    expect("{");
    while (!at("}")) {
      // Reaching the end of input inside a body fails through expect, which reports the missing
      // '}'.
      if (peek().kind == QasmTok::kEnd) expect("}");
      if (at_word("barrier")) {
        take();
        // A barrier inside a body is checked against the gate's qubits and then dropped.
        body_arguments(qubits);
        continue;
      }
      def.body.push_back(body_call(name, params, qubits, def));
    }
    take();
    defs_.emplace(name, std::move(def));
  }

  // Qubit arguments of a body statement, up to its ';', as indices of the
  // gate's qubit parameters.
  std::vector<uint32_t> body_arguments(const QasmNames& qubits) {
    std::vector<uint32_t> args;
    for (;;) {
      const QasmToken q = peek();
      const std::string arg = identifier("a qubit name");
      if (at("[")) fail_at(peek(), "qubits inside a gate definition are not indexed");
      const auto it = qubits.find(arg);
      if (it == qubits.end()) fail_at(q, "unknown qubit '" + arg + "'");
      args.push_back(it->second);
      if (!at(",")) break;
      take();
    }
    expect(";");
    return args;
  }

  // A call may name a gate defined earlier, a standard-library gate, ccx, cswap, a refused wide
  // gate (which fails when applied) or a registry name. Its parameters are compiled against the
  // definition's parameter names.
  QasmBodyCall body_call(const std::string& defining, const QasmNames& params, const QasmNames& qubits,
                         QasmGateDef& def) {
    const QasmToken name_token = peek();
    QasmBodyCall call{identifier("a gate call"), nullptr, name_token.line, name_token.column, {}, {}};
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
    // The sizes are capped just past the bound, so that an overflowing definition is still
    // recorded and refused when it is applied. For example, a body of h, h and a gate of size 5
    // has size 7.
    def.expanded = saturated_add(def.expanded, expanded_size(call.name), kMaxInstructions + 1);
    // A call costs one step plus the whole expansion work of a defined callee.
    uint64_t work = 1 + (call.def != nullptr ? call.def->work : 0);
    if (at("(")) {
      for (const std::vector<QasmToken>& tokens : parameter_lists()) {
        QasmExpr expr = compile(tokens, params);
        work = saturated_add(work, expr.size(), kMaxExpansionWork + 1);
        call.params.push_back(QasmBodyParam{std::move(expr), source_text(tokens), tokens[0].line, tokens[0].column});
      }
    }
    call.args = body_arguments(qubits);
    // Each inlining also maps the call's arguments.
    work = saturated_add(work, call.args.size(), kMaxExpansionWork + 1);
    def.work = saturated_add(def.work, work, kMaxExpansionWork + 1);
    return call;
  }

  // Parameters are evaluated once, with no gate parameters bound. Every whole-register argument
  // must have the same size, which sets the broadcast count. For example, cx q, r[0] with q of
  // size 3 applies cx to (q[0],r[0]), (q[1],r[0]) and (q[2],r[0]).
  void application() {
    const QasmToken name_token = peek();
    const std::string name = identifier("a gate name");
    std::vector<double> values;
    std::vector<std::string> texts;
    if (at("(")) {
      for (const std::vector<QasmToken>& tokens : parameter_lists()) {
        const QasmExpr expr = compile(tokens, QasmNames{});
        texts.push_back(source_text(tokens));
        values.push_back(expander_.value_of(expr, {}, texts.back(), tokens[0].line, tokens[0].column));
      }
    }
    std::vector<QubitArg> args;
    std::size_t broadcast = 1;
    bool has_register = false;
    for (;;) {
      const QasmToken arg_token = peek();
      args.push_back(argument());
      if (args.back().whole) {
        if (has_register && args.back().size != broadcast) {
          fail_at(arg_token, "registers of different sizes in one gate");
        }
        has_register = true;
        broadcast = args.back().size;
      }
      if (!at(",")) break;
      take();
    }
    expect(";");
    // Dividing by the broadcast count (at least 1) keeps the product from overflowing.
    if (expanded_size(name) > (kMaxInstructions - emitted()) / broadcast) {
      fail_at(name_token, "the program has more than " + std::to_string(kMaxInstructions) + " instructions");
    }
    const auto def = defs_.find(name);
    const QasmGateDef* gate_def = def == defs_.end() ? nullptr : &def->second;
    // Only defined gates do expansion work, and their whole cost is checked before any of the
    // broadcast is expanded.
    if (gate_def != nullptr && gate_def->work > (kMaxExpansionWork - work_) / broadcast) {
      fail_at(name_token, "expanding the program's gates takes more than " + std::to_string(kMaxExpansionWork) +
                              " steps");
    }
    if (gate_def != nullptr) work_ += gate_def->work * broadcast;
    std::vector<uint32_t> qubits(args.size());
    for (std::size_t k = 0; k < broadcast; ++k) {
      for (std::size_t a = 0; a < args.size(); ++a) qubits[a] = args[a].at(k);
      expander_.apply(name, gate_def, values, QasmParamTexts{&texts, nullptr, {}}, qubits, name_token.line,
                      name_token.column);
    }
  }

  // ---- expressions ----

  QasmExpr compile(const std::vector<QasmToken>& tokens, const QasmNames& params) {
    // Each failure becomes a message located at the token the failure names.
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

  ReadOptions options_;
  // An operation kept in a document: after the instructions before
  // `position`; an `if`'s gate until the width is known.
  struct KeptOp {
    // `op`'s qubits and classical data; `position` is the expander instruction count when the
    // operation was kept; `gate` is set only for an if.
    QasmOp op;
    std::size_t position;
    std::optional<QasmExpander::Instr> gate;
  };

  Registers registers_;
  Registers cregs_;
  std::vector<QasmRegister> declared_;
  std::vector<KeptOp> kept_;
  uint64_t kept_size_ = 0;
  // Node-based: calls keep pointers to definitions.
  std::unordered_map<std::string, QasmGateDef> defs_;
  QasmExpander expander_;
  uint32_t nqubits_ = 0;
  uint32_t nclbits_ = 0;
  // The expansion work charged so far across all applications, compared against kMaxExpansionWork.
  uint64_t work_ = 0;
};

// A file descriptor read in chunks; a failed read is RecordError kOpenFile.
class FdSource : public QasmSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // A read interrupted by a signal is retried. Any other error goes to fail_open, and 0 means end
  // of file.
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

// `read` of a reader over the file at `path`.
template <typename Read>
auto load(const std::string& path, ReadOptions options, Read read) {
  // A regular file larger than the limit is refused before any byte is read. Other descriptors,
  // such as pipes, are limited by the lexer's kTooLong token instead.
  const ReadFd file = open_for_reading(path);
  try {
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > QasmLexer::kMaxInputBytes) {
      throw QasmError("the file is longer than the limit of " + std::to_string(QasmLexer::kMaxInputBytes) +
                      " bytes (1 GiB)");
    }
    FdSource source(file.get());
    QasmReader reader(source, options);
    return read(reader);
  } catch (const QasmError& e) {
    // Errors from reading are thrown again with the file's path attached.
    throw e.in_file(path);
  }
}

// Programs read neither the relabelling comment nor the non-unitary operations. The relabelled
// variant reads the comment, and documents read both.
constexpr ReadOptions kProgramOptions{};
constexpr ReadOptions kRelabelledOptions{.relabelling = true};
constexpr ReadOptions kDocumentOptions{.relabelling = true, .keep_ops = true};

QasmProgram read_program(QasmReader& reader) { return reader.read(); }
QasmDocument read_doc(QasmReader& reader) { return reader.read_document(); }

}  // namespace

// A text in memory has no file path, so errors carry only their positions.
Program read_qasm(std::string_view text) {
  QasmTextSource source(text);
  return QasmReader(source, kProgramOptions).read().program;
}

QasmProgram read_qasm_relabelled(std::string_view text) {
  QasmTextSource source(text);
  return QasmReader(source, kRelabelledOptions).read();
}

QasmDocument read_qasm_document(std::string_view text) {
  QasmTextSource source(text);
  return QasmReader(source, kDocumentOptions).read_document();
}

Program load_qasm(const std::string& path) { return load(path, kProgramOptions, read_program).program; }

QasmProgram load_qasm_relabelled(const std::string& path) { return load(path, kRelabelledOptions, read_program); }

QasmDocument load_qasm_document(const std::string& path) { return load(path, kDocumentOptions, read_doc); }

}  // namespace trevalon
