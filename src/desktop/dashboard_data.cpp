#include "desktop/dashboard_data.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/json_document.h"
#include "common/simdjson_value.h"
#include "desktop/json_value_end.h"
#include "state/note_store.h"

namespace tovrin {
namespace {

// The nesting that the reader of outside JSON allows; a piece read on its
// own starts that many levels down.
constexpr int MAX_DEPTH = JsonReadLimits{}.max_depth;
constexpr std::size_t CHUNK = std::size_t(1) << 20;
// The largest piece whose parser buffers (some fifteen bytes for each of
// its bytes) are kept for the next piece.
constexpr std::size_t KEPT_PIECE_CAPACITY = std::size_t(2) << 20;
// The top-level lists whose members are games, read one game at a time.
constexpr std::string_view GAME_LISTS[] = {"coaching_games", "games"};

// The file is not the data: anywhere it is damaged, the whole of it is.
struct DamagedFile {};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The file's text a chunk at a time; a value's text is taken whole, since
// it is checked and read on its own.
class StreamedText {
 public:
  explicit StreamedText(std::ifstream& in) : in_(in) {}

  // The next byte after blanks, or -1 at the end.
  int next() {
    for (;;) {
      if (pos_ == chunk_.size() && !fill()) return -1;
      while (pos_ < chunk_.size() && blank(chunk_[pos_])) ++pos_;
      if (pos_ < chunk_.size()) return static_cast<unsigned char>(chunk_[pos_]);
    }
  }
  void take(char expected) {
    if (next() != static_cast<unsigned char>(expected)) throw DamagedFile();
    ++pos_;
  }

  // The text of the value that starts at the next byte: a string, a list or
  // an object up to its closing byte, or a scalar up to the byte after it.
  // Nesting is counted past strings only; the parser checks the rest.
  std::string value(int depth_left) {
    if (next() < 0) throw DamagedFile();
    const char first = chunk_[pos_];
    std::string text;
    if (first != '"' && first != '{' && first != '[') {
      for (;;) {
        const std::size_t from = pos_;
        while (pos_ < chunk_.size() && !blank(chunk_[pos_]) && chunk_[pos_] != ',' && chunk_[pos_] != '}' &&
               chunk_[pos_] != ']')
          ++pos_;
        text.append(chunk_, from, pos_ - from);
        if (pos_ < chunk_.size() || !fill()) return text;
      }
    }
    JsonValueEnd end(first, depth_left);
    for (;;) {
      const std::size_t from = pos_;
      std::optional<std::size_t> found;
      try {
        found = end.scan(chunk_.data() + from, chunk_.size() - from);
      } catch (const JsonValueEnd::Refused&) {
        throw DamagedFile();
      }
      pos_ = found ? from + *found : chunk_.size();
      text.append(chunk_, from, pos_ - from);
      if (found) return text;
      if (!fill()) throw DamagedFile();
    }
  }

 private:
  bool fill() {
    chunk_.resize(CHUNK);
    in_.read(chunk_.data(), static_cast<std::streamsize>(CHUNK));
    if (in_.bad()) throw DamagedFile();
    chunk_.resize(static_cast<std::size_t>(in_.gcount()));
    pos_ = 0;
    return !chunk_.empty();
  }

  std::ifstream& in_;
  std::string chunk_;
  std::size_t pos_ = 0;
};

// Reads each piece with the SIMD parser, converting only what is kept; a
// piece it refuses (a number too large for it) is decided by the general
// reader, as the whole file would have been.  The nesting was counted as
// the piece was taken.  `pick` gives what is kept of the piece's value,
// from the SIMD parser's element or from the general reader's value.
class PieceReader {
 public:
  template <typename Pick>
  std::optional<Json> read(const std::string& text, const Pick& pick) {
    {
      simdjson::dom::element element;
      const bool parsed = parser_.parse(text).get(element) == simdjson::SUCCESS;
      std::optional<Json> value;
      if (parsed) value = pick(element);
      // The buffers of a game's size are kept for the next game: made anew
      // for each, they cost more than the walk.  Only those of an
      // unusually large piece go with it.
      if (parser_.capacity() > KEPT_PIECE_CAPACITY) parser_ = simdjson::dom::parser();
      if (parsed) return value;
    }
    Json value;
    try {
      value = parse_json_document(text, MAX_DEPTH);
    } catch (const std::exception&) {
      throw DamagedFile();
    }
    return pick(std::move(value));
  }
  Json read(const std::string& text) { return *read(text, Whole{true}); }

