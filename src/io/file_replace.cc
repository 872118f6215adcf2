#include "io/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace trevalon {
namespace {

[[noreturn]] void fail_create(int err) { throw create_file_error(err); }

// Text is written in pieces of this size, with a keep-going check between.
constexpr std::size_t kTextChunk = std::size_t{1} << 20;

// Closes on scope exit unless released; removes the temporary if asked.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; returns 0 or the error number.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  // The file is no longer ours to remove (it was renamed or is the target).
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a save to a path goes: the file a link names, and whether it is
// written in place (devices and pipes, and paths whose directory cannot be
// told: a trailing slash, a dangling link, where the open reports the error
// the target deserves).
struct Target {
  std::string path;
  bool exists = false;
  bool in_place = false;
  struct stat st {};
};

Target resolve_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) fail_create(EINVAL);
  Target t;
  t.path = path;
  bool dangling_link = false;
  if (::lstat(path.c_str(), &t.st) == 0 && S_ISLNK(t.st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) {
      t.path = real.get();
    } else {
      dangling_link = true;
    }
  }
  t.exists = ::stat(t.path.c_str(), &t.st) == 0;
  t.in_place = (t.exists && !S_ISREG(t.st.st_mode)) || dangling_link || base_of(t.path).empty();
  return t;
}

void write_in_place(const Target& target, const FileReplaceBody& body) {
  const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail_create(errno);
  TempFile file(fd, std::string());
  body.write(fd);
  if (const int err = file.close()) throw body.sync_error(err);
}

int open_temp(const std::string& target, std::string& temp_path) {
  static std::atomic<uint64_t> counter{0};
  // Keep the name within NAME_MAX even for long target names.
  const std::string base = base_of(target).substr(0, 180);
  for (int attempt = 0;; ++attempt) {
    temp_path = directory_of(target) + "/." + base + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST || attempt == 100) return fd;
  }
}

// Truncating a file needs write permission on it; renaming over it would
// not, so ask for it explicitly.
void check_replaceable(const Target& target) {
  if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) fail_create(errno);
}

// Writes the new contents of a regular target to a synced temporary beside
// it, which the caller renames over the target (`commit`) or drops.
TempFile stage(const Target& target, const FileReplaceBody& body) {
  check_replaceable(target);
  std::string temp_path;
  const int fd = open_temp(target.path, temp_path);
  if (fd < 0) fail_create(errno);
  TempFile temp(fd, temp_path);
  if (target.exists) {
    // Best effort: a file system without ownership or modes still gets the
    // contents right.
    (void)::fchmod(fd, target.st.st_mode & 0777);
    (void)::fchown(fd, target.st.st_uid, target.st.st_gid);
  }
  body.write(fd);
  if (::fsync(fd) != 0) throw body.sync_error(errno);
  if (const int err = temp.close()) throw body.sync_error(err);
  return temp;
}

void commit(TempFile& temp, const Target& target) {
  if (::rename(temp.path().c_str(), target.path.c_str()) != 0) fail_create(errno);
  temp.keep();
}

void write_text(int fd, std::string_view text, const std::function<RecordError(int err)>& write_error,
                const WriteOptions& options) {
  while (!text.empty()) {
    check_keep_going(options);
    const std::size_t n = std::min(text.size(), kTextChunk);
    if (const int err = write_fully(fd, text.data(), n)) throw write_error(err);
    text.remove_prefix(n);
  }
}

// Runs `step` and names `path` in any RecordError leaving it.
template <class F>
auto naming(const std::string& path, F&& step) {
  try {
    return step();
  } catch (RecordError& e) {
    e.locate(path);
    throw;
  }
}

}  // namespace

void check_keep_going(const WriteOptions& options) {
  if (options.keep_going && !options.keep_going()) throw WriteInterrupted();
}

int write_fully(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

void replace_file(const std::string& path, const FileReplaceBody& body) {
  naming(path, [&] {
    const Target target = resolve_target(path);
    if (target.in_place) {
      write_in_place(target, body);
      return;
    }
    TempFile temp = stage(target, body);
    commit(temp, target);
  });
}

void replace_file_with_text(const std::string& path, std::string_view text,
                            const std::function<RecordError(int err)>& write_error, const WriteOptions& options) {
  replace_file(path, FileReplaceBody{
                         .write = [&](int fd) { write_text(fd, text, write_error, options); },
                         .sync_error = write_error,
                     });
}

void replace_files(std::span<const FileContents> files, const WriteOptions& options) {
  std::vector<Target> targets;
  targets.reserve(files.size());
  for (const FileContents& f : files) targets.push_back(naming(f.path, [&] { return resolve_target(f.path); }));
  const auto body = [&](std::string_view bytes) {
    return FileReplaceBody{
        .write = [&options, bytes](int fd) { write_text(fd, bytes, write_file_error, options); },
        .sync_error = write_file_error,
    };
  };
  // Every check first, so that a refused target costs no writing.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!targets[i].in_place) naming(files[i].path, [&] { check_replaceable(targets[i]); });
  }
  std::vector<std::optional<TempFile>> staged(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!targets[i].in_place) staged[i].emplace(naming(files[i].path, [&] { return stage(targets[i], body(files[i].bytes)); }));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (targets[i].in_place) naming(files[i].path, [&] { write_in_place(targets[i], body(files[i].bytes)); });
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (staged[i]) naming(files[i].path, [&] { commit(*staged[i], targets[i]); });
  }
}

void check_writable(const std::string& path) {
  naming(path, [&] {
    const Target target = resolve_target(path);
    if (target.exists && S_ISDIR(target.st.st_mode)) fail_create(EISDIR);
    if (target.in_place) {
      if (target.exists) {
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) fail_create(errno);
        return;
      }
      // A dangling link or a trailing slash: try what the save would do.
      const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) fail_create(errno);
      TempFile probe(fd, target.path);
      return;
    }
    check_replaceable(target);
    std::string temp_path;
    const int fd = open_temp(target.path, temp_path);
    if (fd < 0) fail_create(errno);
    TempFile probe(fd, temp_path);
  });
}

}  // namespace trevalon
