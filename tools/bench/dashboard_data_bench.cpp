// Building the dashboard data of a game database of 1,000 games (30 actions,
// 40 zone changes and 20 battlefield observations each) against one plain
// read of the same rows, each in a child process of its own so that the
// peak memory of each is its own.  Prints seconds (best of three) and the
// children's peak resident memory, the build's ratios to the read, and the
// build with the stored file written.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "analysis/card_performance.h"
#include "analysis/historical_statistics.h"
#include "bench_timing.h"
#include "dashboard/dashboard_data.h"
#include "state/game_database.h"
#include "state/sqlite.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Database;
using tovrin::Json;
using tovrin::Statement;

// Fills one temporary database in the parent, builds the two analysis results there once, and then
// hands three workloads to forked children, which inherit those results in memory. A child sends
// its best time back through a pipe, while the parent takes the peak memory from wait4. The rows
// must be committed before the first fork, because the workloads are given only the database's
// path. All figures are printed after the last child has ended.
constexpr int GAMES = 1000;

// One transaction covers every insert, so SQLite commits once rather than for each of some 91,000
// rows. The prepared statements are declared after db and so are destroyed before the connection
// they belong to.
void fill(const fs::path& path) {
  Database db = tovrin::initialize_database(path);
  db.execute("BEGIN");
  db.execute("INSERT INTO imports (import_id, source_sha256) VALUES (1, 'bench')");
  for (int deck = 1; deck <= 4; ++deck) {
    db.prepare("INSERT INTO decks (deck_id, fingerprint, identifier) VALUES (?, ?, ?)")
        .bind_all(deck, "f" + std::to_string(deck), "Deck_" + std::to_string(deck))
        .run();
  }
  Statement game = db.prepare(
      "INSERT INTO games (natural_key, game_id, match_id, import_id, deck_id, started_at, opponent_name, outcome, "
      "analysis_mode, completion_status, max_turn, ending_type, format) "
      "VALUES (?, ?, ?, 1, ?, ?, ?, ?, 'tracked', 'complete', 10, 'damage', 'Standard')");
  Statement action = db.prepare(
      "INSERT INTO card_actions (game_pk, sequence, turn_number, line, active_player, action_type, actor_name, "
      "instance_id, grp_id, card_name, target_name, amount, confidence, evidence) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 70000, ?, ?, ?, 'high', 'GameStateMessage line')");
  Statement change = db.prepare(
      "INSERT INTO zone_changes (game_pk, line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, "
      "category) VALUES (?, ?, ?, ?, 70000, ?, ?, ?, 'CastSpell')");
  Statement observation = db.prepare(
      "INSERT INTO battlefield_observations (game_pk, turn_number, line, instance_id, payload_json) "
      "VALUES (?, ?, ?, ?, ?)");
  for (int g = 0; g < GAMES; ++g) {
    const std::string id = "game-" + std::to_string(g);
    // The month runs from 01 to 09, so the literal 0 always gives two digits, and the day from 10
    // to 27, which every month has. Game 20 gets 2026-03-12.
    const std::string day = "2026-0" + std::to_string(1 + g % 9) + "-" + std::to_string(10 + g % 18);
    // The id serves as both natural key and game id. Two neighbouring games share a match: game 7
    // falls in match-3 with deck 4 and is a win, as 7 % 3 is not 0.
    game.bind_all(id, id, "match-" + std::to_string(g / 2), 1 + g % 4, day + "T10:00:00",
                  "Opponent " + std::to_string(g % 37), g % 3 ? "win" : "loss");
    game.run();
    game.reset();
    // Must be read before the loops below, since each of their inserts changes the connection's
    // last rowid.
    const std::int64_t pk = db.last_insert_rowid();
    for (int i = 0; i < 30; ++i) {
      // Every fifth action is a life change of -3, six in a game; the turn 1 + i / 3 runs from 1
      // to 10, matching the game's max_turn.
      const bool life = i % 5 == 4;
      action.bind_all(pk, i, 1 + i / 3, 100 + i, i % 2 ? "local" : "opponent", life ? "life_change" : "cast",
                      i % 2 ? "Me" : "Them", 1000 + i, "Card " + std::to_string(i % 12), life ? "Them" : "",
                      life ? -3 : 0);
      action.run();
      action.reset();
    }
    for (int i = 0; i < 40; ++i) {
      // Instances repeat after 30 changes, so 1000 to 1009 move twice in a game.
      change.bind_all(pk, 100 + i, i, 1000 + i % 30, "Card " + std::to_string(i % 12), i % 2 ? "Hand" : "Stack",
                      i % 2 ? "Stack" : "Battlefield");
      change.run();
      change.reset();
    }
    for (int i = 0; i < 20; ++i) {
      observation.bind_all(
          pk, 1 + i / 2, 100 + i, 1000 + i,
          "{\"power\": 2, \"toughness\": 3, \"tapped\": " + std::string(i % 2 ? "true" : "false") + "}");
      observation.run();
      observation.reset();
    }
  }
  db.execute("COMMIT");
}

