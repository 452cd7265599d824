#include "desktop/dashboard_data.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string_view>

#include "common/json_document.h"
#include "common/simdjson_value.h"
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

// The bytes that open or close something outside a string.
constexpr std::array<bool, 256> STRUCTURAL = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'"', '{', '}', '[', ']'}) table[c] = true;
  return table;
}();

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
    std::string text;
    const char first = chunk_[pos_];
    const bool scalar = first != '"' && first != '{' && first != '[';
    int depth = 0;
    bool in_string = false, escaped = false;
    for (;;) {
      const char* const bytes = chunk_.data();
      const std::size_t size = chunk_.size(), from = pos_;
      std::size_t i = pos_;
      bool done = false;
      while (i < size && !done) {
        if (escaped) {
          escaped = false;
          ++i;
          continue;
        }
        if (in_string) {
          // Most of the file is string bytes: only a quote or a backslash
          // means anything there.
          while (i < size && bytes[i] != '"' && bytes[i] != '\\') ++i;
          if (i == size) break;
          if (bytes[i] == '\\') {
            escaped = true;
          } else {
            in_string = false;
            done = depth == 0;
          }
          ++i;
          continue;
        }
        if (scalar) {
          while (i < size && !blank(bytes[i]) && bytes[i] != ',' && bytes[i] != '}' && bytes[i] != ']') ++i;
          done = i < size;
          continue;
        }
        while (i < size && !STRUCTURAL[static_cast<unsigned char>(bytes[i])]) ++i;
        if (i == size) break;
        switch (bytes[i]) {
          case '"': in_string = true; break;
          case '{':
          case '[':
            if (++depth > depth_left) throw DamagedFile();
            break;
          default:  // a closing byte
            if (--depth < 0) throw DamagedFile();
            done = depth == 0;
            break;
        }
        ++i;
      }
      text.append(chunk_, from, i - from);
      pos_ = i;
      if (done) return text;
      if (!fill()) {
        if (scalar) return text;
        throw DamagedFile();
      }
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
// the piece was taken.
class PieceReader {
 public:
  // The value of `text`; nullopt when `keep` turns down its element.
  template <typename Keep>
  std::optional<Json> read(const std::string& text, Keep keep) {
    {
      simdjson::dom::element element;
      const bool parsed = parser_.parse(text).get(element) == simdjson::SUCCESS;
      std::optional<Json> value;
      if (parsed && keep(element)) value = simdjson_to_json(element);
      // The buffers of a game's size are kept for the next game: made anew
      // for each, they cost more than the walk.  Only those of an
      // unusually large piece go with it.
      if (parser_.capacity() > KEPT_PIECE_CAPACITY) parser_ = simdjson::dom::parser();
      if (parsed) return value;
    }
    try {
      return parse_json_document(text, MAX_DEPTH);
    } catch (const std::exception&) {
      throw DamagedFile();
    }
  }
  Json read(const std::string& text) {
    return *read(text, [](simdjson::dom::element) { return true; });
  }

 private:
  simdjson::dom::parser parser_;
};

std::string game_id_of(simdjson::dom::element game) {
  simdjson::dom::element id;
  if (game.type() != simdjson::dom::element_type::OBJECT || game["game_id"].get(id) != simdjson::SUCCESS) return {};
  return id_text(simdjson_to_json(id));
}

Json read_data(std::ifstream& in, const DashboardDataWanted& wanted) {
  StreamedText text(in);
  PieceReader pieces;
  auto wanted_key = [&wanted](const std::string& key) {
    return wanted.keys.empty() || std::find(wanted.keys.begin(), wanted.keys.end(), key) != wanted.keys.end();
  };
  auto wanted_game = [&wanted](const std::string& id) { return !wanted.game_ids || wanted.game_ids->contains(id); };
  // Keys and values sit one level down, the games of a list two.
  constexpr int MEMBER_DEPTH = MAX_DEPTH - 1, GAME_DEPTH = MAX_DEPTH - 2;
  Json data = Json::object();
  text.take('{');
  if (text.next() == '}') {
    text.take('}');
  } else {
    for (;;) {
      if (text.next() != '"') throw DamagedFile();
      const Json key = pieces.read(text.value(MEMBER_DEPTH));
      const std::string name = key.get<std::string>();
      text.take(':');
      const bool kept = wanted_key(name);
      const bool games_list = std::find(std::begin(GAME_LISTS), std::end(GAME_LISTS), name) != std::end(GAME_LISTS);
      // The first position with the last value, as the whole-file reader
      // leaves a repeated key.
      if (games_list && text.next() == '[') {
        text.take('[');
        Json list = Json::array();
        if (text.next() == ']') {
          text.take(']');
        } else {
          for (;;) {
            std::optional<Json> game = pieces.read(text.value(GAME_DEPTH), [&](simdjson::dom::element element) {
              return kept && wanted_game(game_id_of(element));
            });
            if (game && kept && wanted_game(id_text(json_member(*game, "game_id")))) list.push_back(std::move(*game));
            const int after = text.next();
            text.take(after == ',' ? ',' : ']');
            if (after != ',') break;
          }
        }
        if (kept) data[name] = std::move(list);
      } else {
        std::optional<Json> value = pieces.read(text.value(MEMBER_DEPTH), [kept](simdjson::dom::element) { return kept; });
        if (kept && value) data[name] = std::move(*value);
      }
      const int after = text.next();
      text.take(after == ',' ? ',' : '}');
      if (after != ',') break;
    }
  }
  if (text.next() >= 0) throw DamagedFile();
  return data;
}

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
    return read_data(in, wanted);
  } catch (const DamagedFile&) {
  } catch (const std::exception&) {
  }
  return empty_dashboard_data();
}

}  // namespace tovrin
