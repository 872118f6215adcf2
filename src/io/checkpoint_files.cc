/*
 * Wraps the POSIX calls behind checkpoint files and turns each failure into a CheckpointError
 * naming the file or directory. SealedOutput gathers encoded records in a string and, on each
 * drain, hashes and writes the same bytes, so its seal describes exactly what reached the
 * descriptor. write_unsynced_file owns the descriptor around one encode call, and open_sealed
 * compares a file's type, size and checksum with a seal before handing out the mapping.
 */
#include "io/checkpoint_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/file_read.h"
#include "io/file_replace.h"
#include "io/record_error.h"

namespace trevalon {

// Flushing the writer first moves records it still holds into `pending_`; the same bytes are
// hashed, written and counted, which keeps the seal equal to the file's contents.
void SealedOutput::drain() {
  writer_.flush();
  if (pending_.empty()) return;
  hasher_.write(pending_);
  if (const int err = write_fully(fd_, pending_.data(), pending_.size())) throw write_file_error(err);
  length_ += pending_.size();
  pending_.clear();
}

FileSeal SealedOutput::finish() {
  drain();
  return {length_, hasher_.finish()};
}

uint64_t seal_checksum(std::span<const uint8_t> bytes) { return siphash13(bytes); }

FileSeal write_unsynced_file(const std::string& path, const std::function<void(SealedOutput&)>& encode) {
  // O_TRUNC empties an existing file in place rather than making a new one; the 0666 mode is
  // narrowed by the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw CheckpointError("cannot write the checkpoint file " + path + ": " + os_error_text(errno), path);
  FileSeal seal;
  // Every exit closes the descriptor: a RecordError from encoding becomes a CheckpointError naming
  // `path`, and any other exception is rethrown unchanged.
  try {
    SealedOutput out(fd);
    encode(out);
    seal = out.finish();
  } catch (const RecordError& e) {
    ::close(fd);
    throw CheckpointError("cannot write the checkpoint file " + path + ": " + e.message(), path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) {
    throw CheckpointError("cannot write the checkpoint file " + path + ": " + os_error_text(errno), path);
  }
  return seal;
}

void sync_file_system(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw CheckpointError("cannot sync " + dir + ": " + os_error_text(errno), dir);
  // syncfs flushes the whole file system holding `dir`; errno is saved because close may overwrite
  // it, so the message gives syncfs's own error.
  const int failed = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (failed != 0) throw CheckpointError("cannot sync " + dir + ": " + os_error_text(err), dir);
}

MappedFile MappedFile::open_sealed(const std::string& path, const FileSeal& seal) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw CheckpointError(path + " is missing from the checkpoint", path);
    throw CheckpointError("cannot read " + path + ": " + os_error_text(errno), path);
  }
  const ReadFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw CheckpointError("cannot read " + path + ": " + os_error_text(errno), path);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) throw CheckpointError(path + " is damaged: it is not a regular file", path);
  if (size < seal.length) {
    throw CheckpointError(path + " is truncated: " + std::to_string(size) + " of " + std::to_string(seal.length) +
                              " bytes",
                          path);
  }
  if (size > seal.length) {
    throw CheckpointError(path + " is damaged: " + std::to_string(size) + " bytes where the checkpoint has " +
                              std::to_string(seal.length),
                          path);
  }
  // mmap refuses a zero length, so an empty file returns without a mapping or a checksum
  // comparison.
  if (size == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) throw CheckpointError("cannot read " + path + ": " + os_error_text(errno), path);
  // The MappedFile owns the mapping from here on, so a checksum mismatch below unmaps it through
  // the destructor as the exception leaves.
  MappedFile file(static_cast<const uint8_t*>(data), size);
  (void)::madvise(data, size, MADV_SEQUENTIAL);
  if (seal_checksum(file.bytes()) != seal.checksum) {
    throw CheckpointError(path + " is damaged: its checksum does not match", path);
  }
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
}

void make_directory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  const int err = errno;
  struct stat st {};
  // EEXIST is accepted only when the existing path is a directory; stat follows symbolic links, so
  // a link to a directory also passes.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  if (err == EEXIST) throw CheckpointError("the checkpoint directory " + dir + " is not a directory", dir);
  throw CheckpointError("cannot create the checkpoint directory " + dir + ": " + os_error_text(err), dir);
}

void rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw CheckpointError("cannot write the checkpoint file " + to + ": " + os_error_text(errno), to);
  }
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Failures are ignored: an unopenable directory returns at once, a failed unlink is skipped, and
// rmdir fails quietly when anything, such as a subdirectory, is left.
void remove_flat_directory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") (void)::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
  (void)::rmdir(dir.c_str());
}

}  // namespace trevalon
