// Where a stored value ends, found 64 bytes at a time: the same end however
// the text is cut into pieces, past escaped quotes, runs of backslashes and
// brackets inside strings, across the blocks; a value too deep, or a close
// that opened nothing, refused.
#include "desktop/json_value_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tovrin {
namespace {

// The end `scan` finds when the text comes `cut` bytes at a time.
std::optional<std::size_t> end_in_pieces(const std::string& text, std::size_t cut, int depth_left = 64) {
  JsonValueEnd end(text[0], depth_left);
  for (std::size_t at = 0; at < text.size(); at += cut)
    if (const auto found = end.scan(text.data() + at, std::min(cut, text.size() - at))) return at + *found;
  return std::nullopt;
}

TEST(JsonValueEnd, FindsTheEndHoweverTheTextIsCut) {
  const std::string values[] = {
      R"("plain")",
      R"("a\"b")",
      R"("\\")",
      R"("\\\"\\")",
      "\"" + std::string(62, 'x') + "\\\\\"",
      "\"" + std::string(61, 'x') + "\\\"\"",
      "\"" + std::string(63, 'x') + "\\\\\\\\\\\"\"",
      R"({"a":"}]","b":[1,{"c":"\\\\"}],"d":"[{"})",
      "[" + std::string(70, ' ') + "\"\\\\\\\"]\"" + "]",
      "[" + std::string(63, '[') + std::string(63, ']') + "]",
  };
  for (const std::string& value : values)
    for (std::size_t cut = 1; cut <= value.size() + 70; ++cut)
      EXPECT_EQ(end_in_pieces(value + R"(],"x"}{)", cut), value.size()) << value << " cut every " << cut;
}

TEST(JsonValueEnd, GoesOnUntilTheValueCloses) {
  EXPECT_EQ(end_in_pieces(R"({"a":[1,2])", 4), std::nullopt);
  EXPECT_EQ(end_in_pieces(R"("a\")", 1), std::nullopt);
}

TEST(JsonValueEnd, RefusesTooDeepAndAStrayClose) {
  const std::string deepest = std::string(64, '[') + std::string(64, ']');
  EXPECT_EQ(end_in_pieces(deepest, 1000), deepest.size());
  EXPECT_THROW(end_in_pieces("[" + deepest + "]", 1000), JsonValueEnd::Refused);
  EXPECT_THROW(end_in_pieces("[" + deepest + "]", 7), JsonValueEnd::Refused);
  JsonValueEnd end('[', 64);
  EXPECT_THROW(end.scan("]", 1), JsonValueEnd::Refused);
}

}  // namespace
}  // namespace tovrin
