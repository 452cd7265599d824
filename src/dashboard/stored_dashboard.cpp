#include "dashboard/stored_dashboard.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "analysis/evidence_support.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/version.h"
#include "common/worker_pool.h"
#include "state/note_store.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// What a game's stored text is made by: a text of another form or another
// release of the program is never copied.
constexpr int PARTS_FORM = 2;
std::string parts_form() { return std::string("tovrin ") + APP_VERSION + " parts " + std::to_string(PARTS_FORM); }

constexpr const char* COMPANION_MEMBER = ",\"companion_path\":";

// The index is read whole; a history of a million games fits.
constexpr std::size_t MAX_INDEX_BYTES = std::size_t{1} << 30;

JsonWriteOptions compact_options() {
  JsonWriteOptions options;
  options.compact = true;
  return options;
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::shared_ptr<std::FILE> open_file_for_reading(const fs::path& path) {
  std::FILE* raw = open_file_stream(path, "rb");
  return raw ? std::shared_ptr<std::FILE>(raw, FileClose{}) : nullptr;
}

// `length` bytes of `file` from `offset`; shorter when the file is.
// Positioned reads, so that the workers can share the file.
std::string read_range(std::FILE* file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  const std::size_t got = read_file_stream_at(file, offset, bytes.data(), length);
  bytes.resize(got);
  return bytes;
}

// A game's stored text as the previous parse left it.
struct PreviousPart {
  std::string inputs;  // what it was made from (game_inputs)
  std::string digest;  // of its bytes
  StoredGamePart part;
  std::string companion_path;
  std::vector<std::string> themes;
};

// The previous file with its index.  `checked`: the file changed since it
// was indexed (its size or modification time is not the index's), or the
// index is of another file, so each part is used only when its bytes still
// have their digest.
struct Previous {
  std::shared_ptr<std::FILE> bytes;
  std::unordered_map<std::int64_t, PreviousPart> by_game;
  bool checked = false;
};

PreviousPart index_entry(const Json& entry) {
  PreviousPart part;
  part.inputs = member_text_or_empty(entry, "inputs");
  part.digest = member_text_or_empty(entry, "digest");
  part.part.offset = entry.at("offset").get<std::uint64_t>();
  part.part.length = entry.at("length").get<std::uint64_t>();
  part.companion_path = member_text_or_empty(entry, "companion_path");
  for (const Json& theme : json_member(entry, "themes"))
    if (theme.is_string()) part.themes.push_back(theme.get<std::string>());
  return part;
}

void warn(std::ostream* warnings, const std::string& text) {
  if (warnings) *warnings << text << "\n";
}

// The previous file with what its index says of it.  Nothing of a missing,
// unreadable or foreign index is used (every game is then made anew, with
// a warning); an index of another release is left unused without one.
Previous previous_parts(const fs::path& data_file, const fs::path& index_file, std::ostream* warnings) {
  Previous previous;
  std::error_code error;
  const bool has_data = fs::is_regular_file(data_file, error);
  if (!fs::exists(fs::symlink_status(index_file, error))) {
    if (has_data)
      warn(warnings, "The stored dashboard data " + data_file.string() +
                         " has no index beside it; every game is made anew from the game database.");
    return previous;
  }
  if (!has_data) return previous;
  try {
    const Json index = read_json_file(index_file.string(), {MAX_INDEX_BYTES, 16});
    if (!index.is_object()) throw JsonError("it is no JSON object");
    if (member_text_or_empty(index, "form") != parts_form()) return previous;
    const std::uint64_t size = fs::file_size(data_file);
    previous.checked = json_member(index, "data_bytes") != Json(size) ||
                       fs::last_write_time(index_file) != fs::last_write_time(data_file);
    previous.bytes = open_file_for_reading(data_file);
    if (!previous.bytes) throw FileReadError("the data cannot be read");
    for (const Json& entry : json_member(index, "games")) {
      PreviousPart part = index_entry(entry);
      // A part past the end of a file that did not change is an index of
      // another file; of a changed one it is a game lost with the file's end.
      if (part.part.offset >= size || part.part.length >= size - part.part.offset) {
        if (!previous.checked) throw JsonError("a game lies past the file's end");
        continue;
      }
      previous.by_game[entry.at("game_pk").get<std::int64_t>()] = std::move(part);
    }
  } catch (const std::exception& failure) {
    warn(warnings, "The index of the stored dashboard data " + index_file.string() + " cannot be used (" +
                       failure.what() + "); every game is made anew from the game database.");
    return {};
  }
  if (previous.checked)
    warn(warnings, "The stored dashboard data " + data_file.string() +
                       " changed since it was written; each game's stored text is checked before it is kept.");
  return previous;
}

// What a game's text is made from: its row without the companion path, its
// review and its notes.  The importer replaces a game's evidence only with
// a change to its row (its import or its evidence schema).
std::string game_inputs(const Json& row, const Json& review, const Json& notes) {
  const JsonWriteOptions options = compact_options();
  std::string text;
  for (const auto& [key, value] : row.items())
    if (key != "companion_path") text += write_json(Json(key), options) + ":" + write_json(value, options) + ",";
  text += "\x1e" + write_json(review, options) + "\x1e" + write_json(notes, options);
  return sha256_hex(text);
}

// Whether the previous text at `part` is the game's: it begins with its id
// and ends where its companion path begins, and, in a file that changed,
// its bytes still have their digest.
bool holds_game(const Previous& previous, const PreviousPart& entry, const Json& game_id) {
  std::FILE* file = previous.bytes.get();
  const StoredGamePart& part = entry.part;
  const std::string head = "{\"game_id\":" + write_json(game_id, compact_options());
  if (part.length < head.size() || read_range(file, part.offset + part.length, 1) != ",") return false;
  if (!previous.checked) return read_range(file, part.offset, head.size()) == head;
  const std::string bytes = read_range(file, part.offset, static_cast<std::size_t>(part.length));
  return bytes.size() == part.length && bytes.starts_with(head) && sha256_hex(bytes) == entry.digest;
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

// One parse's writing of the stored data.
class StoredWriter {
 public:
  StoredWriter(DashboardOutline& outline, const fs::path& db_path, Previous previous, std::ostream* warnings)
      : outline_(outline), games_(outline.data["coaching_games"]), previous_(std::move(previous)), builders_(db_path) {
    count_ = games_.size();
    inputs_.resize(count_);
    kept_.assign(count_, nullptr);
    digests_.resize(count_);
    themes_.resize(count_);
    choose_kept(warnings);
  }

  // The data, game by game, into `out`; `stored` receives each game's place.
  void write(SplicedContent& out, StoredDashboard& stored);
  Json index(const fs::path& target, const StoredDashboard& stored) const;
  // The previous file, which nothing of this writer reads any more.
  std::shared_ptr<std::FILE> take_previous() { return std::move(previous_.bytes); }

 private:
  void choose_kept(std::ostream* warnings);
  void write_games(SplicedContent& out, StoredDashboard& stored);
  std::string made_text(std::size_t i);
  void write_events(SplicedContent& out, const Json& events, const StoredDashboard& stored) const;

  DashboardOutline& outline_;
  Json& games_;
  Previous previous_;
  DashboardGameBuilders builders_;
  std::size_t count_ = 0;
  std::vector<std::string> inputs_;
  std::vector<const PreviousPart*> kept_;  // the previous text of each game copied
  std::vector<std::string> digests_;
  std::vector<std::vector<std::string>> themes_;
};

void StoredWriter::choose_kept(std::ostream* warnings) {
  std::vector<char> unmatched(count_, 0);  // the games whose previous text is not theirs
  parallel_for(count_, [&](std::size_t i) {
    const std::string id = id_text(json_member(games_[i], "game_id"));
    inputs_[i] = game_inputs(games_[i], outline_.review_of(id), outline_.notes_of(id));
    const auto found = previous_.by_game.find(outline_.game_keys[i]);
    if (found == previous_.by_game.end() || found->second.inputs != inputs_[i]) return;
    if (holds_game(previous_, found->second, json_member(games_[i], "game_id"))) kept_[i] = &found->second;
    else unmatched[i] = 1;
  });
  std::size_t mismatched = 0;
  std::string first;
  for (std::size_t i = 0; i < count_; ++i)
    if (unmatched[i] && mismatched++ == 0) first = id_text(json_member(games_[i], "game_id"));
  if (mismatched > 0)
    warn(warnings,
         "The stored dashboard text of " +
             (mismatched == 1 ? "game " + first : std::to_string(mismatched) + " games (" + first + " first)") +
             " does not match the game; it is made anew from the game database.");
}

// A game made anew: its text without the closing brace, which follows the
// companion path.
std::string StoredWriter::made_text(std::size_t i) {
  const std::string id = id_text(json_member(games_[i], "game_id"));
  const Json game = builders_.build(outline_.game_keys[i], row_without_companion(games_[i]), outline_.review_of(id),
                                    outline_.notes_of(id));
  themes_[i] = theme_categories(game);
  std::string text = write_json(game, compact_options());
  text.pop_back();
  digests_[i] = sha256_hex(text);
  return text;
}

void StoredWriter::write_games(SplicedContent& out, StoredDashboard& stored) {
  // A few games a worker at a time, so that no more than those are ever
  // held in full.
  const std::size_t batch = 2 * worker_count();
  for (std::size_t from = 0; from < count_; from += batch) {
    const std::size_t until = std::min(count_, from + batch);
    std::vector<std::size_t> made;
    for (std::size_t i = from; i < until; ++i)
      if (!kept_[i]) made.push_back(i);
    std::vector<std::string> texts(until - from);
    parallel_for(made.size(), [&](std::size_t k) { texts[made[k] - from] = made_text(made[k]); });
    for (std::size_t i = from; i < until; ++i) {
      StoredGamePart& part = stored.parts[i];
      part.offset = out.size();
      // What follows the game's text: its companion path and the comma
      // before the next game.
      const std::string tail = companion_tail(games_[i]) + (i + 1 < count_ ? "," : "");
      if (const PreviousPart* previous = kept_[i]) {
        std::FILE* bytes = previous_.bytes.get();
        const std::uint64_t end = previous->part.offset + previous->part.length;
        out.append_range(bytes, previous->part.offset, previous->part.length);
        part.length = previous->part.length;
        digests_[i] = previous->digest;
        themes_[i] = previous->themes;
        // Where the previous file has the same bytes after it, they are
        // copied with it, so that a run of unchanged games is one copy.
        if (read_range(bytes, end, tail.size()) == tail) out.append_range(bytes, end, tail.size());
        else out.append(tail);
      } else {
        out.append(texts[i - from]);
        part.length = texts[i - from].size();
        std::string().swap(texts[i - from]);
        out.append(tail);
      }
      stored.page_due[i] = !kept_[i] || kept_[i]->companion_path != member_text_or_empty(games_[i], "companion_path");
    }
  }
}

// The package events' games are the coaching games as built, without their
// companion paths: copies of what the file already holds.
void StoredWriter::write_events(SplicedContent& out, const Json& events, const StoredDashboard& stored) const {
  const JsonWriteOptions options = compact_options();
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < count_; ++i) position.try_emplace(dashboard_game_key(games_[i]), i);
  out.append("[");
  for (std::size_t e = 0; e < events.size(); ++e) {
    out.append(e > 0 ? ",{" : "{");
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
}

void StoredWriter::write(SplicedContent& out, StoredDashboard& stored) {
  const JsonWriteOptions options = compact_options();
  stored.parts.assign(count_, {});
  stored.page_due.assign(count_, false);
  out.append("{");
  bool first = true;
  for (auto& [key, value] : outline_.data.items()) {
    out.append(std::string(first ? "" : ",") + write_json(Json(key), options) + ":");
    first = false;
    if (key == "coaching_games" && value.is_array()) {
      out.append("[");
      write_games(out, stored);
      out.append("]");
    } else if (key == "package_events" && value.is_array()) {
      write_events(out, value, stored);
    } else if (key == "session_themes") {
      value = dashboard_themes(games_, themes_);
      out.append(write_json(value, options));
    } else {
      const Json replaced = dashboard_stored_replacement(key, value);
      out.append(write_json(replaced.is_null() ? value : replaced, options));
    }
  }
  out.append("}");
}

Json StoredWriter::index(const fs::path& target, const StoredDashboard& stored) const {
  Json index = Json::object();
  index["form"] = parts_form();
  index["data_bytes"] = fs::file_size(target);
  Json entries = Json::array();
  for (std::size_t i = 0; i < count_; ++i) {
    Json entry = Json::object();
    entry["game_pk"] = outline_.game_keys[i];
    entry["game_id"] = json_member(games_[i], "game_id");
    entry["inputs"] = inputs_[i];
    entry["digest"] = digests_[i];
    entry["offset"] = stored.parts[i].offset;
    entry["length"] = stored.parts[i].length;
    entry["companion_path"] = json_member(games_[i], "companion_path");
    entry["themes"] = themes_[i];
    entries.push_back(std::move(entry));
  }
  index["games"] = std::move(entries);
  return index;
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

StoredDashboard write_stored_dashboard(DashboardOutline outline, const fs::path& db_path,
                                       const fs::path& deck_logs_root, std::ostream* warnings) {
  const fs::path folder = deck_logs_root / DASHBOARD_FOLDER;
  fs::create_directories(folder);
  const fs::path target = folder / DASHBOARD_DATA_FILE;
  const fs::path index_file = folder / DASHBOARD_INDEX_FILE;
  StoredDashboard stored;
  stored.file = target;
  {
    StoredWriter writer(outline, db_path, previous_parts(target, index_file, warnings), warnings);
    atomic_replace_spliced(target, [&](SplicedContent& out) { writer.write(out, stored); });
    // Read back from the file just written: the previous one may be gone.
    stored.bytes = open_file_for_reading(target);
    if (!stored.bytes) throw FileReadError("The dashboard data " + target.string() + " could not be read back.");
    // The index takes the data's modification time as its own, so that it
    // knows the file it was written for, and its text is the same for the
    // same data on any machine.
    atomic_replace(index_file, write_json(writer.index(target, stored), compact_options()));
    // A time that cannot be set only has the next parse check each game.
    std::error_code unset;
    fs::last_write_time(index_file, fs::last_write_time(target), unset);
    stored.replaced = writer.take_previous();
  }
  stored.data = std::move(outline.data);
  return stored;
}

}  // namespace tovrin
