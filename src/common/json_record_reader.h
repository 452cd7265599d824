// The scanner that splits a JSON object document into its members' texts
// without building the whole document's tape, shared by the whole-document
// record reader and the record store.  Only .cpp files of common/ include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "common/json.h"

namespace tovrin::detail {

// The parsers of a record document's values by their depth (0 for a key,
// 1 for the document's own members, 2 for a record), each allowed one level
// less than the whole document would be: a text at the very limit goes to
// the whole-document reader, which decides it.
class LevelParsers {
 public:
  explicit LevelParsers(int max_depth) : max_depth_(max_depth) {}

  // The parsed value of `text` at `depth`, or nullopt when the parser
  // refuses it.  A `padded` text has SIMDJSON_PADDING readable bytes past
  // its end and is read in place.
  std::optional<simdjson::dom::element> parse(std::string_view text, std::size_t depth, bool padded = false) {
    simdjson::dom::parser& parser = parsers_[depth];
    if (parser.max_depth() != depth_limit(depth)) {
      if (depth_limit(depth) < 1 || parser.allocate(4096, depth_limit(depth)) != simdjson::SUCCESS) return std::nullopt;
    }
    simdjson::dom::element element;
    if (parser.parse(text.data(), text.size(), !padded).get(element) != simdjson::SUCCESS) return std::nullopt;
    return element;
  }
  // Whether a text at `depth` can be read at all.
  bool reads(std::size_t depth) const { return depth_limit(depth) >= 1; }

 private:
  std::size_t depth_limit(std::size_t depth) const {
    const int limit = max_depth_ - static_cast<int>(depth) - 1;
    return limit < 1 ? 0 : static_cast<std::size_t>(limit);
  }

  int max_depth_;
  simdjson::dom::parser parsers_[3];
};

// The record reader: the document read one value at a time, so the
// parser holds one record's tape instead of the whole document's (about
// ten bytes for every byte of text: a 26 MB card lookup costs 300 MB).  It
// reads only texts it is sure of; anything it does not expect (bad JSON, a
// number the SIMD parser cannot hold, nesting past the limit) is left to
// the whole-document reader, so every error and fallback stays that one's.
class RecordReader {
 public:
  RecordReader(std::string_view text, int max_depth) : text_(text), parsers_(max_depth) {}

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  // Consumes `c` after white space.
  bool take(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // The next value's text, its brackets matched and its strings skipped;
  // the parser checks the rest.
  std::optional<std::string_view> value_text() {
    skip_space();
    const std::size_t begin = pos_;
    if (pos_ >= text_.size()) return std::nullopt;
    const char first = text_[pos_];
    if (first == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '"') {
          if (!skip_string()) return std::nullopt;
          continue;
        }
        ++pos_;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) break;
      }
      if (depth != 0) return std::nullopt;
    } else {
      while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != '}' &&
             text_[pos_] != ']') {
        ++pos_;
      }
    }
    return text_.substr(begin, pos_ - begin);
  }
  std::optional<simdjson::dom::element> parse(std::string_view text, std::size_t depth) {
    return parsers_.parse(text, depth);
  }
  // A member's key, unescaped.
  std::optional<std::string> key() {
    if (!peek('"')) return std::nullopt;
    const auto text = value_text();
    if (!text) return std::nullopt;
    return key_of(*text);
  }
  // The unescaped text of a key's quoted text.
  std::optional<std::string> key_of(std::string_view text) {
    const auto element = parse(text, 0);
    if (!element || !element->is_string()) return std::nullopt;
    return std::string(std::string_view(*element));
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool skip_string() {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\') ++pos_;
      else if (c == '"') return pos_ <= text_.size();
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  LevelParsers parsers_;
};

// Sets `key` in `members` as a parsed object does: a repeated key keeps its
// first place with its last value.
inline void set_member(Json::object_t& members, std::string key, Json value) {
  for (auto& member : members) {
    if (member.first == key) {
      member.second = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(key), std::move(value));
}

}  // namespace tovrin::detail
