// The two database-wide rebuilds of every parse (historical statistics and
// card performance, each with its files and pages) over a game database of
// 1,200 tracked games with 36 card actions each, against one plain read of
// the same rows; with the peak memory each adds to the process.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/card_performance.h"
#include "analysis/historical_statistics.h"
#include "bench_timing.h"
#include "dashboard/card_performance_page.h"
#include "dashboard/historical_page.h"
#include "dashboard/report_shell.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;

// Fills a temporary game database with generated games, then measures three jobs on it: a plain
// read of the rows, the historical statistics and the card performance. Each job is timed by
// best_seconds between a reset of the process's peak memory and a reading of it, so the order of
// reset, run and read matters. The ratios printed at the end divide each rebuild's time by that of
// the plain read.
constexpr int GAMES = 1200;
constexpr int ACTIONS_PER_GAME = 36;
constexpr int DECKS = 6;
constexpr int CARDS_PER_DECK = 40;

void build_database(const fs::path& path) {
  tovrin::Database db = tovrin::initialize_database(path);
  tovrin::Transaction write(db);
  // This must stay the first player inserted: the game_players rows below refer to it by the
  // literal player_id 1. The decks rely on their order in the same way, as games use deck + 1.
  db.execute("INSERT INTO players (arena_user_id, player_name) VALUES ('name:Me', 'Me')");
  for (int deck = 0; deck < DECKS; ++deck) {
    db.prepare("INSERT INTO decks (fingerprint, identifier) VALUES (?, ?)")
        .bind_all("deck-" + std::to_string(deck), "Deck_" + std::to_string(deck))
        .run();
  }
  tovrin::Statement game = db.prepare(
      "INSERT INTO games (natural_key, game_id, import_id, deck_id, started_at, opponent_name, outcome, event_id, "
      "format, local_went_first, local_mulligans, ending_type, max_turn) VALUES (?, ?, ?, ?, ?, ?, ?, 'Play', "
      "'Standard', ?, ?, 'Damage', ?)");
  tovrin::Statement action = db.prepare(
      "INSERT INTO card_actions (game_pk, sequence, turn_number, action_type, actor_name, grp_id, card_name) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  const char* const TYPES[] = {"card_drawn", "spell_cast", "land_played", "permanent_destroyed", "attacker_declared"};
  for (int g = 0; g < GAMES; ++g) {
    // Each game gets an import of its own. The day runs from 10 to 27, so it has two digits
    // without padding.
    db.prepare("INSERT INTO imports (source_sha256, imported_at) VALUES (?, ?)")
        .bind_all("sha-" + std::to_string(g), "2026-03-" + std::to_string(10 + g % 18) + "T09:00:00-06:00")
        .run();
    // Must be read before the next insert, which replaces the connection's last row id. The same
    // holds for game_pk below.
    const std::int64_t import_id = db.last_insert_rowid();
    const int deck = g % DECKS;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
    // reuse starts with a reset.
    game.reset();
    // Game 100 uses deck_id 5 and starts at 3/17/2026 5:00:00 PM against Opponent 26; it is a win
    // with one mulligan and a max_turn of 7.
    game.bind_all("key-" + std::to_string(g), "game-" + std::to_string(g), import_id, deck + 1,
                  "3/" + std::to_string(1 + g % 28) + "/2026 " + std::to_string(1 + g % 12) + ":00:00 PM",
                  "Opponent " + std::to_string(g % 37), g % 3 == 0 ? "loss" : "win", g % 2, g % 3, 6 + g % 9);
    game.run();
    const std::int64_t game_pk = db.last_insert_rowid();
    db.prepare("INSERT INTO game_players (game_pk, player_id, role) VALUES (?, 1, 'local')").bind_all(game_pk).run();
    for (int a = 0; a < ACTIONS_PER_GAME; ++a) {
      // 3 shares no factor with 40, so the 36 actions of a game touch 36 different cards, and g *
      // 7 shifts the starting card from game to game.
      const int card = (g * 7 + a * 3) % CARDS_PER_DECK;
      action.reset();
      // Every fourth action belongs to the opponent. As the types repeat every five, both sides
      // get all of them within a game. The grp_id ranges of the decks lie 100 apart and cannot
      // overlap with 40 cards each: game 100, action 35 is card 5 of deck 4, so 1405 and Card 4-5,
      // on turn 12.
      action.bind_all(game_pk, a, 1 + a / 3, TYPES[a % 5], a % 4 == 3 ? "Them" : "Me", 1000 + deck * 100 + card,
                      "Card " + std::to_string(deck) + "-" + std::to_string(card));
      action.run();
    }
  }
  write.commit();
}

// The rows the rebuilds select, read once and dropped.
long long plain_read(const fs::path& path) {
  tovrin::Database db = tovrin::Database::open_read_only(path);
  long long values = 0;
  for (const char* sql : {"SELECT g.*, i.imported_at FROM games g JOIN imports i ON i.import_id = g.import_id",
                          "SELECT * FROM card_actions", "SELECT * FROM zone_changes"}) {
    // build_database adds no rows to zone_changes, so that query costs little here.
    tovrin::Statement query = db.prepare(sql);
    while (query.step()) {
      // Asking for the text length of every column makes the pass fetch each value instead of only
      // stepping over rows.
      for (int c = 0; c < query.column_count(); ++c) values += static_cast<long long>(query.column_text(c).size());
    }
  }
  return values;
}

// Peak resident memory since the last reset, in MiB (Linux).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// Takes the number after the six characters of "VmHWM:"; stod skips the leading blanks and stops
// before the unit. The kernel reports kB, so 20480 becomes 20 MiB. Without such a line the result
// is 0.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tovrin_statistics_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path db = dir / "games.sqlite3";
  build_database(db);
  const fs::path root = dir / "Deck Logs";
  const fs::path resources = tovrin::report_resource_root();
  const tovrin::CardIndex cards;

  reset_peak();
  const double read = tovrin::bench::best_seconds([&db] { plain_read(db); });
  const double read_peak = peak_mib();
  // A reset lowers the peak to what the process holds at that moment, not to zero, so memory kept
  // from earlier jobs is part of the next figure.
  reset_peak();
  // The time covers building the statistics from the database, writing their files and making each
  // page through the callback.
  const double historical = tovrin::bench::best_seconds([&] {
    tovrin::write_historical_statistics(tovrin::build_historical_statistics(db), root, Json::object(),
                                        [&resources](const Json& deck, const fs::path& folder) {
                                          return tovrin::historical_html(deck, folder, resources);
                                        });
  });
  const double historical_peak = peak_mib();
  reset_peak();
  const double card = tovrin::bench::best_seconds([&] {
    tovrin::write_card_performance(
        tovrin::build_card_performance(db, cards), root, Json::object(),
        [&resources](const Json& deck, const fs::path& folder) { return tovrin::card_html(deck, folder, resources); });
  });
  const double card_peak = peak_mib();
  fs::remove_all(dir);

  std::printf("statistics over %d tracked games, %d card actions\n", GAMES, GAMES * ACTIONS_PER_GAME);
  std::printf("%-36s %8.3f s  peak %6.1f MiB\n", "plain read of the same rows", read, read_peak);
  std::printf("%-36s %8.3f s  (%.2fx the read)  peak %6.1f MiB\n", "historical statistics with pages", historical,
              historical / read, historical_peak);
  std::printf("%-36s %8.3f s  (%.2fx the read)  peak %6.1f MiB\n", "card performance with pages", card, card / read,
              card_peak);
  return 0;
}
