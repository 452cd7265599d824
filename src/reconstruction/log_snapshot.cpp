#include "reconstruction/log_snapshot.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <deque>
#include <optional>

#include "common/hashing.h"
#include "common/log_json.h"
#include "common/worker_pool.h"
#include "common/text_lines.h"
#include "reconstruction/log_lines.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovrin {

namespace {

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

// The log is indexed in blocks of about a megabyte, each beginning at a line
// start, on the workers; the blocks' findings are joined in file order, so
// the index is the same for any worker count.
constexpr std::size_t BLOCK_BYTES = 1 << 20;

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

}  // namespace

struct LogSnapshot::Impl {
  std::filesystem::path path;
  std::string owned;
  const char* map = nullptr;
  std::size_t map_size = 0;
  std::string_view data;
  bool all_valid = true;  // the whole snapshot is valid UTF-8

  std::size_t line_total = 0;
  std::vector<LineStart> starts;
  // The trimmed text of each JSON line as an offset and length in data, and
  // whether it must be decoded (it is not valid UTF-8): a decoded text is
  // made when asked for, never kept.
  std::vector<std::size_t> json_lines;
  std::vector<std::uint64_t> json_offsets;
  std::vector<std::uint32_t> json_lengths;
  std::vector<bool> json_decoded;
  std::vector<std::size_t> time_lines;  // numbers of the lines with their own time prefix
  std::vector<std::string_view> times;  // the time text of each of those lines
  std::vector<MatchHeader> headers;
  // The time texts and header parts of lines that are not valid UTF-8,
  // decoded: the views above point into them.  Elements of a deque never
  // move, and the deques themselves are only ever moved whole.
  std::vector<std::deque<std::string>> kept_texts;

  std::once_flag hashed;
  std::string sha256;

  ~Impl() {
#ifndef _WIN32
    if (map != nullptr) munmap(const_cast<char*>(map), map_size);
#endif
  }

  void check(std::size_t line) const {
    if (line == 0 || line > line_total) {
      throw std::out_of_range("Line " + std::to_string(line) + " is outside the log's " +
                              std::to_string(line_total) + " lines.");
    }
  }

  // The raw bytes of a line, from the kept start at or before it.
  std::string_view raw_line(std::size_t line) const {
    check(line);
    const auto after = std::upper_bound(starts.begin(), starts.end(), line,
                                        [](std::size_t n, const LineStart& s) { return n < s.line; });
    const LineStart& from = *(after - 1);
    // The line starts before the next kept start, so nothing past it is read.
    const std::size_t limit = after == starts.end() ? data.size() : static_cast<std::size_t>(after->offset);
    LineEnds ends(data, limit);
    std::size_t pos = static_cast<std::size_t>(from.offset);
    for (std::uint64_t n = from.line; n < line; ++n) pos = ends.after(ends.end_of(pos));
    return data.substr(pos, ends.end_of(pos) - pos);
  }

  std::uint64_t line_offset(std::size_t line) const { return static_cast<std::uint64_t>(raw_line(line).data() - data.data()); }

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
    const std::string_view raw =
        data.substr(static_cast<std::size_t>(json_offsets[index]), json_lengths[index]);
    if (!json_decoded[index]) return LineText(raw);
    // Trimming only takes off white space, which decoding never touches.
    return LineText(decode_utf8_lossy(raw));
  }

  void release_pages(std::uint64_t begin, std::uint64_t end) const {
#ifndef _WIN32
    if (map == nullptr) return;
    static const auto PAGE = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    end = std::min<std::uint64_t>(end, map_size);
    // The mapping starts on a page, so a page within the range starts at a
    // multiple of the page size; the mapping's last page is the log's even
    // where the log ends within it.
    const std::uint64_t first = (begin + PAGE - 1) / PAGE * PAGE;
    const std::uint64_t last = end == map_size ? (end + PAGE - 1) / PAGE * PAGE : end / PAGE * PAGE;
    if (first < last) madvise(const_cast<char*>(map) + first, last - first, MADV_DONTNEED);
#else
    static_cast<void>(begin);
    static_cast<void>(end);
#endif
  }

  void build_index();
};

