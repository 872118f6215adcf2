#include "io/qasm_text.h"

#include <cstdint>
#include <vector>

namespace trevalon {
namespace {

// Length of the valid UTF-8 sequence at `s[i]` (1 for ASCII), 0 when the
// bytes there are not one (overlong forms and surrogates included).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
  const uint8_t c = b(i);
  const auto cont = [&](std::size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
    return b(i + k) >= lo && b(i + k) <= hi;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

bool is_control(std::string_view s, std::size_t i, std::size_t len) {
  const auto c = static_cast<uint8_t>(s[i]);
  if (len == 1) return c < 0x20 || c == 0x7F;
  // C1 controls U+0080..U+009F are 0xC2 0x80..0x9F.
  return len == 2 && c == 0xC2 && static_cast<uint8_t>(s[i + 1]) <= 0x9F;
}

void append_escapes(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
}

}  // namespace

std::string printable_text(std::string_view raw, std::size_t max_chars) {
  // Units of output with their widths in characters, so a cut never splits
  // a character or an escape.
  std::string out;
  std::vector<std::pair<std::size_t, std::size_t>> units;  // (end in out, chars so far)
  std::size_t chars = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t len = utf8_length(raw, i);
    if (len == 0 || is_control(raw, i, len)) {
      const std::size_t n = len == 0 ? 1 : len;
      append_escapes(out, raw.substr(i, n));
      chars += 4 * n;
      i += n;
    } else {
      out.append(raw.substr(i, len));
      chars += 1;
      i += len;
    }
    units.emplace_back(out.size(), chars);
    // Enough is known once the text is certainly too long.
    if (chars > max_chars + 4) break;
  }
  if (chars <= max_chars) return out;
  std::size_t keep = 0;
  for (const auto& [end, count] : units) {
    if (count + 3 > max_chars) break;
    keep = end;
  }
  return out.substr(0, keep) + "...";
}

}  // namespace trevalon
