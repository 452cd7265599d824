#include "common/log_json_search.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// Each bit of words_held as find answers for its word.
std::uint32_t held_by_find(std::string_view text, const std::vector<std::string_view>& words) {
  std::uint32_t held = 0;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (found_by_find(text, words[i])) held |= 1u << i;
  return held;
}

TEST(WordsHeld, AnswersAsFindForEachWordOnRandomTexts) {
  // Words of every kind in one search: empty, one character, longer than
  // the text, of different lengths (so they stop fitting at different
  // places near the end), sharing first or last characters; texts across
  // the vector widths, with near misses common.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> letter('a', 'c');
  const auto random_text = [&](std::size_t size) {
    std::string text(size, ' ');
    for (char& c : text) c = static_cast<char>(letter(random));
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(static_cast<std::size_t>(random() % 300));
    std::vector<std::string> owned = {"", "a"};
    const std::size_t count = 2 + static_cast<std::size_t>(random() % 12);
    for (std::size_t i = 0; i < count; ++i) owned.push_back(random_text(2 + static_cast<std::size_t>(random() % 9)));
    owned.push_back(std::string(text.size() + 1, 'a'));
    const std::vector<std::string_view> words(owned.begin(), owned.end());
    ASSERT_EQ(words_held(text, words), held_by_find(text, words)) << text;
  }
}

TEST(WordsHeld, FindsEachWordAtEveryPlaceAndReadsNothingOutside) {
  const std::vector<std::string_view> words = {"\"grpId\"", "gameInfo", "matchGameRoomStateChangedEvent", "\\u"};
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t size = words[w].size(); size <= 140; ++size) {
      for (std::size_t at = 0; at + words[w].size() <= size; ++at) {
        std::string text(size, 'g');
        text.replace(at, words[w].size(), words[w]);
        ASSERT_EQ(words_held(text, words), held_by_find(text, words)) << words[w] << " at " << at << " of " << size;
      }
    }
  }
  // Bytes around the text that would complete a word are not its own.
  const std::string buffer = "gameInf" + std::string(100, '-') + "ameInfo";
  const std::string_view text = std::string_view(buffer).substr(7, 100);
  EXPECT_EQ(words_held(text, words), 0u);
}

}  // namespace
}  // namespace tovrin
