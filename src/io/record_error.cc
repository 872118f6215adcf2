/*
 * Builds the RecordError values for failures that carry an operating-system error number: each
 * keeps the system's text both inside its message and bare as its reason, so callers can report
 * the number and reason without parsing the message.
 */
#include "io/record_error.h"

#include <system_error>

namespace trevalon {

std::string os_error_text(int err) {
  // The system category's message is the thread-safe strerror text.
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

RecordError json_write_error(int err) {
  const std::string text = os_error_text(err);
  // The with_ calls return an lvalue reference, so std::move makes the return a move of the
  // finished error instead of a copy.
  return std::move(RecordError(RecordError::Kind::kWriteJson, "Failed to write JSON: " + text)
                       .with_os_error(err)
                       .with_reason(text));
}

RecordError create_file_error(int err) {
  const std::string text = os_error_text(err);
  return std::move(RecordError(RecordError::Kind::kCreateFile, "Failed to create file: " + text)
                       .with_os_error(err)
                       .with_reason(text));
}

RecordError write_file_error(int err) {
  const std::string text = os_error_text(err);
  return std::move(RecordError(RecordError::Kind::kWriteFile, "Failed to write file: " + text)
                       .with_os_error(err)
                       .with_reason(text));
}

}  // namespace trevalon
