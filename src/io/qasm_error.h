// QasmError: an OpenQASM text that cannot be read, or a program that cannot
// be written as one. Reading errors name the line, the column (both from 1,
// the column in characters) and the statement.
#ifndef TREVALON_IO_QASM_ERROR_H_
#define TREVALON_IO_QASM_ERROR_H_

#include <stdexcept>

namespace trevalon {

class QasmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_ERROR_H_
