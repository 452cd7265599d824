#include "reconstruction/log_snapshot.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <unordered_map>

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

// One non-empty line.  Empty lines have no entry: a log of millions of
// blank lines must not cost an index entry each, so a line's number is
// its entry's place plus the empty lines before it.
struct LineEntry {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t empty_before = 0;  // empty lines before this one
};

}  // namespace

struct LogSnapshot::Impl {
  std::filesystem::path path;
  std::string owned;
  const char* map = nullptr;
  std::size_t map_size = 0;
  std::string_view data;

  std::size_t line_total = 0;
  std::vector<LineEntry> lines;
  // The lossy decoding of each line that is not valid UTF-8, by line number.
  std::unordered_map<std::size_t, std::string> decoded;
  std::vector<std::size_t> time_lines;  // numbers of the lines with their own time prefix
  std::vector<std::string_view> times;  // the time text of each of those lines
  std::vector<std::size_t> json_lines;
  std::vector<MatchHeader> headers;

  std::once_flag hashed;
  std::string sha256;

  ~Impl() {
#ifndef _WIN32
    if (map != nullptr) munmap(const_cast<char*>(map), map_size);
#endif
  }

  static std::size_t number_of(const LineEntry& e, std::size_t index) { return index + 1 + e.empty_before; }

  void check(std::size_t line) const {
    if (line == 0 || line > line_total) {
      throw std::out_of_range("Line " + std::to_string(line) + " is outside the log's " +
                              std::to_string(line_total) + " lines.");
    }
  }

  // The entry of a line, or nullptr for an empty line.
  const LineEntry* entry(std::size_t line) const {
    check(line);
    // Without empty lines the entry sits at line - 1; otherwise the first
    // entry whose number is not below the line is the one.
    std::size_t guess = std::min(line, lines.size());
    if (guess > 0 && number_of(lines[guess - 1], guess - 1) == line) return &lines[guess - 1];
    std::size_t low = 0;
    std::size_t high = guess;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (number_of(lines[middle], middle) < line) low = middle + 1;
      else high = middle;
    }
    if (low < lines.size() && number_of(lines[low], low) == line) return &lines[low];
    return nullptr;
  }

  std::string_view text(const LineEntry* e, std::size_t line) const {
    if (e == nullptr) return {};
    if (!decoded.empty()) {
      if (const auto found = decoded.find(line); found != decoded.end()) return found->second;
    }
    return data.substr(static_cast<std::size_t>(e->offset), e->length);
  }

  std::string_view text(std::size_t line) const { return text(entry(line), line); }

  void build_index();
};

namespace {

// A DOM parser holds about fifteen bytes for every byte of the longest text
// it has read.  Each worker keeps one for ordinary lines; the lines longer
// than this (Arena's inventory lines run to megabytes, a dozen or more in a
// session) are decided one after another on one worker of their own, with
// one parser freed when they are done, while the other workers take the
// ordinary lines: the workers never hold several copies of that memory,
// and none waits for another to finish a long line.
constexpr std::size_t LONG_LINE_BYTES = 256 * 1024;

bool is_long_line(const LineEntry& e) { return e.length > LONG_LINE_BYTES; }

bool parses_as_json(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) return true;
  // The fast parser refuses a few texts that are still JSON (integers past
  // 64 bits, very deep nesting); the general parser decides those.
  return nlohmann::ordered_json::accept(text);
}

}  // namespace

