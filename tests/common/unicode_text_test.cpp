/*
 * Checks Unicode-aware folding, trimming, capitalizing and word search on UTF-8 strings, mostly
 * from tables of input and expected result. The tests share no state. The rule for word characters
 * returns in the whole-word search, which depends on what stands next to a match.
 */
#include "common/unicode_text.h"
#include "common/text_lines.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Full folding may change the number of letters, as "ß" becomes "ss". A capital sigma at the end
// of a word folds to "σ", not to the final form "ς".
TEST(UnicodeText, FoldsCaseFully) {
  const std::pair<std::string, std::string> cases[] = {{"Straße", "strasse"},  {"STRASSE", "strasse"},
                                                       {"ÉCLAIR", "éclair"},   {"Krenko, Mob Boss", "krenko, mob boss"},
                                                       {"ΣΊΣΥΦΟΣ", "σίσυφοσ"}, {"", ""}};
  for (const auto& [text, folded] : cases) EXPECT_EQ(case_folded(text), folded) << text;
}

TEST(UnicodeText, ReplacesInvalidSequences) {
  EXPECT_FALSE(is_valid_utf8("a\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));      // truncated
  EXPECT_TRUE(is_valid_utf8("Zoë \xf0\x9f\x83\x8f"));
  // The bad byte becomes U+FFFD and the letters around it are still folded. The literal is split
  // because "B" would otherwise be read as part of the hex escape.
  EXPECT_EQ(case_folded("A\xff"
                        "B"),
            "a\xef\xbf\xbd"
            "b");
}

TEST(UnicodeText, WhiteSpaceAndVisibleText) {
  EXPECT_FALSE(has_visible_text(" \t\n\u00a0\u2003\u3000"));
  EXPECT_TRUE(has_visible_text(" \u00a0x"));
  EXPECT_EQ(strip_white_space("\u00a0 Straße\u2003\n"), "Straße");
  // Each run of white space becomes one space, and runs at the ends disappear.
  EXPECT_EQ(collapse_white_space("  a \t\u00a0 b\n\nc "), "a b c");
}

TEST(UnicodeText, LettersAndDigitsOfAnyScript) {
  for (char32_t cp : {U'a', U'Z', U'7', U'ß', U'ж', U'日', U'٣'}) EXPECT_TRUE(is_letter_or_digit(cp));
  for (char32_t cp : {U' ', U'-', U'+', U'(', U'_'}) EXPECT_FALSE(is_letter_or_digit(cp));
  // The underscore is a word character without being a letter or digit, which is why "Bob" is not
  // found in "Bob_2" below.
  EXPECT_TRUE(is_word_character(U'_'));
  EXPECT_EQ(utf8_text(utf8_code_points("Zoë")), "Zoë");
}

// A digit or underscore ends a run, so "draw2go" gets two capitals. The rest of a run is lowered,
// as in "WIN" to "Win".
TEST(UnicodeText, CapitalizesEveryRunOfLetters) {
  const std::pair<std::string, std::string> cases[] = {{"player_confirmed", "Player_Confirmed"},
                                                       {"WIN", "Win"},
                                                       {"élan_win", "Élan_Win"},
                                                       {"draw2go", "Draw2Go"},
                                                       {"ΣΊΣΥΦΟΣ x", "Σίσυφοσ X"},
                                                       {"", ""}};
  for (const auto& [text, capitalized] : cases) EXPECT_EQ(capitalized_words(text), capitalized) << text;
}

// Only the characters just outside a match decide, so "C++ (Bob)" is refused before "s" although
// it ends in a bracket. A refused match does not end the search: "Bobby, then Bob." fails at the
// start and succeeds later. A blank word is never found.
TEST(UnicodeText, FindsWholeWordsAfterCaseFolding) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  };
  const Case cases[] = {{"Bob's deck was fast", "Bob", true},
                        {"BOB again", "bob", true},
                        {"Bobby was fast", "Bob", false},
                        {"xBob", "Bob", false},
                        {"Bob_2", "Bob", false},
                        {"Bobby, then Bob.", "Bob", true},
                        {"lost to C++ (Bob) twice", "C++ (Bob)", true},
                        {"C++ (Bob)s", "C++ (Bob)", false},
                        {"дмитрий играл", "Дмитрий", true},
                        {"Дмитрийч", "Дмитрий", false},
                        {"vs STRASSE", "Straße", true},
                        {"田中さん", "田中", false},
                        {"anything", "  ", false},
                        {"", "Bob", false}};
  for (const Case& c : cases) EXPECT_EQ(contains_whole_word(c.text, c.word), c.found) << c.text << " / " << c.word;
}

}  // namespace
}  // namespace tovrin
