// Opening a file for reading, the one way every loader does it.
//
// `ReadFd` owns an open descriptor and closes it on every way out of a load.
// Thread safety: a ReadFd belongs to one load; opening is safe from any
// thread.
#ifndef TREVALON_IO_FILE_READ_H_
#define TREVALON_IO_FILE_READ_H_

#include <string>

namespace trevalon {

class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  ~ReadFd();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` for reading. Throws RecordError kOpenFile ("Failed to open
// file: {os text}") when it cannot be opened, a NUL byte in the path
// included.
ReadFd open_for_reading(const std::string& path);

// Throws the kOpenFile error for error number `err` (a failed read of an
// opened file reports as its open would).
[[noreturn]] void fail_open(int err);

}  // namespace trevalon

#endif  // TREVALON_IO_FILE_READ_H_
