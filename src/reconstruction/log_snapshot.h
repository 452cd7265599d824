// One read of Arena's Player.log per parse.
//
// The game keeps appending to the log while it runs, so every stage of a
// parse reads the same fixed-length snapshot: the archive copy, mapped into
// memory once and indexed once.  The index knows where the JSON records are,
// the time text in force at every line and where the match headers are, so
// a stage that walks the log "from line 1" walks this index instead of
// decoding the file again.  Other lines are found from a line start kept
// every few kilobytes or thousand lines, so the index stays a small part of
// the log however short its lines are.
//
// Line rules shared by every reconstruction stage:
// - bytes are decoded as UTF-8, each invalid sequence becoming U+FFFD;
// - LF, CRLF and a lone CR each end a line; lines are numbered from 1;
// - a JSON line is one whose text, trimmed of white space, begins with "{",
//   ends with "}" and parses; a record split over lines is not one;
// - a time prefix is the first "]" followed by a time text and ":"; the
//   time text in force at a line is the last one seen on or before it;
// - a match header holds "]", a time text, ": Match to ", the local user
//   id and ": MatchGameRoomStateChangedEvent", in that order.
//
// Time texts come in Arena's US form ("1/15/2024 9:58:05 PM") and, from
// clients under other locales, in other forms such as the 24-hour ISO form
// ("2026-07-22 21:38:14").  All are recognised as time texts; only the US
// and ISO forms are ever read as instants (see log_lines.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

class LogSnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A match header: the moment of the room event that the next JSON line
// carries, and the local player's account id.
struct MatchHeader {
  std::size_t line = 0;
  std::string_view time_text;
  std::string_view user_id;
};

// The decoded text of one line: a view of the snapshot's bytes when the line
// is valid UTF-8 (nearly always), else the line's own decoding, held here
// rather than kept by the snapshot for every such line.  The view lasts as
// long as this object and the snapshot; it cannot be taken from a temporary.
class LineText {
 public:
  LineText() = default;
  explicit LineText(std::string_view view) : view_(view) {}
  explicit LineText(std::string decoded) : decoded_(std::move(decoded)), owned_(true) {}

  std::string_view view() const& { return owned_ ? std::string_view(decoded_) : view_; }
  std::string_view view() const&& = delete;
  operator std::string_view() const& { return view(); }
  operator std::string_view() const&& = delete;
  // A copy of the text, which a temporary may hand out.
  std::string str() const { return std::string(owned_ ? std::string_view(decoded_) : view_); }
  bool empty() const { return owned_ ? decoded_.empty() : view_.empty(); }

 private:
  std::string_view view_;
  std::string decoded_;
  bool owned_ = false;
};

// The words the log's readers look for in a JSON line's text before they
// decode it (Arena never escapes the letters of its key names, and a line
// with a \u escape is decoded whatever it holds).  The index records which
// of them each JSON line holds, so a reader asks the index instead of
// searching the text again: a log's inventory and format lines run to
// megabytes each, most of the log's bytes, and hold none of them.
enum class LogWord : std::uint8_t {
  GRP_ID_KEY,               // "grpId", quotes and all
  ROOM_STATE_EVENT,         // matchGameRoomStateChangedEvent
  GRE_TO_CLIENT_EVENT,      // greToClientEvent
  GAME_INFO,                // gameInfo
  GAME_STATE_MESSAGE,       // gameStateMessage
  GAME_STATE_MESSAGE_TYPE,  // GameStateMessage
  STATE_UPDATE_UNDO,        // GameStateUpdate_Undo
  STATE_UPDATE_RESTORE,     // GameStateUpdate_Restore
  UNICODE_ESCAPE,           // \u
  COURSE_DECK,              // CourseDeck
  COURSE_DECK_SUMMARY,      // CourseDeckSummary
  OURSE_DECK,               // ourseDeck
  MATCH_ID,                 // matchId
  MATCH_ID_CAPITALS,        // matchID
};
inline constexpr std::size_t LOG_WORD_COUNT = 14;
// The text of each word, in LogWord order.
std::string_view log_word_text(LogWord word);

// The LogWords one JSON line holds.
class LogWords {
 public:
  LogWords() = default;
  explicit LogWords(std::uint16_t bits) : bits_(bits) {}
  bool holds(LogWord word) const { return ((bits_ >> static_cast<unsigned>(word)) & 1u) != 0; }
  std::uint16_t bits() const { return bits_; }

 private:
  std::uint16_t bits_ = 0;
};

// The LogWords of `text`: for each word, text_holds(text, its text).
LogWords log_words_of(std::string_view text);

class LogSnapshot {
 public:
  // Maps the file at its length now; bytes appended later are not seen.
  // Throws LogSnapshotError naming the file when it cannot be read.
  static LogSnapshot open(const std::filesystem::path& path);
  // The same index over bytes held in memory (tests, extracted members).
  static LogSnapshot from_bytes(std::string bytes, std::filesystem::path path = {});

  LogSnapshot(LogSnapshot&&) noexcept;
  LogSnapshot& operator=(LogSnapshot&&) noexcept;
  LogSnapshot(const LogSnapshot&) = delete;
  LogSnapshot& operator=(const LogSnapshot&) = delete;
  ~LogSnapshot();

