#include "common/log_json_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {
namespace {

bool found_by_find(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

TEST(TextHolds, AnswersAsFindDoesAtEveryPlaceAndLength) {
  // Words at the start, the end and across the vector widths, in texts
  // shorter and longer than one comparison; words of one, two and many
  // characters; texts shorter than the word.
  const std::vector<std::string_view> words = {"", "g", "gx", "\"grpId\"", "matchGameRoomStateChangedEvent"};
  for (std::string_view word : words) {
    for (std::size_t size = 0; size <= 100; ++size) {
      for (std::size_t at = 0; at + word.size() <= size; ++at) {
        std::string text(size, 'g');  // the first character everywhere
        text.replace(at, word.size(), word);
        EXPECT_TRUE(text_holds(text, word)) << word << " at " << at << " of " << size;
      }
      const std::string without(size, 'g');
      EXPECT_EQ(text_holds(without, word), found_by_find(without, word)) << word << " in " << size;
    }
  }
}

TEST(TextHolds, MatchesFindOnRandomTexts) {
  // Few letters make near misses (first and last characters matching,
  // the middle not) common.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter('a', 'c');
  for (int round = 0; round < 3000; ++round) {
    std::string text(static_cast<std::size_t>(random() % 200), ' ');
    for (char& c : text) c = static_cast<char>(letter(random));
    std::string word(1 + static_cast<std::size_t>(random() % 6), ' ');
    for (char& c : word) c = static_cast<char>(letter(random));
    ASSERT_EQ(text_holds(text, word), found_by_find(text, word)) << word << " in " << text;
  }
}

TEST(TextHolds, ReadsNoByteOutsideTheText) {
  // The text is a view into a larger buffer whose bytes around it would
  // complete the word.
  const std::string buffer = "Event" + std::string(64, '-') + "match";
  const std::string_view text = std::string_view(buffer).substr(5, 64);
  EXPECT_FALSE(text_holds(text, "Event-"));
  EXPECT_FALSE(text_holds(text, "-match"));
  EXPECT_TRUE(text_holds(text, "----"));
}

}  // namespace
}  // namespace tovrin
