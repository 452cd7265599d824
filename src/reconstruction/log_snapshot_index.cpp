// Building a snapshot's index: the log is read in blocks on the workers,
// each line's JSON text checked by a parser once, and the blocks' findings
// joined in file order.
#include "reconstruction/log_snapshot_impl.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <new>

#include "common/worker_pool.h"
#include "reconstruction/log_lines.h"

namespace tovrin {

using log_index::BLOCK_BYTES;
using log_index::BYTES_BETWEEN_STARTS;
using log_index::LineEnds;
using log_index::LINES_BETWEEN_STARTS;
using log_index::LineStart;

namespace {

// A DOM parser holds about fifteen bytes for every byte of the longest text
// it has read.  The blocks borrow theirs for ordinary lines from the index,
// which frees them once it is built, so that no worker keeps one for the
// rest of the parse.  The lines longer than this (Arena's inventory lines
// run to megabytes, a dozen or more in a session, and make most of a log's
// bytes) are decided by walking them with an on-demand parser, which keeps
// only the places of their structural characters and their strings: about
// a byte for every byte read, where the tree of a DOM parser took three or
// four.  Two of those are lent out at a time, kept until the index is built.
constexpr std::size_t LONG_LINE_BYTES = 256 * 1024;
constexpr std::size_t LONG_LINE_PARSERS = 2;

// Room for a text of `length` bytes in a parser that has less, with as
// much again to spare up to LONG_LINE_BYTES for the ordinary lines and a
// quarter more for the long ones (the inventory lines grow by a few bytes
// as a session goes on).  Each new room is memory the system hands out
// afresh, and faulting it in cost more than reading the text: 25 to 30 ms
// for a long parser grown by a few bytes, against 3 to 5 ms for the walk
// itself.  Only the bytes a text fills are touched.
std::size_t room_for(std::size_t length) {
  if (length > LONG_LINE_BYTES) return length + length / 4;
  return std::min(LONG_LINE_BYTES, std::max<std::size_t>(2 * length, 64 * 1024));
}

// Gives `parser` (DOM or on-demand) room for a text of `length` bytes when
// it has less.
template <typename Parser>
void make_room(Parser& parser, std::size_t length) {
  if (parser.capacity() < length && parser.allocate(room_for(length)) != simdjson::SUCCESS) throw std::bad_alloc();
}

// Whether `text` is JSON.  `padded` says that the SIMDJSON_PADDING bytes after
// it may be read (any bytes do), so the parser reads it where it lies instead
// of copying it first.
bool parses_as_json(simdjson::dom::parser& parser, std::string_view text, bool padded) {
  make_room(parser, text.size());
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

// The time texts and header parts a block finds, copied out of the log's
// bytes: the readers look them up for every line they read, and a look-up
// through the mapping would fault in the pages around it, which a reader
// that takes its lines' texts from the file (JsonTextReader) never touches.
// They are packed in chunks, which never grow past the room they were made
// with, so a view of a kept text stays valid; a text the same as the one
// kept before it (the lines of one second) is kept once.
class KeptTexts {
 public:
  std::string_view keep(std::string_view text) {
    if (text == last_) return last_;
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
      chunks_.emplace_back().reserve(std::max(CHUNK_BYTES, text.size()));
    }
    std::string& chunk = chunks_.back();
    const std::size_t at = chunk.size();
    chunk.append(text);
    last_ = std::string_view(chunk.data() + at, text.size());
    return last_;
  }
  bool empty() const { return chunks_.empty(); }
  std::deque<std::string> take() { return std::move(chunks_); }

 private:
  static constexpr std::size_t CHUNK_BYTES = 16 * 1024;
  std::deque<std::string> chunks_;
  std::string_view last_;
};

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
  std::vector<std::uint16_t> json_words;
  std::vector<std::size_t> time_lines;
  std::vector<std::string_view> times;
  std::vector<MatchHeader> headers;
  KeptTexts kept_texts;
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
  make_room(parser, text.size());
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

// What a block is read with: a DOM parser for its ordinary lines and its
// bytes, read from the file rather than through the mapping (see
// JsonTextReader): handing a block's pages back stopped every core of the
// parse, and the index took a seventh more CPU time for it.
struct BlockTools {
  simdjson::dom::parser parser;
  std::string bytes;
};

// The tools of the blocks being read, one set lent to each, made as the
// blocks need them and kept until the index is built: a block's parser
// has its room made, and the memory of its bytes is faulted in, once, not
// again for every block.
class BlockToolbox {
 public:
  class Lent {
   public:
    Lent(BlockToolbox& owner, std::unique_ptr<BlockTools> tools) : owner_(owner), tools_(std::move(tools)) {}
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    ~Lent() { owner_.give_back(std::move(tools_)); }
    BlockTools* operator->() const { return tools_.get(); }

