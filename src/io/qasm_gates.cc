#include "io/qasm_gates.h"

#include <array>
#include <cmath>
#include <complex>
#include <unordered_map>
#include <utility>

#include "circ/complex_matrix.h"
#include "io/qasm_error.h"
#include "io/qasm_expression.h"
#include "io/qasm_lexer.h"
#include "scalar/qreal.h"
#include "utils/number_text.h"

namespace trevalon {
namespace {

using C = std::complex<double>;

struct Qelib1Gate {
  std::string_view name;
  QasmGateShape shape;
};

// The names this reader maps; "U" and "CX" are the language's own gates.
constexpr std::array<Qelib1Gate, 26> kQelib1 = {{
    {"U", {3, 1}},    {"CX", {0, 2}},   {"u3", {3, 1}},  {"u", {3, 1}},    {"u2", {2, 1}},
    {"u1", {1, 1}},   {"p", {1, 1}},    {"rz", {1, 1}},  {"rx", {1, 1}},   {"ry", {1, 1}},
    {"id", {0, 1}},   {"x", {0, 1}},    {"y", {0, 1}},   {"z", {0, 1}},    {"h", {0, 1}},
    {"s", {0, 1}},    {"sdg", {0, 1}},  {"t", {0, 1}},   {"tdg", {0, 1}},  {"sx", {0, 1}},
    {"sxdg", {0, 1}}, {"cx", {0, 2}},   {"cy", {0, 2}},  {"cz", {0, 2}},   {"ch", {0, 2}},
    {"swap", {0, 2}},
}};
// The library's controlled rotations and two-qubit interactions, each
// with the exact matrix of its qelib1 definition.
constexpr std::array<Qelib1Gate, 10> kTwoQubitRotations = {{
    {"cu1", {1, 2}}, {"cp", {1, 2}}, {"crx", {1, 2}}, {"cry", {1, 2}}, {"crz", {1, 2}},
    {"cu3", {3, 2}}, {"cu", {4, 2}}, {"csx", {0, 2}}, {"rxx", {1, 2}}, {"rzz", {1, 2}},
}};

// Library gates of three or more qubits that are not expanded here, with
// their widths for the message that refuses them.
constexpr std::array<std::pair<std::string_view, int>, 5> kUnsupported = {{
    {"rccx", 3}, {"rc3x", 4}, {"c3x", 4}, {"c3sqrtx", 4}, {"c4x", 5},
}};

ComplexMatrix one(C a, C b, C c, C d) { return ComplexMatrix(2, 2, {a, b, c, d}); }

ComplexMatrix phase(double theta) { return one(1, 0, 0, std::polar(1.0, theta)); }

ComplexMatrix u3(double theta, double phi, double lambda) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  return one(c, -std::polar(1.0, lambda) * s, std::polar(1.0, phi) * s, std::polar(1.0, phi + lambda) * c);
}

// The two-qubit matrix with `u` applied when the first (most significant)
// qubit is 1.
ComplexMatrix controlled(const ComplexMatrix& u) {
  ComplexMatrix m(4, 4);
  m(0, 0) = 1;
  m(1, 1) = 1;
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < 2; ++c) m(2 + r, 2 + c) = u(r, c);
  }
  return m;
}

ComplexMatrix rx(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  return one(c, C(0, -s), C(0, -s), c);
}

ComplexMatrix ry(double theta) {
  const double c = std::cos(theta / 2), s = std::sin(theta / 2);
  return one(c, -s, s, c);
}

ComplexMatrix sx() { return one(C(0.5, 0.5), C(0.5, -0.5), C(0.5, -0.5), C(0.5, 0.5)); }

ComplexMatrix fixed_matrix(std::string_view name) {
  const double r = 1 / std::sqrt(2.0);
  const C i(0, 1);
  if (name == "id") return one(1, 0, 0, 1);
  if (name == "x") return one(0, 1, 1, 0);
  if (name == "y") return one(0, -i, i, 0);
  if (name == "z") return one(1, 0, 0, -1);
  if (name == "h") return one(r, r, r, -r);
  if (name == "s") return phase(M_PI / 2);
  if (name == "sdg") return phase(-M_PI / 2);
  if (name == "t") return phase(M_PI / 4);
  if (name == "tdg") return phase(-M_PI / 4);
  if (name == "sx") return sx();
  if (name == "sxdg") return one(C(0.5, -0.5), C(0.5, 0.5), C(0.5, 0.5), C(0.5, -0.5));
  if (name == "cx" || name == "CX") return controlled(one(0, 1, 1, 0));
  if (name == "cy") return controlled(one(0, -i, i, 0));
  if (name == "cz") return controlled(one(1, 0, 0, -1));
  if (name == "ch") return controlled(one(r, r, r, -r));
  if (name == "csx") return controlled(sx());
  // swap
  ComplexMatrix m(4, 4);
  m(0, 0) = m(1, 2) = m(2, 1) = m(3, 3) = 1;
  return m;
}

