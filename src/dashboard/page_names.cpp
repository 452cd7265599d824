/*
 * Turns ids and stored words into file names, link parts and display text. Game ids go through
 * `cleaned_name` every time, deck identifiers only when they could not serve as a folder name
 * unchanged. Different inputs can end up with the same name, so `unique_file_name` settles clashes
 * against a set that the caller keeps between calls. `link_component` then makes a finished name
 * fit for a relative link.
 */
#include "dashboard/page_names.h"

#include <algorithm>

#include "common/files.h"
#include "common/text.h"

namespace tovrin {
namespace {

bool kept_in_file_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// A refused character adds "_" only when the output does not already end in one, so "Game #12:
// final" becomes "Game_12_final". The bytes of a multi-byte character are refused one by one and
// still leave a single "_".
std::string cleaned_name(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (kept_in_file_name(c)) out.push_back(c);
    else if (out.empty() || out.back() != '_') out.push_back('_');
  }
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "unknown";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  // "." or ".." would name the folder itself or its parent.
  if (out.find_first_not_of('.') == std::string::npos) return "unknown";
  return out;
}

}  // namespace

// Only strings and whole numbers count as an id; null, fractions and other JSON types leave `id`
// empty and give "unknown.html".
std::string companion_file_name(const Json& game_id) {
  std::string id;
  if (game_id.is_string()) id = game_id.get<std::string>();
  else if (game_id.is_number_integer()) id = game_id.dump();
  return cleaned_name(id.empty() ? std::string("unknown") : id) + ".html";
}

std::string deck_file_stem(const std::string& identifier) {
  const bool safe = !identifier.empty() && identifier != "." && identifier != ".." && identifier.back() != '.' &&
                    identifier.back() != ' ' && identifier.front() != ' ' &&
                    std::none_of(identifier.begin(), identifier.end(), [](char c) {
                      // The cast matters where char is signed: bytes of UTF-8 letters would be
                      // negative, count as control characters and make every accented deck name
                      // unsafe.
                      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
                             std::string_view("/\\<>:\"|?*%#").find(c) != std::string_view::npos;
                    });
  // Bounded as the deck folders are: the page's name, its "_2" and the
  // temporary it is written through must all fit in one name's 255 bytes.
  return bounded_file_name(safe ? identifier : cleaned_name(identifier));
}

// `taken` must hold lower-cased names, since only the lower-cased candidate is looked up. With
// "game.html" taken, "Game.html" becomes "Game_2.html", and the chosen name keeps its own case.
std::string unique_file_name(const std::string& name, std::set<std::string>& taken) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place is no extension: the whole name is then the stem and the number goes at
  // its end.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? std::string() : name.substr(stem.size());
  std::string chosen = name;
  for (int number = 2; taken.count(lower(chosen)) > 0; ++number)
    chosen = stem + "_" + std::to_string(number) + extension;
  taken.insert(lower(chosen));
  return chosen;
}

std::string link_component(std::string_view component) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : component) {
    // As an unsigned value the byte splits into two indexes of 0 to 15; a negative char would
    // index outside HEX. The two UTF-8 bytes of "é" give "%C3%A9".
    const unsigned char byte = static_cast<unsigned char>(c);
    if (kept_in_file_name(c) || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 15]);
    }
  }
  return out;
}

std::string underscores_as_blanks(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Works on single bytes and changes only ASCII letters, so UTF-8 sequences pass through intact:
// "MONO red" becomes "Mono Red".
std::string title_cased(std::string_view text) {
  std::string out(text);
  bool word_start = true;
  for (char& c : out) {
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!word_start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    word_start = false;
  }
  return out;
}

// A number also counts as present and comes back as its JSON text, so 7 gives "7"; an empty
// string, a boolean or null gives the fallback.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  const Json& value = json_member(object, key);
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return std::string(fallback);
}

}  // namespace tovrin