   private:
    BlockToolbox& owner_;
    std::unique_ptr<BlockTools> tools_;
  };

  Lent lend() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return Lent(*this, std::make_unique<BlockTools>());
    std::unique_ptr<BlockTools> tools = std::move(free_.back());
    free_.pop_back();
    return Lent(*this, std::move(tools));
  }

 private:
  void give_back(std::unique_ptr<BlockTools> tools) {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(tools));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<BlockTools>> free_;
};

// The bytes a block reads: from the byte before its stretch [from, limit)
// (which says whether a line starts at the stretch's first byte) to the end
// of the line that runs past the stretch and one byte more (the LF of a
// CR), in `bytes` with the parsers' padding after them.  `data` covers the
// bytes from `base`, the first one read.  A line running past the stretch
// by more than LONG_LINE_BYTES (Arena's inventory lines run to megabytes)
// is not read: its block reads the mapping instead, as the lines would not
// fit the blocks' bytes without each of them growing to megabytes.
struct BlockBytes {
  enum class Shape { lines, no_line_start, long_last_line };
  Shape shape = Shape::lines;
  std::size_t base = 0;
  std::string_view data;
};

// Where the blocks read the log's bytes from: `copy` puts `length` bytes from
// `offset` at `out`, or throws; `mapped` is the mapping, whose pages
// `release` hands back.
struct LogBytes {
  std::string_view mapped;
  std::filesystem::path path;
  std::function<void(std::uint64_t offset, std::size_t length, char* out)> copy;
  std::function<void(std::uint64_t begin, std::uint64_t end)> release;
};

BlockBytes read_block_bytes(const LogBytes& log, std::size_t from, std::size_t limit, std::string& bytes) {
  const std::size_t size = log.mapped.size();
  BlockBytes read;
  read.base = from > 0 ? from - 1 : 0;
  std::size_t covered = 0;
  const auto read_to = [&](std::size_t end) {
    end = std::min(end, size);
    if (end <= read.base + covered) return;
    const std::size_t more = end - read.base - covered;
    if (bytes.size() < covered + more + simdjson::SIMDJSON_PADDING) {
      bytes.resize(covered + more + simdjson::SIMDJSON_PADDING);
    }
    log.copy(read.base + covered, more, bytes.data() + covered);
    covered += more;
  };
  const auto view = [&] { return std::string_view(bytes.data(), covered); };
  read_to(limit + 1);
  // A stretch within a line that began before it holds no line.
  if (from > 0 && line_after(view(), first_terminator(view(), 0)) >= limit - read.base) {
    read.shape = BlockBytes::Shape::no_line_start;
    return read;
  }
  std::size_t searched = std::min(covered, limit - read.base);
  std::size_t terminator = first_terminator(view(), searched);
  for (std::size_t piece = 64 * 1024; terminator == covered && read.base + covered < size; piece *= 2) {
    if (covered >= limit - read.base + LONG_LINE_BYTES) {
      read.shape = BlockBytes::Shape::long_last_line;
      return read;
    }
    searched = covered;
    read_to(std::min(read.base + covered + piece, limit + LONG_LINE_BYTES + 1));
    terminator = first_terminator(view(), searched);
  }
  read_to(read.base + terminator + 2);
  read.data = view();
  return read;
}

// A block's bytes are checked as UTF-8 a piece of this many bytes (whole
// lines) at a time, and a block read through the mapping hands each piece's
// pages back once read.
constexpr std::size_t PIECE_BYTES = 256 * 1024;

// Whether the padding after `text` lies inside `data`.
bool padded_within(std::string_view data, std::string_view text) {
  return static_cast<std::size_t>(text.data() + text.size() - data.data()) + simdjson::SIMDJSON_PADDING <= data.size();
}

// The block's places are counted from the first byte of `data`, which has
// the parsers' padding after it when `padding_after` says so.  Each piece
// is handed to `done_with` once read, and a long line before it waits for
// a parser.
void index_block_bytes(std::string_view data, bool padding_after, std::size_t from, std::size_t limit,
                       const std::filesystem::path& path, simdjson::dom::parser& parser, LongLineParsers& long_parsers,
                       Block& block, const std::function<void(std::size_t begin, std::size_t end)>& done_with) {
  block.begin = line_start_from(data, from);
  block.end = block.begin;
  // Finding the first line start may have walked to the end of a long line
  // that began before the stretch: those pages are another block's.
  if (block.begin > from) done_with(from, block.begin);
  if (block.begin >= limit) return;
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
      const std::uint64_t bytes_left =
          last.offset + BYTES_BETWEEN_STARTS > pos ? last.offset + BYTES_BETWEEN_STARTS - pos : 0;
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
        const bool padded = !decode && (padding_after || padded_within(data, trimmed));
        const bool json = end - pos > LONG_LINE_BYTES
                              ? long_parsers.parses(trimmed, padded, [&] { done_with(piece_begin, end); })
                              : parses_as_json(parser, trimmed, padded);
        if (json) {
          block.json_lines.push_back(line);
          block.json_offsets.push_back(offset);
          block.json_lengths.push_back(length);
          block.json_decoded.push_back(decode);
          // The words are found while the line's bytes are still at hand,
          // once for every reader (see LogWord).
          block.json_words.push_back(log_words_of(trimmed).bits());
        }
      }
      // A time prefix and a match header both follow a "]".
      const bool bracket = holds_byte(text, ']');
      if (std::string_view time = bracket ? find_time_prefix(text) : std::string_view(); !time.empty()) {
        block.time_lines.push_back(line);
        block.times.push_back(block.kept_texts.keep(time));
      }
      if (const auto header = bracket ? parse_match_header(text) : std::nullopt) {
        const std::string_view time_text = block.kept_texts.keep(header->time_text);
        block.headers.push_back(MatchHeader{line, time_text, block.kept_texts.keep(header->user_id)});
      }
    }
    ++line;
    pos = end < limit ? ends.after(end) : line_after(data, end);
  }
  block.end = pos;
  block.lines = line;
}

