// The atomic writer: a set of files is written whole or not at all, and a
// write stopped by its keep-going check leaves the old file and no
// temporary.
#include "io/file_replace.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/record_writer.h"
#include "temp_dir_test.h"

namespace trevalon {
namespace {

namespace fs = std::filesystem;

using FileReplace = trevalon::testing::TempDirTest;

// Says stop at its `stop_at`-th question.
WriteOptions stopping_at(int stop_at, int& asked) {
  return WriteOptions{.keep_going = [stop_at, &asked] { return ++asked < stop_at; }};
}

TEST_F(FileReplace, AStoppedWriteKeepsTheOldFile) {
  write_file(path("text"), "old text");
  write_file(path("records"), "old records");
  int asked = 0;
  const std::string big(5 << 20, 'x');  // five chunks
  EXPECT_THROW(replace_file_with_text(path("text"), big, write_file_error, stopping_at(3, asked)), WriteInterrupted);
  EXPECT_EQ(asked, 3);
  asked = 0;
  EXPECT_THROW(save_record_file(
                   path("records"), [](RecordWriter& w) { for (int i = 0; i < 100000; ++i) w.varint(1); },
                   stopping_at(2, asked)),
               WriteInterrupted);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(read_file(path("text")), "old text");
  EXPECT_EQ(read_file(path("records")), "old records");
  EXPECT_EQ(entries(), (std::vector<std::string>{"records", "text"}));
  // Unstopped, the same writes go through.
  replace_file_with_text(path("text"), big, write_file_error);
  EXPECT_EQ(read_file(path("text")), big);
}

TEST_F(FileReplace, ASetIsWrittenWholeOrNotAtAll) {
  write_file(path("a"), "old a");
  const std::vector<FileContents> good = {{path("a"), "new a"}, {path("b"), "new b"}};
  const std::vector<FileContents> bad = {{path("a"), "newer a"}, {path("missing/b"), "b"}};
  try {
    replace_files(bad);
    ADD_FAILURE() << "written";
  } catch (const RecordError& e) {
    EXPECT_EQ(e.kind(), RecordError::Kind::kCreateFile);
    EXPECT_EQ(e.os_error(), ENOENT);
    EXPECT_EQ(e.path(), path("missing/b"));
  }
  EXPECT_EQ(read_file(path("a")), "old a");
  EXPECT_EQ(entries(), std::vector<std::string>{"a"});
  int asked = 0;
  EXPECT_THROW(replace_files(good, stopping_at(2, asked)), WriteInterrupted);
  EXPECT_EQ(entries(), std::vector<std::string>{"a"});
  replace_files(good);
  EXPECT_EQ(read_file(path("a")), "new a");
  EXPECT_EQ(read_file(path("b")), "new b");
}

TEST_F(FileReplace, CheckWritableFindsWhatASaveWouldMeet) {
  write_file(path("f"), "x");
  fs::create_directory(path("d"));
  const auto error_of = [](const std::string& p) {
    try {
      check_writable(p);
    } catch (const RecordError& e) {
      return e.os_error();
    }
    return 0;
  };
  EXPECT_EQ(error_of(path("f")), 0);
  EXPECT_EQ(error_of(path("new")), 0);
  EXPECT_EQ(error_of("/dev/null"), 0);
  EXPECT_EQ(error_of(path("d")), EISDIR);
  EXPECT_EQ(error_of(path("d/")), EISDIR);
  EXPECT_EQ(error_of(path("missing/f")), ENOENT);
  EXPECT_EQ(error_of(path("f/g")), ENOTDIR);
  EXPECT_EQ(error_of(std::string("a\0b", 3)), EINVAL);
  EXPECT_EQ(entries(), (std::vector<std::string>{"d", "f"}));
}

}  // namespace
}  // namespace trevalon