  // The whole value, or nothing when it is not kept.
  struct Whole {
    bool kept;
    std::optional<Json> operator()(simdjson::dom::element element) const {
      return kept ? std::optional<Json>(simdjson_to_json(element)) : std::nullopt;
    }
    std::optional<Json> operator()(Json value) const {
      return kept ? std::optional<Json>(std::move(value)) : std::nullopt;
    }
  };

 private:
  simdjson::dom::parser parser_;
};

bool plain(simdjson::dom::element element) {
  const auto type = element.type();
  return type != simdjson::dom::element_type::ARRAY && type != simdjson::dom::element_type::OBJECT;
}

// A game's row: its plain members, none of its evidence.  What is not an
// object keeps no contents either.
Json row_of(simdjson::dom::element game) {
  if (game.type() == simdjson::dom::element_type::ARRAY) return Json::array();
  if (game.type() != simdjson::dom::element_type::OBJECT) return simdjson_to_json(game);
  Json row = Json::object();
  for (const simdjson::dom::key_value_pair member : simdjson::dom::object(game))
    if (plain(member.value)) row[std::string(member.key)] = simdjson_to_json(member.value);
  return row;
}
Json row_of(Json game) {
  if (game.is_array()) return Json::array();
  if (!game.is_object()) return game;
  Json row = Json::object();
  for (auto& [key, value] : game.items())
    if (!value.is_array() && !value.is_object()) row[key] = std::move(value);
  return row;
}

std::string game_id_of(simdjson::dom::element game) {
  simdjson::dom::element id;
  if (game.type() != simdjson::dom::element_type::OBJECT || game["game_id"].get(id) != simdjson::SUCCESS) return {};
  return id_text(simdjson_to_json(id));
}

// What is kept of each game of a list: nothing, the games whose id is
// wanted, whole or as rows.
struct GamePick {
  bool kept = true;
  bool rows = false;
  const std::optional<std::set<std::string>>* ids = nullptr;

  bool wanted(const std::string& id) const { return !ids || !*ids || (*ids)->contains(id); }
  std::optional<Json> operator()(simdjson::dom::element game) const {
    if (!kept || !wanted(game_id_of(game))) return std::nullopt;
    return rows ? row_of(game) : simdjson_to_json(game);
  }
  std::optional<Json> operator()(Json game) const {
    if (!kept || !wanted(id_text(json_member(game, "game_id")))) return std::nullopt;
    return rows ? row_of(std::move(game)) : std::move(game);
  }
};

// The walk over the file's text: the top-level object a member at a time,
// the lists of games a game at a time, and the lists of events (whose
// members hold games of their own) an event member at a time, so that no
// piece larger than one game or one other member is ever held.  Every
// `depth_left` is how many levels the value at the cursor may still open.
class DataWalk {
 public:
  DataWalk(std::ifstream& in, const DashboardDataWanted& wanted) : text_(in), wanted_(wanted) {}

