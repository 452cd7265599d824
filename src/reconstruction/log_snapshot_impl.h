// The index of a log snapshot, shared by the files that build it
// (log_snapshot_index.cpp) and read it (log_snapshot.cpp): where the lines
// start, where the JSON records lie, the time texts and the match headers,
// over the mapped or held bytes.  Nothing outside the snapshot includes it.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_lines.h"
#include "platform/mapped_file.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

namespace log_index {

// A line start kept in the index: every line is found by walking forward
// from the last start kept at or before it.  A start is kept at the first
// line of every block and then once 1024 lines or 8 KiB have gone by, so a
// look-up walks a few kilobytes at most (plus the line itself) and a log of
// millions of empty or one-character lines costs 16 bytes a kilobyte.
struct LineStart {
  std::uint64_t offset = 0;
  std::uint64_t line = 0;
};
constexpr std::uint64_t LINES_BETWEEN_STARTS = 1024;
constexpr std::uint64_t BYTES_BETWEEN_STARTS = 8 * 1024;

// The log is indexed in blocks of a quarter megabyte, each beginning at a
// line start, on the workers; the blocks' findings are joined in file
// order, so the index is the same for any worker count.  Each block's bytes
// are read into memory of its worker's, which the workers hold at once.
constexpr std::size_t BLOCK_BYTES = 1 << 18;

// Finds the line ends (LF, CRLF or a lone CR) in `data` before `limit`,
// walking forward.  It remembers the next LF and CR it has seen, so walking
// many lines searches each byte about once even when one of the two never
// occurs.
class LineEnds {
  static constexpr std::size_t NEAR_BYTES = 16;

 public:
  LineEnds(std::string_view data, std::size_t limit) : base_(data.data()), limit_(limit) {}

  // The position of the terminator ending the line that starts at `pos`
  // (the limit when none comes before it).
  std::size_t end_of(std::size_t pos) {
    // The first bytes are looked at one by one: for an empty or short line
    // that costs less than starting a search.
    const std::size_t near = std::min(limit_, pos + NEAR_BYTES);
    for (std::size_t i = pos; i < near; ++i) {
      if (base_[i] == '\n' || base_[i] == '\r') return i;
    }
    if (!searched_ || next_lf_ < near) next_lf_ = find('\n', near);
    if (!searched_ || next_cr_ < near) next_cr_ = find('\r', near);
    searched_ = true;
    return std::min(next_lf_, next_cr_);
  }
  // Where the next line starts after the terminator at `end`.
  std::size_t after(std::size_t end) const {
    if (end >= limit_) return limit_;
    if (base_[end] == '\r' && end + 1 < limit_ && base_[end + 1] == '\n') return end + 2;
    return end + 1;
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    if (from >= limit_) return limit_;
    const void* hit = std::memchr(base_ + from, c, limit_ - from);
    return hit == nullptr ? limit_ : static_cast<std::size_t>(static_cast<const char*>(hit) - base_);
  }

  const char* base_;
  std::size_t limit_;
  // Positions of the next LF and CR at or after the last position asked
  // about (the limit when there is none).
  std::size_t next_lf_ = 0;
  std::size_t next_cr_ = 0;
  bool searched_ = false;
};

}  // namespace log_index

struct LogSnapshot::Impl {
  std::filesystem::path path;
  platform::MappedFile mapped;  // the log's file, for a snapshot of a file
  std::string owned;            // the bytes of a snapshot made from bytes
  std::string_view data;
  bool all_valid = true;  // the whole snapshot is valid UTF-8

  std::size_t line_total = 0;
  std::vector<log_index::LineStart> starts;
  // The trimmed text of each JSON line as an offset and length in data, and
  // whether it must be decoded (it is not valid UTF-8): a decoded text is
  // made when asked for, never kept.
  std::vector<std::size_t> json_lines;
  std::vector<std::uint64_t> json_offsets;
  std::vector<std::uint32_t> json_lengths;
  std::vector<bool> json_decoded;
  std::vector<std::uint16_t> json_words;  // the LogWords of each JSON line
  std::vector<std::size_t> time_lines;    // numbers of the lines with their own time prefix
  std::vector<std::string_view> times;    // the time text of each of those lines
  std::vector<MatchHeader> headers;
  // The time texts and header parts, copied out of the bytes (decoded
  // where a line is not valid UTF-8): the views above point into them.
  // Elements of a deque never move, and the deques themselves are only
  // ever moved whole.
  std::vector<std::deque<std::string>> kept_texts;

  std::once_flag hashed;
  std::string sha256;

  void check(std::size_t line) const {
    if (line == 0 || line > line_total) {
      throw std::out_of_range("Line " + std::to_string(line) + " is outside the log's " + std::to_string(line_total) +
                              " lines.");
    }
  }

  // The raw bytes of a line, from the kept start at or before it.
  std::string_view raw_line(std::size_t line) const {
    check(line);
    const auto after = std::upper_bound(starts.begin(), starts.end(), line,
                                        [](std::size_t n, const log_index::LineStart& s) { return n < s.line; });
    const log_index::LineStart& from = *(after - 1);
    // The line starts before the next kept start, so nothing past it is read.
    const std::size_t limit = after == starts.end() ? data.size() : static_cast<std::size_t>(after->offset);
    log_index::LineEnds ends(data, limit);
    std::size_t pos = static_cast<std::size_t>(from.offset);
    for (std::uint64_t n = from.line; n < line; ++n) pos = ends.after(ends.end_of(pos));
    return data.substr(pos, ends.end_of(pos) - pos);
  }

  std::uint64_t line_offset(std::size_t line) const {
    return static_cast<std::uint64_t>(raw_line(line).data() - data.data());
  }

  LineText decoded(std::string_view raw) const {
    if (all_valid || simdjson::validate_utf8(raw.data(), raw.size())) return LineText(raw);
    return LineText(decode_utf8_lossy(raw));
  }

  // The place of a JSON line among json_lines, or none.
  std::optional<std::size_t> json_index(std::size_t line) const {
    const auto it = std::lower_bound(json_lines.begin(), json_lines.end(), line);
    if (it == json_lines.end() || *it != line) return std::nullopt;
    return static_cast<std::size_t>(it - json_lines.begin());
  }

  LineText json_text_at(std::size_t index) const {
    const std::string_view raw = data.substr(static_cast<std::size_t>(json_offsets[index]), json_lengths[index]);
    if (!json_decoded[index]) return LineText(raw);
    // Trimming only takes off white space, which decoding never touches.
    return LineText(decode_utf8_lossy(raw));
  }

  // Copies `length` of the bytes from `offset` into `out`: from the file,
  // so that no page of the mapping is touched, or from the bytes held.
  // False when the file no longer holds them.
  bool copy_bytes(std::uint64_t offset, std::size_t length, char* out) const {
    if (mapped.mapped()) return mapped.copy_bytes(offset, length, out);
    if (length > 0) std::memcpy(out, data.data() + offset, length);
    return true;
  }

  [[noreturn]] void throw_cut_short() const {
    throw LogSnapshotError("The log " + path.string() + " could not be read again: it was cut short or " +
                           "could not be read since it was indexed.");
  }

  void build_index();
};

}  // namespace tovrin
