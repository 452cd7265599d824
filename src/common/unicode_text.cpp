/*
 * Converts UTF-8 to code points and back, and does its white-space, word and capitalising work on
 * the code points. Input passes through utf8_code_points, where each malformed byte becomes
 * U+FFFD, and results are encoded again by utf8_text, so the text returned is valid UTF-8.
 * Character properties and non-ASCII case rules come from ICU. Whole-word search folds both texts
 * first and then compares code points exactly. Nothing is kept between calls.
 */
#include "common/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tovrin {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `pos`, advancing it; a malformed sequence
// consumes one byte and yields U+FFFD with `ok` false.
char32_t decode_at(std::string_view text, std::size_t& pos, bool& ok) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  ok = true;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this many bytes. A smaller result is an overlong form: C0 80
  // decodes to 0, below 0x80, and is refused after the loop.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    ok = false;
    ++pos;
    return REPLACEMENT;
  }
  // Tested before the continuation bytes are read, so that byte() stays inside the text when a
  // sequence is cut off at its end.
  if (pos + length > text.size()) {
    ok = false;
    ++pos;
    return REPLACEMENT;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    // Only the lead byte is given up, so the byte that broke the sequence is decoded afresh: C3 41
    // yields U+FFFD and then "A".
    if ((next & 0xC0) != 0x80) {
      ok = false;
      ++pos;
      return REPLACEMENT;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ok = false;
    ++pos;
    return REPLACEMENT;
  }
  pos += length;
  return value;
}

// Encodes whatever it is given, so the caller must first rule out surrogates and values above
// 0x10FFFF, as utf8_text does. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for the whole result.
  out.reserve(text.size());
  std::size_t pos = 0;
  bool ok = true;
  while (pos < text.size()) out.push_back(decode_at(text, pos, ok));
  return out;
}

std::string utf8_text(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    const bool valid = cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    append_utf8(out, valid ? cp : REPLACEMENT);
  }
  return out;
}

std::string case_folded(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // Replaces malformed bytes by decode_at's rule before ICU sees them, so the number of U+FFFD
  // does not depend on ICU's own handling.
  const std::string valid = utf8_text(utf8_code_points(text));
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(valid);
  // Folding can lengthen the text (one "ß" becomes two letters), so positions in the result do not
  // map back to the input.
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_letter_or_digit(char32_t code_point) {
  // The mask has the one bit of the character's general category, so a single AND tests whole
  // groups; "²" counts as a number just as "2" does.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(code_point));
  return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string capitalized_words(std::string_view text) {
  std::u32string points = utf8_code_points(text);
  bool in_letters = false;
  for (char32_t& cp : points) {
    const bool letter = (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
    if (letter)
      cp =
          static_cast<char32_t>(in_letters ? u_tolower(static_cast<UChar32>(cp)) : u_toupper(static_cast<UChar32>(cp)));
    // Any non-letter ends the run, digits included, so "x2y" becomes "X2Y".
    in_letters = letter;
  }
  return utf8_text(points);
}

bool is_word_character(char32_t code_point) { return code_point == U'_' || is_letter_or_digit(code_point); }

std::u32string folded_code_points(std::string_view text) { return utf8_code_points(case_folded(text)); }

// Compares exactly, so both arguments must come from folded_code_points. A refused match does not
// end the search: "bob" in "bobby bob" is refused at 0, where "b" follows it, and accepted at 6.
bool contains_folded_whole_word(std::u32string_view folded_text, std::u32string_view folded_word) {
  if (folded_word.empty()) return false;
  for (std::size_t at = folded_text.find(folded_word); at != std::u32string_view::npos;
       at = folded_text.find(folded_word, at + 1)) {
    // The text's two ends count as open, and are tested first so that the index stays in range.
    const bool open_before = at == 0 || !is_word_character(folded_text[at - 1]);
    const std::size_t end = at + folded_word.size();
    const bool open_after = end == folded_text.size() || !is_word_character(folded_text[end]);
    if (open_before && open_after) return true;
  }
  return false;
}

bool contains_whole_word(std::string_view text, std::string_view word) {
  if (!has_visible_text(word)) return false;
  return contains_folded_whole_word(folded_code_points(text), folded_code_points(word));
}

// A malformed byte counts as visible, since U+FFFD is not white space.
bool has_visible_text(std::string_view text) {
  for (char32_t cp : utf8_code_points(text)) {
    if (!is_white_space(cp)) return true;
  }
  return false;
}

std::string strip_white_space(std::string_view text) {
  const std::u32string points = utf8_code_points(text);
  std::size_t first = 0;
  // One past the last character kept. In a blank text the first loop moves first up to it, and the
  // result is empty.
  std::size_t last = points.size();
  while (first < last && is_white_space(points[first])) ++first;
  while (last > first && is_white_space(points[last - 1])) --last;
  return utf8_text(std::u32string_view(points).substr(first, last - first));
}

std::string collapse_white_space(std::string_view text) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t cp : utf8_code_points(text)) {
    if (is_white_space(cp)) {
      // A space is only noted here and written when a visible character follows, which drops
      // trailing runs; leading ones are dropped because out is still empty.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(cp);
  }
  return utf8_text(out);
}

}  // namespace tovrin
