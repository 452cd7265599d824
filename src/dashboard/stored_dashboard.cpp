#include "dashboard/stored_dashboard.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "analysis/evidence_support.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/version.h"
#include "common/worker_pool.h"
#include "state/note_store.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// What a game's stored text is made by: a text of another form or another
// release of the program is never copied.
constexpr int PARTS_FORM = 1;
std::string parts_form() { return std::string("tovrin ") + APP_VERSION + " parts " + std::to_string(PARTS_FORM); }

constexpr const char* COMPANION_MEMBER = ",\"companion_path\":";

JsonWriteOptions compact_options() {
  JsonWriteOptions options;
  options.compact = true;
  return options;
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::shared_ptr<std::FILE> open_for_reading(const fs::path& path) {
#ifdef _WIN32
  std::FILE* raw = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* raw = std::fopen(path.c_str(), "rb");
#endif
  return raw ? std::shared_ptr<std::FILE>(raw, FileClose{}) : nullptr;
}

// `length` bytes of `file` from `offset`; shorter when the file is.
std::string read_range(std::FILE* file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t got = 0;
#ifdef _WIN32
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0) got = std::fread(bytes.data(), 1, length, file);
#else
  while (got < length) {
    const ssize_t read = ::pread(::fileno(file), bytes.data() + got, length - got, static_cast<off_t>(offset + got));
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
#endif
  bytes.resize(got);
  return bytes;
}

std::int64_t modified_stamp(const fs::path& path) {
  return static_cast<std::int64_t>(fs::last_write_time(path).time_since_epoch().count());
}

// A game's stored text as the previous parse left it.
struct PreviousPart {
  std::string inputs;
  StoredGamePart part;
  std::string companion_path;
  std::vector<std::string> themes;
};

// The previous file with its index, when both can be used: the index of
// this form, made for the file as it is now.
struct Previous {
  std::shared_ptr<std::FILE> bytes;
  std::unordered_map<std::int64_t, PreviousPart> by_game;
};

Previous previous_parts(const fs::path& data_file, const fs::path& index_file, std::ostream* warnings) {
  Previous previous;
  std::error_code error;
  if (!fs::is_regular_file(index_file, error) || !fs::is_regular_file(data_file, error)) return previous;
  try {
    const Json index = read_json_file(index_file.string(), {std::size_t{1} << 30, 16});
    if (member_text_or_empty(index, "form") != parts_form()) return previous;
    const std::uint64_t size = fs::file_size(data_file);
    if (json_member(index, "data_bytes") != Json(size) || json_member(index, "data_modified") != Json(modified_stamp(data_file)))
      throw std::runtime_error("the file changed since it was indexed");
    previous.bytes = open_for_reading(data_file);
    if (!previous.bytes) throw std::runtime_error("the file cannot be read");
    for (const Json& entry : json_member(index, "games")) {
      PreviousPart part;
      part.inputs = member_text_or_empty(entry, "inputs");
      part.part.offset = entry.at("offset").get<std::uint64_t>();
      part.part.length = entry.at("length").get<std::uint64_t>();
      if (part.part.offset + part.part.length >= size) throw std::runtime_error("a game lies past the file's end");
      part.companion_path = member_text_or_empty(entry, "companion_path");
      for (const Json& theme : json_member(entry, "themes"))
        if (theme.is_string()) part.themes.push_back(theme.get<std::string>());
      previous.by_game[entry.at("game_pk").get<std::int64_t>()] = std::move(part);
    }
  } catch (const std::exception& failure) {
    if (warnings)
      *warnings << "The stored dashboard data does not match its index (" << failure.what()
                << "); every game is made anew from the game database.\n";
    return {};
  }
  return previous;
}

// What a game's text is made from: its row without the companion path, its
// review and its notes.
std::string game_inputs(const Json& row, const Json& review, const Json& notes) {
  const JsonWriteOptions options = compact_options();
  std::string text;
  for (const auto& [key, value] : row.items())
    if (key != "companion_path") text += write_json(Json(key), options) + ":" + write_json(value, options) + ",";
  text += "\x1e" + write_json(review, options) + "\x1e" + write_json(notes, options);
  return sha256_hex(text);
}

// Whether the previous text of the game at `part` begins with its id and
// ends where its companion path begins.
bool holds_game(std::FILE* file, const StoredGamePart& part, const Json& game_id) {
  const std::string head = "{\"game_id\":" + write_json(game_id, compact_options());
  if (part.length < head.size()) return false;
  return read_range(file, part.offset, head.size()) == head &&
         read_range(file, part.offset + part.length, 1) == ",";
}

Json row_without_companion(const Json& row) {
  Json game = object_with_room(row.size() + 16);
  for (const auto& [key, value] : row.items())
    if (key != "companion_path") append_member(game, key, value);
  return game;
}

std::string companion_tail(const Json& row) {
  const Json& path = json_member(row, "companion_path");
  return path.is_null() ? std::string("}") : COMPANION_MEMBER + write_json(path, compact_options()) + "}";
}

}  // namespace

