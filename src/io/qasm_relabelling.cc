/*
 * Reads the relabelling from the comments the lexer captured. There may be only one such comment,
 * it must be whole and start with kRelabellingPrefix, and its numbers must form a permutation of
 * 0..nqubits-1. Every failure goes through refuse, which throws a QasmError carrying the comment's
 * line and column and its text made printable, cut to 80 characters.
 */
#include "io/qasm_relabelling.h"

#include <algorithm>
#include <string>

#include "io/qasm_error.h"
#include "io/qasm_text.h"

namespace trevalon {
namespace {

[[noreturn]] void refuse(const QasmComment& at, const std::string& what) {
  throw QasmError("line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " + what + ": '" +
                      printable_text(at.text, 80) + "'",
                  at.line, at.column);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::vector<uint32_t>> read_relabelling(const std::vector<QasmComment>& comments, uint32_t nqubits) {
  if (comments.empty()) return std::nullopt;
  const QasmComment& c = comments.front();
  // A second captured comment is refused at its own position, before the first one is checked at
  // all.
  if (comments.size() > 1) refuse(comments[1], "a second relabelling comment");
  // A comment marked cut is refused as malformed, just as one lacking the exact prefix is.
  if (c.cut || c.text.compare(0, kRelabellingPrefix.size(), kRelabellingPrefix) != 0) {
    refuse(c, "malformed relabelling comment: expected '" + std::string(kRelabellingPrefix) + "' and numbers");
  }
  const std::string not_permutation =
      "the relabelling is not a permutation of the program's " + std::to_string(nqubits) + " qubits";
  std::vector<uint32_t> out;
  std::vector<bool> seen(nqubits, false);
  const std::string_view rest = std::string_view(c.text).substr(kRelabellingPrefix.size());
  for (std::size_t i = 0; i < rest.size();) {
    if (is_space(rest[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    uint64_t v = 0;
    for (; i < rest.size() && is_digit(rest[i]); ++i) {
      // Clamping at UINT32_MAX keeps v from overflowing on a long run of digits. A clamped value
      // is never below nqubits, so "99999999999" is refused as not a permutation.
      v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(rest[i] - '0'), UINT32_MAX);
    }
    // A number must end at a space or at the end of the text, so "0 2x" is malformed.
    if (i == begin || (i < rest.size() && !is_space(rest[i]))) {
      refuse(c, "malformed relabelling comment: expected numbers separated by spaces");
    }
    // seen catches repeats: "0 0 1" for 3 qubits is refused at the second 0.
    if (v >= nqubits || seen[v]) refuse(c, not_permutation);
    seen[v] = true;
    out.push_back(static_cast<uint32_t>(v));
  }
  // The values are distinct and below nqubits, so reaching nqubits of them means every qubit
  // appears. "0 2" for 3 qubits fails here.
  if (out.size() != nqubits) refuse(c, not_permutation);
  return out;
}

}  // namespace trevalon
