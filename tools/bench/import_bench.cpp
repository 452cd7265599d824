// Time of the session import on the largest real log, beside the parse
// stages it follows: a new log (with its game-object walk and single
// transaction) and the same log again ("already_imported").
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bench_logs.h"
#include "bench_timing.h"
#include "reconstruction/game_details.h"
#include "state/session_import.h"

namespace {

double best_seconds(const std::function<void()>& prepare, const std::function<void()>& run) {
  return tovrin::bench::best_seconds(prepare, run, 5);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const std::optional<std::string> read = tovrin::bench::real_log_text();
  // With no log text to read the bench ends with 0, so a machine without a real log does not count
  // as a failure.
  if (!read) return 0;
  const std::string& text = *read;
  const fs::path dir = fs::temp_directory_path() / ("tovrin_import_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path db_path = dir / "mtga_games.sqlite3";
  const double megabytes = static_cast<double>(text.size()) / 1e6;

  tovrin::LogSnapshot log = tovrin::LogSnapshot::from_bytes(text, dir / "Player.log");
  tovrin::CardIndex cards;
  tovrin::SessionImportInput input;
  // The import time and the session's identity are fixed, so every timed import gets the same
  // input.
  input.imported_at = "2026-03-22T12:32:00-05:00";
  input.session_dir = dir / "session";
  input.deck_id_text = "Session_Deck";
  input.deck_fingerprint = "bench";
  auto nothing = [] {};
  double parse = best_seconds(nothing, [&] {
    // The array is emptied in every round, since otherwise the games of earlier rounds would pile
    // up in it. The last round's games stay in `input` for the imports below, so this timing has
    // to come first.
    input.games = tovrin::Json::array();
    for (const tovrin::DetailedGame& game : tovrin::identify_game_details(log, cards))
      input.games.push_back(game.to_json());
  });
  // Without its database file the import meets a new log. Removing a file that does not exist yet
  // is no error, which covers the first round.
  auto fresh = [&] { fs::remove(db_path); };
  double first = best_seconds(fresh, [&] { tovrin::import_session(db_path, log, input); });
  // This relies on the database that the last "new" round left behind, so nothing is removed
  // between rounds.
  double again = best_seconds(nothing, [&] { tovrin::import_session(db_path, log, input); });
  fs::remove_all(dir);

  std::printf("%zu games in %.1f MB\n", input.games.size(), megabytes);
  std::printf("%-28s %8.1f MB/s  (%.3f s)\n", "game details (the parse)", megabytes / parse, parse);
  std::printf("%-28s %8.1f MB/s  (%.3f s, %.2fx the details)\n", "import_session (new)", megabytes / first, first,
              first / parse);
  std::printf("%-28s %8.1f MB/s  (%.3f s)\n", "import_session (again)", megabytes / again, again);
  return 0;
}
