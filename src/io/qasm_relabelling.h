// The relabelling comment of OpenQASM files written by the command line's
// `optimize`:
//   // trevalon relabelling (wire k carries input qubit r[k]): 0 2 1
// says that wire k of the program holds the input's qubit r[k]. The lexer
// captures comments that start with kRelabellingMark; this reads them.
//
// Pure functions; any thread.
#ifndef TREVALON_IO_QASM_RELABELLING_H_
#define TREVALON_IO_QASM_RELABELLING_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "io/qasm_lexer.h"

namespace trevalon {

inline constexpr std::string_view kRelabellingMark = "// trevalon relabelling";
inline constexpr std::string_view kRelabellingPrefix = "// trevalon relabelling (wire k carries input qubit r[k]):";

// The relabelling the captured `comments` state, none without one. Throws
// QasmError "line L, column C: <what>: '<comment>'" for a second comment, a
// malformed one, or one that is not a permutation of 0..nqubits-1.
std::optional<std::vector<uint32_t>> read_relabelling(const std::vector<QasmComment>& comments, uint32_t nqubits);

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_RELABELLING_H_