namespace {

// A DOM parser holds about fifteen bytes for every byte of the longest text
// it has read.  Each block has one of its own for ordinary lines, freed with
// the block's work, so that no worker keeps one for the rest of the parse
// once the index is built.  The lines longer than this (Arena's inventory
// lines run to megabytes, a dozen or more in a session, and make most of a
// log's bytes) are decided by walking them with an on-demand parser, which
// keeps only the places of their structural characters and their strings:
// about a byte for every byte read, where the tree of a DOM parser took
// three or four.  Two of those are lent out at a time, kept until the index
// is built.
constexpr std::size_t LONG_LINE_BYTES = 256 * 1024;
constexpr std::size_t LONG_LINE_PARSERS = 2;

// Whether `text` is JSON.  `padded` says that the SIMDJSON_PADDING bytes after
// it may be read (any bytes do), so the parser reads it where it lies instead
// of copying it first.
bool parses_as_json(simdjson::dom::parser& parser, std::string_view text, bool padded) {
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), !padded).get(root) == simdjson::SUCCESS) return true;
  // The fast parser refuses a few texts that are still JSON (integers past
  // 64 bits, very deep nesting); the general parser decides those.
  return nlohmann::ordered_json::accept(text);
}

// The first LF or CR at or after `from`, searched a window at a time so that
// finding one close by never reads far past it.
std::size_t first_terminator(std::string_view data, std::size_t from) {
  constexpr std::size_t WINDOW = 64 * 1024;
  const char* base = data.data();
  for (std::size_t at = from; at < data.size(); at += WINDOW) {
    const std::size_t to = std::min(data.size(), at + WINDOW);
    const void* lf = std::memchr(base + at, '\n', to - at);
    const std::size_t lf_at = lf == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    if (const void* cr = std::memchr(base + at, '\r', lf_at - at); cr != nullptr) {
      return static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    }
    if (lf != nullptr) return lf_at;
  }
  return data.size();
}

// Where the line after the terminator at `end` starts (the end of the
// data when there is none).
std::size_t line_after(std::string_view data, std::size_t end) {
  if (end >= data.size()) return data.size();
  if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') return end + 2;
  return end + 1;
}

// The first line start at or after `pos`.
std::size_t line_start_from(std::string_view data, std::size_t pos) {
  if (pos == 0 || pos >= data.size()) return std::min(pos, data.size());
  // The terminator ending the line that holds byte pos - 1 (which may
  // itself be the LF of a CRLF).
  return line_after(data, first_terminator(data, pos - 1));
}

// What one block of lines adds to the index; line numbers are counted from
// the block's first line (0) until the blocks are joined.  Block i holds
// the lines that start within its stretch of bytes [from, limit), the i-th
// BLOCK_BYTES of the log: it begins at the first line start at or after
// `from` and ends at the first at or after `limit`, where the next block
// begins.  A block within a line longer than its stretch holds no line.
struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t lines = 0;
  bool valid = true;  // the block is valid UTF-8
  std::vector<LineStart> starts;
  std::vector<std::size_t> json_lines;
  std::vector<std::uint64_t> json_offsets;
  std::vector<std::uint32_t> json_lengths;
  std::vector<bool> json_decoded;
  std::vector<std::size_t> time_lines;
  std::vector<std::string_view> times;
  std::vector<MatchHeader> headers;
  std::deque<std::string> kept_texts;
};

// Whether `text` holds `c`: short lines are looked at directly, which costs
// less than starting a search.
bool holds_byte(std::string_view text, char c) {
  if (text.size() > 32) return std::memchr(text.data(), c, text.size()) != nullptr;
  for (const char b : text) {
    if (b == c) return true;
  }
  return false;
}

// A view of `text` that outlives the line's transient decoding.
std::string_view keep(std::deque<std::string>& kept, std::string_view text) { return kept.emplace_back(text); }

// Nesting the walk follows, the DOM parser's own limit: a deeper text is
// left to the general parser, which keeps its place without recursing, so
// that a hostile line of brackets cannot exhaust a worker's stack.
constexpr std::size_t LONG_LINE_DEPTH = 1024;

