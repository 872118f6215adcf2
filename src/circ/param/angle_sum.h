// AngleSum: a gate angle written over the symbols θ0…θ7, each taken with
// coefficient -1, 0 or 1 ("θ0", "-θ1", "θ0+θ1", "-θ0-θ1").
//
// These are the angles of symbolic gates: a symbol, its negation and sums
// of distinct symbols, closed under negation so that a gate's adjoint is the
// same family at the negated sum. A sum has exactly one text, its canonical
// form: the symbols in increasing order, each preceded by its sign ("+" left
// out before the first one). `parse` accepts only that form, so a text names
// a sum exactly when it is what `text` writes.
//
// A plain value of two bytes; any thread.
#ifndef TREVALON_CIRC_PARAM_ANGLE_SUM_H_
#define TREVALON_CIRC_PARAM_ANGLE_SUM_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trevalon {

class AngleSum {
 public:
  // Symbols θ0 … θ(kMaxSymbols - 1).
  static constexpr uint32_t kMaxSymbols = 8;

  // The empty sum (no symbol), the angle 0.
  AngleSum() = default;
  // θ`symbol`; `symbol` must be below kMaxSymbols (aborts otherwise).
  static AngleSum symbol(uint32_t symbol);
  // The sum with canonical text `text`; none for any other text, the empty
  // one included.
  static std::optional<AngleSum> parse(std::string_view text);
  // The angles a gate family is searched over with `nsymbols` symbols:
  // every non-empty sum of distinct symbols (by the bit mask of its
  // symbols, ascending), then the negation of each symbol. At most
  // kMaxSymbols symbols (aborts otherwise).
  static std::vector<AngleSum> enumerate(uint32_t nsymbols);

  // The sum with coefficient 1 on the symbols of mask `plus` and -1 on
  // those of `minus` (bit s: θs); aborts when the masks share a symbol.
  static AngleSum from_masks(uint8_t plus, uint8_t minus);

  // -1, 0 or 1.
  int coefficient(uint32_t symbol) const;
  // The symbols taken with coefficient 1, and with -1 (bit s: θs).
  uint8_t plus_mask() const { return plus_; }
  uint8_t minus_mask() const { return minus_; }
  AngleSum negated() const { return AngleSum(minus_, plus_); }
  // The sum with θs written θ`to[s]`; `to` is a permutation of 0 …
  // to.size() - 1 covering symbol_count() symbols (aborts otherwise).
  AngleSum renamed(std::span<const uint8_t> to) const;
  // One more than the highest symbol used (0 for the empty sum).
  uint32_t symbol_count() const;
  // How often each symbol occurs, one byte per symbol (θs in byte s), so
  // that the uses of a circuit are the sum of its gates' words.
  uint64_t uses() const;
  std::string text() const;
  // The angle with θs bound to angles[s]; `angles` must cover
  // symbol_count() symbols (aborts otherwise).
  double value(std::span<const double> angles) const;

  friend bool operator==(AngleSum, AngleSum) = default;

 private:
  constexpr AngleSum(uint8_t plus, uint8_t minus) : plus_(plus), minus_(minus) {}
  uint8_t plus_ = 0;   // bit s: θs with coefficient 1
  uint8_t minus_ = 0;  // bit s: θs with coefficient -1; disjoint from plus_
};

}  // namespace trevalon

#endif  // TREVALON_CIRC_PARAM_ANGLE_SUM_H_
