#include "reconstruction/log_snapshot.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>

#include "common/log_json.h"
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

constexpr std::uint32_t FLAG_JSON = 1u;
constexpr std::uint32_t FLAG_OWN_TIME = 2u;

struct LineEntry {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::int32_t decoded = -1;   // index into the decoded copies, -1: the raw bytes are the text
  std::int32_t time_ref = -1;  // index into the time texts, -1: none yet
  std::uint32_t flags = 0;
};

}  // namespace

struct LogSnapshot::Impl {
  std::filesystem::path path;
  std::string owned;
  const char* map = nullptr;
  std::size_t map_size = 0;
  std::string_view data;

  std::vector<LineEntry> lines;
  std::deque<std::string> decoded;  // a deque keeps its elements in place as it grows
  std::vector<std::string_view> times;
  std::vector<std::size_t> json_lines;
  std::vector<MatchHeader> headers;

  ~Impl() {
#ifndef _WIN32
    if (map != nullptr) munmap(const_cast<char*>(map), map_size);
#endif
  }

  std::string_view text(const LineEntry& e) const {
    if (e.decoded >= 0) return decoded[static_cast<std::size_t>(e.decoded)];
    return data.substr(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
  }

  const LineEntry& entry(std::size_t line) const {
    if (line == 0 || line > lines.size()) {
      throw std::out_of_range("Line " + std::to_string(line) + " is outside the log's " +
                              std::to_string(lines.size()) + " lines.");
    }
    return lines[line - 1];
  }

  void build_index();
};

namespace {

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
  lines.reserve(size / 256 + 16);
  while (pos < size) {
    if (next_lf < pos) next_lf = find_from('\n', pos);
    if (next_cr < pos) next_cr = find_from('\r', pos);
    const std::size_t end = std::min(next_lf, next_cr);
    LineEntry e;
    e.offset = pos;
    e.length = end - pos;
    lines.push_back(e);
    if (end >= size) {
      pos = size;
    } else if (base[end] == '\r' && end + 1 < size && base[end + 1] == '\n') {
      pos = end + 2;
    } else {
      pos = end + 1;
    }
  }

  simdjson::dom::parser parser;
  std::int32_t current_time = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    LineEntry& e = lines[i];
    std::string_view raw = data.substr(static_cast<std::size_t>(e.offset), static_cast<std::size_t>(e.length));
    if (!all_valid && !simdjson::validate_utf8(raw.data(), raw.size())) {
      decoded.push_back(decode_utf8_lossy(raw));
      e.decoded = static_cast<std::int32_t>(decoded.size() - 1);
    }
    const std::string_view text = this->text(e);
    const std::size_t number = i + 1;

    const std::string_view trimmed = trim_log_whitespace(text);
    if (looks_like_json_object(trimmed) && parses_as_json(parser, trimmed)) {
      e.flags |= FLAG_JSON;
      json_lines.push_back(number);
    }
    if (const std::string_view time = find_time_prefix(text); !time.empty()) {
      times.push_back(time);
      current_time = static_cast<std::int32_t>(times.size() - 1);
      e.flags |= FLAG_OWN_TIME;
    }
    e.time_ref = current_time;
    if (const auto header = parse_match_header(text)) {
      headers.push_back(MatchHeader{number, header->time_text, header->user_id});
    }
  }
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
std::size_t LogSnapshot::line_count() const { return impl_->lines.size(); }
std::string_view LogSnapshot::text(std::size_t line) const { return impl_->text(impl_->entry(line)); }
std::uint64_t LogSnapshot::offset(std::size_t line) const { return impl_->entry(line).offset; }

bool LogSnapshot::is_json_line(std::size_t line) const { return (impl_->entry(line).flags & FLAG_JSON) != 0; }

std::string_view LogSnapshot::json_text(std::size_t line) const {
  const LineEntry& e = impl_->entry(line);
  if ((e.flags & FLAG_JSON) == 0) return {};
  return trim_log_whitespace(impl_->text(e));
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
    std::optional<Json> object = parse_log_json_line(trim_log_whitespace(impl_->text(impl_->lines[line - 1])));
    if (!visit(line, object ? *object : Json())) return;
  }
}

std::string_view LogSnapshot::own_time_text(std::size_t line) const {
  const LineEntry& e = impl_->entry(line);
  if ((e.flags & FLAG_OWN_TIME) == 0) return {};
  return impl_->times[static_cast<std::size_t>(e.time_ref)];
}

std::string_view LogSnapshot::time_text_at(std::size_t line) const {
  const LineEntry& e = impl_->entry(line);
  if (e.time_ref < 0) return {};
  return impl_->times[static_cast<std::size_t>(e.time_ref)];
}

const MatchHeader* LogSnapshot::match_header(std::size_t line) const {
  impl_->entry(line);
  const auto& headers = impl_->headers;
  const auto it = std::lower_bound(headers.begin(), headers.end(), line,
                                   [](const MatchHeader& h, std::size_t n) { return h.line < n; });
  if (it == headers.end() || it->line != line) return nullptr;
  return &*it;
}

const std::vector<MatchHeader>& LogSnapshot::match_headers() const { return impl_->headers; }

void iter_json_lines(const std::filesystem::path& log_path,
                     const std::function<bool(std::size_t, const Json&)>& visit) {
  LogSnapshot::open(log_path).for_each_json_line(visit);
}

}  // namespace tovrin
