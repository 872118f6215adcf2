/*
 * Opens files for reading, turning a failed open into a RecordError kOpenFile that carries the
 * system's error text and number.
 */
#include "io/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/record_error.h"

namespace trevalon {

ReadFd::~ReadFd() { ::close(fd_); }

void fail_open(int err) {
  const std::string text = os_error_text(err);
  throw std::move(RecordError(RecordError::Kind::kOpenFile, "Failed to open file: " + text)
                      .with_os_error(err)
                      .with_reason(text));
}

ReadFd open_for_reading(const std::string& path) {
  // c_str() would cut the path at an embedded NUL and open a different file, so such a path fails
  // as EINVAL instead.
  if (path.find('\0') != std::string::npos) fail_open(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_open(errno);
  return ReadFd(fd);
}

}  // namespace trevalon