// Every value under `value` is read in full: its structure, escapes,
// numbers and literals, which is all a DOM parse checks beyond the
// characters (checked when the text is first indexed by the parser).
// False for a value nested deeper than LONG_LINE_DEPTH.
bool reads_whole(simdjson::ondemand::value value, std::size_t depth = 1) {
  if (depth > LONG_LINE_DEPTH) return false;
  simdjson::ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (value.get_object().get(object) != simdjson::SUCCESS) return false;
      for (auto field : object) {
        std::string_view key;
        simdjson::ondemand::value member;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS || field.value().get(member) != simdjson::SUCCESS ||
            !reads_whole(member, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (value.get_array().get(array) != simdjson::SUCCESS) return false;
      for (auto element : array) {
        simdjson::ondemand::value item;
        if (element.get(item) != simdjson::SUCCESS || !reads_whole(item, depth + 1)) return false;
      }
      return true;
    }
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      return value.get_string().get(text) == simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::number: {
      simdjson::ondemand::number number;
      return value.get_number().get(number) == simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag) == simdjson::SUCCESS;
    }
    case simdjson::ondemand::json_type::null: {
      bool null = false;
      return value.is_null().get(null) == simdjson::SUCCESS && null;
    }
  }
  return false;
}

// Whether a long `text` (an object's braces at both ends) is JSON, read
// with `parser`: the whole object, and nothing after it.  `padded` as for
// parses_as_json.
bool long_text_parses(simdjson::ondemand::parser& parser, std::string_view text, bool padded) {
  simdjson::padded_string copy;
  if (!padded) {
    copy = simdjson::padded_string(text);
    text = copy;
  }
  simdjson::ondemand::document document;
  simdjson::ondemand::value root;
  if (parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(document) ==
          simdjson::SUCCESS &&
      document.get_value().get(root) == simdjson::SUCCESS && reads_whole(root) &&
      document.current_location().error() == simdjson::OUT_OF_BOUNDS) {
    return true;
  }
  // As for the ordinary lines, the general parser decides what the fast
  // one refuses.
  return nlohmann::ordered_json::accept(text);
}

// The parsers for the long lines, lent to one worker at a time.  A worker
// that meets a long line while all are lent hands back the pages of the
// line before it waits, so that a line waiting its turn holds none of the
// log resident.
class LongLineParsers {
 public:
  LongLineParsers() {
    for (simdjson::ondemand::parser& parser : parsers_) free_.push_back(&parser);
  }

  bool parses(std::string_view text, bool padded, const std::function<void()>& before_waiting) {
    simdjson::ondemand::parser* parser = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (free_.empty()) {
        lock.unlock();
        before_waiting();
        lock.lock();
      }
      returned_.wait(lock, [&] { return !free_.empty(); });
      parser = free_.back();
      free_.pop_back();
    }
    bool json = false;
    try {
      json = long_text_parses(*parser, text, padded);
    } catch (...) {
      give_back(parser);
      throw;
    }
    give_back(parser);
    return json;
  }

 private:
  void give_back(simdjson::ondemand::parser* parser) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(parser);
    }
    returned_.notify_one();
  }

  std::array<simdjson::ondemand::parser, LONG_LINE_PARSERS> parsers_;
  std::vector<simdjson::ondemand::parser*> free_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

// Whether the padding after `text` lies inside `data`.
bool padded_within(std::string_view data, std::string_view text) {
  return static_cast<std::size_t>(text.data() + text.size() - data.data()) + simdjson::SIMDJSON_PADDING <= data.size();
}

// A block is read a piece of this many bytes (whole lines) at a time, and
// each piece is handed to `done_with` once read: a worker holds little more
// of the log resident than the piece it reads.
constexpr std::size_t PIECE_BYTES = 256 * 1024;

