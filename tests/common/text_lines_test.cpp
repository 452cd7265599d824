/*
 * Checks lossy UTF-8 decoding and line splitting, first on whole strings, then on input cut into
 * pieces, then on real files. The split table fixes what ends a line. split_whole collects the
 * lines of a string, and its result is the reference that LineSplitter has to match for every way
 * of cutting the same text. The file tests write raw bytes to a temporary path and read them back
 * through for_each_file_line, where splitting and decoding happen together.
 */
#include "common/text_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

// One R stands for one replaced sequence, not for one bad byte, so the number of R in an expected
// string shows where decoding resumed.
const std::string R = "\xef\xbf\xbd";  // U+FFFD

struct DecodeCase {
  std::string input;
  // Equal to `input` just when nothing had to be replaced; the loop relies on this to derive the
  // expected is_valid_utf8 result.
  std::string expected;
};

// Bytes that could still begin a valid character are replaced together, and decoding resumes at
// the first byte that cannot continue them. "\xf0\x9f\x98" is such a beginning and gives one R. In
// "\xe0\x80\x80" the second byte may not follow \xe0, so \xe0 is replaced alone and each \x80
// after it is invalid by itself: three R.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  // The same results as Python's bytes.decode("utf-8", "replace").
  const std::vector<DecodeCase> cases = {
      {"plain", "plain"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", R},
      {"\xc3", R},
      {"\xc3(", R + "("},
      {"\xe2\x82", R},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\xe2\x82(", R + "("},
      {"\xe0\x80\x80", R + R + R},  // overlong
      {"\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"\xed\xa0\x80", R + R + R},  // surrogate
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"\xf0\x8f\xbf\xbf", R + R + R + R},  // overlong
      {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"\xf0\x9f\x98", R},
      {"\xf0\x9f\x98"
       "a",
       R + "a"},
      {"\xc0\xaf", R + R},
      {"\xf5\x80", R + R},
      {"\x80\x80", R + R},
      {"a\xf0\x9f\x98\x80"
       "b",
       "a\xf0\x9f\x98\x80"
       "b"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the input, which may hold a NUL or bytes that would not print.
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << ::testing::PrintToString(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << ::testing::PrintToString(c.input);
  }
}

TEST(DecodeUtf8Step, GivesCodePointAndLength) {
  const Utf8Step astral = decode_utf8_step("\xf0\x9f\x98\x80", 0);
  EXPECT_EQ(astral.code_point, U'\U0001F600');
  EXPECT_EQ(astral.length, 4u);
  EXPECT_TRUE(astral.valid);
  // Starting at offset 1 skips the "x". The length covers only the two bytes of the cut-off
  // character, so a caller adding it to the offset lands on "(" and does not lose it.
  const Utf8Step broken = decode_utf8_step("x\xe2\x82(", 1);
  EXPECT_EQ(broken.code_point, REPLACEMENT_CHARACTER);
  EXPECT_EQ(broken.length, 2u);
  EXPECT_FALSE(broken.valid);
}

// The number is compared before the line is added, so the first line must be 1 and no number may
// be skipped. Each view is copied, so the result does not depend on how long the view stays valid.
std::vector<std::string> split_whole(std::string_view text) {
  std::vector<std::string> lines;
  for_each_line(text, [&](std::string_view line, std::size_t number) {
    EXPECT_EQ(number, lines.size() + 1);
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

struct SplitCase {
  std::string input;
  std::vector<std::string> expected;
};

// A line end closes a line and does not open another: "a\n" is one line and "" is none. "\r\r\n"
// is a lone CR followed by a CRLF, hence two empty lines, and "\n\r" is two separate ends.
const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"\r\r\n", {"", ""}},
      {"\n\r", {"", ""}},
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"a\r", {"a"}},
      // Only LF, CR and CRLF end a line; other separators stay in it.
      {"a\x0b\x0c\x1c\x1d\x1e\xc2\x85\xe2\x80\xa8\xe2\x80\xa9"
       "b\n",
       {"a\x0b\x0c\x1c\x1d\x1e\xc2\x85\xe2\x80\xa8\xe2\x80\xa9"
        "b"}},
  };
  return cases;
}

TEST(ForEachLine, EndsLinesAtLfCrlfAndLoneCr) {
  for (const auto& c : split_cases()) {
    EXPECT_EQ(split_whole(c.input), c.expected) << ::testing::PrintToString(c.input);
  }
}

TEST(ForEachLine, StopsWhenTheCallbackSaysSo) {
  std::vector<std::string> seen;
  for_each_line("a\nb\nc\n", [&](std::string_view line, std::size_t) {
    seen.emplace_back(line);
    // False once "b" has been stored, so "c" must never arrive.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Tries every pair of cuts, including equal ones and those at either end, so empty pieces are fed
// too. A cut at 6 parts the first CR from its LF, which must still count as one line end.
TEST(LineSplitter, GivesTheSameLinesWhereverTheInputIsCut) {
  const std::string text = "first\r\nsecond\rthird\n\r\n\rlast";
  const std::vector<std::string> whole = split_whole(text);
  ASSERT_EQ(whole, (std::vector<std::string>{"first", "second", "third", "", "", "last"}));
  for (std::size_t a = 0; a <= text.size(); ++a) {
    for (std::size_t b = a; b <= text.size(); ++b) {
      std::vector<std::string> lines;
      LineSplitter splitter([&](std::string_view line, std::size_t number) {
        EXPECT_EQ(number, lines.size() + 1);
        lines.emplace_back(line);
        return true;
      });
      splitter.feed(std::string_view(text).substr(0, a));
      splitter.feed(std::string_view(text).substr(a, b - a));
      splitter.feed(std::string_view(text).substr(b));
      // The text has no final line end, so only finish() can tell that "last" is complete.
      splitter.finish();
      EXPECT_EQ(lines, whole) << "cut at " << a << " and " << b;
      EXPECT_EQ(splitter.lines(), whole.size());
    }
  }
}

// The refusal on "a" has to hold for "b" in the same piece, for later pieces and for finish(), so
// the callback count stays at 1.
TEST(LineSplitter, IgnoresInputAfterTheCallbackStopped) {
  std::size_t calls = 0;
  LineSplitter splitter([&](std::string_view, std::size_t) {
    ++calls;
    return false;
  });
  EXPECT_FALSE(splitter.feed("a\nb\n"));
  EXPECT_FALSE(splitter.feed("c\n"));
  EXPECT_FALSE(splitter.finish());
  EXPECT_EQ(calls, 1u);
}

class FileLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps the tests of this fixture from sharing a file.
    path_ = std::filesystem::temp_directory_path() /
            ("tovrin_text_lines_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
  }
  // Removing a path that does not exist is no error, which the test that writes no file depends
  // on.
  void TearDown() override { std::filesystem::remove(path_); }
  // Binary mode keeps CR and LF as given. The temporary stream is closed at the end of the
  // statement, so the content is on file before read_all opens it.
  void write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::vector<std::pair<std::size_t, std::string>> read_all() {
    std::vector<std::pair<std::size_t, std::string>> lines;
    for_each_file_line(path_.string(), [&](const std::string& line, std::size_t number) {
      lines.emplace_back(number, line);
      return true;
    });
    return lines;
  }
  std::filesystem::path path_;
};

TEST_F(FileLinesTest, DecodesAndNumbersLines) {
  write("one\r\ntw\xffo\rthree\xe2\x82\n\nfour");
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {1, "one"}, {2, "tw" + R + "o"}, {3, "three" + R}, {4, ""}, {5, "four"}};
  EXPECT_EQ(read_all(), expected);
}

TEST_F(FileLinesTest, StreamsLinesLongerThanOneReadChunk) {
  // Lines of several MB occur in real logs; each is assembled whole, and a
  // CRLF split across two reads is one line end.
  const std::size_t chunk = 1u << 20;
  // One byte short of `chunk`, so the CR is the last byte of the first `chunk` bytes and the LF
  // the first of the next.
  std::string first(chunk - 1, 'x');
  std::string second(3 * chunk + 17, 'y');
  // Together these two bytes are one valid character, so decoding must leave `second` unchanged.
  second[chunk] = '\xc3';
  second[chunk + 1] = '\xa9';
  write(first + "\r\n" + second + "\n" + "z");
  const auto lines = read_all();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].second, first);
  EXPECT_EQ(lines[1].second, second);
  EXPECT_EQ(lines[2], (std::pair<std::size_t, std::string>{3, "z"}));
}

// No write() comes first, so the path does not exist.
TEST_F(FileLinesTest, RefusesAMissingFile) { EXPECT_THROW(read_all(), std::runtime_error); }

}  // namespace
}  // namespace tovrin