void LogSnapshot::Impl::build_index() {
  const char* base = data.data();
  const std::size_t size = data.size();
  const bool all_valid = simdjson::validate_utf8(base, size);

  // Split on LF, CRLF and lone CR, finding each with memchr.
  std::size_t pos = 0;
  std::size_t next_lf = 0;
  std::size_t next_cr = 0;
  auto find_from = [&](char c, std::size_t from) -> std::size_t {
    if (from >= size) return size;
    const void* hit = std::memchr(base + from, c, size - from);
    return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  };
  next_lf = find_from('\n', 0);
  next_cr = find_from('\r', 0);
  std::uint32_t empty = 0;
  while (pos < size) {
    // An empty line ends where it starts; a run of them needs no search.
    const bool at_terminator = base[pos] == '\n' || base[pos] == '\r';
    if (!at_terminator && next_lf < pos) next_lf = find_from('\n', pos);
    if (!at_terminator && next_cr < pos) next_cr = find_from('\r', pos);
    const std::size_t end = at_terminator ? pos : std::min(next_lf, next_cr);
    ++line_total;
    if (end == pos) {
      // Empty lines are counted in 32 bits; four billion of them is no Arena log.
      if (empty == std::numeric_limits<std::uint32_t>::max()) {
        throw LogSnapshotError("The log " + path.string() + " has too many empty lines to read.");
      }
      ++empty;
    } else {
      if (end - pos > std::numeric_limits<std::uint32_t>::max()) {
        throw LogSnapshotError("The log " + path.string() + " has a line too long to read.");
      }
      lines.push_back(LineEntry{pos, static_cast<std::uint32_t>(end - pos), empty});
    }
    if (end >= size) {
      pos = size;
    } else if (base[end] == '\r' && end + 1 < size && base[end + 1] == '\n') {
      pos = end + 2;
    } else {
      pos = end + 1;
    }
  }
  lines.shrink_to_fit();

  // Deciding which lines are JSON is most of the work: the lines are
  // classified in chunks on the workers, and the chunks' findings are
  // joined in line order, so the index is the same for any worker count.
  struct Chunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::size_t> json_lines;
    std::vector<std::size_t> time_lines;
    std::vector<std::string_view> times;
    std::vector<MatchHeader> headers;
    std::unordered_map<std::size_t, std::string> decoded;
  };
  constexpr std::size_t CHUNK_LINES = 2048;
  std::vector<Chunk> chunks((lines.size() + CHUNK_LINES - 1) / CHUNK_LINES);
  std::vector<std::size_t> long_lines;  // entry indices
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (is_long_line(lines[i])) long_lines.push_back(i);
  std::vector<std::size_t> long_json_lines;
  // Piece 0 decides the long lines, pieces 1.. are the chunks.
  const std::size_t first_chunk = long_lines.empty() ? 0 : 1;
  parallel_for(first_chunk + chunks.size(), [&](std::size_t piece) {
    if (piece < first_chunk) {
      simdjson::dom::parser parser;
      for (const std::size_t i : long_lines) {
        const LineEntry& e = lines[i];
        const std::string_view bytes = data.substr(static_cast<std::size_t>(e.offset), e.length);
        std::string lossy;
        if (!all_valid && !simdjson::validate_utf8(bytes.data(), bytes.size())) lossy = decode_utf8_lossy(bytes);
        const std::string_view trimmed = trim_log_whitespace(lossy.empty() ? bytes : std::string_view(lossy));
        if (looks_like_json_object(trimmed) && parses_as_json(parser, trimmed)) long_json_lines.push_back(number_of(e, i));
      }
      return;
    }
    const std::size_t index = piece - first_chunk;
    Chunk& chunk = chunks[index];
    chunk.begin = index * CHUNK_LINES;
    chunk.end = std::min(lines.size(), chunk.begin + CHUNK_LINES);
    thread_local simdjson::dom::parser parser;
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      const LineEntry& e = lines[i];
      const std::size_t number = number_of(e, i);
      std::string_view text = data.substr(static_cast<std::size_t>(e.offset), e.length);
      if (!all_valid && !simdjson::validate_utf8(text.data(), text.size())) {
        // A map node never moves, so views into its text stay valid when
        // the node is handed over to the snapshot's map below.
        text = chunk.decoded.emplace(number, decode_utf8_lossy(text)).first->second;
      }
      const std::string_view trimmed = trim_log_whitespace(text);
      if (!is_long_line(e) && looks_like_json_object(trimmed) && parses_as_json(parser, trimmed)) {
        chunk.json_lines.push_back(number);
      }
      if (const std::string_view time = find_time_prefix(text); !time.empty()) {
        chunk.time_lines.push_back(number);
        chunk.times.push_back(time);
      }
      if (const auto header = parse_match_header(text)) {
        chunk.headers.push_back(MatchHeader{number, header->time_text, header->user_id});
      }
    }
  });
  const std::size_t long_json_count = long_json_lines.size();
  json_lines = std::move(long_json_lines);
  for (Chunk& chunk : chunks) {
    json_lines.insert(json_lines.end(), chunk.json_lines.begin(), chunk.json_lines.end());
    time_lines.insert(time_lines.end(), chunk.time_lines.begin(), chunk.time_lines.end());
    times.insert(times.end(), chunk.times.begin(), chunk.times.end());
    headers.insert(headers.end(), chunk.headers.begin(), chunk.headers.end());
    decoded.merge(chunk.decoded);
  }
  // The long lines' numbers came first; the chunks' follow in line order.
  std::inplace_merge(json_lines.begin(), json_lines.begin() + static_cast<std::ptrdiff_t>(long_json_count),
                     json_lines.end());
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
std::string_view LogSnapshot::bytes() const { return impl_->data; }