void index_block(std::string_view data, const std::filesystem::path& path, LongLineParsers& long_parsers,
                 std::size_t index, Block& block,
                 const std::function<void(std::size_t begin, std::size_t end)>& done_with) {
  const std::size_t from = index * BLOCK_BYTES;
  const std::size_t limit = std::min(data.size(), from + BLOCK_BYTES);
  block.begin = line_start_from(data, from);
  block.end = block.begin;
  // Finding the first line start may have walked to the end of a long line
  // that began before the stretch: those pages are another block's.
  if (block.begin > from) done_with(from, block.begin);
  if (block.begin >= limit) return;
  simdjson::dom::parser parser;
  // The search for line ends stops at the stretch's end; the last line,
  // which may run past it, is followed to its end on its own.
  LineEnds ends(data, limit);
  std::size_t pos = block.begin;
  std::uint64_t line = 0;
  LineStart last{pos, 0};
  block.starts.push_back(last);
  std::string lossy;
  // The piece being read, and whether it is valid UTF-8.  A piece ends at
  // a line start, and a line break is a character of its own, so a line
  // of a valid piece is valid.
  std::size_t piece_begin = pos;
  std::size_t piece_end = pos;
  bool piece_valid = true;
  while (pos < limit) {
    if (pos >= piece_end) {
      if (pos > piece_begin) done_with(piece_begin, pos);
      piece_begin = pos;
      piece_end = line_start_from(data, std::min(limit, pos + PIECE_BYTES));
      piece_valid = simdjson::validate_utf8(data.data() + pos, piece_end - pos);
      block.valid = block.valid && piece_valid;
    }
    if (data[pos] == '\n') {
      // A run of empty lines ended by LF alone, one byte each: the starts
      // kept within it are placed by counting instead of line by line.
      std::size_t run_end = pos + 1;
      while (run_end < limit && data[run_end] == '\n') ++run_end;
      const std::uint64_t run_lines = run_end - pos;
      const std::uint64_t bytes_left = last.offset + BYTES_BETWEEN_STARTS > pos ? last.offset + BYTES_BETWEEN_STARTS - pos : 0;
      std::uint64_t next = std::max<std::uint64_t>(line, std::min(last.line + LINES_BETWEEN_STARTS, line + bytes_left));
      for (; next < line + run_lines; next = last.line + LINES_BETWEEN_STARTS) {
        last = LineStart{pos + (next - line), next};
        block.starts.push_back(last);
      }
      line += run_lines;
      pos = run_end;
      continue;
    }
    if (line - last.line >= LINES_BETWEEN_STARTS || pos - last.offset >= BYTES_BETWEEN_STARTS) {
      last = LineStart{pos, line};
      block.starts.push_back(last);
    }
    std::size_t end = ends.end_of(pos);
    if (end >= limit) end = first_terminator(data, limit);
    if (end > pos) {
      if (end - pos > std::numeric_limits<std::uint32_t>::max()) {
        throw LogSnapshotError("The log " + path.string() + " has a line too long to read.");
      }
      const std::string_view raw = data.substr(pos, end - pos);
      const bool decode = !piece_valid && !simdjson::validate_utf8(raw.data(), raw.size());
      std::string_view text = raw;
      if (decode) {
        lossy = decode_utf8_lossy(raw);
        text = lossy;
      }
      const std::string_view trimmed = trim_log_whitespace(text);
      if (looks_like_json_object(trimmed)) {
        // The offset and length of the raw bytes the trimmed text decodes
        // from: white space is the same bytes either side of decoding.
        const std::string_view raw_trimmed = trim_log_whitespace(raw);
        const auto offset = static_cast<std::uint64_t>(raw_trimmed.data() - data.data());
        const auto length = static_cast<std::uint32_t>(raw_trimmed.size());
        const bool padded = !decode && padded_within(data, trimmed);
        const bool json =
            end - pos > LONG_LINE_BYTES
                ? long_parsers.parses(trimmed, padded, [&] { done_with(piece_begin, end); })
                : parses_as_json(parser, trimmed, padded);
        if (json) {
          block.json_lines.push_back(line);
          block.json_offsets.push_back(offset);
          block.json_lengths.push_back(length);
          block.json_decoded.push_back(decode);
        }
      }
      // A time prefix and a match header both follow a "]".
      const bool bracket = holds_byte(text, ']');
      if (std::string_view time = bracket ? find_time_prefix(text) : std::string_view(); !time.empty()) {
        if (decode) time = keep(block.kept_texts, time);
        block.time_lines.push_back(line);
        block.times.push_back(time);
      }
      if (const auto header = bracket ? parse_match_header(text) : std::nullopt) {
        MatchHeader found{line, header->time_text, header->user_id};
        if (decode) {
          found.time_text = keep(block.kept_texts, found.time_text);
          found.user_id = keep(block.kept_texts, found.user_id);
        }
        block.headers.push_back(found);
      }
    }
    ++line;
    pos = end < limit ? ends.after(end) : line_after(data, end);
  }
  block.end = pos;
  block.lines = line;
}

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

