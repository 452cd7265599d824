// The file calls of common/os_calls that the file services and the writers
// above common build on: a descriptor opens only as asked and closes
// itself, and a positioned read of a shared stream neither moves the stream
// nor mixes up the readers.
#include "common/os_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

TEST(FileDescriptor, OpensOnlyAsAsked) {
  using Open = FileDescriptor::Open;
  struct Case {
    const char* name;
    Open how;
    bool existing;
    bool opens;
    // errno when it does not open
    int error;                  // errno when it does not open
    const char* content_after;  // nullptr: no file afterwards
  };
  const Case cases[] = {
      {"create_new makes a missing file", Open::create_new, false, true, 0, ""},
      {"create_new never takes an existing file", Open::create_new, true, false, EEXIST, "kept"},
      {"rewrite empties an existing file", Open::rewrite, true, true, 0, ""},
      {"rewrite never makes a file", Open::rewrite, false, false, ENOENT, nullptr},
      {"read leaves the file as it is", Open::read, true, true, 0, "kept"},
      {"read of a missing file", Open::read, false, false, ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path file = folder / "file";
    if (c.existing) write_text_file(file, "kept");
    // Cleared so that a value left by the setup cannot pass for the error of open, and copied
    // right after the call, before the checks below can change it.
    errno = 0;
    FileDescriptor fd = FileDescriptor::open(file, c.how);
    const int error = errno;
    EXPECT_EQ(static_cast<bool>(fd), c.opens) << c.name;
    if (!c.opens) {
      EXPECT_EQ(error, c.error) << c.name;
    }
    // close answers whether there was a descriptor to close, so it is false after a failed open;
    // either way the object is empty afterwards.
    EXPECT_EQ(fd.close(), c.opens) << c.name;
    EXPECT_FALSE(fd) << c.name;
    EXPECT_EQ(fs::exists(file), c.content_after != nullptr) << c.name;
    if (c.content_after) {
      EXPECT_EQ(read_text_file(file), c.content_after) << c.name;
    }
  }
}

TEST(FileDescriptor, WritesEveryByteAndRefusesWhereItMayNotWrite) {
  TempFolder folder;
  const fs::path file = folder / "written";
  std::string content(3 << 20, '\0');
  // The letters repeat every 26 bytes, so a piece lost or written twice shifts all that follows
  // unless its length is a multiple of 26.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  {
    FileDescriptor fd = FileDescriptor::open(file, FileDescriptor::Open::create_new);
    ASSERT_TRUE(fd);
    EXPECT_TRUE(fd.write_all(content));
    EXPECT_TRUE(fd.sync());
  }  // closed by going
  EXPECT_EQ(read_text_file(file), content);

  FileDescriptor reader = FileDescriptor::open(file, FileDescriptor::Open::read);
  ASSERT_TRUE(reader);
  errno = 0;
  // The descriptor is open for reading only, so the write fails with EBADF and the file keeps its
  // content.
  EXPECT_FALSE(reader.write_all("more"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(read_text_file(file), content);
}

TEST(FileDescriptor, MovesItsDescriptorAndClosesTheOneItHeld) {
  TempFolder folder;
  write_text_file(folder / "a", "a");
  write_text_file(folder / "b", "b");
  FileDescriptor a = FileDescriptor::open(folder / "a", FileDescriptor::Open::read);
  FileDescriptor b = FileDescriptor::open(folder / "b", FileDescriptor::Open::read);
  // The number b starts with is followed through every move: it must turn up in a, then in c, and
  // last in what release returns, with each giver left empty.
  const int held = b.get();
  a = std::move(b);
  EXPECT_EQ(a.get(), held);
  EXPECT_FALSE(b);
  FileDescriptor c(std::move(a));
  EXPECT_EQ(c.get(), held);
  EXPECT_FALSE(a);
  const int released = c.release();
  EXPECT_EQ(released, held);
  EXPECT_FALSE(c);
  // release gives the number up without closing it, so a new owner must take it; its close
  // succeeds only because the descriptor is still open.
  FileDescriptor again(released);
  EXPECT_TRUE(again.close());
}

TEST(FileStreamReads, ReadAtAnOffsetLeavesTheStreamWhereItWas) {
  TempFolder folder;
  const fs::path file = folder / "bytes";
  std::string content;
  // The text runs 0,1,2, and so on to 99999, 588890 bytes in all, so pieces read from different
  // offsets differ.
  for (int i = 0; i < 100000; ++i) content += std::to_string(i) + ",";
  write_text_file(file, content);
  std::FILE* stream = open_file_stream(file, "rb");
  ASSERT_NE(stream, nullptr);
  char first[4] = {};
  // Leaves the stream at offset 2, with 0, read; the end of the test goes on from there.
  ASSERT_EQ(std::fread(first, 1, 2, stream), 2u);

  // Many readers of one stream at once, each its own pieces.
  std::vector<std::thread> readers;
  // Each thread counts in its own slot, so no lock is needed; the slots are read only after all
  // the joins.
  std::vector<int> wrong(8, 0);
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      // Reader r starts at r * 997 and steps by 7976, so reader 1 reads at 997, 8973 and so on.
      // Together the eight cover every multiple of 997, and pieces of 1000 bytes overlap by 3,
      // leaving no gap.
      for (std::size_t offset = static_cast<std::size_t>(r) * 997; offset < content.size(); offset += 8 * 997) {
        std::string piece(1000, '\0');
        const std::size_t got = read_file_stream_at(stream, offset, piece.data(), piece.size());
        // Near the end fewer than 1000 bytes come back; substr shortens the expected piece in the
        // same way.
        piece.resize(got);
        if (piece != content.substr(offset, 1000)) ++wrong[static_cast<std::size_t>(r)];
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));

  std::string tail(50, '\0');
  // Only 10 of the 50 bytes asked for exist there, and an offset past the end gives 0.
  EXPECT_EQ(read_file_stream_at(stream, content.size() - 10, tail.data(), tail.size()), 10u);
  EXPECT_EQ(read_file_stream_at(stream, content.size() + 5, tail.data(), tail.size()), 0u);
  // The stream goes on from where its own reads left it.
  ASSERT_EQ(std::fread(first + 2, 1, 2, stream), 2u);
  // The first two characters were read before the threads ran and the last two after, so 0,1,
  // appears only if the position stayed at 2.
  EXPECT_EQ(std::string(first, 4), content.substr(0, 4));
  std::fclose(stream);
}

}  // namespace
}  // namespace tovrin
