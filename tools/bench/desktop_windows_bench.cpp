// The desktop windows that list the stored dashboard data, opened over a
// long history: the AI Analysis Package Builder, the debrief listing's
// read of its 100 newest games, the deck display name window and the
// Player Notes window without a game database (its fallback to the stored
// data).  Goal with 1,000 stored games (some 324 MB of dashboard data,
// every game with its replay): each opens in at most 1 s and 150 MiB peak.
//
// The root: the debug real log (ten games) parsed once by `tovrin-parse`;
// its stored dashboard data then written again with every game, event and
// row repeated under new game and match ids until it holds 1,000 games,
// as a history of that many such games stores them.  Each window opens in
// a child of its own on Qt's offscreen platform, the best of three: the
// child times the opening itself (the window built, shown and its events
// run), the peak memory is the child's whole.  An empty window's child is
// measured too, for what Qt alone costs.
//
// Prints the stored file's size, then per window the opening time, the
// child's peak memory and whether the goal is met.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_child.h"
#include "common/archive.h"
#include "common/files.h"
#include "common/json.h"
#include "desktop/ai_package/builder_window.h"
#include "desktop/dashboard_data.h"
#include "desktop/debrief/deck_debrief_listing.h"
#include "desktop/desktop_context.h"
#include "desktop/notes/notes_window.h"
#include "desktop/settings/settings_windows.h"
#include "state/note_store.h"

namespace fs = std::filesystem;

namespace {

using tovrin::Json;
using tovrin::bench::Measured;
using tovrin::bench::run_child;

constexpr long long STORED_GAMES = 1000;
constexpr double GOAL_SECONDS = 1.0;
constexpr double GOAL_MIB = 150.0;

// The top-level lists whose entries are repeated for each copy of the games.
constexpr const char* REPEATED[] = {"coaching_games", "games", "package_events", "limited_events"};

// `value` with every game id, match id and list of game ids marked as copy `mark`.
Json marked(Json value, const std::string& mark) {
  if (value.is_array()) {
    for (Json& item : value) item = marked(std::move(item), mark);
  } else if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if ((key == "game_id" || key == "match_id") && item.is_string()) {
        item = item.get<std::string>() + mark;
      } else if (key == "game_ids" && item.is_array()) {
        for (Json& id : item)
          if (id.is_string()) id = id.get<std::string>() + mark;
      } else {
        item = marked(std::move(item), mark);
      }
    }
  }
  return value;
}

// Writes the stored data of `source` again with its games repeated until
// it holds `games` of them, one entry at a time; the number written.
long long write_grown(const fs::path& source, const fs::path& target, long long games) {
  const Json data = tovrin::read_json_file(source.string());
  const long long originals = static_cast<long long>(data["coaching_games"].size());
  const long long copies = std::max(1LL, games / std::max(1LL, originals));
  std::ofstream out(target, std::ios::binary);
  out << '{';
  bool first = true;
  for (const auto& [key, value] : data.items()) {
    out << (first ? "" : ",") << Json(key).dump() << ':';
    first = false;
    if (std::find(std::begin(REPEATED), std::end(REPEATED), key) == std::end(REPEATED) || !value.is_array()) {
      out << value.dump();
      continue;
    }
    out << '[';
    bool first_entry = true;
    for (long long copy = 0; copy < copies; ++copy)
      for (const Json& entry : value) {
        out << (first_entry ? "" : ",") << marked(entry, "-copy" + std::to_string(copy)).dump();
        first_entry = false;
      }
    out << ']';
  }
  out << '}';
  return copies * originals;
}

// The game ids of the stored data, newest last as stored.
std::vector<std::string> stored_ids(const fs::path& index, std::size_t most) {
  const Json data = tovrin::_data(index, {{"games"}, std::nullopt, true});
  std::vector<std::string> ids;
  for (const Json& row : data["games"]) ids.push_back(tovrin::id_text(tovrin::json_member(row, "game_id")));
  if (ids.size() > most) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(most));
  return ids;
}

