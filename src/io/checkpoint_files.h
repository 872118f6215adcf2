// The files of a search checkpoint: sealed files, and the directory they
// live in.
//
// A sealed file is written once and never trusted on its own: its length
// and SipHash-1-3 checksum (its `FileSeal`) are kept elsewhere, in the
// checkpoint's manifest, and a reader checks both before decoding a byte,
// so a truncated, damaged or swapped file is refused by name. Sealed files
// are written unsynced into a directory that nothing names yet, and made
// durable together with one sync of the file system before anything names
// them.
//
// Every failure is a CheckpointError whose message is one complete line
// that names the file concerned.
//
// Thread safety: distinct files may be written and read from different
// threads at once; one SealedOutput or MappedFile belongs to one thread.
#ifndef TREVALON_IO_CHECKPOINT_FILES_H_
#define TREVALON_IO_CHECKPOINT_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "io/record_writer.h"
#include "utils/siphash.h"

namespace trevalon {

// A checkpoint that cannot be written, is missing, damaged, or belongs to
// another run. `what()` is the whole one-line message; `path()` the file or
// directory concerned.
class CheckpointError : public std::runtime_error {
 public:
  CheckpointError(const std::string& message, std::string path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct FileSeal {
  uint64_t length = 0;
  uint64_t checksum = 0;
  friend bool operator==(const FileSeal&, const FileSeal&) = default;
};

// Encodes a sealed file: records go through `writer()` and on to the file a
// megabyte at a time, checksummed as they pass.
class SealedOutput {
 public:
  explicit SealedOutput(int fd) : fd_(fd), writer_(&pending_) {}
  SealedOutput(const SealedOutput&) = delete;
  SealedOutput& operator=(const SealedOutput&) = delete;

  RecordWriter& writer() { return writer_; }
  // Passes the encoded bytes on once a megabyte has gathered; call it
  // every few records.
  void pass_on() {
    if (pending_.size() >= kChunk) drain();
  }
  // Writes out the rest and returns the seal of all that was written.
  FileSeal finish();

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void drain();

  int fd_;
  std::string pending_;
  RecordWriter writer_;
  SipHasher13 hasher_;
  uint64_t length_ = 0;
};

// Writes the new file `path` (replacing whatever is there, in place) with
// what `encode` writes, without syncing it, and returns its seal: for the
// files of a directory that nothing names yet, synced all at once with
// `sync_file_system`. Throws CheckpointError naming `path`.
FileSeal write_unsynced_file(const std::string& path, const std::function<void(SealedOutput&)>& encode);
// Makes everything written to the file system holding `dir` durable (one
// commit for many files, where syncing each would cost one each). Throws
// CheckpointError naming `dir` when the file system reports a failure.
void sync_file_system(const std::string& dir);

// The checksum a seal holds for `bytes`.
uint64_t seal_checksum(std::span<const uint8_t> bytes);

// A file mapped read-only into memory, unmapped when this goes away.
class MappedFile {
 public:
  // Maps `path` after checking that it has `seal`'s length and checksum.
  // Throws CheckpointError naming `path` when it is missing or unreadable
  // ("{path} is missing from the checkpoint"), truncated ("{path} is
  // truncated: N of M bytes"), grown or changed ("{path} is damaged: ...").
  static MappedFile open_sealed(const std::string& path, const FileSeal& seal);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  std::size_t size_;
};

// Creates the directory `dir` unless it exists (its parent must). Throws
// CheckpointError naming `dir` when it cannot.
void make_directory(const std::string& dir);
// Renames `from` over `to` (atomically). Throws CheckpointError naming
// `to` when it cannot.
void rename_file(const std::string& from, const std::string& to);
// True when `path` exists (as anything).
bool path_exists(const std::string& path);
// Removes `dir` and the files directly in it; best effort, for the levels a
// checkpoint no longer names.
void remove_flat_directory(const std::string& dir);

}  // namespace trevalon

#endif  // TREVALON_IO_CHECKPOINT_FILES_H_
