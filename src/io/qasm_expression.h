// Parameter expressions of the OpenQASM reader, compiled once to postfix
// code: a gate body's expressions are checked at its definition and then
// evaluated per application without parsing again, in time linear in
// their size.
//
// The language and the arithmetic are those of circ/param: numbers, pi, the
// gate's own parameters, + - * / ^ (left to right; unary minus binds tighter
// than ^), sin cos tan exp ln sqrt applied to a parenthesised expression;
// powers nest at most param::ExprParser::kMaxNesting deep. Evaluation makes
// the same operations in the same order as param::evaluate, so values are
// bit for bit the same. Division by zero (of either sign) is an error;
// domain errors give NaN or infinities.
//
// Plain values; any thread.
#ifndef TREVALON_IO_QASM_EXPRESSION_H_
#define TREVALON_IO_QASM_EXPRESSION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "io/qasm_lexer.h"

namespace trevalon {

// Names to their positions (a gate's parameters or qubits).
using QasmNames = std::unordered_map<std::string, uint32_t>;

// True for the names an expression gives a meaning of its own: pi and the
// functions. A gate parameter may not take one.
bool is_expression_builtin(std::string_view name);

// Why tokens are no expression, and at which of them.
struct QasmExprFailure {
  enum class Kind {
    kUnknownName,  // an identifier that is neither pi, a function nor a parameter
    kUnexpected,   // a token no expression holds (strings, ',', '->', ...)
    kMalformed,    // the tokens do not form one expression
  };
  Kind kind;
  std::size_t token;  // index into the compiled tokens
};

class QasmExpr {
 public:
  // Compiles `tokens` (not empty) with `params` naming the parameters'
  // positions. Names are checked token by token first, left to right, then
  // the shape.
  static std::variant<QasmExpr, QasmExprFailure> compile(std::span<const QasmToken> tokens, const QasmNames& params);

  // True when the value depends on the parameters.
  bool uses_params() const { return uses_params_; }
  // Steps of one evaluation: the measure of its work.
  std::size_t size() const { return code_.size(); }
  // The value with `params` bound by position; none on a division by zero.
  std::optional<double> evaluate(std::span<const double> params) const;

 private:
  enum class Op : uint8_t { kConst, kParam, kNeg, kAdd, kSub, kMul, kDiv, kPow, kFunc };
  struct Step {
    Op op;
    uint8_t func;    // kFunc: index into the function names
    uint32_t param;  // kParam: the parameter's position
    double value;    // kConst
  };
  friend class QasmExprCompiler;

  std::vector<Step> code_;
  std::size_t max_stack_ = 0;
  bool uses_params_ = false;
};

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_EXPRESSION_H_
