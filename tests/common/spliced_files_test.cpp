// A file replaced by a content spliced from pieces, ranges of another open
// file and ranges of itself: the bytes land in order, and a range that
// cannot be read whole, or a content that fails part-way, fails the write
// and leaves the previous file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/files.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

TEST(SplicedFiles, PiecesAndRangesLandInOrderAndABadRangeLeavesThePreviousFile) {
  testing::TempFolder folder;
  const fs::path source = folder / "source.txt";
  write_file(source, "0123456789abcdef");
  const fs::path target = folder / "target.txt";
  std::unique_ptr<std::FILE, FileClose> in(std::fopen(source.c_str(), "rb"));
  ASSERT_TRUE(in);

  atomic_replace_spliced(target, [&](SplicedContent& out) {
    out.append("<");
    out.append_range(in.get(), 10, 6);  // abcdef
    out.append(">");
    out.append_own_range(1, 3);  // abc, from what was just written
    EXPECT_EQ(out.size(), 11u);
  });
  EXPECT_EQ(read_file(target), "<abcdef>abc");

  struct Case {
    const char* name;
    std::function<void(SplicedContent&)> write;
  };
  const std::vector<Case> cases = {
      {"a range past the source's end", [&](SplicedContent& out) { out.append_range(in.get(), 12, 10); }},
      {"a range past the content's end",
       [&](SplicedContent& out) {
         out.append("xy");
         out.append_own_range(1, 5);
       }},
      // Past two steps of the disk's early writing.
      {"a failure once the disk started writing",
       [&](SplicedContent& out) {
         out.append(std::string(std::size_t{17} << 20, 'q'));
         throw FileWriteError("the content stopped");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(atomic_replace_spliced(target, c.write), FileWriteError);
    EXPECT_EQ(read_file(target), "<abcdef>abc");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "no temporary is left";
  }
}

// A content of tens of megabytes, whose writing to the disk starts while
// it is made: pieces and copies of its own earlier bytes across those
// steps still land whole and in order.
TEST(SplicedFiles, ALargeContentLandsWholeWhileItsWritingStartsEarly) {
  testing::TempFolder folder;
  const fs::path target = folder / "large.bin";
  std::string expected;
  atomic_replace_spliced(target, [&](SplicedContent& out) {
    for (int i = 0; expected.size() < (std::size_t{20} << 20); ++i) {
      // Odd sizes, so that no piece ends on a step.
      const std::string piece((std::size_t{1} << 20) + 4099 * static_cast<std::size_t>(i),
                              static_cast<char>('a' + i % 26));
      out.append(piece);
      expected += piece;
      const std::uint64_t from = expected.size() / 3, length = expected.size() / 3 + 1;
      out.append_own_range(from, length);
      expected += expected.substr(from, length);
      ASSERT_EQ(out.size(), expected.size());
    }
  });
  EXPECT_TRUE(read_file(target) == expected) << "the file differs from what was written";
}

}  // namespace
}  // namespace tovrin