void plain_read(const fs::path& path) {
  Database db = Database::open_read_only(path);
  std::size_t bytes = 0;
  for (const char* table : {"games", "card_actions", "zone_changes", "battlefield_observations"}) {
    Statement rows = db.prepare(std::string("SELECT * FROM ") + table);
    const int columns = rows.column_count();
    // Fetches every value that is not null as text, numbers included, so the baseline pays for
    // reading whole rows and not just for stepping over them.
    while (rows.step())
      for (int c = 0; c < columns; ++c)
        if (!rows.is_null(c)) bytes += rows.column_text(c).size();
  }
  if (bytes == 0) std::printf("no rows read\n");
}

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `work` in a child: its best time and its peak resident memory.
Measure in_child(const std::function<void()>& work) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The repetitions all run inside this one child, so its peak memory is the highest over all of
    // them.
    const double seconds = tovrin::bench::best_seconds(work);
    [[maybe_unused]] const auto written = ::write(pipe_ends[1], &seconds, sizeof(seconds));
    // _exit does not flush stdio, so without this a message printed by the work could be lost.
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  Measure measure;
  // Blocks until the child has written its time. The parent closed its own write end first, so a
  // child that dies early gives end of file here and seconds stays 0.
  [[maybe_unused]] const auto read = ::read(pipe_ends[0], &measure.seconds, sizeof(measure.seconds));
  ::close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // Linux reports ru_maxrss in KiB. It also counts pages still shared with the parent after the
  // fork, so the two inherited analysis results weigh on all three children alike.
  measure.peak_kib = usage.ru_maxrss;
  return measure;
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tovrin-dashboard-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path db = folder / "games.sqlite3";
  fill(db);
  const Json historical = tovrin::build_historical_statistics(db);
  const Json cards = tovrin::build_card_performance(db, tovrin::CardIndex());
  const Json settings = {{"analysis_root", folder.string()}};
  const Measure read = in_child([&] { plain_read(db); });
  const Measure built = in_child([&] {
    const Json data = tovrin::build_dashboard_data(db, historical, cards, folder / "Deck Logs", settings);
    if (data["coaching_games"].size() != GAMES) std::printf("%zu games built\n", data["coaching_games"].size());
  });
  // Repeats the whole build before writing, so the cost of storing is the difference from the
  // measurement above.
  const Measure stored = in_child([&] {
    const Json data = tovrin::build_dashboard_data(db, historical, cards, folder / "Deck Logs", settings);
    tovrin::write_dashboard_data(data, folder / "Deck Logs");
  });
  std::printf("%-44s %8.3f s  %8ld KiB peak\n", "plain read of the rows", read.seconds, read.peak_kib);
  std::printf("%-44s %8.3f s  %8ld KiB peak\n", "build_dashboard_data (1,000 games)", built.seconds, built.peak_kib);
  std::printf("%-44s %8.3f s  %8ld KiB peak\n", "the same, stored as dashboard_data.json", stored.seconds,
              stored.peak_kib);
  std::printf("build against the plain read: time %.1f, peak memory %.1f\n", built.seconds / read.seconds,
              static_cast<double>(built.peak_kib) / static_cast<double>(read.peak_kib));
  fs::remove_all(folder);
  return 0;
}
