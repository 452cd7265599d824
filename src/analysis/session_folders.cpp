#include "analysis/session_folders.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <future>
#include <ostream>
#include <thread>
#include <tuple>

#include "common/files.h"
#include "common/hashing.h"
#include "common/json.h"
#include "common/worker_pool.h"
#include "platform/host_system.h"
#include "reconstruction/action_records.h"
#include "state/path_rules.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

constexpr const char* LATEST_NAME = "latest";
constexpr const char* LATEST_SESSION_FILE = "LATEST_SESSION.txt";
constexpr const char* LATEST_WARNING_FILE = "LATEST_WARNING.txt";
constexpr const char* LATEST_UPDATE_WARNING_FILE = "LATEST_UPDATE_WARNING.txt";
constexpr std::array<const char*, 2> KEY_FILES = {"summary.json", "session_info.txt"};
constexpr std::array<const char*, 6> KEY_FOLDERS = {"interaction-analysis", "gameplay-metrics", "combat-analysis",
                                                    "gameplay-insights",    "coaching",         "deck-history"};

ParseClockTime clock_at(SystemTime instant, std::string* warning) { return parse_clock(instant, warning); }

SystemTime modification_time(const fs::path& path) {
  const auto file_time = fs::last_write_time(path);
  return std::chrono::time_point_cast<SystemTime::duration>(std::chrono::file_clock::to_sys(file_time));
}

// Through a temporary beside the target: a copy cut short (a full disk)
// never leaves a torn report under the report's name.
void copy_file_with_time(const fs::path& from, const fs::path& to) {
  atomic_replace_with_copy(from, to, /*keep_time=*/true);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_directory()) {
      copy_tree(entry.path(), target);
    } else if (entry.is_regular_file()) {
      copy_file_with_time(entry.path(), target);
    }
  }
}

void write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw SessionFolderError("Could not write " + path.string() + ".");
  out << text;
  out.close();
  if (!out) throw SessionFolderError("Could not write " + path.string() + ".");
}

// The line end of text files on this platform.
constexpr const char* NEWLINE = platform::TEXT_LINE_END;

// Whether a folder named `latest` is a copy pointer that this program
// made: it names its session in LATEST_SESSION.txt and holds nothing but
// what a pointer holds.  Anything else may be a deck's own sessions (a deck
// identifier can be "latest") and must survive.
bool is_pointer_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / LATEST_SESSION_FILE, ec)) return false;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const bool known =
        name == LATEST_SESSION_FILE || name == LATEST_WARNING_FILE ||
        std::find_if(KEY_FILES.begin(), KEY_FILES.end(), [&](const char* k) { return name == k; }) != KEY_FILES.end() ||
        std::find_if(KEY_FOLDERS.begin(), KEY_FOLDERS.end(), [&](const char* k) { return name == k; }) !=
            KEY_FOLDERS.end();
    if (!known) return false;
  }
  return !ec;
}

void remove_old_pointer(const fs::path& latest) {
  const auto status = fs::symlink_status(latest);
  if (fs::is_directory(status)) {
    fs::remove_all(latest);
  } else {
    fs::remove(latest);
  }
}

LatestPointer warn_only(const fs::path& session_root, const fs::path& session_folder, const std::string& error) {
  const fs::path warning = session_root / LATEST_UPDATE_WARNING_FILE;
  write_text_file(
      warning, "Session completed at " + session_folder.string() + "; latest could not be updated: " + error + NEWLINE);
  return {warning, "warning_only"};
}

constexpr const char* HISTORY_FILE = "history.json";

