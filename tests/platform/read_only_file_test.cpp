#include "platform/read_only_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

class ReadOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovrin-read-only-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// Reads land at their offsets; a read past the end is short, never padded.
TEST_F(ReadOnlyFileTest, ReadsAtOffsetsAndShortAtTheEnd) {
  const fs::path path = folder_ / "Player.log";
  std::ofstream(path, std::ios::binary) << "0123456789";
  const ReadOnlyFile file(path);
  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  } cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 10, "89"}, {10, 4, ""}, {50, 4, ""}, {3, 0, ""}};
  for (const auto& c : cases) EXPECT_EQ(file.read_at(c.offset, c.size), c.expected) << c.offset << "+" << c.size;
  const ReadOnlyFile::Status status = file.status();
  EXPECT_TRUE(status.regular);
  EXPECT_EQ(status.size, 10u);
  EXPECT_EQ(status.modified, std::chrono::file_clock::to_sys(fs::last_write_time(path)));
}

// The status is the open file's: a file replaced under its name after the
// open is not the one examined.
TEST_F(ReadOnlyFileTest, ExaminesTheOpenFileNotThePath) {
  const fs::path path = folder_ / "Player.log";
  std::ofstream(path, std::ios::binary) << "old";
  const ReadOnlyFile file(path);
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << "a longer new file";
  EXPECT_EQ(file.status().size, 3u);
  EXPECT_EQ(file.read_at(0, 100), "old");
}

TEST_F(ReadOnlyFileTest, RefusesMissingFilesAndNamesNoRegularFileOtherwise) {
  try {
    const ReadOnlyFile missing(folder_ / "absent.log");
    FAIL() << "a missing file opened";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  EXPECT_FALSE(ReadOnlyFile(folder_).status().regular);
  // A FIFO would block a plain open until a writer came.
  const fs::path fifo = folder_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ReadOnlyFile pipe(fifo);
  EXPECT_FALSE(pipe.status().regular);
}

// A moved-from file closes nothing: the descriptor closes once, with its
// last owner.
TEST_F(ReadOnlyFileTest, MovesItsDescriptor) {
  const fs::path path = folder_ / "Player.log";
  std::ofstream(path, std::ios::binary) << "text";
  ReadOnlyFile first(path);
  ReadOnlyFile second = std::move(first);
  EXPECT_EQ(second.read_at(0, 4), "text");
  ReadOnlyFile third(folder_);
  third = std::move(second);
  EXPECT_EQ(third.read_at(1, 2), "ex");
}

}  // namespace
}  // namespace tovrin::platform