const std::string& LogSnapshot::sha256() const {
  std::call_once(impl_->hashed, [this] { impl_->sha256 = sha256_hex(impl_->data); });
  return impl_->sha256;
}
std::size_t LogSnapshot::line_count() const { return impl_->line_total; }
std::string_view LogSnapshot::text(std::size_t line) const { return impl_->text(line); }

std::uint64_t LogSnapshot::offset(std::size_t line) const {
  impl_->check(line);
  // An empty line starts where the next non-empty line's run of empty lines
  // begins: count back from that line's start over the terminators.
  const auto& lines = impl_->lines;
  const auto after = std::partition_point(lines.begin(), lines.end(), [&](const LineEntry& e) {
    return Impl::number_of(e, static_cast<std::size_t>(&e - lines.data())) < line;
  });
  if (after != lines.end() && Impl::number_of(*after, static_cast<std::size_t>(after - lines.begin())) == line) {
    return after->offset;
  }
  // Walk forward from the end of the last non-empty line before it.
  std::size_t pos = 0;
  std::size_t number = 1;
  if (after != lines.begin()) {
    const auto before = after - 1;
    number = Impl::number_of(*before, static_cast<std::size_t>(before - lines.begin()));
    pos = static_cast<std::size_t>(before->offset) + before->length;
  }
  const std::string_view data = impl_->data;
  while (number < line) {
    if (pos + 1 < data.size() && data[pos] == '\r' && data[pos + 1] == '\n') pos += 2;
    else ++pos;
    ++number;
  }
  return pos;
}

bool LogSnapshot::is_json_line(std::size_t line) const {
  impl_->check(line);
  return std::binary_search(impl_->json_lines.begin(), impl_->json_lines.end(), line);
}

std::string_view LogSnapshot::json_text(std::size_t line) const {
  if (!is_json_line(line)) return {};
  return trim_log_whitespace(impl_->text(line));
}

Json LogSnapshot::json(std::size_t line) const {
  const std::string_view text = json_text(line);
  if (text.empty()) return Json();
  std::optional<Json> value = parse_log_json_line(text);
  return value ? std::move(*value) : Json();
}

const std::vector<std::size_t>& LogSnapshot::json_lines() const { return impl_->json_lines; }

void LogSnapshot::for_each_json_line(const std::function<bool(std::size_t, const Json&)>& visit) const {
  for (const std::size_t line : impl_->json_lines) {
    std::optional<Json> object = parse_log_json_line(trim_log_whitespace(impl_->text(line)));
    if (!visit(line, object ? *object : Json())) return;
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
                                const std::function<bool(std::size_t, Json&)>& visit) {
  // A window holds about a megabyte of text: enough lines to share among
  // the workers, few enough that their values stay small beside the log.
  constexpr std::size_t WINDOW_BYTES = 1u << 20;
  constexpr std::size_t WINDOW_LINES = 256;
  const std::vector<std::size_t>& lines = log.json_lines();
  auto next = std::lower_bound(lines.begin(), lines.end(), first_line);
  std::vector<std::size_t> window;
  std::vector<std::string_view> texts;
  std::vector<Json> values;
  while (next != lines.end()) {
    window.clear();
    texts.clear();
    std::size_t bytes = 0;
    for (; next != lines.end() && window.size() < WINDOW_LINES && bytes < WINDOW_BYTES; ++next) {
      if (last_line && *next > *last_line) {
        next = lines.end();
        break;
      }
      const std::string_view text = log.json_text(*next);
      if (!worth_decoding(text)) continue;
      window.push_back(*next);
      texts.push_back(text);
      bytes += text.size();
    }
    values.assign(window.size(), Json());
    parallel_for(window.size(), [&](std::size_t i) {
      if (std::optional<Json> value = parse_log_json_line(texts[i])) values[i] = std::move(*value);
    });
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (!visit(window[i], values[i])) return;
    }
  }
}

void iter_json_lines(const std::filesystem::path& log_path,
                     const std::function<bool(std::size_t, const Json&)>& visit) {
  LogSnapshot::open(log_path).for_each_json_line(visit);
}

}  // namespace tovrin