  const std::filesystem::path& path() const;
  // The mapped file has got another name (a temporary linked to the name it
  // keeps): path() gives `name` from now on.  Call it before any other
  // thread reads path().
  void rename(std::filesystem::path name);
  // The snapshot's raw bytes (exactly what was mapped).
  std::string_view bytes() const;
  // The lowercase hex SHA-256 of bytes(), computed on the first call (from
  // any thread) and kept: the session information and the import both name
  // the log by it.
  const std::string& sha256() const;
  // Hands the pages of the mapped file back to the system: a parse reads
  // the log in passes, and between them the pages need not count as the
  // process's own.  Reads after it fault them in again from the file, so
  // any thread may call it at any time.  Does nothing for bytes in memory.
  void release_resident_pages() const;
  // The same for the pages lying wholly within bytes [begin, end) (the
  // last page too when `end` is the end of the log): what a reader has
  // finished with.  Another reader still walking them only faults them in
  // again from the file, so any thread may call it at any time.
  void release_resident_pages(std::uint64_t begin, std::uint64_t end) const;

  // Lines are numbered 1..line_count().  Every accessor taking a line
  // number throws std::out_of_range outside that range.
  std::size_t line_count() const;
  // The decoded text of a line, without its terminator, found from the
  // nearest kept line start (a stage reading records walks json_lines()).
  LineText text(std::size_t line) const;
  // Byte offset of the line's first byte in bytes().
  std::uint64_t offset(std::size_t line) const;

  bool is_json_line(std::size_t line) const;
  // The trimmed text of a JSON line (empty for other lines): what a stage
  // hands to its own JSON reader.
  LineText json_text(std::size_t line) const;
  // The parsed object of a JSON line, parsed on each call; null for other
  // lines.
  Json json(std::size_t line) const;
  // The LogWords the trimmed text of a JSON line holds (none for other
  // lines), recorded when the index was built.
  LogWords json_words(std::size_t line) const;
  // Numbers of the JSON lines in file order.
  const std::vector<std::size_t>& json_lines() const;
  // Calls `visit` for each JSON line in order with its parsed object;
  // `visit` returns false to stop.
  void for_each_json_line(const std::function<bool(std::size_t line, const Json& object)>& visit) const;

  // The time text of this line's own time prefix, empty when it has none.
  std::string_view own_time_text(std::size_t line) const;
  // The last time text seen on or before this line, empty when none yet.
  std::string_view time_text_at(std::size_t line) const;

  // The match header on this line, or nullptr.
  const MatchHeader* match_header(std::size_t line) const;
  // Every match header in file order.
  const std::vector<MatchHeader>& match_headers() const;

 private:
  friend class JsonTextReader;
  struct Impl;
  explicit LogSnapshot(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads the texts of JSON lines from the log's file into a buffer of its
// own, a batch of lines at a time, instead of through the mapping.  A walk
// that reads its lines so touches none of the mapping's pages: it neither
// faults them in nor has to hand them back, and handing pages back stops
// every core the parse runs on to forget them.  The buffer is reused from
// batch to batch, so it is faulted in once.
class JsonTextReader {
 public:
  explicit JsonTextReader(const LogSnapshot& log) : log_(log) {}
  // The trimmed texts of the JSON lines at `positions` among json_lines(),
  // valid until the next call; lines that follow each other closely in the
  // file are read in one piece.  Throws LogSnapshotError when the file no
  // longer holds them (it was cut short since it was indexed).
  const std::vector<LineText>& read(const std::vector<std::size_t>& positions);
  // The bytes of the text of the JSON line at `position`, without reading
  // it.
  std::size_t text_bytes(std::size_t position) const;

 private:
  const LogSnapshot& log_;
  std::string buffer_;
  std::vector<LineText> texts_;
};

// The JSON lines numbered from `first_line` to `last_line` (none: to the
// end) whose words pass `worth_decoding`, each with its value (null when
// the text does not decode), handed to `visit` in line order.  The values
// are decoded on the workers a window of lines at a time, so a stage that
// walks the log in order still spreads its decoding over the cores;
// `visit` runs on the calling thread, may move the value away and returns
// false to stop.  The texts are read with a JsonTextReader, so the walk
// holds none of the log's pages resident.
void for_each_decoded_json_line(const LogSnapshot& log, std::size_t first_line, std::optional<std::size_t> last_line,
                                const std::function<bool(LogWords words)>& worth_decoding,
                                const std::function<bool(std::size_t line, Json& value)>& visit);

// The same with a decoder of the caller's, for a stage that makes its own
// value of a line (only the parts it reads, say).
void for_each_decoded_json_line(const LogSnapshot& log, std::size_t first_line, std::optional<std::size_t> last_line,
                                const std::function<bool(LogWords words)>& worth_decoding,
                                const std::function<Json(const LineText& text)>& decode,
                                const std::function<bool(std::size_t line, Json& value)>& visit);

// Each JSON line of the file as (line number, object), in order: the
// reader for callers that hold a path rather than the parse's snapshot.
void iter_json_lines(const std::filesystem::path& log_path,
                     const std::function<bool(std::size_t line, const Json& object)>& visit);

}  // namespace tovrin
