/*
 * Turns HTML character references into UTF-8 in one pass from left to right. The decoder jumps
 * from one "&" to the next, copies the bytes between them unchanged, and takes either the numeric
 * or the named path for what follows. Both paths find their replacement by binary search in the
 * html_entities tables, so those tables must stay sorted. Decoded text is never scanned again:
 * "&amp;lt;" becomes "&lt;" and stays so.
 */
#include "common/html_text.h"

#include <algorithm>
#include <cstdint>

#include "common/html_entities.h"
#include "common/unicode_text.h"

namespace tovrin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_entity_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller has checked that c is a hex digit. Setting bit 0x20 folds upper case onto lower case,
// so 'F' gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The name is compared with its ";" when it has one. The result points into the table, or is null
// when the name is not listed.
const std::string_view* named_reference(std::string_view name) {
  const auto* begin = std::begin(html_entities::NAMED);
  const auto* end = std::end(html_entities::NAMED);
  const auto* found = std::lower_bound(begin, end, name,
                                       [](const auto& entry, std::string_view wanted) { return entry.name < wanted; });
  return found != end && found->name == name ? &found->text : nullptr;
}

// The characters of a numeric reference's number, saturated past Unicode.
std::string numeric_text(std::uint32_t number) {
  const auto* replaced_end = std::end(html_entities::REPLACED);
  const auto* replaced = std::lower_bound(std::begin(html_entities::REPLACED), replaced_end, number,
                                          [](const auto& entry, std::uint32_t n) { return entry.number < n; });
  if (replaced != replaced_end && replaced->number == number) return std::string(replaced->text);
  // Surrogates have no UTF-8 form, and saturated numbers arrive as 0x110000; both become U+FFFD. A
  // number listed in REPLACED has already returned above.
  if ((number >= 0xD800 && number <= 0xDFFF) || number > 0x10FFFF) return "\xEF\xBF\xBD";
  if (std::binary_search(std::begin(html_entities::DROPPED), std::end(html_entities::DROPPED), number)) return {};
  return utf8_text(std::u32string(1, static_cast<char32_t>(number)));
}

// The length in bytes of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  // Stray continuation bytes (0x80 to 0xBF) count as one byte, like ASCII, so a scan over broken
  // UTF-8 still moves forward.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string decode_html_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    std::size_t at = amp + 1;
    if (at < text.size() && text[at] == '#') {
      const bool hex = at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X');
      std::size_t digits = at + (hex ? 2 : 1);
      std::size_t end = digits;
      std::uint32_t number = 0;
      while (end < text.size() && (hex ? is_entity_hex_digit(text[end]) : is_digit(text[end]))) {
        // The number is at most 0x110000 before each step, so times 16 plus 15 still fits in 32
        // bits however many digits follow.
        const std::uint32_t digit = static_cast<std::uint32_t>(hex ? hex_value(text[end]) : text[end] - '0');
        // Anything past Unicode decodes alike, so the number saturates there.
        number = std::min<std::uint32_t>(number * (hex ? 16 : 10) + digit, 0x110000);
        ++end;
      }
      // Without digits this is no reference: the "&" is kept and scanning resumes at the "#",
      // which is then copied as plain text.
      if (end == digits) {
        out += '&';
        i = at;
        continue;
      }
      if (end < text.size() && text[end] == ';') ++end;
      out += numeric_text(number);
      i = end;
      continue;
    }
    // A name: up to the longest name's length in characters, none of tab,
    // line feed, form feed, space, "<", "&", "#" or ";", then an optional ";".
    std::size_t end = at;
    // The count runs over characters while end runs over bytes; the min below keeps a sequence cut
    // off by the end of the text from pushing end past it.
    for (std::size_t count = 0; end < text.size() && count < html_entities::LONGEST_NAME; ++count) {
      const char c = text[end];
      if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';') break;
      end = std::min(text.size(), end + sequence_length(static_cast<unsigned char>(c)));
    }
    if (end == at) {
      out += '&';
      i = at;
      continue;
    }
    if (end < text.size() && text[end] == ';') ++end;
    const std::string_view name = text.substr(at, end - at);
    if (const auto* found = named_reference(name)) {
      out.append(*found);
      i = end;
      continue;
    }
    // The longest known name the text starts with, the rest kept.
    bool matched = false;
    // The whole name has failed already, so this starts one byte shorter: "notit;" tries "notit",
    // "noti", then "not", and gives the not sign followed by "it;". A one-byte name starts at
    // length 0 and skips the loop.
    for (std::size_t length = name.size() - 1; length >= 2 && length < name.size(); --length) {
      if (const auto* found = named_reference(name.substr(0, length))) {
        out.append(*found);
        out.append(name.substr(length));
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += '&';
      out.append(name);
    }
    i = end;
  }
  return out;
}

}  // namespace tovrin
