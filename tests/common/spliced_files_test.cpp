// A file replaced by a content spliced from pieces, ranges of another open
// file and ranges of itself: the bytes land in order, ranges that continue
// one another land as one, and a range that
// cannot be read whole, or a content that fails part-way, fails the write
// and leaves the previous file.
#include <gtest/gtest.h>

#include <algorithm>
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
      // After many megabytes.
      {"a failure part-way through a large content",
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

// Ranges that continue one another are copied as one; whatever comes
// between them (a piece, a range elsewhere, a copy of the content's own
// bytes, which must be in the file first) keeps its place, and the size
// counts every byte handed over so far.  A reader of the file replaced
// keeps reading the previous bytes, and only the new file is left.
TEST(SplicedFiles, RangesThatContinueOneAnotherLandWholeAndInOrder) {
  testing::TempFolder folder;
  const fs::path source = folder / "source.txt";
  write_file(source, "0123456789abcdef");
  const fs::path target = folder / "target.txt";
  write_file(target, "previous");
  std::unique_ptr<std::FILE, FileClose> in(std::fopen(source.c_str(), "rb"));
  std::unique_ptr<std::FILE, FileClose> reader(std::fopen(target.c_str(), "rb"));
  ASSERT_TRUE(in && reader);

  atomic_replace_spliced(target, [&](SplicedContent& out) {
    out.append_range(in.get(), 0, 3);  // 012
    out.append_range(in.get(), 3, 2);  // 34, joined
    EXPECT_EQ(out.size(), 5u);
    out.append_own_range(1, 3);        // 123
    out.append_range(in.get(), 5, 1);  // 5
    out.append_range(in.get(), 6, 4);  // 6789, joined
    out.append("|");
    out.append_range(in.get(), 10, 2);  // ab
    out.append_range(in.get(), 2, 2);   // 23, not the next bytes
    out.append_range(in.get(), 4, 1);   // 4
    EXPECT_EQ(out.size(), 19u);
  });
  EXPECT_EQ(read_file(target), "01234123" "56789|ab234");
  char previous[9] = {};
  EXPECT_EQ(std::fread(previous, 1, 8, reader.get()), 8u);
  EXPECT_STREQ(previous, "previous");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"source.txt", "target.txt"}));
}

// A content of tens of megabytes: pieces and copies of its own earlier
// bytes land whole and in order.
TEST(SplicedFiles, ALargeContentLandsWhole) {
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
