/*
 * Writes one member of a class in the symbolic Quartz form, one circuit entry at a time. All
 * circuits of the member share one input count m, so P0…P(m-1) mean θ0…θ(m-1) throughout. Each
 * circuit gets its own `CircuitParams`, which turns every angle sum into a parameter and records
 * the parameter gates that build it. Each entry's header also holds an amplitude that
 * `fingerprint` simulates on the member's width. `has_symbolic_classes` decides whether the
 * document takes this form.
 */
#include "io/quartz_symbolic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "circ/symbolic_gate.h"
#include "state/gates.h"
#include "state/state_vec.h"
#include "utils/number_text.h"

namespace trevalon {
namespace {

std::string param_name(uint32_t k) { return "\"P" + std::to_string(k) + "\""; }

// Writes names only, comma-separated, without brackets: qubits 0 and 2 give "Q0","Q2".
void append_qubit_names(std::string& out, const Instr32& instr) {
  bool first = true;
  for (uint8_t q : instr.qargs().used()) {
    if (!first) out += ',';
    first = false;
    out += "\"Q" + std::to_string(q) + "\"";
  }
}

// The parameters of one circuit: θs are P(s), every other sum gets the next
// number when first asked for, defined by one parameter gate.
class CircuitParams {
 public:
  explicit CircuitParams(uint32_t inputs) : next_(inputs) {}

  // The parameter holding `sum`, defining it (and its partial sums) first
  // when needed.
  uint32_t of(AngleSum sum) {
    // Each sum is defined once per circuit; a repeated angle reuses its parameter.
    if (const auto it = std::find_if(defined_.begin(), defined_.end(), [&](const auto& d) { return d.first == sum; });
        it != defined_.end()) {
      return it->second;
    }
    uint32_t last = 0;
    int terms = 0;
    for (uint32_t s = 0; s < AngleSum::kMaxSymbols; ++s) {
      if (sum.coefficient(s) != 0) {
        last = s;
        ++terms;
      }
    }
    // A lone symbol with coefficient 1 is θs itself, already parameter s among the m inputs.
    if (terms == 1 && sum.coefficient(last) == 1) return last;
    uint32_t k = 0;
    if (terms == 1) {
      // `param_name(next_)` is built before `define` increments `next_`, so the name in the text
      // is the number `define` returns.
      k = define("[\"neg\",[" + param_name(next_) + "],[" + param_name(last) + "]]");
    } else {
      // The sum without its last symbol, plus that symbol's term.
      AngleSum head;
      AngleSum tail = AngleSum::symbol(last);
      if (sum.coefficient(last) < 0) tail = tail.negated();
      for (uint32_t s = 0; s < last; ++s) {
        if (sum.coefficient(s) == 0) continue;
        const AngleSum term = sum.coefficient(s) > 0 ? AngleSum::symbol(s) : AngleSum::symbol(s).negated();
        head = plus(head, term);
      }
      // Defining head and tail first lists their gates before this add gate. With m = 3, θ0-θ1+θ2
      // gives head θ0-θ1 (P0, then P3 = -P1, P4 = P0+P3), tail P2, then P5 = P4+P2.
      const uint32_t a = of(head);
      const uint32_t b = of(tail);
      k = define("[\"add\",[" + param_name(next_) + "],[" + param_name(a) + "," + param_name(b) + "]]");
    }
    // Only recorded after its parts are, so `defined_` and `gates_` stay in order of definition.
    defined_.emplace_back(sum, k);
    return k;
  }

  // The t of the header: m plus one per parameter gate.
  uint32_t total() const { return next_; }
  const std::vector<std::string>& gates() const { return gates_; }

 private:
  // Two sums over disjoint symbols added, through their canonical texts
  // (the only constructor of a general sum).
  static AngleSum plus(AngleSum a, AngleSum b) {
    if (a == AngleSum()) return b;
    std::string text = a.text();
    const std::string bt = b.text();
    // A negative term's text already starts with '-', so no '+' joins it.
    if (bt[0] != '-') text += '+';
    text += bt;
    return *AngleSum::parse(text);
  }

  uint32_t define(std::string gate) {
    gates_.push_back(std::move(gate));
    return next_++;
  }

  uint32_t next_;
  std::vector<std::pair<AngleSum, uint32_t>> defined_;
  std::vector<std::string> gates_;
};

// <0…0| C |+…+> on `width` qubits with the registered matrices.
Complex fingerprint(const std::vector<Instr32>& circuit, unsigned width) {
  // The start is the uniform state: width 2 gives 4 amplitudes of 0.5 each.
  StateVec state = StateVec::zeros(width);
  const double amp = 1.0 / std::sqrt(static_cast<double>(state.len()));
  for (std::size_t i = 0; i < state.len(); ++i) state.set(i, Complex(amp, 0));
  for (const Instr32& instr : circuit) apply(state, instr);
  return state.at(0);
}

}  // namespace

bool has_symbolic_classes(const ECCs& eccs) {
  for (const ECC& ecc : eccs.eccs()) {
    // Classes of fewer than two circuits are not exported, so their gates do not count.
    if (ecc.size() < 2) continue;
    for (const auto& [circuit, permut] : ecc.pairs()) {
      if (has_symbolic_gates(circuit)) return true;
    }
  }
  return false;
}

void symbolic_member_to_json(const std::vector<std::vector<Instr32>>& member, unsigned width,
                             std::size_t class_index, std::string& out) {
  uint32_t inputs = 0;
  for (const auto& circuit : member) {
    for (const Instr32& instr : circuit) {
      // The largest symbol count over every circuit, so m is the same in all entries of the
      // member.
      if (const auto s = symbolic_gate_of(instr.gate())) inputs = std::max(inputs, s->angle.symbol_count());
    }
  }
  // Sixteen hex digits hold any 64-bit index; index 26 is written "1a".
  char hex[2 * sizeof(std::size_t)];
  const auto res = std::to_chars(hex, hex + sizeof(hex), class_index, 16);
  const std::string hash = "[\"" + std::string(hex, res.ptr) + "\"]";
  out += '[';
  for (std::size_t j = 0; j < member.size(); ++j) {
    if (j > 0) out += ',';
    // Parameter numbering restarts at m in each circuit.
    CircuitParams params(inputs);
    std::vector<std::string> gates;
    for (const Instr32& instr : member[j]) {
      std::string gate = "[";
      const std::optional<SymbolicGate> s = symbolic_gate_of(instr.gate());
      gate += "\"" + (s ? std::string(gate_family_name(s->family)) : instr.gate().display_name()) + "\",[";
      append_qubit_names(gate, instr);
      gate += "],[";
      append_qubit_names(gate, instr);
      // A symbolic gate's parameter comes after its qubits in the second list.
      if (s) gate += "," + param_name(params.of(s->angle));
      gate += "]]";
      gates.push_back(std::move(gate));
    }
    const Complex print = fingerprint(member[j], width);
    out += "[[" + std::to_string(width) + "," + std::to_string(inputs) + "," + std::to_string(params.total()) + "," +
           std::to_string(params.gates().size() + gates.size()) + "," + hash + ",[" + round_trip_text(print.real()) +
           "," + round_trip_text(print.imag()) + "]],[";
    // Parameter gates first: each is defined before any gate uses it.
    std::vector<std::string> listed = params.gates();
    // Parameter gates come first, so each Pk is defined before any gate uses it.
    listed.insert(listed.end(), gates.begin(), gates.end());
    for (std::size_t g = 0; g < listed.size(); ++g) {
      if (g > 0) out += ',';
      out += listed[g];
    }
    out += "]]";
  }
  out += ']';
}

}  // namespace trevalon