// <file>.unreadable-<UTC stamp>, with "_<n>" when that name is taken.
fs::path set_aside_name(const fs::path& file) {
  // "2026-03-14T19:02:05Z" without the characters Windows refuses in names.
  std::string stamp;
  for (const char c : utc_iso_z(std::chrono::system_clock::now())) {
    if (c != ':' && c != '-') stamp.push_back(c);
  }
  fs::path base = file;
  base += ".unreadable-" + stamp;
  fs::path candidate = base;
  for (int n = 2; path_present(candidate); ++n) {
    candidate = base;
    candidate += "_" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

ParseClockTime now_local(std::string* warning) { return clock_at(std::chrono::system_clock::now(), warning); }

ParseClockTime as_local(SystemTime instant, std::string* warning) { return clock_at(instant, warning); }

ParseClockTime from_timestamp_local(long long seconds_since_epoch, std::string* warning) {
  return clock_at(SystemTime(std::chrono::seconds(seconds_since_epoch)), warning);
}

std::string sha256_file(const fs::path& path) { return sha256_file_hex(path); }

namespace {

// The archive's copy of the log, copied but not yet synced or named, and
// the names it may take.
struct ArchiveCopy {
  PendingCopy copy;
  std::function<fs::path(int)> candidate;
};

ArchiveCopy start_archive_copy(const fs::path& log_path, const fs::path& archive_folder,
                               const std::optional<ParseClockTime>& time) {
  const fs::path resolved = fs::absolute(log_path).lexically_normal();
  std::error_code ec;
  if (!fs::is_regular_file(resolved, ec)) {
    throw SessionFolderError("Source log does not exist: " + resolved.string());
  }
  const ParseClockTime stamp_time = time ? *time : now_local();
  fs::create_directories(archive_folder);
  const std::string name = resolved.filename().string();
  std::function<fs::path(int)> candidate = [archive_folder, stamp = stamp_time.folder_stamp, name](int n) {
    if (n == 1) return archive_folder / (stamp + "_" + name);
    return archive_folder / (stamp + "_" + std::to_string(n) + "_" + name);
  };
  PendingCopy copy = start_copy_to_free_name(resolved, candidate(1));
  return ArchiveCopy{std::move(copy), std::move(candidate)};
}

}  // namespace

fs::path archive_source_log(const fs::path& log_path, const fs::path& archive_folder,
                            const std::optional<ParseClockTime>& time) {
  ArchiveCopy archive = start_archive_copy(log_path, archive_folder, time);
  archive.copy.sync();
  return archive.copy.link(archive.candidate);
}

ArchivedLog archive_and_open_source_log(const fs::path& log_path, const fs::path& archive_folder,
                                        const std::optional<ParseClockTime>& time) {
  ArchiveCopy archive = start_archive_copy(log_path, archive_folder, time);
  // The sync waits on the disk, the index on the cores: the one runs beside
  // the other.  The temporary is the very file the name will be given to.
  const fs::path temporary = archive.copy.temporary();
  std::future<void> synced = std::async(background_launch(), [&copy = archive.copy] {
    const WorkerScope worker;
    copy.sync();
  });
  std::optional<LogSnapshot> log;
  try {
    log.emplace(LogSnapshot::open(temporary));
  } catch (...) {
    // Opened again under its name below, where it fails naming the archive
    // copy, after any failure of the copy's own.
  }
  synced.get();
  fs::path archive_copy = archive.copy.link(archive.candidate);
  if (log) {
    log->rename(archive_copy);
  } else {
    log.emplace(LogSnapshot::open(archive_copy));
  }
  return ArchivedLog{std::move(archive_copy), std::move(*log)};
}

std::string deck_fingerprint(const LatestDeck& deck) {
  using Row = std::tuple<std::string, long long, long long, std::string>;
  std::vector<Row> rows;
  auto add = [&rows](const char* section, const Json& list) {
    for (const Json& row : list) {
      auto whole = [&row](const char* key) -> long long {
        return log_whole_number(json_member(row, key), LogFractions::truncated).value_or(0);
      };
      const auto name = row.find("name");
      rows.emplace_back(section, whole("arena_id"), whole("quantity"),
                        name != row.end() && name->is_string() ? name->get<std::string>() : std::string());
    }
  };
  add("command_zone", deck.command_zone);
  add("main_deck", deck.main_deck);
  std::sort(rows.begin(), rows.end());
  Json list = Json::array();
  for (const auto& [section, id, quantity, name] : rows) list.push_back(Json::array({section, id, quantity, name}));
  return sha256_hex(compact_hash_json(list));
}

std::string slug_deck_identifier(std::string_view text) {
  std::string out;
  bool in_run = false;
  for (const char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      out.push_back(c);
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "Unknown_Deck";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::pair<std::string, std::string> identify_deck(const LatestDeck& deck, const std::optional<std::string>& deck_name) {
  const std::string fingerprint = deck_fingerprint(deck);
  std::string label = deck.commander();
  if (label.empty()) label = (deck_name && !deck_name->empty()) ? *deck_name : "Deck_" + fingerprint.substr(0, 12);
  return {slug_deck_identifier(label), fingerprint};
}

fs::path unique_session_dir(const fs::path& root, const std::string& deck_folder_name, const ParseClockTime& time) {
  const fs::path base = root / deck_folder_name;
  fs::create_directories(base);
  // Creating is the test: a name that another parse takes between a check
  // and the creation would otherwise fail this parse.
  fs::path candidate = base / time.folder_stamp;
  for (int n = 2;; ++n) {
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate;
    if (!path_present(candidate)) {
      throw SessionFolderError("The session folder " + candidate.string() +
                               " could not be created: " + error.message() + ".");
    }
    candidate = base / (time.folder_stamp + "_" + std::to_string(n));
  }
}

void copy_root_reports(const fs::path& staging, const fs::path& session) {
  fs::create_directories(session);
  // What this copy added, so that a copy that fails takes it away again:
  // a session folder with some of its reports would read as a whole one.
  std::vector<fs::path> placed;
  try {
    for (const auto& entry : fs::directory_iterator(staging)) {
      const fs::path target = session / entry.path().filename();
      if (!path_present(target)) placed.push_back(target);
      if (entry.is_directory()) {
        copy_tree(entry.path(), target);
      } else if (entry.is_regular_file()) {
        copy_file_with_time(entry.path(), target);
      }
    }
  } catch (const std::exception& error) {
    for (const fs::path& path : placed) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    throw SessionFolderError("The reports could not be copied into the session folder " + session.string() +
                             "; none of them was left there. " + error.what());
  }
}

fs::path write_session_info(const fs::path& folder, const fs::path& log_path, const std::string& commander,
                            long long wins, long long losses, long long unknown, long long game_count,
                            const ParseClockTime& parse_time, const std::optional<fs::path>& content_path,
                            const std::string& content_sha256) {
  const fs::path content = content_path.value_or(log_path);
  std::error_code ec;
  if (!fs::is_regular_file(content, ec)) throw SessionFolderError("Source log does not exist: " + log_path.string());
  const ParseClockTime modified = as_local(modification_time(content));
  std::string record = std::to_string(wins) + "-" + std::to_string(losses);
  if (unknown != 0) record += " (" + std::to_string(unknown) + " unknown)";
  std::string text;
  text += "Source filename: " + log_path.filename().string() + NEWLINE;
  text += "File modification date: " + modified.iso_with_offset + NEWLINE;
  text += "Parse timestamp: " + parse_time.iso_with_offset + NEWLINE;
  text += "SHA-256: " + (content_sha256.empty() ? sha256_file(content) : content_sha256) + NEWLINE;
  text += "Number of games detected: " + std::to_string(game_count) + NEWLINE;
  text += "Commander: " + (commander.empty() ? std::string("Unknown") : commander) + NEWLINE;
  text += "Match record: " + record + NEWLINE;
  fs::create_directories(folder);
  const fs::path path = folder / "session_info.txt";
  write_text_file(path, text);
  return path;
}

void append_text_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) throw SessionFolderError("Could not write " + path.string() + ".");
  for (const std::string& line : lines) out << line << NEWLINE;
  out.close();
  if (!out) throw SessionFolderError("Could not write " + path.string() + ".");
}

namespace {

// The report list item text of every item of every game's `key` list, each
// with the game's id first.  Each row is made and written out in turn: the
// rows of a long session as one JSON tree take several times their text.
std::vector<std::string> gameplay_row_texts(const Json& action_games, const char* key) {
  const bool turns = std::string_view(key) == "turns";
  std::vector<std::string> rows;
  for (const Json& game : action_games) {
    const Json game_id = game.value("game_id", Json());
    const auto items = game.find(key);
    if (items == game.end() || !items->is_array()) continue;
    rows.reserve(rows.size() + items->size());
    for (const Json& item : *items) {
      Json row = Json::object();
      auto& members = static_cast<Json::object_t::Container&>(row.get_ref<Json::object_t&>());
      members.emplace_back("game_id", game_id);
      if (item.is_object()) {
        // The item's keys are unique already, so each one is appended
        // without the ordered object's linear key search; only its own
        // game_id takes the first place.  A kept turn names its actions by
        // their places in the game's.
        members.reserve(item.size() + 1);
        for (const auto& [k, v] : item.items()) {
          if (k == "game_id") {
            members.front().second = v;
          } else if (k == "action_positions" && turns) {
            Json actions = Json::array();
            for (const Json* action : turn_actions(game, item)) actions.push_back(*action);
            members.emplace_back("actions", std::move(actions));
          } else {
            members.emplace_back(k, v);
          }
        }
      }
      rows.push_back(report_json_list_item(row));
    }
  }
  return rows;
}

}  // namespace

std::vector<std::function<void()>> gameplay_data_writers(const Json& games, const Json& action_games,
                                                         const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::function<void()>> writers;
  writers.emplace_back(
      [&games, folder] { write_file(folder / "games.json", report_json(games.is_null() ? Json::array() : games)); });
  for (const char* key : {"turns", "actions"}) {
    writers.emplace_back([&action_games, folder, key] {
      const std::vector<std::string> rows = gameplay_row_texts(action_games, key);
      write_file_pieces(folder / (std::string(key) + ".json"), report_json_list_pieces({rows.begin(), rows.end()}));
    });
  }
  return writers;
}

void write_gameplay_data(const Json& games, const Json& action_games, const fs::path& folder) {
  // The three files are independent, so each is built and written on a
  // worker of its own.
  const std::vector<std::function<void()>> writers = gameplay_data_writers(games, action_games, folder);
  parallel_for(writers.size(), [&](std::size_t file) { writers[file](); });
}

LatestPointer update_latest_pointer(const fs::path& session_root, const fs::path& session_folder,
                                    const LatestPointerHooks& hooks) {
  const auto remove = hooks.remove ? hooks.remove : remove_old_pointer;
  const auto wait = hooks.wait ? hooks.wait : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const auto make_link = hooks.make_link ? hooks.make_link : [](const fs::path& target, const fs::path& link) {
    fs::create_directory_symlink(target, link);
  };

  fs::create_directories(session_root);
  const fs::path latest = session_root / LATEST_NAME;
  const fs::path target = fs::absolute(session_folder).lexically_normal();

  std::error_code ec;
  const auto status = fs::symlink_status(latest, ec);
  if (fs::is_directory(status) && !is_pointer_folder(latest)) {
    return warn_only(session_root, target,
                     latest.string() + " is a folder that Tovrin did not make, so it was left as it is");
  }

  std::optional<std::string> removal_error;
  for (int attempt = 1; attempt <= 3 && fs::exists(fs::symlink_status(latest, ec)); ++attempt) {
    try {
      remove(latest);
    } catch (const std::exception& e) {
      removal_error = e.what();
      wait(std::chrono::milliseconds(250 * attempt));
    }
  }

  if (!fs::exists(fs::symlink_status(latest, ec))) {
    try {
      make_link(target, latest);
      return {latest, "symbolic_link"};
    } catch (const std::exception&) {
      // No right to make links, or a file system without them: copy instead.
    }
  }

  try {
    fs::create_directories(latest);
    for (const char* name : KEY_FILES) {
      try {
        if (fs::is_regular_file(target / name)) copy_file_with_time(target / name, latest / name);
      } catch (const std::exception&) {
      }
    }
    for (const char* name : KEY_FOLDERS) {
      try {
        if (!fs::is_directory(target / name)) continue;
        fs::remove_all(latest / name);
        copy_tree(target / name, latest / name);
      } catch (const std::exception&) {
      }
    }
    write_text_file(latest / LATEST_SESSION_FILE, target.string() + NEWLINE);
    if (removal_error) {
      write_text_file(latest / LATEST_WARNING_FILE, "Previous latest folder was locked: " + *removal_error + NEWLINE);
    }
    return {latest, "key_file_copy"};
  } catch (const std::exception& e) {
    return warn_only(session_root, target, e.what());
  }
}

fs::path append_history(const fs::path& deck_logs_root, const Json& entry, std::ostream* warnings) {
  fs::create_directories(deck_logs_root);
  const fs::path path = deck_logs_root / HISTORY_FILE;
  // Parses at the same time (a hand parse beside the desktop's) would each
  // read the same list and the last replace would drop the others' entries.
  const ExclusiveFileLock lock(deck_logs_root / (std::string(HISTORY_FILE) + ".lock"));
  Json history = Json::array();
  if (path_present(path)) {
    std::string unreadable;
    try {
      Json existing = parse_json_untrusted(read_regular_file(path, JsonReadLimits{}.max_bytes));
      if (existing.is_array()) {
        history = std::move(existing);
      } else {
        unreadable = "it does not hold a list";
      }
    } catch (const std::exception& e) {
      unreadable = e.what();
    }
    if (!unreadable.empty()) {
      // The player's whole history is in that file: a damaged end must not
      // cost every earlier entry, so it is kept beside the new list.
      const fs::path aside = set_aside_name(path);
      fs::rename(path, aside);
      if (warnings != nullptr) {
        *warnings << "The parse history " << path.string() << " could not be read (" << unreadable
                  << "); it was kept as " << aside.string() << " and a new history was started.\n";
      }
    }
  }
  history.push_back(entry);
  atomic_replace(path, report_json(history), true);
  return path;
}

}  // namespace tovrin
