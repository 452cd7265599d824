// Opening a snapshot (mapped or held bytes), reading its index, handing its
// pages back, and the walks over its decoded JSON lines.
#include "reconstruction/log_snapshot_impl.h"

#include <array>

#include "common/hashing.h"
#include "common/log_json.h"
#include "common/log_json_search.h"
#include "common/worker_pool.h"

namespace tovrin {

namespace {

// The order is that of the LogWord enumerators, because log_word_text uses a word's value as its
// index here. A new word must be added at the same place in both.
constexpr std::array<std::string_view, LOG_WORD_COUNT> LOG_WORD_TEXTS = {
    "\"grpId\"",
    "matchGameRoomStateChangedEvent",
    "greToClientEvent",
    "gameInfo",
    "gameStateMessage",
    "GameStateMessage",
    "GameStateUpdate_Undo",
    "GameStateUpdate_Restore",
    "\\u",
    "CourseDeck",
    "CourseDeckSummary",
    "ourseDeck",
    "matchId",
    "matchID",
};
// Ties the last enumerator to the size of the table, so a word added after it does not compile
// until this line and the count are brought up to date. It cannot notice two entries that have
// changed places.
static_assert(static_cast<std::size_t>(LogWord::MATCH_ID_CAPITALS) + 1 == LOG_WORD_COUNT);
static_assert(LOG_WORD_COUNT <= 16, "LogWords holds sixteen words");

}  // namespace

std::string_view log_word_text(LogWord word) { return LOG_WORD_TEXTS[static_cast<std::size_t>(word)]; }

// The set of words found is narrowed to 16 bits here, which is the reason for the limit asserted
// above.
LogWords log_words_of(std::string_view text) {
  return LogWords(static_cast<std::uint16_t>(words_held(text, LOG_WORD_TEXTS)));
}

// The constructor, the moves and the destructor are defined in this file because Impl is complete
// here, as destroying the owned object requires. A snapshot that has been moved from has no Impl
// left, so its other methods may not be called.
LogSnapshot::LogSnapshot(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LogSnapshot::LogSnapshot(LogSnapshot&&) noexcept = default;
LogSnapshot& LogSnapshot::operator=(LogSnapshot&&) noexcept = default;
LogSnapshot::~LogSnapshot() = default;

// Throws LogSnapshotError with the path, and the system's reason where there is one, when the file
// cannot be opened or mapped. The index is built before the snapshot is returned, so a caller
// never holds one without it.
LogSnapshot LogSnapshot::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  platform::MappedFile::Failure failure = platform::MappedFile::Failure::none;
  std::string reason;
  impl->mapped = platform::MappedFile(path, failure, reason);
  const std::string after_reason = reason.empty() ? "." : ": " + reason;
  switch (failure) {
    case platform::MappedFile::Failure::none: break;
    case platform::MappedFile::Failure::open:
      throw LogSnapshotError("Could not open the log " + path.string() + after_reason);
    case platform::MappedFile::Failure::not_regular:
      throw LogSnapshotError("The log " + path.string() + " is not a readable file.");
    case platform::MappedFile::Failure::map:
      throw LogSnapshotError("Could not map the log " + path.string() + after_reason);
  }
  // The view refers to the mapping held by the same Impl. Moving the snapshot moves only the
  // pointer to that Impl, so the view stays valid.
  impl->data = impl->mapped.bytes();
  impl->build_index();
  return LogSnapshot(std::move(impl));
}

LogSnapshot LogSnapshot::from_bytes(std::string bytes, std::filesystem::path path) {
  auto impl = std::make_unique<Impl>();
  impl->path = std::move(path);
  // The bytes must reach their final place before the view of them is taken: a short string keeps
  // its characters inside the object, and a view of the parameter would dangle after the move.
  impl->owned = std::move(bytes);
  impl->data = impl->owned;
  impl->build_index();
  return LogSnapshot(std::move(impl));
}

const std::filesystem::path& LogSnapshot::path() const { return impl_->path; }
// Changes only the path that is reported; the bytes, the index and the hash stay as they are.
void LogSnapshot::rename(std::filesystem::path name) { impl_->path = std::move(name); }
std::string_view LogSnapshot::bytes() const { return impl_->data; }

void LogSnapshot::release_resident_pages() const { impl_->mapped.release_pages(0, impl_->mapped.bytes().size()); }

void LogSnapshot::release_resident_pages(std::uint64_t begin, std::uint64_t end) const {
  impl_->mapped.release_pages(begin, end);
}

// The log is hashed this much at a time.
constexpr std::size_t HASH_PIECE_BYTES = 1u << 20;

// Computed on the first call and kept. Threads that call at the same time wait for the one doing
// the work. If it throws, call_once leaves the flag unset, and the next call starts again from the
// first byte.
const std::string& LogSnapshot::sha256() const {
  std::call_once(impl_->hashed, [this] {
    // Hashed a piece at a time, each read from the file into one buffer
    // (see JsonTextReader).
    Sha256 hash;
    const std::size_t size = impl_->data.size();
    std::string piece;
    for (std::size_t at = 0; at < size; at += HASH_PIECE_BYTES) {
      // The last piece is only as long as what remains: a log of 2.5 MiB is hashed as 1, 1 and 0.5
      // MiB. An empty log skips the loop and gets the hash of no bytes.
      piece.resize(std::min<std::size_t>(size - at, HASH_PIECE_BYTES));
      if (!impl_->copy_bytes(at, piece.size(), piece.data())) impl_->throw_cut_short();
      hash.update(piece);
    }
    impl_->sha256 = hash.finish_hex();
  });
  return impl_->sha256;
}

// Lines of a batch this close to each other are read from the file in one
// piece, with the bytes between them.
constexpr std::uint64_t JOINED_GAP_BYTES = 4096;

std::size_t JsonTextReader::text_bytes(std::size_t position) const { return log_.impl_->json_lengths.at(position); }

// Takes positions in the list of JSON lines, not line numbers, and returns their texts in the same
// order. The returned vector and the buffer behind it belong to the reader, and the next call
// reuses both.
const std::vector<LineText>& JsonTextReader::read(const std::vector<std::size_t>& positions) {
  const LogSnapshot::Impl& impl = *log_.impl_;
  texts_.clear();
  texts_.reserve(positions.size());
  if (!impl.mapped.mapped()) {
    // Bytes held in memory fault nothing in: their texts are read in place.
    for (const std::size_t at : positions) texts_.push_back(impl.json_text_at(at));
    return texts_;
  }
  // The runs of lines read in one piece, each as its first and last line
  // and its bytes' place in the file.
  struct Piece {
    std::size_t first = 0;
    std::size_t last = 0;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };
  // First plans the reads, then sizes the buffer, then reads. total counts the gap bytes as well,
  // because they are read along with the lines.
  std::vector<Piece> pieces;
  std::size_t total = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint64_t begin = impl.json_offsets.at(positions[i]);
    const std::uint64_t end = begin + impl.json_lengths[positions[i]];
    // Lines at bytes 1000 to 1500 and 1600 to 2000 are 100 bytes apart, so they become one piece
    // of 1000 bytes. A line that starts before the end of the previous piece, as when positions
    // run backwards, starts a piece of its own, so the subtraction cannot wrap around.
    if (!pieces.empty() && begin >= pieces.back().end && begin - pieces.back().end <= JOINED_GAP_BYTES) {
      total += static_cast<std::size_t>(end - pieces.back().end);
      pieces.back().last = i;
      pieces.back().end = end;
    } else {
      total += static_cast<std::size_t>(end - begin);
      pieces.push_back(Piece{i, i, begin, end});
    }
  }
  // Sized once for all pieces before any view into it is made. Growing it between pieces could
  // move bytes that earlier views refer to.
  buffer_.resize(total);
  std::size_t place = 0;
  for (const Piece& piece : pieces) {
    const auto length = static_cast<std::size_t>(piece.end - piece.begin);
    if (!impl.copy_bytes(piece.begin, length, buffer_.data() + place)) impl.throw_cut_short();
    for (std::size_t i = piece.first; i <= piece.last; ++i) {
      const std::size_t at = positions[i];
      // A line's bytes lie as far into the piece as they do in the file: in the example above the
      // second line starts 600 bytes after place.
      const std::string_view raw(buffer_.data() + place + (impl.json_offsets[at] - piece.begin), impl.json_lengths[at]);
      // Only lines that the index marks are decoded into a new text; the others use the bytes as
      // they were read.
      texts_.push_back(impl.json_decoded[at] ? LineText(decode_utf8_lossy(raw)) : LineText(raw));
    }
    place += length;
  }
  return texts_;
}
std::size_t LogSnapshot::line_count() const { return impl_->line_total; }
LineText LogSnapshot::text(std::size_t line) const { return impl_->decoded(impl_->raw_line(line)); }

