// Unicode-aware text rules shared by every feature that compares or checks
// what a player typed or what a card's data names: full case folding (ß
// matches "ss"), Unicode White_Space, and "letter or digit of any script".
// UTF-8 in, UTF-8 out; invalid sequences are never passed through silently
// (see each function); `is_valid_utf8` in text_lines.h checks a text first.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Full Unicode case folding of `text` ("Straße" -> "strasse").  Invalid
// UTF-8 sequences become U+FFFD.
std::string case_folded(std::string_view text);

// Unicode White_Space (spaces, tabs, line ends, NBSP, the U+2000 range...).
bool is_white_space(char32_t code_point);

// Letters and numbers of any script: general categories L* and N*.
bool is_letter_or_digit(char32_t code_point);

// A letter, a digit or "_": the characters of a word.
bool is_word_character(char32_t code_point);

// Whether `word` occurs in `text` as a whole: after full case folding of
// both, at a place neither preceded nor followed directly by a word
// character (so "Bob" is in "bob's deck" but not in "Bobby").  A blank
// `word` occurs nowhere.
bool contains_whole_word(std::string_view text, std::string_view word);

// The same over texts already turned into folded_code_points, for matching
// many words against one text; an empty `folded_word` occurs nowhere.
std::u32string folded_code_points(std::string_view text);
bool contains_folded_whole_word(std::u32string_view folded_text, std::u32string_view folded_word);

// Whether `text` holds at least one character outside White_Space.
bool has_visible_text(std::string_view text);

// `text` without leading and trailing White_Space.
std::string strip_white_space(std::string_view text);

// `text` with every run of White_Space replaced by one space, stripped.
std::string collapse_white_space(std::string_view text);

// Every run of letters (general category L*) starting with its upper-case
// form and going on in lower case, other characters as they are:
// "player_confirmed" -> "Player_Confirmed", "élan" -> "Élan".  Simple
// per-character case mapping, the same in every locale.
std::string capitalized_words(std::string_view text);

// The code points of `text`; invalid UTF-8 sequences become U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// The UTF-8 form of `code_points`.
std::string utf8_text(std::u32string_view code_points);

}  // namespace tovrin