ComplexMatrix rotation_matrix(std::string_view name, std::span<const double> v) {
  if (name == "U" || name == "u3" || name == "u") return u3(v[0], v[1], v[2]);
  if (name == "u2") return u3(M_PI / 2, v[0], v[1]);
  if (name == "rx") return rx(v[0]);
  if (name == "ry") return ry(v[0]);
  if (name == "cu1" || name == "cp") return controlled(phase(v[0]));
  if (name == "crx") return controlled(rx(v[0]));
  if (name == "cry") return controlled(ry(v[0]));
  // crz is controlled rz(λ) = diag(e^{-iλ/2}, e^{iλ/2}): under a control
  // the phase that makes rz equal to p is no longer global.
  if (name == "crz") return controlled(one(std::polar(1.0, -v[0] / 2), 0, 0, std::polar(1.0, v[0] / 2)));
  if (name == "cu3") return controlled(u3(v[0], v[1], v[2]));
  if (name == "cu") {
    ComplexMatrix u = u3(v[0], v[1], v[2]);
    for (uint32_t r = 0; r < 2; ++r) {
      for (uint32_t c = 0; c < 2; ++c) u(r, c) *= std::polar(1.0, v[3]);
    }
    return controlled(u);
  }
  if (name == "rxx") {
    // exp(-iθ/2 X⊗X)
    const double c = std::cos(v[0] / 2), s = std::sin(v[0] / 2);
    ComplexMatrix m(4, 4);
    for (uint32_t k = 0; k < 4; ++k) {
      m(k, k) = c;
      m(k, 3 - k) = C(0, -s);
    }
    return m;
  }
  if (name == "rzz") {
    // qelib1's cx; u1(θ); cx: diag(1, e^{iθ}, e^{iθ}, 1)
    ComplexMatrix m(4, 4);
    m(0, 0) = m(3, 3) = 1;
    m(1, 1) = m(2, 2) = std::polar(1.0, v[0]);
    return m;
  }
  return phase(v[0]);  // u1, p, rz
}

bool is_identifier(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// θ when `m` is diag(1, e^{iθ}) (two qubits: diag(1, 1, 1, e^{iθ})).
std::optional<double> phase_angle(const ComplexMatrix& m) {
  const uint32_t n = m.nrows();
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      if (r == n - 1 && c == n - 1) continue;
      const C want = r != c ? C(0) : C(1);
      if (!qreal::eq(m(r, c).real(), want.real()) || !qreal::eq(m(r, c).imag(), 0)) {
        return std::nullopt;
      }
    }
  }
  return std::arg(m(n - 1, n - 1));
}

// Spellings of built-ins whose registry names are not OpenQASM names.
std::optional<std::string> builtin_spelling(std::string_view display) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames = {{
      {"i", "id"}, {"sx\xE2\x80\xA0", "sxdg"}, {"t1/2", "p(pi/8)"}, {"tdg1/2", "p(-pi/8)"},
      {"cs", "cp(pi/2)"}, {"csdg", "cp(-pi/2)"},
  }};
  for (const auto& [from, to] : kNames) {
    if (display == from) return std::string(to);
  }
  return std::nullopt;
}

// The value of a parameter text as the reader reads it (numbers with
// exponents included, which gate names' own expression grammar lacks).
std::optional<double> qasm_value(const std::string& text) {
  QasmTextSource source(text);
  QasmLexer lexer(source);
  std::vector<QasmToken> tokens;
  for (QasmToken t = lexer.next(); t.kind != QasmTok::kEnd; t = lexer.next()) tokens.push_back(std::move(t));
  if (tokens.empty()) return std::nullopt;
  auto compiled = QasmExpr::compile(tokens, {});
  const QasmExpr* expr = std::get_if<QasmExpr>(&compiled);
  if (expr == nullptr) return std::nullopt;
  return expr->evaluate({});
}

