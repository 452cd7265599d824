// Case folding and trimming of ASCII keys, leaving other bytes as they are.
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

struct TextCase {
  std::string input;
  std::string lowered;
  std::string trimmed_text;
};

TEST(Text, LowersAsciiAndTrimsBlanksOnly) {
  const TextCase cases[] = {
      {"", "", ""},
      {" \t\r\n ", " \t\r\n ", ""},
      {"  Latest\n", "  latest\n", "Latest"},
      {"MWM_Brawl", "mwm_brawl", "MWM_Brawl"},
      {"a  b", "a  b", "a  b"},
      {"\xC3\x89lan \xC3\x89", "\xC3\x89lan \xC3\x89", "\xC3\x89lan \xC3\x89"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(lower(c.input), c.lowered) << c.input;
    EXPECT_EQ(trimmed(c.input), c.trimmed_text) << c.input;
  }
}

}  // namespace
}  // namespace tovrin
