/*
 * Swaps known names for labels, in single strings or throughout a JSON tree. add keeps the list
 * sorted by folded length, and in_free_text takes the first entry that fits, so this order decides
 * which of two overlapping names wins. in_value sends identity fields to exact first and other
 * strings to in_free_text, which accepts a case-sensitive match anywhere and a folded match only
 * on whole words. Names must be added before text is rewritten, because a later add does not reach
 * copies already made.
 */
#include "packages/opponent_names.h"

#include <algorithm>
#include <set>

#include "common/unicode_text.h"

namespace tovrin {

namespace {

// The keys whose values name a player and nothing else.
const std::set<std::string, std::less<>> IDENTITY_KEYS = {"opponent_name", "actor_name", "target_name",
                                                          "controller",    "owner",      "opponent"};

std::u32string fold_one(char32_t code_point) {
  if (code_point < 0x80) {
    const char32_t lower = code_point >= 'A' && code_point <= 'Z' ? code_point + 32 : code_point;
    return std::u32string(1, lower);
  }
  return folded_code_points(utf8_text(std::u32string_view(&code_point, 1)));
}

}  // namespace

void OpponentNames::add(const std::string& name, const std::string& label) {
  if (!has_visible_text(name)) return;
  names_.erase(std::remove_if(names_.begin(), names_.end(), [&](const Name& n) { return n.text == name; }),
               names_.end());
  names_.push_back({name, utf8_code_points(name), folded_code_points(name), label});
  std::stable_sort(names_.begin(), names_.end(),
                   [](const Name& a, const Name& b) { return a.folded.size() > b.folded.size(); });
}

const std::string* OpponentNames::exact(std::string_view text) const {
  for (const Name& name : names_)
    if (name.text == text) return &name.label;
  return nullptr;
}

std::string OpponentNames::in_free_text(std::string_view text) const {
  const std::u32string whole = folded_code_points(text);
  // A text without a candidate comes back byte for byte, with no decoding and re-encoding. A hit
  // is only a candidate, since the word-boundary test below can still reject it.
  if (std::none_of(names_.begin(), names_.end(), [&](const Name& name) {
        return text.find(name.text) != std::string_view::npos ||
               (!name.folded.empty() && whole.find(name.folded) != std::u32string::npos);
      }))
    return std::string(text);

  // Fold character by character so that a match can be mapped back onto
  // whole characters of the original text.
  const std::u32string original = utf8_code_points(text);
  std::u32string folded;
  // start[i] is the offset in folded where character i begins. The extra last entry lets a match
  // that reaches the end of the text find its boundary too.
  std::vector<std::size_t> start(original.size() + 1);
  for (std::size_t i = 0; i < original.size(); ++i) {
    start[i] = folded.size();
    folded += fold_one(original[i]);
  }
  start[original.size()] = folded.size();

  std::string result;
  std::size_t i = 0;
  while (i < original.size()) {
    const Name* matched = nullptr;
    std::size_t end = i;
    const bool word_start = i == 0 || !is_word_character(original[i - 1]);
    for (const Name& name : names_) {
      if (original.compare(i, name.points.size(), name.points) == 0) {
        matched = &name;
        end = i + name.points.size();
        break;
      }
      if (!word_start || name.folded.empty() || folded.compare(start[i], name.folded.size(), name.folded) != 0)
        continue;
      const std::size_t stop = start[i] + name.folded.size();
      // Maps the folded end back to a character index. With the name "Al" and the text "al local",
      // stop is 2, which equals start[2], and the space there ends the word. A stop inside the
      // folded form of one character equals no start, so that match is dropped.
      auto j = std::lower_bound(start.begin() + i, start.end(), stop) - start.begin();
      if (std::size_t(j) > original.size() || start[j] != stop) continue;
      if (std::size_t(j) < original.size() && is_word_character(original[j])) continue;
      matched = &name;
      end = j;
      break;
    }
    if (matched) {
      result += matched->label;
      i = end;
    } else {
      result += utf8_text(std::u32string_view(&original[i], 1));
      ++i;
    }
  }
  return result;
}

Json OpponentNames::in_value(const Json& value) const {
  if (names_.empty()) return value;
  if (value.is_string()) return in_free_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json list = Json::array();
    for (const Json& item : value) list.push_back(in_value(item));
    return list;
  }
  if (value.is_object()) {
    Json map = Json::object();
    for (const auto& [key, item] : value.items()) {
      // The exact lookup comes first because names that differ only in case are separate entries:
      // with "bob" and "Bob" both listed, "Bob" gets its own label here, while the folded search
      // could stop at "bob".
      if (item.is_string() && IDENTITY_KEYS.count(key)) {
        const std::string* label = exact(item.get_ref<const std::string&>());
        map[key] = label ? Json(*label) : Json(in_free_text(item.get_ref<const std::string&>()));
      } else {
        map[key] = in_value(item);
      }
    }
    return map;
  }
  return value;
}

}  // namespace tovrin