std::uint64_t LogSnapshot::offset(std::size_t line) const { return impl_->line_offset(line); }

bool LogSnapshot::is_json_line(std::size_t line) const {
  impl_->check(line);
  return impl_->json_index(line).has_value();
}

// A line that is not a JSON line gives an empty text, which json relies on to tell it apart.
LineText LogSnapshot::json_text(std::size_t line) const {
  impl_->check(line);
  const std::optional<std::size_t> index = impl_->json_index(line);
  if (!index) return LineText();
  return impl_->json_text_at(*index);
}

// Null stands both for a line that is not a JSON line and for one that has the shape but does not
// parse. is_json_line tells the two apart.
Json LogSnapshot::json(std::size_t line) const {
  const LineText text = json_text(line);
  if (text.empty()) return Json();
  std::optional<Json> value = parse_log_json_line(text);
  return value ? std::move(*value) : Json();
}

LogWords LogSnapshot::json_words(std::size_t line) const {
  impl_->check(line);
  const std::optional<std::size_t> index = impl_->json_index(line);
  return index ? LogWords(impl_->json_words[*index]) : LogWords();
}

const std::vector<std::size_t>& LogSnapshot::json_lines() const { return impl_->json_lines; }

// Parses one line at a time on the calling thread and stops as soon as visit returns false. A line
// that does not parse is still visited, with a null value, so visitors must be ready for one.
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
  // Finds the first timed line after this one and steps back by one, so a line with its own time
  // gets that time. Lines before the first timed line have nothing to step back to and give an
  // empty view.
  const auto it = std::upper_bound(numbers.begin(), numbers.end(), line);
  if (it == numbers.begin()) return {};
  return impl_->times[static_cast<std::size_t>(it - numbers.begin()) - 1];
}

