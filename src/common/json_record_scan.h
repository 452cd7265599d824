// The reading side of the JSON record store (common/json_record_store.cpp,
// its only user): a window over a document's text that moves on as it is
// read, the record scanner that runs over it, and the cutter that splits the
// records object's text into ranges the workers check and pack side by
// side.  Reads the text through the caller's read function; writes nothing.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_record_reader.h"

namespace tovrin::json_record_scan {

// The text is read this much at a time; a value longer than that doubles
// the window instead, so each byte is scanned a bounded number of times.
inline constexpr std::size_t PIECE = 256 * 1024;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The document's text as far as it has been read and is still needed,
// with simdjson's padding readable after it, so that a value in it is
// parsed where it lies.
class TextWindow {
 public:
  explicit TextWindow(std::function<std::size_t(char*, std::size_t)> read) : read_(std::move(read)) {}
  // A text read already, whole: `buffer` holds its `size` bytes and the
  // padding after them.
  TextWindow(std::vector<char> buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size), ended_(true) {}
  std::vector<char> release() { return std::move(buffer_); }

  const char* data() const { return buffer_.data(); }
  std::size_t size() const { return size_; }
  bool ended() const { return ended_; }
  // Drops the bytes before `mark` (the rest move down by `mark`) and reads
  // more of the text after them; false when the text has ended.
  bool more(std::size_t mark) {
    if (ended_) return false;
    if (mark > 0) std::memmove(buffer_.data(), buffer_.data() + mark, size_ - mark);
    size_ -= mark;
    const std::size_t wanted = size_ + std::max(PIECE, size_) + simdjson::SIMDJSON_PADDING;
    if (buffer_.size() < wanted) buffer_.resize(wanted);
    const std::size_t got = read_(buffer_.data() + size_, buffer_.size() - simdjson::SIMDJSON_PADDING - size_);
    size_ += got;
    ended_ = got == 0;
    return !ended_;
  }

 private:
  std::function<std::size_t(char*, std::size_t)> read_;
  std::vector<char> buffer_;
  std::size_t size_ = 0;
  bool ended_ = false;
};

// The record scanner over the moving window: the record reader's steps
// (json_record_reader.h), each of which, when it reaches the window's end
// before the text's, starts again from where it began with more text.
class WindowScanner {
 public:
  struct Member {
    std::string_view name;  // quoted, as the text spells it
    std::string_view value;
  };

  WindowScanner(std::function<std::size_t(char*, std::size_t)> read, int max_depth)
      : window_(std::move(read)), parsers_(max_depth) {}
  WindowScanner(TextWindow window, int max_depth) : window_(std::move(window)), parsers_(max_depth) {}

  // The text read and not yet scanned.
  std::string_view rest() const { return {text() + pos_, window_.size() - pos_}; }
  std::size_t position() const { return pos_; }
  // Scans on from the start of what `read` gives, instead of the text so far.
  void read_from(std::function<std::size_t(char*, std::size_t)> read) {
    window_ = TextWindow(std::move(read));
    pos_ = 0;
  }
  std::vector<char> release_text() { return window_.release(); }

  // Runs `step` until it has all the text it needs; its result.  A step
  // keeps what it finds in the window only until the next step.
  template <typename Step>
  bool step(Step&& run) {
    while (true) {
      const std::size_t mark = pos_;
      short_ = false;
      const bool done = run();
      if (!short_) return done;
      window_.more(mark);
      pos_ = 0;
    }
  }

