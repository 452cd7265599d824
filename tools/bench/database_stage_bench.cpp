// The database import inside a whole parse of the largest real log: the
// parse up to its storage stages, the import stage of a new log (a fresh
// database) and of the same log again ("already_imported").
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/database_stage.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/build_paths.h"
#include "common/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Picks the real log that is largest once unpacked, copies it to a temporary folder and parses it
// there in three rounds, each with a new database and then with the one just filled. The usual
// storage stages are replaced by a single timed import, so subtracting its time from the total
// leaves the parse alone. The settings file points all output into the temporary folder, which is
// removed before the results are printed.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
  const fs::path logs = fs::path(TOVRIN_SHARED_DIR) / "real-logs";
  std::string text;
  fs::path chosen;
  std::error_code error;
  // With the error code, a missing folder gives an empty loop instead of an exception, and the
  // bench ends with the message below.
  for (const auto& entry : fs::directory_iterator(logs, error)) {
    if (!entry.path().string().ends_with(".log.gz")) continue;
    std::string candidate = tovrin::read_gzip_file(entry.path());
    // Compares unpacked sizes, as the compressed size says little about the work; on a tie the
    // first one found stays.
    if (candidate.size() > text.size()) {
      text = std::move(candidate);
      chosen = entry.path();
    }
  }
  if (text.empty()) {
    std::printf("No real logs at %s; nothing to measure.\n", logs.string().c_str());
    return 0;
  }

  const fs::path dir = fs::temp_directory_path() / ("tovrin_database_stage_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "Player.log";
  tovrin::write_file(log, text);
  tovrin::write_file(dir / "settings.json", tovrin::Json{{"analysis_root", (dir / "data").string()},
                                                         {"deck_logs_root", (dir / "Deck Logs").string()}}
                                                .dump());
  // Must name the database the import writes under analysis_root, or the removal below would not
  // give a fresh start.
  const fs::path db = dir / "data" / "mtga_games.sqlite3";
  const fs::path resources = tovrin::source_resource_root();
  tovrin::ParseOptions options;
  options.log = log;
  options.cards = resources / "data" / "reference" / "arena_card_lookup.json.gz";
  options.overrides = resources / "card_overrides.json";
  options.config = dir / "settings.json";
  options.archive = dir / "archive";

  // The import stage timed on its own; the parse is everything else.
  double import_seconds = 0;
  tovrin::ParseStages stages = tovrin::default_parse_stages();
  stages.storage.clear();
  // The stage holds a reference to import_seconds, and each parse overwrites it, so it has to be
  // read before the next run.
  stages.storage.push_back([&import_seconds](tovrin::ParseContext& context) {
    const auto start = Clock::now();
    tovrin::database_import_stage(context);
    import_seconds = seconds_since(start);
  });

  double best_parse = 1e30, best_new = 1e30, best_again = 1e30;
  long long games = 0;
  for (int round = 0; round < 3; ++round) {
    // The order matters: the second pass needs the database the first one left behind.
    for (bool fresh : {true, false}) {
      if (fresh) fs::remove(db);
      std::ostringstream warnings;
      const auto start = Clock::now();
      const tovrin::Json summary = tovrin::run_parse(options, stages, warnings);
      const double total = seconds_since(start);
      // A total of 2.0 s with 0.5 s of import counts as 1.5 s of parse. Both passes feed this
      // best, six samples in all, while each import figure has three.
      best_parse = std::min(best_parse, total - import_seconds);
      (fresh ? best_new : best_again) = std::min(fresh ? best_new : best_again, import_seconds);
      games = summary["games_detected"].get<long long>();
    }
  }
  fs::remove_all(dir);

  const double megabytes = static_cast<double>(text.size()) / 1e6;
  std::printf("%s: %lld games in %.1f MB\n", chosen.filename().string().c_str(), games, megabytes);
  std::printf("%-34s %8.3f s\n", "parse without its storage stages", best_parse);
  std::printf("%-34s %8.3f s  (%.2fx the parse)\n", "database import (new log)", best_new, best_new / best_parse);
  std::printf("%-34s %8.3f s  (%.2fx the parse)\n", "database import (already imported)", best_again,
              best_again / best_parse);
  return 0;
}
