#include "circ/circuit_text.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "circ/gate.h"
#include "circ/instr.h"
#include "circ/symbolic_gate.h"
#include "groups/permutation.h"
#include "utils/abort.h"

namespace trevalon {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A registered gate, or a family at an angle over symbols ("rz(θ0)"), which
// names the same matrix in every process and so registers on first sight.
std::optional<Gate16> gate_named(const std::string& text) {
  if (std::optional<Gate16> g = Gate16::from_name(text)) return g;
  return symbolic_gate_from_display(text);
}

class CircTextReader {
 public:
  explicit CircTextReader(std::string_view text) : text_(text) {}

  Circ read() {
    skip_spaces();
    std::size_t end = text_.size();
    if (text_.substr(i_).starts_with("Circuit")) {
      std::size_t j = i_ + 7;
      while (j < text_.size() && is_space(text_[j])) ++j;
      if (j < text_.size() && text_[j] == '{') {
        end = closing_brace(j);
        i_ = j + 1;
      }
    }
    std::vector<Instr32> instrs;
    std::optional<std::vector<uint8_t>> perm;
    for (;;) {
      skip_spaces(end);
      if (i_ == end) break;
      if (perm) fail("the permutation must come last", i_);
      if (text_[i_] == '(') {
        const std::size_t start = i_;
        perm = parse_perm(read_group(end), start);
        continue;
      }
      instrs.push_back(read_instr(end, perm));
    }
    if (!perm) {
      uint8_t width = 1;
      for (const Instr32& in : instrs) {
        for (uint8_t q : in.qargs().used()) width = std::max<uint8_t>(width, q + 1);
      }
      perm.emplace();
      for (uint8_t q = 0; q < width; ++q) perm->push_back(q);
    }
    try {
      return Circ::create(std::move(instrs), Permut32::from_iter(*perm));
    } catch (const Abort& e) {
      throw CircTextError(quoted() + ": " + e.message());
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what, std::size_t at) const {
    throw CircTextError(what + " at position " + std::to_string(position(at)) + " of " + quoted());
  }

  // 1-based character position of byte `at` (UTF-8 continuation bytes do
  // not count), so gate names such as "sx†" do not shift it.
  std::size_t position(std::size_t at) const {
    std::size_t n = 1;
    for (std::size_t k = 0; k < at && k < text_.size(); ++k) {
      if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80) ++n;
    }
    return n;
  }

  std::string quoted() const { return "'" + std::string(text_) + "'"; }

  void skip_spaces(std::size_t end = std::string_view::npos) {
    end = std::min(end, text_.size());
    while (i_ < end && is_space(text_[i_])) ++i_;
  }

  // The '}' that closes the braced form opening at `open`; only spaces may
  // follow it.
  std::size_t closing_brace(std::size_t open) const {
    std::size_t close = text_.rfind('}');
    if (close == std::string_view::npos || close < open) fail("missing '}' for the '{'", open);
    for (std::size_t k = close + 1; k < text_.size(); ++k) {
      if (!is_space(text_[k])) fail("unexpected text after '}'", k);
    }
    return close;
  }

  // The text inside the parenthesised group at i_, leaving i_ after it.
  std::string read_group(std::size_t end) {
    const std::size_t start = i_;
    int depth = 0;
    for (std::size_t k = start; k < end; ++k) {
      if (text_[k] == '(') {
        ++depth;
      } else if (text_[k] == ')' && --depth == 0) {
        i_ = k + 1;
        return std::string(text_.substr(start + 1, k - start - 1));
      }
    }
    fail("unbalanced parenthesis", start);
  }

  // Non-negative integers separated by `separator`, or by runs of spaces
  // when it is ' '. Values past 255 are kept as 255, which every later
  // check refuses.
  std::vector<uint8_t> parse_ints(const std::string& items, char separator, const char* what,
                                  const std::string& group, std::size_t at) const {
    std::vector<uint8_t> out;
    std::size_t k = 0;
    for (;;) {
      while (k < items.size() && is_space(items[k])) ++k;
      if (k == items.size() && separator == ' ') return out;
      if (k == items.size() || !std::isdigit(static_cast<unsigned char>(items[k]))) break;
      unsigned value = 0;
      while (k < items.size() && std::isdigit(static_cast<unsigned char>(items[k]))) {
        value = std::min(255u, value * 10 + static_cast<unsigned>(items[k] - '0'));
        ++k;
      }
      out.push_back(static_cast<uint8_t>(value));
      if (separator == ' ') {
        if (k < items.size() && !is_space(items[k])) break;
        continue;
      }
      while (k < items.size() && is_space(items[k])) ++k;
      if (k == items.size()) return out;
      if (items[k] != separator) break;
      ++k;
    }
    fail(std::string("expected ") + what + ", got (" + group + ")", at);
  }

  std::vector<uint8_t> parse_perm(const std::string& group, std::size_t at) const {
    std::string spaced = group;
    for (char& c : spaced) c = c == ',' ? ' ' : c;
    return parse_ints(spaced, ' ', "a permutation of qubit indices", group, at);
  }

  // One instruction: a name, its parameter groups, its qubit group. With
  // spaces left out, the trailing permutation reads as one more group of
  // the last instruction: when the groups name no gate but do without
  // their last one, that last group becomes `perm`.
  Instr32 read_instr(std::size_t end, std::optional<std::vector<uint8_t>>& perm) {
    const std::size_t name_start = i_;
    while (i_ < end && text_[i_] != '(' && !is_space(text_[i_])) ++i_;
    const std::string name(text_.substr(name_start, i_ - name_start));
    std::vector<std::string> groups;
    std::vector<std::size_t> starts;
    while (i_ < end && text_[i_] == '(') {
      starts.push_back(i_);
      groups.push_back(read_group(end));
    }
    if (groups.empty()) fail("expected qubit indices in parentheses after '" + name + "'", i_);
    const auto gate_text_of = [&](std::size_t nparams) {
      std::string out = name;
      for (std::size_t g = 0; g < nparams; ++g) out += "(" + groups[g] + ")";
      return out;
    };
    std::string gate_text = gate_text_of(groups.size() - 1);
    std::optional<Gate16> gate = gate_named(gate_text);
    if (!gate && groups.size() >= 2) {
      if (std::optional<Gate16> shorter = gate_named(gate_text_of(groups.size() - 2))) {
        perm = parse_perm(groups.back(), starts.back());
        groups.pop_back();
        starts.pop_back();
        gate = shorter;
        gate_text = gate_text_of(groups.size() - 1);
      }
    }
    if (!gate) fail("unknown gate '" + gate_text + "'", name_start);
    const std::size_t last_group = starts.back();
    const std::string& qubit_group = groups.back();
    const std::vector<uint8_t> qubits = parse_ints(qubit_group, ',', "qubit indices", qubit_group, last_group);
    const std::string written = gate_text + "(" + qubit_group + ")";
    if (qubits.size() != gate->nqargs()) {
      fail("gate " + gate_text + " takes " + std::to_string(gate->nqargs()) + " qubit(s), got " +
               std::to_string(qubits.size()) + " in " + written,
           name_start);
    }
    for (uint8_t q : qubits) {
      if (q >= Permut32::kMaxLen) {
        fail("qubit indices must be less than " + std::to_string(Permut32::kMaxLen) + " in " + written, last_group);
      }
    }
    try {
      return Instr32::create(*gate, qubits);
    } catch (const Abort& e) {
      fail(written + ": " + e.message(), name_start);
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
};

}  // namespace

Circ parse_circ(std::string_view text) { return CircTextReader(text).read(); }

}  // namespace trevalon
