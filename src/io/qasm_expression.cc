/*
 * Compiles OpenQASM parameter expressions into a postfix program and evaluates that program on a
 * stack. compile classifies each token as a number, pi, a function name followed by '(', a gate
 * parameter by index, or an operator symbol. It then hands the items to QasmExprCompiler, whose
 * recursive descent emits steps in evaluation order and records the deepest stack they need.
 * evaluate runs those steps over a fixed 32-entry array, or over a heap buffer when the recorded
 * depth is larger, with the gate's parameter values bound by index.
 */
#include "io/qasm_expression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "circ/param/expr_parser.h"
#include "circ/param/expression.h"

namespace trevalon {
namespace {

// Order matters: a kFunc step stores its position in this array, and evaluate passes the name at
// that position to caculate.
constexpr std::array<std::string_view, 6> kFunctions = {"sin", "cos", "tan", "exp", "ln", "sqrt"};

int function_index(std::string_view name) {
  for (std::size_t k = 0; k < kFunctions.size(); ++k) {
    if (kFunctions[k] == name) return static_cast<int>(k);
  }
  return -1;
}

bool is_operator_symbol(std::string_view text) {
  // Only single-character operators and parentheses qualify; any other symbol token makes compile
  // report kUnexpected.
  return text.size() == 1 && std::string_view("+-*/^()").find(text[0]) != std::string_view::npos;
}

}  // namespace

bool is_expression_builtin(std::string_view name) { return name == "pi" || function_index(name) >= 0; }

// Recursive descent over the classified tokens, one token of lookahead:
//   exp = term (("+"|"-") term)*     term = factor (("*"|"/") factor)*
//   factor = power ("^" power)*
//   power = number | pi | param | "(" exp ")" | function "(" exp ")" | "-" power
// Any failure is a malformed expression, as the reference parser's longest
// prefix then leaves tokens over.
class QasmExprCompiler {
 public:
  struct Item {
    enum class Kind { kValue, kParam, kFunction, kSymbol } kind;
    char symbol = 0;
    int index = 0;     // parameter or function
    double value = 0;  // numbers and pi
  };

  QasmExprCompiler(std::vector<Item> items, QasmExpr& out) : items_(std::move(items)), out_(out) {}

  // Succeeds only when the whole item list forms one expression, so a trailing item such as a
  // stray ')' makes it fail.
  bool compile() { return exp() && pos_ == items_.size(); }

 private:
  bool at(char symbol) const {
    return pos_ < items_.size() && items_[pos_].kind == Item::Kind::kSymbol && items_[pos_].symbol == symbol;
  }
  void emit(QasmExpr::Op op, double value = 0, uint32_t param = 0, uint8_t func = 0) {
    out_.code_.push_back({op, func, param, value});
    // Stack depth: operands push one, binary operators pop one.
    if (op == QasmExpr::Op::kConst || op == QasmExpr::Op::kParam) {
      // kFunc and kNeg replace the top in place and leave the depth unchanged. For a+b*c the depth
      // runs 1, 2, 3, 2, 1, so max_stack_ is 3.
      out_.max_stack_ = std::max(out_.max_stack_, ++stack_);
    } else if (op != QasmExpr::Op::kNeg && op != QasmExpr::Op::kFunc) {
      --stack_;
    }
  }

  bool exp() {
    if (!term()) return false;
    // Each operator is emitted after its right operand, which makes it left-associative: a-b-c
    // runs as (a-b)-c.
    while (at('+') || at('-')) {
      const bool plus = at('+');
      ++pos_;
      if (!term()) return false;
      emit(plus ? QasmExpr::Op::kAdd : QasmExpr::Op::kSub);
    }
    return true;
  }
  bool term() {
    if (!factor()) return false;
    while (at('*') || at('/')) {
      const bool times = at('*');
      ++pos_;
      if (!factor()) return false;
      emit(times ? QasmExpr::Op::kMul : QasmExpr::Op::kDiv);
    }
    return true;
  }
  bool factor() {
    if (!power()) return false;
    // '^' is left-associative here too: 2^3^2 compiles to (2^3)^2 = 64.
    while (at('^')) {
      ++pos_;
      if (!power()) return false;
      emit(QasmExpr::Op::kPow);
    }
    return true;
  }
  bool parenthesised() {
    if (!at('(')) return false;
    ++pos_;
    if (!exp() || !at(')')) return false;
    ++pos_;
    return true;
  }
  // Nesting is counted as the reference parser counts its power rules.
  bool power() {
    // Stopping at kMaxNesting makes deeply nested input fail as malformed instead of exhausting
    // the call stack. Running out of items also fails, so an empty expression is malformed.
    if (depth_ == param::ExprParser::kMaxNesting || pos_ == items_.size()) return false;
    ++depth_;
    const bool ok = power_body();
    --depth_;
    return ok;
  }
  bool power_body() {
    const Item& item = items_[pos_];
    switch (item.kind) {
      case Item::Kind::kValue:
        ++pos_;
        emit(QasmExpr::Op::kConst, item.value);
        return true;
      case Item::Kind::kParam:
        ++pos_;
        emit(QasmExpr::Op::kParam, 0, static_cast<uint32_t>(item.index));
        return true;
      case Item::Kind::kFunction:
        ++pos_;
        if (!parenthesised()) return false;
        emit(QasmExpr::Op::kFunc, 0, 0, static_cast<uint8_t>(item.index));
        return true;
      case Item::Kind::kSymbol:
        if (item.symbol == '(') return parenthesised();
        // A leading minus takes only the following power, before any '^' is seen, so -2^2 becomes
        // (-2)^2 = 4.
        if (item.symbol != '-') return false;
        ++pos_;
        if (!power()) return false;
        emit(QasmExpr::Op::kNeg);
        return true;
    }
    return false;
  }