Json StoredDashboard::game_in_full(std::size_t index) const {
  const StoredGamePart& part = parts.at(index);
  std::string text = read_range(bytes.get(), part.offset, static_cast<std::size_t>(part.length));
  if (text.size() != part.length)
    throw FileReadError("The dashboard data " + file.string() + " could not be read back: it is shorter than written.");
  text += companion_tail(json_member(data, "coaching_games").at(index));
  return parse_json_untrusted(text, {text.size(), 128});
}

StoredDashboard write_stored_dashboard(DashboardOutline outline, const fs::path& db_path, const fs::path& deck_logs_root,
                                       std::ostream* warnings) {
  const fs::path folder = deck_logs_root / DASHBOARD_FOLDER;
  fs::create_directories(folder);
  const fs::path target = folder / DASHBOARD_DATA_FILE;
  const fs::path index_file = folder / DASHBOARD_INDEX_FILE;
  const Previous previous = previous_parts(target, index_file, warnings);

  StoredDashboard stored;
  stored.file = target;
  Json& data = outline.data;
  Json& games = data["coaching_games"];
  const std::size_t count = games.size();
  std::vector<std::string> inputs(count);
  parallel_for(count, [&](std::size_t i) {
    const std::string id = id_text(json_member(games[i], "game_id"));
    inputs[i] = game_inputs(games[i], outline.review_of(id), outline.notes_of(id));
  });
  // The previous text of each game that can be copied.
  std::vector<const PreviousPart*> kept(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    const auto found = previous.by_game.find(outline.game_keys[i]);
    if (found == previous.by_game.end() || found->second.inputs != inputs[i]) continue;
    if (holds_game(previous.bytes.get(), found->second.part, json_member(games[i], "game_id"))) {
      kept[i] = &found->second;
    } else if (warnings) {
      *warnings << "The stored dashboard text of game " << id_text(json_member(games[i], "game_id"))
                << " does not match the game; it is made anew from the game database.\n";
    }
  }

  stored.parts.resize(count);
  stored.page_due.resize(count);
  std::vector<std::vector<std::string>> themes(count);
  DashboardGameBuilders builders(db_path);
  const JsonWriteOptions options = compact_options();
  const auto write_games = [&](SplicedContent& out) {
    // A few games a worker at a time, so that no more than those are ever
    // held in full.
    const std::size_t batch = 2 * worker_count();
    for (std::size_t from = 0; from < count; from += batch) {
      const std::size_t until = std::min(count, from + batch);
      std::vector<std::size_t> made;
      for (std::size_t i = from; i < until; ++i)
        if (!kept[i]) made.push_back(i);
      std::vector<std::string> texts(until - from);
      parallel_for(made.size(), [&](std::size_t k) {
        const std::size_t i = made[k];
        const std::string id = id_text(json_member(games[i], "game_id"));
        const Json game = builders.build(outline.game_keys[i], row_without_companion(games[i]), outline.review_of(id),
                                         outline.notes_of(id));
        themes[i] = theme_categories(game);
        std::string text = write_json(game, options);
        text.pop_back();  // the closing brace follows the companion path
        texts[i - from] = std::move(text);
      });
      for (std::size_t i = from; i < until; ++i) {
        if (i > 0) out.append(",");
        stored.parts[i].offset = out.size();
        if (kept[i]) {
          out.append_range(previous.bytes.get(), kept[i]->part.offset, kept[i]->part.length);
          stored.parts[i].length = kept[i]->part.length;
          themes[i] = kept[i]->themes;
        } else {
          out.append(texts[i - from]);
          stored.parts[i].length = texts[i - from].size();
          std::string().swap(texts[i - from]);
        }
        stored.page_due[i] = !kept[i] || kept[i]->companion_path != member_text_or_empty(games[i], "companion_path");
        out.append(companion_tail(games[i]));
      }
    }
  };
  // The package events' games are the coaching games as built, without
  // their companion paths: copies of what the file already holds.
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < count; ++i) position.try_emplace(dashboard_game_key(games[i]), i);
  const auto write_events = [&](SplicedContent& out, const Json& events) {
    out.append("[");
    for (std::size_t e = 0; e < events.size(); ++e) {
      if (e > 0) out.append(",");
      out.append("{");
      bool first = true;
      for (const auto& [key, value] : events[e].items()) {
        out.append(std::string(first ? "" : ",") + write_json(Json(key), options) + ":");
        first = false;
        if (key != "games" || !value.is_array()) {
          out.append(write_json(value, options));
          continue;
        }
        out.append("[");
        for (std::size_t g = 0; g < value.size(); ++g) {
          const StoredGamePart& part = stored.parts.at(position.at(dashboard_game_key(value[g])));
          if (g > 0) out.append(",");
          out.append_own_range(part.offset, part.length);
          out.append("}");
        }
        out.append("]");
      }
      out.append("}");
    }
    out.append("]");
  };

  atomic_replace_spliced(target, [&](SplicedContent& out) {
    out.append("{");
    bool first = true;
    for (auto& [key, value] : data.items()) {
      out.append(std::string(first ? "" : ",") + write_json(Json(key), options) + ":");
      first = false;
      if (key == "coaching_games" && value.is_array()) {
        out.append("[");
        write_games(out);
        out.append("]");
      } else if (key == "package_events" && value.is_array()) {
        write_events(out, value);
      } else if (key == "session_themes") {
        value = dashboard_themes(games, themes);
        out.append(write_json(value, options));
      } else {
        const Json replaced = dashboard_stored_replacement(key, value);
        out.append(write_json(replaced.is_null() ? value : replaced, options));
      }
    }
    out.append("}");
  });
  stored.bytes = open_for_reading(target);
  if (!stored.bytes) throw FileReadError("The dashboard data " + target.string() + " could not be read back.");

  Json index = Json::object();
  index["form"] = parts_form();
  index["data_bytes"] = fs::file_size(target);
  index["data_modified"] = modified_stamp(target);
  Json entries = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    Json entry = Json::object();
    entry["game_pk"] = outline.game_keys[i];
    entry["game_id"] = json_member(games[i], "game_id");
    entry["inputs"] = inputs[i];
    entry["offset"] = stored.parts[i].offset;
    entry["length"] = stored.parts[i].length;
    entry["companion_path"] = json_member(games[i], "companion_path");
    entry["themes"] = themes[i];
    entries.push_back(std::move(entry));
  }
  index["games"] = std::move(entries);
  atomic_replace(index_file, write_json(index, options));
  stored.data = std::move(data);
  return stored;
}

}  // namespace tovrin
