// One load of the Player Notes window at the size of a long-time player's
// history: 2,000 games in the game database and 500 notes (300 attached,
// 200 written under "Live Game"), read, numbered, reconciled and written
// back, against the plain note_window_games read of the same database that
// every load has to pay.  Goal: within 10 times that read.
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_timing.h"
#include "common/files.h"
#include "common/json.h"
#include "desktop/notes/notes_games.h"
#include "state/game_database.h"
#include "state/note_store.h"
#include "state/sqlite.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;

// Builds a synthetic game database and a matching notes file in a temporary folder, then times
// load_and_reconcile against note_window_games. Both generators derive times, decks and opponents
// from the game number by the same formulas, so each note describes a game the database holds. If
// the deck formula or the id format changes in one generator, the other must follow. The database
// and the notes text are made once; only the notes file is put back between the first-load rounds.
constexpr int GAMES = 2000;
constexpr int NOTES = 500;
constexpr int ATTACHED = 300;
constexpr int GAMES_PER_IMPORT = 25;
constexpr int DECKS = 12;

// "M/D/2026 H:MM:SS AM" for minutes after 2026-01-01 00:00, as Arena writes.
std::string arena_time(long long minutes) {
  // Months count as 28 days, so the day never exceeds 28 and the date exists in any month: day 80
  // gives month 1 + 80 / 28 = 3 and day 1 + 80 % 28 = 25, printed as 3/25/2026.
  const long long day = minutes / 1440;
  const int hour = static_cast<int>(minutes % 1440 / 60);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%lld/%lld/2026 %d:%02d:00 %s", 1 + day / 28 % 12, 1 + day % 28,
                hour % 12 == 0 ? 12 : hour % 12, static_cast<int>(minutes % 60), hour < 12 ? "AM" : "PM");
  return buffer;
}

// Each import fills one day, its games starting 22 minutes apart from 10:00. The last one starts
// at minute 600 + 24 * 22 = 1128, or 18:48, so no game runs past midnight. Game 27 falls on day 2
// at minute 644, which arena_time prints as 1/3/2026 10:44:00 AM.
long long start_minutes(int game) {
  return (1 + game / GAMES_PER_IMPORT) * 1440LL + (game % GAMES_PER_IMPORT) * 22 + 600;
}

void build_database(const fs::path& path) {
  tovrin::Database db = tovrin::initialize_database(path);
  // One transaction around all the inserts spares SQLite a separate commit for each game.
  tovrin::Transaction write(db);
  for (int deck = 0; deck < DECKS; ++deck) {
    db.prepare("INSERT INTO decks (deck_id, fingerprint, identifier) VALUES (?, ?, ?)")
        .bind_all(deck + 1, "fp" + std::to_string(deck), "Deck_" + std::to_string(deck))
        .run();
  }
  for (int i = 0; i < GAMES / GAMES_PER_IMPORT; ++i) {
    db.prepare("INSERT INTO imports (import_id, source_sha256) VALUES (?, ?)")
        .bind_all(i + 1, "sha" + std::to_string(i))
        .run();
  }
  tovrin::Statement insert = db.prepare(
      "INSERT INTO games (natural_key, game_id, import_id, deck_id, started_at, ended_at, opponent_name, outcome, "
      "analysis_mode, completion_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'tracked', 'complete')");
  for (int i = 0; i < GAMES; ++i) {
    const std::string id = "match-" + std::to_string(i) + ":g1";
    // The id serves as both natural_key and game_id, and attached notes refer to it. The deck
    // changes every five games: game 1919 gets deck_id 1 + 383 % 12 = 12, the row named Deck_11.
    insert
        .bind_all(id, id, 1 + i / GAMES_PER_IMPORT, 1 + (i / 5) % DECKS, arena_time(start_minutes(i)),
                  arena_time(start_minutes(i) + 20), "Opponent " + std::to_string(i % 97), i % 2 ? "win" : "loss")
        .run();
  }
  write.commit();
}

std::string notes_file() {
  Json out = Json::array();
  for (int i = 0; i < NOTES; ++i) {
    // 7919 shares no factor with 2,000, so the 500 notes fall on 500 different games in scattered
    // order: notes 0, 1 and 2 land on games 0, 1919 and 1838.
    const int game = (i * 7919) % GAMES;
    const bool attached = i < ATTACHED;
    char stamp[40];
    // One minute after the game's ended_at, which is its start plus 20.
    const long long written = start_minutes(game) + 21;
    std::snprintf(stamp, sizeof stamp, "2026-%02lld-%02lldT%02lld:%02lld:00-06:00", 1 + written / 1440 / 28 % 12,
                  1 + written / 1440 % 28, written % 1440 / 60, written % 60);
    Json note = Json::object();
    note["note_id"] = "note-" + std::to_string(i);
    note["source"] = "player_authored";
    note["note_type"] = "possible_mistake";
    note["text"] = "Opponent " + std::to_string(game % 97) + " played around my removal again";
    note["deck_identifier"] = "Deck_" + std::to_string((game / 5) % DECKS);
    note["deck_identity_status"] = "known";
    note["game_id"] = attached ? Json("match-" + std::to_string(game) + ":g1") : Json(nullptr);
    note["session_game_number"] = 1 + game % 5;
    note["created_at"] = stamp;
    note["timestamp"] = stamp;
    note["include_in_export"] = true;
    note["association_hint"] = attached ? Json(nullptr) : Json("live_game");
    note["association_method"] = attached ? "player_confirmed" : "pending_context";
    note["game_context"] = Json{{"session_game_number", 1 + game % 5}};
    out.push_back(std::move(note));
  }
  return tovrin::report_json(out, false);
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tovrin-notes-window-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  tovrin::NotesWindowArguments arguments;
  arguments.dashboard = folder / "Dashboard" / "index.html";
  arguments.notes = folder / tovrin::NOTES_FILE_NAME;
  arguments.database = folder / "mtga_games.sqlite3";
  build_database(*arguments.database);
  const std::string notes = notes_file();

  std::size_t rows = 0;
  const double read =
      tovrin::bench::best_seconds([&] { rows = tovrin::note_window_games(*arguments.database).size(); }, 5);
  double load = 1e30;
  for (int i = 0; i < 5; ++i) {
    // Restoring the file stays outside the timed call, and best_seconds gets a count of 1, because
    // a load writes the notes back and a second one would no longer meet them unreconciled.
    tovrin::atomic_replace(arguments.notes, notes);
    load = std::min(load, tovrin::bench::best_seconds([&] { tovrin::load_and_reconcile(arguments); }, 1));
  }
  // The loads that follow find every note reconciled and every number
  // written: the hotkey's usual case.
  const double again = tovrin::bench::best_seconds([&] { tovrin::load_and_reconcile(arguments); }, 5);
  std::printf("%-58s %9.2f ms  (%zu games)\n", "note_window_games read", read * 1e3, rows);
  std::printf("%-58s %9.2f ms\n", "load and reconcile (500 notes, 300 attached)", load * 1e3);
  std::printf("%-58s %9.2f ms\n", "the next load, nothing left to change", again * 1e3);
  std::printf("ratio to the plain read: %.1f, next load %.1f (goal: at most 10)\n", load / read, again / read);
  fs::remove_all(folder);
  return 0;
}
