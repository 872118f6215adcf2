// Saving files without ever destroying what was there.
//
// `replace_file` writes the new contents to a fresh temporary file in the
// target's directory, syncs it, and renames it over the target: an
// interrupted or failed save leaves the old file byte-identical (the
// temporary is removed on failure), a successful one leaves the complete
// new contents. A target that exists but is not a regular file (a device,
// a pipe) has no contents to keep and is written in place, never replaced.
// Symbolic links are followed, so the file they name is replaced, not the
// link. The new file takes over the old file's permission bits; a new
// target gets 0o666 less the process umask. `replace_files` does the same
// for a set of files that belong together: none is replaced until all are
// written.
//
// Every failure is a RecordError that names the file (`RecordError::path`).
//
// Thread safety: safe to call from any thread; concurrent saves to one path
// each leave a complete file (the last rename wins). `keep_going` runs on
// the calling thread.
#ifndef TREVALON_IO_FILE_REPLACE_H_
#define TREVALON_IO_FILE_REPLACE_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "io/record_error.h"

namespace trevalon {

// Thrown when a write's `keep_going` asked it to stop. The old file is kept
// and no temporary file is left.
class WriteInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "write interrupted"; }
};

struct WriteOptions {
  // Asked between chunks of a long write (every few kilobytes to a
  // megabyte); returning false abandons the save with WriteInterrupted.
  // Empty: never interrupted.
  std::function<bool()> keep_going;
};

// Throws WriteInterrupted when `options.keep_going` says stop.
void check_keep_going(const WriteOptions& options);

struct FileReplaceBody {
  // Writes all contents to `fd` (not owned; do not close it). May throw to
  // abandon the save.
  std::function<void(int fd)> write;
  // The caller's write error for an error number of a failed sync or close
  // (the written contents could not be made durable).
  std::function<RecordError(int err)> sync_error;
};

// Replaces the file at `path` by what `body.write` produces. Throws
// RecordError kCreateFile ("Failed to create file: {os text}") when the file
// cannot be created or replaced (including a path with a NUL byte), and
// whatever `body` throws otherwise; a RecordError leaves with `path` set.
void replace_file(const std::string& path, const FileReplaceBody& body);

// `replace_file` with `text` as the whole contents, written in chunks
// between which `options.keep_going` is asked; a failed write or sync
// throws `write_error(error number)`.
void replace_file_with_text(const std::string& path, std::string_view text,
                            const std::function<RecordError(int err)>& write_error,
                            const WriteOptions& options = {});

// One file of a set: its path and its whole contents.
struct FileContents {
  std::string path;
  std::string_view bytes;
};

// Writes every file of `files` as `replace_file` would, as a set: all
// regular targets are written to synced temporaries first, then devices and
// pipes are written in place, and only then are the temporaries renamed
// over their targets. Any failure before the renames leaves every target as
// it was and no temporary behind. Throws RecordError kCreateFile (with the
// error number and the path of the file concerned) or WriteInterrupted.
void replace_files(std::span<const FileContents> files, const WriteOptions& options = {});

// Throws the kCreateFile error `replace_file` would meet at `path` before
// writing anything: a directory, a missing or non-directory parent, a file
// or directory this process may not write. Creates a temporary file beside
// the target to find out, and removes it.
void check_writable(const std::string& path);

// Writes all `len` bytes, retrying short and interrupted writes. Returns 0,
// or the error number of the failed write.
int write_fully(int fd, const void* data, std::size_t len);

}  // namespace trevalon

#endif  // TREVALON_IO_FILE_REPLACE_H_