// (name, values, texts) of a spelling "name" or "name(a,b)" whose
// parameters evaluate; none otherwise.
struct Spelled {
  std::string name;
  std::vector<double> values;
  std::vector<std::string> texts;
};
std::optional<Spelled> split_spelling(const std::string& spelling) {
  Spelled out;
  const std::size_t open = spelling.find('(');
  out.name = spelling.substr(0, open);
  if (open != std::string::npos) {
    if (spelling.back() != ')') return std::nullopt;
    const std::string inner = spelling.substr(open + 1, spelling.size() - open - 2);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = inner.find(',', start);
      out.texts.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (const std::string& t : out.texts) {
      const std::optional<double> v = qasm_value(t);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      out.values.push_back(*v);
    }
  }
  return out;
}

bool resolves_to(const std::string& spelling, const GateRef& gate) {
  const std::optional<Spelled> s = split_spelling(spelling);
  if (!s) return false;
  const std::optional<QasmGateShape> shape = qelib1_shape(s->name);
  if (shape) {
    if (shape->nparams != static_cast<int>(s->values.size()) || shape->nqubits != gate.nqargs()) return false;
    return resolve_qelib1(s->name, s->values, s->texts) == gate;
  }
  if (!is_identifier(s->name) || qelib1_unsupported(s->name) || s->name == "ccx" || s->name == "cswap") return false;
  // A run-time gate, found by its display form.
  std::string display = s->name;
  for (std::size_t k = 0; k < s->texts.size(); ++k) display += (k == 0 ? "(" : ", ") + s->texts[k];
  if (!s->texts.empty()) display += ")";
  const std::optional<Gate16> named = Gate16::from_name(display);
  return named && GateRef(*named) == gate;
}

}  // namespace

std::optional<QasmGateShape> qelib1_shape(std::string_view name) {
  // Asked once per gate read: hashed rather than a scan of the names.
  static const auto* const kShapes = [] {
    auto* shapes = new std::unordered_map<std::string_view, QasmGateShape>;  // lives until the process ends
    for (const Qelib1Gate& g : kQelib1) shapes->emplace(g.name, g.shape);
    for (const Qelib1Gate& g : kTwoQubitRotations) shapes->emplace(g.name, g.shape);
    return shapes;
  }();
  const auto it = kShapes->find(name);
  if (it == kShapes->end()) return std::nullopt;
  return it->second;
}

std::optional<int> qelib1_unsupported(std::string_view name) {
  for (const auto& [n, width] : kUnsupported) {
    if (n == name) return width;
  }
  return std::nullopt;
}

GateRef resolve_qelib1(std::string_view name, std::span<const double> values,
                      const std::vector<std::string>& texts) {
  if (values.empty()) {
    // Registered under the library's name; the registry hands back the
    // built-in of an equal matrix (cx for CX, i for id).
    return Gate16::create(std::string(name == "CX" ? "cx" : name), {}, fixed_matrix(name));
  }
  ComplexMatrix matrix = rotation_matrix(name, values);
  // Angles whose sums overflow give entries that are not finite.
  if (!matrix.all_finite() || !matrix.is_unitary()) {
    throw QasmError("gate '" + std::string(name) + "' has no unitary matrix for these parameters");
  }
  std::string record_name(name);
  if (name == "u1" || name == "p") record_name = "rz";
  if (name == "cu1") record_name = "cp";
  if (name == "U" || name == "u") record_name = "u3";
  return GateRef::resolve(LocalGate::create(std::move(record_name), texts, std::move(matrix)));
}

std::optional<std::string> qasm_spelling(const GateRef& gate) {
  const std::string display = gate.display_name();
  std::vector<std::string> candidates;
  if (std::optional<std::string> b = builtin_spelling(display)) candidates.push_back(*b);
  std::string plain = gate.name();
  const std::vector<std::string> params = gate.params();
  for (std::size_t k = 0; k < params.size(); ++k) plain += (k == 0 ? "(" : ",") + params[k];
  if (!params.empty()) plain += ")";
  candidates.push_back(plain);
  if (const std::optional<double> theta = phase_angle(gate.matrix_copy())) {
    candidates.push_back((gate.nqargs() == 1 ? "p(" : "cp(") + round_trip_text(*theta) + ")");
  }
  for (const std::string& c : candidates) {
    if (resolves_to(c, gate)) return c;
  }
  return std::nullopt;
}

}  // namespace trevalon