  bool at_end() {
    while (true) {
      skip_space();
      if (pos_ < window_.size()) return false;
      if (!window_.more(pos_)) return true;
      pos_ = 0;
    }
  }
  bool take(char c) {
    skip_space();
    if (at_window_end() || text()[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return !at_window_end() && text()[pos_] == c;
  }
  std::optional<std::string_view> value_text() {
    skip_space();
    if (at_window_end()) return std::nullopt;
    const char* const begin = text() + pos_;
    const char* const end = text() + window_.size();
    const char* p = begin;
    const char first = *p;
    if (first == '"') {
      p = string_end(p, end);
      if (p == nullptr) return shortened();
    } else if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (p < end) {
        const char c = *p;
        if (c == '"') {
          p = string_end(p, end);
          if (p == nullptr) return shortened();
          continue;
        }
        ++p;
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) break;
      }
      if (depth != 0) return shortened();
    } else {
      while (p < end && !is_space(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
      if (p == end && !window_.ended()) return shortened();
    }
    pos_ = static_cast<std::size_t>(p - text());
    return std::string_view(begin, static_cast<std::size_t>(p - begin));
  }
  // A record's text and, when it is an object, its members.  The members
  // are split as JSON would have them; the parser checks the rest.
  std::optional<std::string_view> record_text(std::vector<Member>& members) {
    members.clear();
    skip_space();
    if (at_window_end()) return std::nullopt;
    if (text()[pos_] != '{') return value_text();
    const std::size_t begin = pos_++;
    if (!peek('}')) {
      do {
        if (!peek('"')) return std::nullopt;
        const auto name = value_text();
        if (!name || !take(':')) return std::nullopt;
        const auto value = value_text();
        if (!value) return std::nullopt;
        members.push_back(Member{*name, *value});
      } while (take(','));
    }
    if (!take('}')) return std::nullopt;
    return std::string_view(text() + begin, pos_ - begin);
  }
  std::optional<std::string> key() {
    if (!peek('"')) return std::nullopt;
    const auto quoted = value_text();
    if (!quoted) return std::nullopt;
    return key_of(*quoted);
  }
  // The unescaped text of a quoted key found in the window (or a text read
  // once already); plain printable ASCII needs no parser.
  std::optional<std::string> key_of(std::string_view quoted) {
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (parsers_.reads(0) &&
        std::all_of(inner.begin(), inner.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) {
      return std::string(inner);
    }
    const auto element = parsers_.parse(quoted, 0, in_window(quoted));
    if (!element || !element->is_string()) return std::nullopt;
    return std::string(std::string_view(*element));
  }
  // A value found in the window, parsed where it lies.
  std::optional<simdjson::dom::element> parse(std::string_view value, std::size_t depth) {
    return parsers_.parse(value, depth, true);
  }

 private:
  const char* text() const { return window_.data(); }
  bool in_window(std::string_view part) const {
    return window_.size() > 0 && part.data() >= text() && part.data() + part.size() <= text() + window_.size();
  }
  std::nullopt_t shortened() {
    if (!window_.ended()) short_ = true;
    return std::nullopt;
  }
  bool at_window_end() {
    if (pos_ < window_.size()) return false;
    shortened();
    return true;
  }
  void skip_space() {
    while (pos_ < window_.size() && is_space(text()[pos_])) ++pos_;
  }
  // Past the closing quote of the string opening at `p`, or nullptr when
  // it does not close before `end`.  Eight bytes at a time where no quote
  // or backslash is among them: most of a lookup's bytes are in strings.
  static const char* string_end(const char* p, const char* end) {
    ++p;
    while (true) {
      if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
        const auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
        while (end - p >= 8) {
          std::uint64_t word = 0;
          std::memcpy(&word, p, 8);
          const std::uint64_t found = zero_bytes(word ^ (ONES * '"')) | zero_bytes(word ^ (ONES * '\\'));
          if (found != 0) {
            p += std::countr_zero(found) / 8;
            break;
          }
          p += 8;
        }
      }
      if (p >= end) return nullptr;
      const char c = *p++;
      if (c == '"') return p;
      if (c == '\\') ++p;
    }
  }

  TextWindow window_;
  detail::LevelParsers parsers_;
  std::size_t pos_ = 0;
  bool short_ = false;
};

// The records object is read in ranges of about this much text, each
// checked and packed on a worker while the next ones are read.
inline constexpr std::size_t RANGE = 256 * 1024;
// The threads that read and pack them: checking and packing a range costs
// about twice inflating it, so the thread cutting the text and two more
// keep up with an inflating thread, and the log's own index, read beside
// the lookup, keeps the pool's other threads.
inline constexpr std::size_t RANGE_THREADS = 3;

// The end of the last range `text` may hold: a place after a "}" that a
// record keyed by digits follows (`},"123":{`); 0 when there is none after
// `from`.
std::size_t last_cut(const char* text, std::size_t from, std::size_t size);

// A range of the records object's text, and what its scan found.
struct TextRange {
  std::vector<char> text;  // `size` bytes, then the parser's padding
  std::size_t size = 0;
  bool first = false;    // it opens the records object: no comma before its first record
  bool whole = false;    // every record read, ending where the range ends
  std::size_t read = 0;  // the bytes up to the end of the last record read
  std::size_t records = 0;
  // The records read, packed as the store packs them, with member names
  // numbered by their first place in this range.
  std::string bytes;
  std::vector<std::uint32_t> entries;  // key offset, key size, offset, size of each
  std::vector<std::string> name_texts;
  std::vector<std::string> names;
};

// Cuts the text after the records object's opening into ranges, reading it
// from what the scanner had read and then from the source.  A failing read
// is kept, with the text read before it, for the scan that reaches it.
class RangeCutter {
 public:
  RangeCutter(std::string_view start, const std::function<std::size_t(char*, std::size_t)>& read)
      : read_(read), carry_(start) {}

  bool done() const { return ended_ || failure_; }

  // Up to `count` ranges more; fewer once the text has ended or a read
  // failed.
  std::vector<TextRange> next(std::size_t count);

  // What the scan on its own reads after the ranges: the text not yet cut,
  // then the failure or the rest of the source.
  std::string& carry() { return carry_; }
  std::exception_ptr failure() const { return failure_; }
  bool ended() const { return ended_; }

 private:
  const std::function<std::size_t(char*, std::size_t)>& read_;
  std::string carry_;
  bool ended_ = false;
  std::exception_ptr failure_;
  bool first_ = true;
};

}  // namespace tovrin::json_record_scan