// One opening in this process (a child of the bench); its seconds go to
// `result`.  0 when the window listed what it should.
int open_window(const std::string& which, const fs::path& index, const fs::path& work, const fs::path& result) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "desktop-windows-bench";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QWidget parent;
  tovrin::ScriptedDesktopContext context;
  std::vector<std::string> ids;
  if (which == "debrief") ids = stored_ids(index, 100);
  const auto start = std::chrono::steady_clock::now();
  bool listed = true;
  if (which == "builder") {
    tovrin::BuilderWindowArguments arguments;
    arguments.dashboard_index = index;
    arguments.notes = work / "player_notes.json";
    arguments.output_root = work / "out";
    tovrin::BuilderWindow* window = tovrin::builder_window(&parent, arguments, context);
    listed = !window->model().choices().empty();
  } else if (which == "debrief") {
    std::vector<tovrin::CompletedGameAssociationRow> rows;
    for (const std::string& id : ids) {
      tovrin::CompletedGameAssociationRow row;
      row.game_id = id;
      row.association.state = "exact";
      rows.push_back(std::move(row));
    }
    listed = tovrin::debrief_listing(std::move(rows), index).rows.size() == ids.size();
  } else if (which == "deck names") {
    tovrin::rename_window(&parent, index, work / "settings.json", context);
  } else if (which == "notes") {
    tovrin::NotesWindowArguments arguments;
    arguments.dashboard = index;
    arguments.notes = work / "player_notes.json";
    tovrin::notes_window(&parent, arguments, context);
  } else {
    QWidget* empty = new QWidget(&parent, Qt::Window);
    empty->show();
  }
  QCoreApplication::processEvents();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tovrin::write_file(result, std::to_string(seconds));
  return listed ? 0 : 1;
}

struct Opening {
  const char* which;
  Measured best;
  double open_seconds = 1e30;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--open") == 0) return open_window(argv[2], argv[3], argv[4], argv[5]);
  const fs::path work = fs::temp_directory_path() / ("tovrin-desktop-bench-" + std::to_string(std::random_device{}()));
  const fs::path packed = fs::path(TOVRIN_SHARED_DIR) / "real-logs" / "session_2026-03-22_1232_debug.log.gz";
  if (!fs::exists(packed)) {
    std::printf("desktop_windows_bench: the debug real log is not available; nothing measured.\n");
    return 0;
  }
  fs::create_directories(work);
  const fs::path log = work / "debug.log";
  tovrin::write_file(log, tovrin::read_gzip_file(packed));
  Json settings = Json::object();
  settings["analysis_root"] = (work / "data").string();
  settings["deck_logs_root"] = (work / "Deck Logs").string();
  tovrin::write_file(work / "settings.json", settings.dump());
  const fs::path source = fs::path(TOVRIN_SOURCE_DIR);
  const Measured parse =
      run_child({TOVRIN_PARSE_EXECUTABLE, log.string(), "--config", (work / "settings.json").string(), "--cards",
                 (source / "data" / "reference" / "arena_card_lookup.json.gz").string(), "--overrides",
                 (source / "card_overrides.json").string(), "--archive", (work / "archive").string()});
  const fs::path parsed = work / "Deck Logs" / "Dashboard" / "dashboard_data.json";
  if (parse.exit_code != 0 || !fs::exists(parsed)) {
    std::printf("desktop_windows_bench: the debug log did not parse (exit %d).\n", parse.exit_code);
    fs::remove_all(work);
    return 1;
  }
  const fs::path dashboard = work / "history" / "Dashboard";
  fs::create_directories(dashboard);
  const long long games = write_grown(parsed, dashboard / "dashboard_data.json", STORED_GAMES);
  const fs::path index = dashboard / "index.html";

  std::vector<Opening> openings = {
      {"empty window", {}}, {"builder", {}}, {"debrief", {}}, {"deck names", {}}, {"notes", {}}};
  const fs::path result = work / "seconds.txt";
  for (Opening& opening : openings)
    for (int run = 0; run < 3; ++run) {
      const Measured child =
          run_child({"/proc/self/exe", "--open", opening.which, index.string(), work.string(), result.string()});
      const double seconds = child.exit_code == 0 ? std::atof(tovrin::read_file(result).c_str()) : 1e30;
      if (seconds < opening.open_seconds) {
        opening.open_seconds = seconds;
        opening.best = child;
      }
      opening.best.peak_mb = std::max(opening.best.peak_mb, child.peak_mb);
      if (child.exit_code != 0) opening.best.exit_code = child.exit_code;
    }
  const double stored_mib = static_cast<double>(fs::file_size(dashboard / "dashboard_data.json")) / (1024.0 * 1024.0);
  fs::remove_all(work);

  std::printf("desktop windows over %lld stored games (dashboard_data.json %.1f MiB), best of 3\n", games, stored_mib);
  std::printf("  %-14s %9s %10s %11s  %s\n", "window", "open s", "peak MiB", "child s", "goal (1 s, 150 MiB)");
  for (const Opening& opening : openings) {
    const bool met = opening.open_seconds <= GOAL_SECONDS && opening.best.peak_mb <= GOAL_MIB;
    std::printf("  %-14s %9.3f %10.1f %11.3f  %s\n", opening.which, opening.open_seconds, opening.best.peak_mb,
                opening.best.seconds, opening.best.exit_code != 0 ? "listed nothing" : (met ? "met" : "not met"));
  }
  return 0;
}