void LogSnapshot::Impl::build_index() {
  // Each block finds its own first line, so the log is split without a
  // walk over it before the blocks are read.
  std::vector<Block> blocks((data.size() + BLOCK_BYTES - 1) / BLOCK_BYTES);
  LongLineParsers long_parsers;
  // A block's pages go back as soon as it is indexed: the stages read the
  // log again in passes of their own.
  parallel_for(blocks.size(), [&](std::size_t i) {
    index_block(data, path, long_parsers, i, blocks[i],
                [this](std::size_t begin, std::size_t end) { release_pages(begin, end); });
    release_pages(blocks[i].begin, blocks[i].end);
  });

  std::size_t start_count = 0;
  for (const Block& block : blocks) start_count += block.starts.size();
  starts.reserve(start_count);
  // Line numbers from each block's own count to the log's.
  std::size_t first = 1;
  for (Block& block : blocks) {
    all_valid = all_valid && block.valid;
    for (LineStart& s : block.starts) s.line += first;
    for (std::size_t& n : block.json_lines) n += first;
    for (std::size_t& n : block.time_lines) n += first;
    for (MatchHeader& h : block.headers) h.line += first;
    append(starts, block.starts);
    append(json_lines, block.json_lines);
    append(json_offsets, block.json_offsets);
    append(json_lengths, block.json_lengths);
    json_decoded.insert(json_decoded.end(), block.json_decoded.begin(), block.json_decoded.end());
    append(time_lines, block.time_lines);
    append(times, block.times);
    append(headers, block.headers);
    if (!block.kept_texts.empty()) kept_texts.push_back(std::move(block.kept_texts));
    first += block.lines;
    block = Block();
  }
  line_total = first - 1;
  if (starts.empty()) starts.push_back(LineStart{0, 1});
}

LogSnapshot::LogSnapshot(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogSnapshot::LogSnapshot(LogSnapshot&&) noexcept = default;
LogSnapshot& LogSnapshot::operator=(LogSnapshot&&) noexcept = default;
LogSnapshot::~LogSnapshot() = default;

LogSnapshot LogSnapshot::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
#ifndef _WIN32
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw LogSnapshotError("Could not open the log " + path.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw LogSnapshotError("The log " + path.string() + " is not a readable file.");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0) {
    void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      throw LogSnapshotError("Could not map the log " + path.string() + ": " + std::strerror(err));
    }
    madvise(m, size, MADV_SEQUENTIAL);
    impl->map = static_cast<const char*>(m);
    impl->map_size = size;
    impl->data = std::string_view(impl->map, size);
  }
  ::close(fd);
#else
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LogSnapshotError("Could not open the log " + path.string() + ".");
  impl->owned.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  impl->data = impl->owned;
#endif
  impl->build_index();
  return LogSnapshot(std::move(impl));
}

LogSnapshot LogSnapshot::from_bytes(std::string bytes, std::filesystem::path path) {
  auto impl = std::make_unique<Impl>();
  impl->path = std::move(path);
  impl->owned = std::move(bytes);
  impl->data = impl->owned;
  impl->build_index();
  return LogSnapshot(std::move(impl));
}