  Json data() {
    Json data = Json::object();
    members(MAX_DEPTH, [&](const std::string& name, int depth_left) {
      const bool kept =
          wanted_.keys.empty() || std::find(wanted_.keys.begin(), wanted_.keys.end(), name) != wanted_.keys.end();
      std::optional<Json> value;
      if (listed(GAME_LISTS, name) && text_.next() == '[')
        value = games(depth_left, GamePick{kept, wanted_.game_rows, &wanted_.game_ids});
      else if (listed(EVENT_LISTS, name) && text_.next() == '[') value = events(depth_left, kept);
      else value = pieces_.read(text_.value(depth_left), PieceReader::Whole{kept});
      // The first position with the last value, as the whole-file reader
      // leaves a repeated key.
      if (kept && value) data[name] = std::move(*value);
    });
    if (text_.next() >= 0) throw DamagedFile();
    return data;
  }

 private:
  // The lists of events whose entries hold a list of games under "games".
  static constexpr std::string_view EVENT_LISTS[] = {"package_events", "limited_events"};

  template <std::size_t N>
  static bool listed(const std::string_view (&names)[N], const std::string& name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
  }

  static int inside(int depth_left) {
    if (depth_left < 1) throw DamagedFile();
    return depth_left - 1;
  }

  // Calls `element(depth_left)` with the cursor on each element.
  template <typename Element>
  void elements(int depth_left, Element element) {
    const int below = inside(depth_left);
    text_.take('[');
    if (text_.next() == ']') {
      text_.take(']');
      return;
    }
    for (;;) {
      element(below);
      const int after = text_.next();
      text_.take(after == ',' ? ',' : ']');
      if (after != ',') return;
    }
  }

  // Calls `member(name, depth_left)` with the cursor on each member's value.
  template <typename Member>
  void members(int depth_left, Member member) {
    const int below = inside(depth_left);
    text_.take('{');
    if (text_.next() == '}') {
      text_.take('}');
      return;
    }
    for (;;) {
      if (text_.next() != '"') throw DamagedFile();
      const Json key = pieces_.read(text_.value(below));
      text_.take(':');
      member(key.get<std::string>(), below);
      const int after = text_.next();
      text_.take(after == ',' ? ',' : '}');
      if (after != ',') return;
    }
  }

  Json games(int depth_left, const GamePick& pick) {
    Json list = Json::array();
    elements(depth_left, [&](int below) {
      if (std::optional<Json> game = pieces_.read(text_.value(below), pick)) list.push_back(std::move(*game));
    });
    return list;
  }

  // Read whole, but for the games of each event, which are rows when the
  // games are.
  Json events(int depth_left, bool kept) {
    Json list = Json::array();
    elements(depth_left, [&](int below) {
      if (text_.next() != '{') {
        if (std::optional<Json> value = pieces_.read(text_.value(below), PieceReader::Whole{kept}))
          list.push_back(std::move(*value));
        return;
      }
      Json event = Json::object();
      members(below, [&](const std::string& name, int member_depth) {
        std::optional<Json> value;
        if (name == "games" && text_.next() == '[')
          value = games(member_depth, GamePick{kept, wanted_.game_rows, nullptr});
        else value = pieces_.read(text_.value(member_depth), PieceReader::Whole{kept});
        if (kept && value) event[name] = std::move(*value);
      });
      if (kept) list.push_back(std::move(event));
    });
    return list;
  }

  StreamedText text_;
  PieceReader pieces_;
  const DashboardDataWanted& wanted_;
};

}  // namespace

Json empty_dashboard_data() {
  Json data = Json::object();
  data["decks"] = Json::array();
  data["games"] = Json::array();
  return data;
}

Json _data(const std::filesystem::path& dashboard_index) { return _data(dashboard_index, DashboardDataWanted{}); }

Json _data(const std::filesystem::path& dashboard_index, const DashboardDataWanted& wanted) {
  std::ifstream in(dashboard_index.parent_path() / "dashboard_data.json", std::ios::binary);
  if (!in) return empty_dashboard_data();
  try {
    // Callers index "decks" and "games"; a list or a number in the file
    // would make them fail, so only an object is data.
    return DataWalk(in, wanted).data();
  } catch (const DamagedFile&) {
  } catch (const std::exception&) {
  }
  return empty_dashboard_data();
}

}  // namespace tovrin
