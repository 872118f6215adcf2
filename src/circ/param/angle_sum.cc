/*
 * AngleSum keeps two disjoint 8-bit masks, one for symbols with coefficient +1 and one for -1. It
 * is built through symbol, from_masks, parse or enumerate, and then read through coefficient,
 * text, uses and value. text writes the canonical form that parse reads back, and symbol_count
 * bounds both renamed and value.
 */
#include "circ/param/angle_sum.h"

#include <bit>

#include "utils/abort.h"

namespace trevalon {
namespace {

// θ in UTF-8.
constexpr std::string_view kTheta = "\xCE\xB8";

}  // namespace

AngleSum AngleSum::symbol(uint32_t symbol) {
  if (symbol >= kMaxSymbols) {
    abort_with("Symbol index " + std::to_string(symbol) + " is beyond the " + std::to_string(kMaxSymbols) +
               " symbols θ0…θ7");
  }
  // For example, symbol 3 gives a plus mask of 0b1000 and an empty minus mask.
  return AngleSum(static_cast<uint8_t>(1u << symbol), 0);
}

AngleSum AngleSum::from_masks(uint8_t plus, uint8_t minus) {
  if ((plus & minus) != 0) abort_with("A symbol cannot be taken with both signs in one sum");
  return AngleSum(plus, minus);
}

// Reads optional sign, θ, digit, in turn. For example, "θ0-θ2" gives plus 0b001 and minus 0b100,
// while "θ1θ2" fails for lack of a sign and "θ2+θ1" fails for decreasing order.
std::optional<AngleSum> AngleSum::parse(std::string_view text) {
  uint8_t plus = 0, minus = 0;
  int last = -1;
  std::size_t at = 0;
  while (at < text.size()) {
    bool negative = false;
    // A leading "-" is allowed even before the first symbol.
    if (text[at] == '-') {
      negative = true;
      ++at;
    } else if (text[at] == '+') {
      if (last < 0) return std::nullopt;  // no "+" before the first symbol
      ++at;
    } else if (last >= 0) {
      return std::nullopt;  // symbols are joined by a sign
    }
    if (text.substr(at, kTheta.size()) != kTheta) return std::nullopt;
    at += kTheta.size();
    // One digit: the symbols stop at θ7, and "θ01" is not canonical.
    if (at >= text.size() || text[at] < '0' || text[at] >= '0' + static_cast<int>(kMaxSymbols)) return std::nullopt;
    const int s = text[at++] - '0';
    // Strictly increasing symbols also keep plus and minus disjoint, since no symbol can come
    // twice.
    if (s <= last) return std::nullopt;  // increasing, so each symbol once
    last = s;
    (negative ? minus : plus) |= static_cast<uint8_t>(1u << s);
  }
  // Empty text leaves last at -1 and is rejected.
  if (last < 0) return std::nullopt;
  return AngleSum(plus, minus);
}

std::vector<AngleSum> AngleSum::enumerate(uint32_t nsymbols) {
  if (nsymbols > kMaxSymbols) {
    abort_with("At most " + std::to_string(kMaxSymbols) + " symbols are supported, not " + std::to_string(nsymbols));
  }
  std::vector<AngleSum> out;
  // Masks run from 1 to 2^n - 1. For n = 2 this gives θ0, θ1, θ0+θ1, then -θ0 and -θ1, five sums;
  // for n = 0 it gives none.
  for (uint32_t mask = 1; mask < (1u << nsymbols); ++mask) out.push_back(AngleSum(static_cast<uint8_t>(mask), 0));
  for (uint32_t s = 0; s < nsymbols; ++s) out.push_back(symbol(s).negated());
  return out;
}

int AngleSum::coefficient(uint32_t symbol) const {
  // Symbols beyond the range read as 0, which avoids shifting by 8 or more.
  if (symbol >= kMaxSymbols) return 0;
  if (plus_ >> symbol & 1) return 1;
  return (minus_ >> symbol & 1) ? -1 : 0;
}

AngleSum AngleSum::renamed(std::span<const uint8_t> to) const {
  if (to.size() < symbol_count() || to.size() > kMaxSymbols) abort_with("Symbol renaming does not cover " + text());
  uint8_t plus = 0, minus = 0;
  // to.size() is at least symbol_count(), so the loop reaches every set bit, and bit s moves to
  // bit to[s].
  for (uint32_t s = 0; s < to.size(); ++s) {
    if (to[s] >= to.size()) abort_with("Symbol renaming is not a permutation");
    if (plus_ >> s & 1) plus |= static_cast<uint8_t>(1u << to[s]);
    if (minus_ >> s & 1) minus |= static_cast<uint8_t>(1u << to[s]);
  }
  return AngleSum(plus, minus);
}

uint32_t AngleSum::symbol_count() const {
  // Width of the union of both masks: for masks covering θ0 and θ2 (0b101), this gives 3.
  return static_cast<uint32_t>(std::bit_width(static_cast<unsigned>(plus_ | minus_)));
}

uint64_t AngleSum::uses() const {
  uint64_t word = 0;
  for (uint32_t s = 0; s < kMaxSymbols; ++s) {
    // Each used symbol puts a 1 in its own byte, so summing the words of many gates counts per
    // symbol without carry as long as no count passes 255.
    if (coefficient(s) != 0) word |= uint64_t{1} << (8 * s);
  }
  return word;
}

std::string AngleSum::text() const {
  std::string out;
  for (uint32_t s = 0; s < kMaxSymbols; ++s) {
    const int c = coefficient(s);
    if (c == 0) continue;
    if (c < 0) {
      out += '-';
    } else if (!out.empty()) {
      out += '+';
    }
    out += kTheta;
    out += static_cast<char>('0' + s);
  }
  return out;
}

double AngleSum::value(std::span<const double> angles) const {
  if (angles.size() < symbol_count()) {
    abort_with("Angle " + text() + " needs " + std::to_string(symbol_count()) + " symbol values, got " +
               std::to_string(angles.size()));
  }
  double sum = 0;
  // Entries of angles past symbol_count() are ignored. For example, "θ0-θ2" with {0.5, 9, 0.25}
  // gives 0.25.
  for (uint32_t s = 0; s < symbol_count(); ++s) sum += coefficient(s) * angles[s];
  return sum;
}

}  // namespace trevalon