  std::vector<Item> items_;
  QasmExpr& out_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::size_t stack_ = 0;
};

std::variant<QasmExpr, QasmExprFailure> QasmExpr::compile(std::span<const QasmToken> tokens,
                                                          const QasmNames& params) {
  using Item = QasmExprCompiler::Item;
  std::vector<Item> items;
  items.reserve(tokens.size());
  QasmExpr out;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const QasmToken& t = tokens[k];
    Item item{Item::Kind::kValue};
    if (t.kind == QasmTok::kNumber) {
      item.value = std::strtod(t.text.c_str(), nullptr);
    } else if (t.kind == QasmTok::kId) {
      // A function name counts as one only when called.
      const bool call = k + 1 < tokens.size() && tokens[k + 1].text == "(";
      const auto param = params.find(t.text);
      // pi is checked first, so a parameter named pi is shadowed, while a function name not
      // followed by '(' can still be a parameter.
      if (t.text == "pi") {
        item.value = M_PI;
      } else if (call && function_index(t.text) >= 0) {
        item = Item{Item::Kind::kFunction, 0, function_index(t.text)};
      } else if (param != params.end()) {
        item = Item{Item::Kind::kParam, 0, static_cast<int>(param->second)};
        // Marks expressions that read parameters; body_texts uses this to print them from their
        // values.
        out.uses_params_ = true;
      } else {
        return QasmExprFailure{QasmExprFailure::Kind::kUnknownName, k};
      }
    } else if (t.kind == QasmTok::kSymbol && is_operator_symbol(t.text)) {
      item = Item{Item::Kind::kSymbol, t.text[0]};
    } else {
      return QasmExprFailure{QasmExprFailure::Kind::kUnexpected, k};
    }
    items.push_back(item);
  }
  if (!QasmExprCompiler(std::move(items), out).compile()) {
    // A grammar failure is not tied to one token, so its position is 0.
    return QasmExprFailure{QasmExprFailure::Kind::kMalformed, 0};
  }
  return out;
}

std::optional<double> QasmExpr::evaluate(std::span<const double> params) const {
  // The reference evaluator's operations, through the same `caculate`.
  constexpr std::array<std::string_view, 4> kBinary = {"+", "-", "*", "/"};
  // Most expressions fit the small stack; no allocation per evaluation.
  std::array<double, 32> small;
  // Heap storage is used only when compilation measured more than 32 entries; otherwise `large`
  // stays empty and the array is used.
  std::vector<double> large(max_stack_ > small.size() ? max_stack_ : 0);
  double* const base = large.empty() ? small.data() : large.data();
  double* top = base;  // one past the top
  struct Stack {
    double*& top;
    void push_back(double v) { *top++ = v; }
    double& back() { return top[-1]; }
    void pop_back() { --top; }
  } stack{top};
  for (const Step& s : code_) {
    switch (s.op) {
      case Op::kConst:
        stack.push_back(s.value);
        break;
      case Op::kParam:
        stack.push_back(params[s.param]);
        break;
      case Op::kNeg:
        stack.back() = -stack.back();
        break;
      case Op::kPow: {
        const double b = stack.back();
        stack.pop_back();
        stack.back() = std::pow(stack.back(), b);
        break;
      }
      case Op::kFunc: {
        // Functions take one argument; 0.0 fills caculate's second operand.
        const param::EvalResult r = param::caculate(kFunctions[s.func], stack.back(), 0.0);
        stack.back() = std::get<double>(r);
        break;
      }
      default: {
        const double b = stack.back();
        stack.pop_back();
        const param::EvalResult r =
            param::caculate(kBinary[static_cast<int>(s.op) - static_cast<int>(Op::kAdd)], stack.back(), b);
        if (!std::holds_alternative<double>(r)) return std::nullopt;  // division by zero
        stack.back() = std::get<double>(r);
        break;
      }
    }
  }
  // A compiled expression leaves exactly one value, at the bottom of the stack.
  return base[0];
}

}  // namespace trevalon