const std::filesystem::path& LogSnapshot::path() const { return impl_->path; }
void LogSnapshot::rename(std::filesystem::path name) { impl_->path = std::move(name); }
std::string_view LogSnapshot::bytes() const { return impl_->data; }

void LogSnapshot::release_resident_pages() const { impl_->release_pages(0, impl_->map_size); }

void LogSnapshot::release_resident_pages(std::uint64_t begin, std::uint64_t end) const {
  impl_->release_pages(begin, end);
}

void LogSnapshot::release_resident_lines(std::size_t first, std::size_t last) const {
  // Lines outside the log hold no pages.
  last = std::min(last, impl_->line_total);
  if (impl_->map == nullptr || first < 1 || first > last) return;
  const std::uint64_t end = last < impl_->line_total ? impl_->line_offset(last + 1) : impl_->data.size();
  impl_->release_pages(impl_->line_offset(first), end);
}

// A pass hands back what it has read once this much of it has gathered:
// rarely enough that the calls cost nothing beside the reading, often
// enough that what stays resident is small beside the log even while
// several passes (the readers started ahead, the hash) walk it at once.
constexpr std::uint64_t PAGES_BEHIND_BYTES = 1u << 20;

PagesBehind::PagesBehind(const LogSnapshot& log, std::size_t first_line) : log_(log) {
  if (first_line > 1 && first_line <= log.line_count()) released_ = log.offset(first_line);
}

void PagesBehind::reached(std::size_t line) {
  const std::vector<LineStart>& starts = log_.impl_->starts;
  // The kept start at or before the line: every byte before it is read.
  const auto after = std::upper_bound(starts.begin(), starts.end(), line,
                                      [](std::size_t n, const LineStart& s) { return n < s.line; });
  if (after == starts.begin()) return;
  const std::uint64_t done = (after - 1)->offset;
  if (done < released_ + PAGES_BEHIND_BYTES) return;
  log_.release_resident_pages(released_, done);
  released_ = done;
}

void PagesBehind::reached_end() {
  const std::uint64_t size = log_.bytes().size();
  if (released_ < size) log_.release_resident_pages(released_, size);
  released_ = size;
}

const std::string& LogSnapshot::sha256() const {
  std::call_once(impl_->hashed, [this] {
    // Hashed a piece at a time, each piece's pages handed back after it.
    Sha256 hash;
    const std::string_view data = impl_->data;
    for (std::size_t at = 0; at < data.size(); at += PAGES_BEHIND_BYTES) {
      const std::size_t end = std::min<std::size_t>(data.size(), at + PAGES_BEHIND_BYTES);
      hash.update(data.substr(at, end - at));
      release_resident_pages(at, end);
    }
    impl_->sha256 = hash.finish_hex();
  });
  return impl_->sha256;
}
std::size_t LogSnapshot::line_count() const { return impl_->line_total; }
LineText LogSnapshot::text(std::size_t line) const { return impl_->decoded(impl_->raw_line(line)); }

std::uint64_t LogSnapshot::offset(std::size_t line) const { return impl_->line_offset(line); }

bool LogSnapshot::is_json_line(std::size_t line) const {
  impl_->check(line);
  return impl_->json_index(line).has_value();
}

LineText LogSnapshot::json_text(std::size_t line) const {
  impl_->check(line);
  const std::optional<std::size_t> index = impl_->json_index(line);
  if (!index) return LineText();
  return impl_->json_text_at(*index);
}

Json LogSnapshot::json(std::size_t line) const {
  const LineText text = json_text(line);
  if (text.empty()) return Json();
  std::optional<Json> value = parse_log_json_line(text);
  return value ? std::move(*value) : Json();
}

const std::vector<std::size_t>& LogSnapshot::json_lines() const { return impl_->json_lines; }

void LogSnapshot::for_each_json_line(const std::function<bool(std::size_t, const Json&)>& visit) const {
  for (std::size_t i = 0; i < impl_->json_lines.size(); ++i) {
    const LineText text = impl_->json_text_at(i);
    std::optional<Json> object = parse_log_json_line(text);
    if (!visit(impl_->json_lines[i], object ? *object : Json())) return;
  }
}

