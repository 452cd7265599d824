/*
 * Checks that a log file's identity follows the file itself and not its path or content. Each test
 * writes files in a temporary folder, takes file_identity before and after a change, and compares
 * the two. Appending and truncating must keep the identity, while a replacement by rename or a new
 * file under the old name must change it. Size and modification time are reported beside the
 * identity and may change without affecting it.
 */
#include "platform/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovrin-identity-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // Cleanup failures are ignored so they cannot throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Replaces the content unless std::ios::app is passed. The stream is a temporary, so it is
  // flushed and closed before the function returns and the next file_identity sees the full size.
  static void write(const fs::path& file, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(file, std::ios::binary | std::ios::out | mode) << text;
  }
  fs::path folder_;
};

TEST_F(FileIdentityTest, MissingFileHasNoIdentity) {
  // A missing file is a normal result with zero fields and an empty identity, not an exception.
  FileIdentity found = file_identity(folder_ / "Player.log");
  EXPECT_FALSE(found.exists);
  EXPECT_EQ(found.size, 0u);
  EXPECT_EQ(found.mtime_ns, 0);
  EXPECT_EQ(found.identity, "");
}

TEST_F(FileIdentityTest, IdentityStaysAcrossAppendsAndTruncation) {
  const fs::path log = folder_ / "Player.log";
  write(log, "first line\n");
  FileIdentity before = file_identity(log);
  ASSERT_TRUE(before.exists);
  // "first line" and its newline are 11 bytes; the 12 bytes of "second line" and its newline make
  // 23 below.
  EXPECT_EQ(before.size, 11u);
  EXPECT_NE(before.index, 0u);

  write(log, "second line\n", std::ios::app);
  FileIdentity appended = file_identity(log);
  EXPECT_EQ(appended.size, 23u);
  EXPECT_EQ(appended.identity, before.identity);

  // A file rewritten from its start is still the same file; the tracker
  // notices that by its first bytes, not by its identity.
  write(log, "x");
  EXPECT_EQ(file_identity(log).identity, before.identity);
}

TEST_F(FileIdentityTest, ReplacementByRenameChangesIdentity) {
  const fs::path log = folder_ / "Player.log";
  write(log, "old session\n");
  FileIdentity before = file_identity(log);
  // Same text and so the same size: nothing but the identity can tell the two files apart. Both
  // exist at once before the rename, so they cannot share an inode.
  write(folder_ / "Player.log.new", "old session\n");
  fs::rename(folder_ / "Player.log.new", log);
  FileIdentity after = file_identity(log);
  ASSERT_TRUE(after.exists);
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(after.identity, before.identity);
}

TEST_F(FileIdentityTest, RecreatedFileChangesIdentityWhenBirthTimeIsKnown) {
  const fs::path log = folder_ / "Player.log";
  write(log, "old\n");
  FileIdentity before = file_identity(log);
  // Zero means that no birth time is known. A reused inode would then give the same identity, so
  // the test is skipped rather than left to chance.
  if (before.creation_ns == 0) GTEST_SKIP() << "This file system records no birth time.";
  fs::remove(log);
  // The freed inode is often handed out again at once; only a later birth
  // time tells the new file apart.
  usleep(20000);
  write(log, "new\n");
  EXPECT_NE(file_identity(log).identity, before.identity);
}

TEST_F(FileIdentityTest, ModificationTimeIsInNanoseconds) {
  const fs::path log = folder_ / "Player.log";
  write(log, "x");
  auto stamp = fs::file_time_type::clock::now();
  fs::last_write_time(log, stamp);
  FileIdentity found = file_identity(log);
  // The expected value is read back from the file, because the file system may store the stamp
  // less precisely than the clock gave it. to_sys is needed since the file clock may count from
  // another epoch than Unix time.
  auto expected = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(log)).time_since_epoch());
  EXPECT_EQ(found.mtime_ns, expected.count());
  // Guards the unit: a present-day time in milliseconds is about 1.7 trillion, far below this
  // bound of 1.6 quintillion.
  EXPECT_GT(found.mtime_ns, 1'600'000'000LL * 1'000'000'000LL);
}

}  // namespace
}  // namespace tovrin::platform
