// Text from an OpenQASM input made fit for an error message: whatever the
// input's bytes, the result is valid UTF-8 without control characters, so a
// message survives any caller (a Python str, a terminal, a C string).
//
// Valid UTF-8 characters are kept whole; every byte of an invalid sequence,
// of a control character (C0, DEL, C1) is shown as the escape "\xNN"; a text
// longer than the limit is cut on a character (or escape) boundary and ends
// in "...". Pure functions; any thread.
#ifndef TREVALON_IO_QASM_TEXT_H_
#define TREVALON_IO_QASM_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace trevalon {

// `raw` as printable UTF-8 of at most `max_chars` characters (counting an
// escape as its four characters); longer texts keep their first
// `max_chars - 3` characters and end in "...".
std::string printable_text(std::string_view raw, std::size_t max_chars = 80);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_TEXT_H_