std::string_view LogSnapshot::own_time_text(std::size_t line) const {
  impl_->check(line);
  const auto& numbers = impl_->time_lines;
  const auto it = std::lower_bound(numbers.begin(), numbers.end(), line);
  if (it == numbers.end() || *it != line) return {};
  return impl_->times[static_cast<std::size_t>(it - numbers.begin())];
}

std::string_view LogSnapshot::time_text_at(std::size_t line) const {
  impl_->check(line);
  const auto& numbers = impl_->time_lines;
  const auto it = std::upper_bound(numbers.begin(), numbers.end(), line);
  if (it == numbers.begin()) return {};
  return impl_->times[static_cast<std::size_t>(it - numbers.begin()) - 1];
}

const MatchHeader* LogSnapshot::match_header(std::size_t line) const {
  impl_->check(line);
  const auto& headers = impl_->headers;
  const auto it = std::lower_bound(headers.begin(), headers.end(), line,
                                   [](const MatchHeader& h, std::size_t n) { return h.line < n; });
  if (it == headers.end() || it->line != line) return nullptr;
  return &*it;
}

const std::vector<MatchHeader>& LogSnapshot::match_headers() const { return impl_->headers; }

void for_each_decoded_json_line(const LogSnapshot& log, std::size_t first_line, std::optional<std::size_t> last_line,
                                const std::function<bool(std::string_view)>& worth_decoding,
                                const std::function<bool(std::size_t, Json&)>& visit, PassedPages passed) {
  for_each_decoded_json_line(
      log, first_line, last_line, worth_decoding,
      [](const LineText& text) {
        std::optional<Json> value = parse_log_json_line(text);
        return value ? std::move(*value) : Json();
      },
      visit, passed);
}

void for_each_decoded_json_line(const LogSnapshot& log, std::size_t first_line, std::optional<std::size_t> last_line,
                                const std::function<bool(std::string_view)>& worth_decoding,
                                const std::function<Json(const LineText&)>& decode,
                                const std::function<bool(std::size_t, Json&)>& visit, PassedPages passed) {
  // A window holds about a quarter of a megabyte of text: enough lines to
  // share among the workers, few enough that their values stay small
  // beside the log (several walks hold a window at once, and a line's
  // decoded value takes several times its text).
  constexpr std::size_t WINDOW_BYTES = 1u << 18;
  constexpr std::size_t WINDOW_LINES = 256;
  const std::vector<std::size_t>& lines = log.json_lines();
  auto next = std::lower_bound(lines.begin(), lines.end(), first_line);
  std::vector<std::size_t> window;
  std::vector<LineText> texts;
  std::vector<Json> values;
  std::optional<PagesBehind> behind;
  if (passed == PassedPages::RELEASED) behind.emplace(log, first_line);
  while (next != lines.end()) {
    window.clear();
    texts.clear();
    std::size_t bytes = 0;
    for (; next != lines.end() && window.size() < WINDOW_LINES && bytes < WINDOW_BYTES; ++next) {
      if (last_line && *next > *last_line) {
        next = lines.end();
        break;
      }
      // The lines before this one are visited or passed over, but for
      // those of this window, yet to be decoded: a filter that takes few
      // lines makes a window span much of the log, so its lines' pages go
      // too and are read again from the file if they are.
      if (behind) behind->reached(*next);
      LineText text = log.json_text(*next);
      if (!worth_decoding(text)) continue;
      window.push_back(*next);
      bytes += text.view().size();
      texts.push_back(std::move(text));
    }
    values.assign(window.size(), Json());
    // A window met on a worker still goes to the helpers left idle.
    parallel_for_with_idle_helpers(window.size(), [&](std::size_t i) { values[i] = decode(texts[i]); });
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (!visit(window[i], values[i])) return;
    }
  }
  if (behind && !last_line) behind->reached_end();
}

void iter_json_lines(const std::filesystem::path& log_path,
                     const std::function<bool(std::size_t, const Json&)>& visit) {
  LogSnapshot::open(log_path).for_each_json_line(visit);
}

}  // namespace tovrin
