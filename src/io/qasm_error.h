// QasmError: an OpenQASM text that cannot be read, or a program that cannot
// be written as one. Reading errors name the line, the column (both from 1,
// the column in characters) and the statement; they also carry the line and
// column as fields (0 when the error has no position, as for writing), and the
// file's path once a file reader knows it, so callers word them without
// parsing the message.
#ifndef TREVALON_IO_QASM_ERROR_H_
#define TREVALON_IO_QASM_ERROR_H_

#include <cstddef>
#include <stdexcept>
#include <string>

namespace trevalon {

class QasmError : public std::runtime_error {
 public:
  explicit QasmError(const std::string& message, std::size_t line = 0, std::size_t column = 0)
      : std::runtime_error(message), message_(message), line_(line), column_(column) {}

  // The whole message, NUL bytes included (what() ends at the first).
  const std::string& message() const { return message_; }

  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // The file the text came from; empty for text read from memory.
  const std::string& path() const { return path_; }
  // The same error, naming the file it was read from.
  QasmError in_file(const std::string& path) const {
    QasmError named = *this;
    named.path_ = path;
    return named;
  }

 private:
  std::string message_;
  std::size_t line_;
  std::size_t column_;
  std::string path_;
};

}  // namespace trevalon

#endif  // TREVALON_IO_QASM_ERROR_H_
