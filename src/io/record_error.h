// RecordError: the recoverable failures of saving and loading files.
//
// These are not aborts: a file that cannot be created or opened, a write that
// fails, or bytes that do not decode are ordinary outcomes of file work, and
// callers (the binding layer) report them as exceptions of their own kind.
// `what()` is the complete message the caller shows, for example
// "Failed to read postcard data: Hit the end of buffer, expected more data".
// The fields beside it (the file, the kind of file it should have been, the
// byte offset where decoding stopped, the error number) let callers report
// the failure without parsing that text. Files fill in the path and the
// position as the error leaves them (`locate`), so the code that detects a
// fault need not know either.
#ifndef TREVALON_IO_RECORD_ERROR_H_
#define TREVALON_IO_RECORD_ERROR_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace trevalon {

class RecordError : public std::runtime_error {
 public:
  enum class Kind {
    kCreateFile,   // "Failed to create file: {os text}"
    kOpenFile,     // "Failed to open file: {os text}"
    kEncode,       // "Failed to write postcard data: {encoder text}"
    kDecode,       // "Failed to read postcard data: {decoder text}"
    kWriteJson,    // "Failed to write JSON: {os text}"
    kQuartzGate,   // a gate the optimiser-ready Quartz form cannot name (io/quartz.h)
    kUnknownGate,  // "Failed to deserialize Gate16 from {name}": a file names no registered gate
    kWriteFile,    // "Failed to write file: {os text}"
  };

  RecordError(Kind kind, const std::string& message) : std::runtime_error(message), message_(message), kind_(kind) {}

  Kind kind() const { return kind_; }
  // The whole message, NUL bytes included (what() ends at the first).
  const std::string& message() const { return message_; }
  // True for the kinds that concern reaching the file itself (an OSError in
  // Python); the others concern its contents (a ValueError).
  bool is_file_access() const {
    return kind_ == Kind::kCreateFile || kind_ == Kind::kOpenFile || kind_ == Kind::kWriteFile;
  }
  // True when the bytes of a file did not decode into what it should hold.
  bool is_format() const { return kind_ == Kind::kDecode || kind_ == Kind::kUnknownGate; }

  // The operating system's error number, 0 when the failure has none.
  int os_error() const { return os_error_; }
  // The file concerned, empty when not known.
  const std::string& path() const { return path_; }
  // What the file should have been ("class records"), empty when not known.
  const std::string& file_kind() const { return file_kind_; }
  // The byte offset at which decoding stopped, for format failures.
  std::optional<uint64_t> position() const { return position_; }
  // The failure in the words of the part that found it, without the frame
  // of the message ("Hit the end of buffer, expected more data").
  const std::string& reason() const { return reason_; }
  // For kUnknownGate: the gate text read.
  const std::string& gate() const { return gate_; }

  RecordError& with_os_error(int err) {
    os_error_ = err;
    return *this;
  }
  RecordError& with_reason(std::string reason) {
    reason_ = std::move(reason);
    return *this;
  }
  RecordError& with_gate(std::string gate) {
    gate_ = std::move(gate);
    return *this;
  }
  // Fills in what the file layer knows, keeping whatever is already set.
  void locate(const std::string& path, const std::string& file_kind = {},
              std::optional<uint64_t> position = std::nullopt) {
    if (path_.empty()) path_ = path;
    if (file_kind_.empty()) file_kind_ = file_kind;
    if (!position_) position_ = position;
  }

 private:
  std::string message_;
  Kind kind_;
  int os_error_ = 0;
  std::string path_;
  std::string file_kind_;
  std::optional<uint64_t> position_;
  std::string reason_;
  std::string gate_;
};

// The operating system's description of `err` in the form
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The kWriteJson error for error number `err`, shared by every JSON writer.
RecordError json_write_error(int err);

// The kCreateFile and kWriteFile errors for error number `err`.
RecordError create_file_error(int err);
RecordError write_file_error(int err);

}  // namespace trevalon

#endif  // TREVALON_IO_RECORD_ERROR_H_
