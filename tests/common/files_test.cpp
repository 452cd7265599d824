/*
 * Exercises the helpers that replace, create, copy, append to and read files, with the stress on
 * what is left behind when a step fails. Each test works in its own folder, and most end by
 * comparing the complete list of names there, so a forgotten temporary fails the test. Copies to a
 * free name go through a temporary that is filled first, then synced and finally linked to the
 * first number not taken.
 */
#include "common/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/without_waiting.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart, and the test name separates
    // the tests within one.
    dir_ = fs::temp_directory_path() / ("tovrin_files_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was cut short may have left a folder of this very
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may have taken away write permission, without which the entries could not be deleted.
    // Errors are ignored so that cleaning up does not throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare with literal
    // lists. Subfolders appear by name, but their contents do not.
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
  // A file cannot be renamed over a directory, so this covers a failure at the target itself
  // instead of one while writing the content.
  EXPECT_THROW(atomic_replace(target, "content"), FileWriteError);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(names(), std::vector<std::string>{"history.json"});
}

// SIGXFSZ ends the process by default. Once it is ignored, a write past the limit fails with an
// error that the code can report.
TEST_F(FilesTest, AtomicReplaceKeepsOldFileWhenWritingFails) {
  const fs::path target = dir_ / "notes.json";
  atomic_replace(target, "old content");

  // A file-size limit makes the write of the temporary fail part-way, as a
  // full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is only noted here and checked after the limit is lifted, because the limit
  // applies to every file this process writes.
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
  // The folder refuses new entries, but pins.json itself is still writable, so a helper that fell
  // back to writing in place would show up as changed content.
  EXPECT_THROW(atomic_replace(target, "new"), FileWriteError);
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"pins.json"});
}

// Unlike write_file, atomic_replace does not create parent folders.
TEST_F(FilesTest, AtomicReplaceIntoMissingFolderFails) {
  EXPECT_THROW(atomic_replace(dir_ / "missing" / "a.json", "x"), FileWriteError);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(FilesTest, StreamedReplaceJoinsThePiecesAndKeepsTheOldFileWhenTheWriterThrows) {
  const fs::path target = dir_ / "dashboard_data.json";
  atomic_replace(target, "old content");
  // The writer throws after its first piece was taken, so a partly written result exists at that
  // moment and must not reach the target.
  EXPECT_THROW(atomic_replace_streamed(target,
                                       [](const ContentSink& append) {
                                         append("{\"games\":[");
                                         throw std::runtime_error("A game could not be written.");
                                       }),
               std::runtime_error);
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"dashboard_data.json"});

  atomic_replace_streamed(target, [](const ContentSink& append) {
    // The empty piece in the middle adds nothing and does not end the content.
    for (const char* piece : {"{", "\"games\":", "", "[1,2]", "}"}) append(piece);
  });
  EXPECT_EQ(read_file(target), "{\"games\":[1,2]}");
  EXPECT_EQ(names(), std::vector<std::string>{"dashboard_data.json"});
}

TEST_F(FilesTest, ReplaceWithCopyTakesTheSourceBytesOrLeavesTheTarget) {
  const fs::path source = dir_ / "page.html";
  const fs::path target = dir_ / "copy.html";
  // The count of 9 is needed because the text holds a NUL byte, at which a plain conversion would
  // stop. With the filler the page has 100009 bytes.
  const std::string bytes = std::string("<p>\0\xff</p>", 9) + std::string(100000, 'x');
  write_file(source, bytes);
  atomic_replace(target, "old page");
  atomic_replace_with_copy(source, target);
  EXPECT_EQ(read_file(target), bytes);
  // The missing source must be noticed before the target is touched, so the bytes of the previous
  // copy remain.
  EXPECT_THROW(atomic_replace_with_copy(dir_ / "missing.html", target), FileWriteError);
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(names(), (std::vector<std::string>{"copy.html", "page.html"}));
}