void index_block(const LogBytes& log, BlockToolbox& toolbox, LongLineParsers& long_parsers, std::size_t index,
                 Block& block) {
  const std::size_t from = index * BLOCK_BYTES;
  const std::size_t limit = std::min(log.mapped.size(), from + BLOCK_BYTES);
  const BlockToolbox::Lent tools = toolbox.lend();
  const BlockBytes read = read_block_bytes(log, from, limit, tools->bytes);
  if (read.shape == BlockBytes::Shape::no_line_start) return;
  if (read.shape == BlockBytes::Shape::long_last_line) {
    // The whole block through the mapping, its pages handed back a piece
    // at a time.
    index_block_bytes(log.mapped, false, from, limit, log.path, tools->parser, long_parsers, block, log.release);
    log.release(block.begin, block.end);
    return;
  }
  index_block_bytes(read.data, true, from - read.base, limit - read.base, log.path, tools->parser, long_parsers, block,
                    [](std::size_t, std::size_t) {});
  // From the places in the block's bytes to the log's.
  block.begin += read.base;
  block.end += read.base;
  for (LineStart& start : block.starts) start.offset += read.base;
  for (std::uint64_t& offset : block.json_offsets) offset += read.base;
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
  BlockToolbox toolbox;
  LongLineParsers long_parsers;
  const LogBytes bytes{data, path,
                       [this](std::uint64_t offset, std::size_t length, char* out) {
                         if (!copy_bytes(offset, length, out)) throw_cut_short();
                       },
                       [this](std::uint64_t begin, std::uint64_t end) { mapped.release_pages(begin, end); }};
  parallel_for(blocks.size(), [&](std::size_t i) { index_block(bytes, toolbox, long_parsers, i, blocks[i]); });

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
    append(json_words, block.json_words);
    append(time_lines, block.time_lines);
    append(times, block.times);
    append(headers, block.headers);
    if (!block.kept_texts.empty()) kept_texts.push_back(block.kept_texts.take());
    first += block.lines;
    block = Block();
  }
  line_total = first - 1;
  if (starts.empty()) starts.push_back(LineStart{0, 1});
}

}  // namespace tovrin