// Searches by halving, so the headers must stay sorted by line. The pointer returned refers to the
// snapshot's own list and may not outlive it.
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
                                const std::function<bool(LogWords)>& worth_decoding,
                                const std::function<bool(std::size_t, Json&)>& visit) {
  // Supplies the usual decoder to the general walk below. A text that does not parse becomes a
  // null value and is still handed to visit.
  for_each_decoded_json_line(
      log, first_line, last_line, worth_decoding,
      [](const LineText& text) {
        std::optional<Json> value = parse_log_json_line(text);
        return value ? std::move(*value) : Json();
      },
      visit);
}

void for_each_decoded_json_line(const LogSnapshot& log, std::size_t first_line, std::optional<std::size_t> last_line,
                                const std::function<bool(LogWords)>& worth_decoding,
                                const std::function<Json(const LineText&)>& decode,
                                const std::function<bool(std::size_t, Json&)>& visit) {
  // A window holds about a quarter of a megabyte of text: enough lines to
  // share among the workers, few enough that their values stay small
  // beside the log (several walks hold a window at once, and a line's
  // decoded value takes several times its text).
  constexpr std::size_t WINDOW_BYTES = 1u << 18;
  // Limits the lines in a window whose texts are short. Both limits are tested before a line is
  // added, so a line of any length fits: with 200,000 bytes gathered, one of 300,000 still joins
  // and then closes the window.
  constexpr std::size_t WINDOW_LINES = 256;
  const std::vector<std::size_t>& lines = log.json_lines();
  auto next = std::lower_bound(lines.begin(), lines.end(), first_line);
  // The texts are read from the file, not through the mapping: the walk
  // holds none of the log's pages, however many walks run beside it.
  JsonTextReader reader(log);
  // window holds line numbers for visit, and positions holds the same lines' places in json_lines
  // for the reader. The two are filled together and must keep the same length and order.
  std::vector<std::size_t> window;
  std::vector<std::size_t> positions;
  std::vector<Json> values;
  while (next != lines.end()) {
    window.clear();
    positions.clear();
    std::size_t bytes = 0;
    for (; next != lines.end() && window.size() < WINDOW_LINES && bytes < WINDOW_BYTES; ++next) {
      if (last_line && *next > *last_line) {
        // last_line itself is still included. Moving next to the end stops the outer loop as well,
        // once the lines already gathered have been visited.
        next = lines.end();
        break;
      }
      // A line passed over is never read.
      if (!worth_decoding(log.json_words(*next))) continue;
      window.push_back(*next);
      positions.push_back(static_cast<std::size_t>(next - lines.begin()));
      bytes += reader.text_bytes(positions.back());
    }
    const std::vector<LineText>& texts = reader.read(positions);
    // The slots exist before the workers start, and each worker writes only the slot of its own
    // index. No lock is needed, and the values keep the order of the lines however the work is
    // shared out.
    values.assign(window.size(), Json());
    // A window met on a worker still goes to the helpers left idle.
    parallel_for_with_idle_helpers(window.size(), [&](std::size_t i) { values[i] = decode(texts[i]); });
    // Visits run on the calling thread in line order, after the whole window has been decoded.
    // Stopping early saves the later windows, not the rest of this one. visit receives its value
    // by reference and may change it or move it away, as the slot is reset before the next window.
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (!visit(window[i], values[i])) return;
    }
  }
}

void iter_json_lines(const std::filesystem::path& log_path,
                     const std::function<bool(std::size_t, const Json&)>& visit) {
  // The temporary snapshot lives until the walk returns, so visit may not keep references into it.
  // Failures to open the log reach the caller as LogSnapshotError.
  LogSnapshot::open(log_path).for_each_json_line(visit);
}

}  // namespace tovrin