TEST_F(FilesTest, WriteImmutableCreatesThenAcceptsIdenticalAndRefusesDifferent) {
  const fs::path target = dir_ / "revision.json";
  EXPECT_EQ(write_immutable(target, "{\"a\":1}"), ImmutableWrite::created);
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  // Writing the same bytes again is no error and has its own result, so a caller can repeat the
  // step and still tell whether it created the record.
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

TEST_F(FilesTest, WriteImmutableRefusesALeftoverTemporaryOnceAndThenSucceeds) {
  // A leftover temporary of this process id is never truncated or reused as
  // the record, and it goes with that failure, so the repeated attempt works.
  const fs::path target = dir_ / "briefing.json";
  // This name has the process id but no random part, so a leftover from an earlier process with
  // the same id would meet the new temporary.
  const fs::path temporary = dir_ / ("briefing.json." + std::to_string(::getpid()) + ".tmp");
  write_file(temporary, "someone else's bytes");
  try {
    write_immutable(target, "mine");
    FAIL() << "the leftover temporary was reused";
  } catch (const FileWriteError& error) {
    // This is the system's text for EEXIST, the error of an exclusive create on a name that is
    // already taken.
    EXPECT_NE(std::string(error.what()).find("File exists"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(write_immutable(target, "mine"), ImmutableWrite::created);
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_EQ(names(), std::vector<std::string>{"briefing.json"});
}

TEST_F(FilesTest, WriteImmutableRefusesExistingDirectoryOfThatName) {
  const fs::path target = dir_ / "batch";
  fs::create_directory(target);
  // A directory can never count as an identical record, so the call must throw instead of
  // reporting identical_existing.
  EXPECT_THROW(write_immutable(target, "x"), FileWriteError);
  EXPECT_EQ(names(), std::vector<std::string>{"batch"});
}

TEST_F(FilesTest, CopyToFreeNameNeverOverwritesATakenName) {
  write_file(dir_ / "source.log", "log bytes");
  // Five hours back is far enough that a preserved time cannot be confused with the time of a
  // fresh copy.
  const auto old_time = fs::last_write_time(dir_ / "source.log") - std::chrono::hours(5);
  fs::last_write_time(dir_ / "source.log", old_time);
  write_file(dir_ / "a_1", "another parse's copy");
  // Gives the candidate for each number. With a_1 taken, the first copy gets a_2 and the second
  // a_3.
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
  // A folder can be opened for reading on POSIX systems, so refusing it is a separate case from a
  // source that is missing.
  EXPECT_THROW(copy_to_free_name(dir_ / "folder", name), FileWriteError);
  EXPECT_EQ(names(), (std::vector<std::string>{"folder"}));
}

TEST_F(FilesTest, PendingCopyHoldsItsBytesInTheTemporaryItLinksOnceSynced) {
  // More than the copy's own buffer, so the kernel's copy and any copy
  // through the buffer both reach the temporary before it is synced.
  std::string log;
  // Runs until the text has at least 3145728 bytes. The numbered lines make a lost, repeated or
  // swapped stretch visible in the comparison.
  for (int i = 0; log.size() < (3u << 20); ++i) log += "line " + std::to_string(i) + "\n";
  write_file(dir_ / "source.log", log);
  const auto old_time = fs::last_write_time(dir_ / "source.log") - std::chrono::hours(2);
  fs::last_write_time(dir_ / "source.log", old_time);
  write_file(dir_ / "a_1", "another parse's copy");
  const auto name = [this](int n) { return dir_ / ("a_" + std::to_string(n)); };

  // Passing name(1) only places the temporary. That a_1 is taken does not matter until link picks
  // the final name.
  PendingCopy copy = start_copy_to_free_name(dir_ / "source.log", name(1));
  const fs::path temporary = copy.temporary();
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_EQ(read_file(temporary), log);
  EXPECT_EQ(names(), (std::vector<std::string>{"a_1", temporary.filename().string(), "source.log"}));
  copy.sync();
  // The source's time is checked only after sync, while the bytes could be read from the temporary
  // before it.
  EXPECT_EQ(fs::last_write_time(temporary), old_time);
  // Linking uses up the temporary: afterwards the folder lists a_2 in its place.
  EXPECT_EQ(copy.link(name), dir_ / "a_2");
  EXPECT_EQ(read_file(dir_ / "a_2"), log);
  EXPECT_EQ(read_file(dir_ / "a_1"), "another parse's copy");
  EXPECT_EQ(names(), (std::vector<std::string>{"a_1", "a_2", "source.log"}));
}

TEST_F(FilesTest, PendingCopyNeverLinkedLeavesNoFile) {
  write_file(dir_ / "source.log", "log bytes");
  const auto name = [this](int n) { return dir_ / ("a_" + std::to_string(n)); };
  {
    PendingCopy unsynced = start_copy_to_free_name(dir_ / "source.log", name(1));
    // Both copies ask for the same first name, so their temporaries must differ for the three
    // names counted below: the source and one temporary each.
    PendingCopy synced = start_copy_to_free_name(dir_ / "source.log", name(1));
    synced.sync();
    EXPECT_EQ(names().size(), 3u);
  }
  // Leaving the block destroyed both copies, which removes their temporaries whether or not they
  // were synced.
  EXPECT_EQ(names(), std::vector<std::string>{"source.log"});
}

TEST_F(FilesTest, TemporaryBesideTheFirstNameIsLinkedToTheFreeOne) {
  write_file(dir_ / "a_1", "another parse's file");
  const auto name = [this](int n) { return dir_ / ("a_" + std::to_string(n)); };
  const fs::path temporary = write_free_name_temporary(name(1), "zip bytes");
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_EQ(read_file(temporary), "zip bytes");
  // The name is chosen here and not when the temporary was written, so a_1 is skipped and its file
  // stays as it was.
  EXPECT_EQ(link_to_free_name(temporary, name), dir_ / "a_2");
  EXPECT_EQ(read_file(dir_ / "a_1"), "another parse's file");
  EXPECT_EQ(read_file(dir_ / "a_2"), "zip bytes");
  EXPECT_EQ(names(), (std::vector<std::string>{"a_1", "a_2"}));
}

TEST_F(FilesTest, TemporaryGoesWhenItCannotBeLinked) {
  const fs::path temporary = write_free_name_temporary(dir_ / "a_1", "zip bytes");
  // Every candidate lies in a folder that does not exist, so link_to_free_name must give up with
  // an error instead of trying number after number.
  const auto elsewhere = [this](int n) { return dir_ / "missing" / ("a_" + std::to_string(n)); };
  EXPECT_THROW(link_to_free_name(temporary, elsewhere), FileWriteError);
  EXPECT_TRUE(names().empty());
  EXPECT_THROW(write_free_name_temporary(dir_ / "missing" / "a_1", "zip bytes"), FileWriteError);
  EXPECT_TRUE(names().empty());
}

TEST_F(FilesTest, AbandonedTemporariesGoAndEverythingElseStays) {
  const std::string mine = temporary_sibling(dir_ / "x").filename().string();
  // The owner's process id can be read back from the name, and the cleanup decides by it whether a
  // temporary is abandoned.
  EXPECT_EQ(temporary_owner(mine), std::optional<long>(::getpid()));
  struct Case {
    std::string name;
    bool removed;
  };
  // A removable name has a non-empty base, a numeric process id, twelve lowercase hex digits and
  // .tmp. Each malformed entry breaks one of these. The first two entries are also used by index
  // below, so their order matters.
  const Case cases[] = {
      {"log.txt.999999998.0123456789ab.tmp", true},
      {"decks/Krenko.html.999999998.abcdefabcdef.tmp", true},                  // only when recursive
      {"log.txt." + std::to_string(::getpid()) + ".0123456789ab.tmp", false},  // its owner runs
      {"log.txt.999999998.0123456789AB.tmp", false},                           // not the form temporary_sibling makes
      {"log.txt.999999998.0123456789a.tmp", false},
      {"log.txt.99x.0123456789ab.tmp", false},
      {".999999998.0123456789ab.tmp", false},
      {"briefing.json.999999998.tmp", false},
      {"player.tmp", false},
      {"log.txt", false},
  };
  // The entry under decks relies on write_file to create that folder.
  for (const Case& c : cases) write_file(dir_ / c.name, "bytes");
  fs::create_directory_symlink(dir_ / "decks", dir_ / "linked");
  // Only this process counts as running, so 999999998 is taken for a dead owner whatever the
  // system's process table holds.
  const auto running = [](long pid) { return pid == ::getpid(); };

  // The flat pass comes first, as the recursive one would remove the entry under decks as well and
  // hide the difference.
  remove_abandoned_temporaries(dir_, running);
  EXPECT_FALSE(fs::exists(dir_ / cases[0].name));
  EXPECT_TRUE(fs::exists(dir_ / cases[1].name)) << "not recursive";
  remove_abandoned_temporaries(dir_, running, /*recursive=*/true);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  // A folder that does not exist has nothing to clean and is not an error.
  EXPECT_NO_THROW(remove_abandoned_temporaries(dir_ / "missing", running, true));
}

TEST_F(FilesTest, WriteFileCreatesParentFoldersAndOverwrites) {
  const fs::path target = dir_ / "a" / "b" / "report.md";
  write_file(target, "one");
  write_file(target, std::string("t\0o", 3));
  EXPECT_EQ(read_file(target), std::string("t\0o", 3));
  // In pieces, over a longer file: nothing of the old bytes is left.
  const fs::path pieces = dir_ / "c" / "list.json";
  write_file(pieces, "a much longer old content");
  // The explicit length keeps the NUL byte, since a string made from the bare literal would be
  // empty.
  const std::string nul("\0", 1);
  write_file_pieces(pieces, {"[", "", nul, "1,", "2]"});
  EXPECT_EQ(read_file(pieces), "[" + nul + "1,2]");
  // An empty list of pieces still rewrites the file and leaves it with no content.
  write_file_pieces(pieces, {});
  EXPECT_EQ(read_file(pieces), "");
}

TEST_F(FilesTest, ReadFileNamesTheMissingFile) {
  const fs::path missing = dir_ / "nothing.txt";
  try {
    read_file(missing);
    FAIL() << "reading a missing file succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos);
  }
  // A folder is refused as well, though its path exists.
  EXPECT_THROW(read_file(dir_), std::runtime_error);
}

// Stored names that were tampered with must neither hang the reader (a
// FIFO without a writer, a device of endless bytes) nor be followed.
TEST_F(FilesTest, ReadRegularFileRefusesWhatIsNoRegularFileWithoutBlocking) {
  write_file(dir_ / "ten", "0123456789");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  fs::create_symlink(dir_ / "ten", dir_ / "link");
  struct Case {
    fs::path path;
    // The ceiling is inclusive: ten bytes pass with 10 and are refused with 9.
    std::uintmax_t ceiling;
    // With this set, a link is refused even when it leads to a regular file that would fit.
    bool refuse_links;
    const char* expected;  // the bytes, or the start of the error
  };
  const Case cases[] = {
      {dir_ / "ten", 10, true, "0123456789"},
      {dir_ / "ten", 9, false, "File is larger than 9 bytes: "},
      {dir_ / "link", 10, false, "0123456789"},
      {dir_ / "link", 10, true, "Not a regular file: "},
      {dir_ / "fifo", 10, false, "Not a regular file: "},
      {"/dev/zero", 10, false, "Not a regular file: "},
      {dir_ / "folder", 10, false, "Not a regular file: "},
      {dir_ / "missing", 10, false, "No such file or directory: "},
  };
  for (const Case& c : cases) {
    try {
      // Success and failure share one expectation. A read that wrongly succeeds returns bytes
      // unlike the error text, and one that wrongly fails gives a message unlike the bytes.
      EXPECT_EQ(read_regular_file(c.path, c.ceiling, c.refuse_links), c.expected) << c.path;
    } catch (const FileReadError& error) {
      EXPECT_EQ(std::string(error.what()), c.expected + c.path.string()) << c.path;
    }
  }
}

// The program's own files (settings, history, statistics, its log) read and
// written under a name someone replaced with a FIFO or a link to a device:
// each step refuses at once, or for the log stays silent, and never waits.
TEST_F(FilesTest, StepsOnAFifoOrADeviceRefuseWithoutWaiting) {
  const fs::path fifo = dir_ / "history.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir_ / "settings.json";
  fs::create_symlink("/dev/zero", zero);
  struct Case {
    const char* name;
    std::function<void()> step;
    // Holds what the step threw after the prefix "threw: ", or nothing when it returned normally,
    // as appending to the log must do.
    std::string said;
  };
  const Case cases[] = {
      {"read a FIFO", [&] { read_file(fifo); }, "threw: Not a regular file: " + fifo.string()},
      {"read /dev/zero", [&] { read_file(zero); }, "threw: Not a regular file: " + zero.string()},
      {"write a FIFO", [&] { write_file(fifo, "[]"); },
       "threw: The file " + fifo.string() + " could not be written: Not a regular file."},
      {"write /dev/zero", [&] { write_file(zero, "{}"); },
       "threw: The file " + zero.string() + " could not be written: Not a regular file."},
      {"append to a FIFO", [&] { append_to_file(fifo, "a log line\n"); }, ""},
      {"copy a FIFO", [&] { copy_to_free_name(fifo, [&](int n) { return dir_ / ("copy_" + std::to_string(n)); }); },
       "threw: The file " + fifo.string() + " could not be opened for copying: Not a regular file."},
  };
  for (const Case& c : cases) {
    // The expected text is wrapped in an optional, so an outcome without a value is a mismatch
    // too.
    EXPECT_EQ(testing::outcome_without_waiting(c.step), std::optional<std::string>(c.said)) << c.name;
  }
  // symlink_status does not follow links, so these lines show that the FIFO and the link are still
  // there and were not replaced by regular files.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(zero)));
}

TEST_F(FilesTest, RegularFileRefusesAFileThatGrewPastTheCeiling) {
  write_file(dir_ / "growing", "0123");
  RegularFile file(dir_ / "growing");
  EXPECT_EQ(file.size(), 4u);
  write_file(dir_ / "growing", "0123456789");  // same inode, longer now
  // The file had 4 bytes when opened, under the ceiling of 6, but now has 10. The ceiling must
  // therefore hold for the bytes as they are read and not just for the earlier size.
  EXPECT_THROW(file.read_all(6), FileReadError);
}

TEST_F(FilesTest, AppendToFileCreatesThenAppendsAndIsSilentWithoutFolder) {
  const fs::path target = dir_ / "app.log";
  append_to_file(target, "first\n");
  // Appending nothing leaves the file as it was, without a stray line end.
  append_to_file(target, "");
  append_to_file(target, "second\n");
  EXPECT_EQ(read_file(target), "first\nsecond\n");
  const fs::path orphan = dir_ / "missing" / "app.log";
  // The line is dropped without an error, and the missing folder is not created, unlike with
  // write_file.
  EXPECT_NO_THROW(append_to_file(orphan, "lost\n"));
  EXPECT_FALSE(fs::exists(orphan.parent_path()));
}

}  // namespace
}  // namespace tovrin
