#include "common/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace tovrin {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tovrin_files_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicReplaceCreatesAndReplacesWithoutLeftovers) {
  const fs::path target = dir_ / "settings.json";
  atomic_replace(target, "first");
  EXPECT_EQ(read_file(target), "first");
  atomic_replace(target, "second, longer content", true);
  EXPECT_EQ(read_file(target), "second, longer content");
  atomic_replace(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, AtomicReplaceOntoDirectoryFailsAndLeavesNoTemporary) {
  const fs::path target = dir_ / "history.json";
  fs::create_directory(target);
  EXPECT_THROW(atomic_replace(target, "content"), FileWriteError);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(names(), std::vector<std::string>{"history.json"});
}

TEST_F(FilesTest, AtomicReplaceKeepsOldFileWhenWritingFails) {
  const fs::path target = dir_ / "notes.json";
  atomic_replace(target, "old content");

  // A file-size limit makes the write of the temporary fail part-way, as a
  // full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    atomic_replace(target, std::string(64 * 1024, 'x'), true);
  } catch (const FileWriteError&) {
    threw = true;
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_TRUE(threw);
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"notes.json"});
}

TEST_F(FilesTest, AtomicReplaceInReadOnlyFolderKeepsOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "Running as root: a read-only folder does not stop writes.";
  const fs::path target = dir_ / "pins.json";
  atomic_replace(target, "old");
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_THROW(atomic_replace(target, "new"), FileWriteError);
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"pins.json"});
}

TEST_F(FilesTest, AtomicReplaceIntoMissingFolderFails) {
  EXPECT_THROW(atomic_replace(dir_ / "missing" / "a.json", "x"), FileWriteError);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FilesTest, WriteImmutableCreatesThenAcceptsIdenticalAndRefusesDifferent) {
  const fs::path target = dir_ / "revision.json";
  EXPECT_EQ(write_immutable(target, "{\"a\":1}"), ImmutableWrite::created);
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(write_immutable(target, "{\"a\":1}"), ImmutableWrite::identical_existing);
  try {
    write_immutable(target, "{\"a\":2}");
    FAIL() << "a different record was accepted";
  } catch (const FileWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("it was not overwritten"), std::string::npos);
  }
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(names(), std::vector<std::string>{"revision.json"});
}

TEST_F(FilesTest, WriteImmutableRefusesWhenItsTemporaryNameIsTaken) {
  // A leftover temporary of this process id is never truncated or reused.
  const fs::path target = dir_ / "briefing.json";
  const fs::path temporary = dir_ / ("briefing.json." + std::to_string(::getpid()) + ".tmp");
  write_file(temporary, "someone else's bytes");
  EXPECT_THROW(write_immutable(target, "mine"), FileWriteError);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(read_file(temporary), "someone else's bytes");
}

TEST_F(FilesTest, WriteImmutableRefusesExistingDirectoryOfThatName) {
  const fs::path target = dir_ / "batch";
  fs::create_directory(target);
  EXPECT_THROW(write_immutable(target, "x"), FileWriteError);
  EXPECT_EQ(names(), std::vector<std::string>{"batch"});
}

TEST_F(FilesTest, CopyToFreeNameNeverOverwritesATakenName) {
  write_file(dir_ / "source.log", "log bytes");
  const auto old_time = fs::last_write_time(dir_ / "source.log") - std::chrono::hours(5);
  fs::last_write_time(dir_ / "source.log", old_time);
  write_file(dir_ / "a_1", "another parse's copy");
  const auto name = [this](int n) { return dir_ / ("a_" + std::to_string(n)); };
  EXPECT_EQ(copy_to_free_name(dir_ / "source.log", name), dir_ / "a_2");
  EXPECT_EQ(copy_to_free_name(dir_ / "source.log", name), dir_ / "a_3");
  EXPECT_EQ(read_file(dir_ / "a_1"), "another parse's copy");
  EXPECT_EQ(read_file(dir_ / "a_3"), "log bytes");
  EXPECT_EQ(fs::last_write_time(dir_ / "a_3"), old_time);
  EXPECT_EQ(names(), (std::vector<std::string>{"a_1", "a_2", "a_3", "source.log"}));
}

TEST_F(FilesTest, CopyToFreeNameLeavesNothingWhenItFails) {
  const auto name = [this](int n) { return dir_ / ("copy_" + std::to_string(n)); };
  EXPECT_THROW(copy_to_free_name(dir_ / "missing.log", name), FileWriteError);
  fs::create_directory(dir_ / "folder");
  EXPECT_THROW(copy_to_free_name(dir_ / "folder", name), FileWriteError);
  EXPECT_EQ(names(), (std::vector<std::string>{"folder"}));
}

TEST_F(FilesTest, WriteFileCreatesParentFoldersAndOverwrites) {
  const fs::path target = dir_ / "a" / "b" / "report.md";
  write_file(target, "one");
  write_file(target, std::string("t\0o", 3));
  EXPECT_EQ(read_file(target), std::string("t\0o", 3));
}

TEST_F(FilesTest, ReadFileNamesTheMissingFile) {
  const fs::path missing = dir_ / "nothing.txt";
  try {
    read_file(missing);
    FAIL() << "reading a missing file succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos);
  }
  EXPECT_THROW(read_file(dir_), std::runtime_error);
}

TEST_F(FilesTest, AppendToFileCreatesThenAppendsAndIsSilentWithoutFolder) {
  const fs::path target = dir_ / "app.log";
  append_to_file(target, "first\n");
  append_to_file(target, "");
  append_to_file(target, "second\n");
  EXPECT_EQ(read_file(target), "first\nsecond\n");
  const fs::path orphan = dir_ / "missing" / "app.log";
  EXPECT_NO_THROW(append_to_file(orphan, "lost\n"));
  EXPECT_FALSE(fs::exists(orphan.parent_path()));
}

}  // namespace
}  // namespace tovrin
