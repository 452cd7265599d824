// A cleanup plan over 100,000 report and archive files and 50,000 games of
// the game database, beside a plain walk of the same folders that stats
// every file, in the same run.
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "bench_timing.h"
#include "common/files.h"
#include "state/game_database.h"
#include "state/sqlite.h"
#include "state/storage_cleanup.h"

// Builds a data root of its own in the temp folder, fills it with files and database rows, then
// times a plain walk and a cleanup plan over it and prints their ratio. The settings file it
// writes is turned into a layout, and that layout places the reports, the archive and the
// database, so the plan looks where the setup wrote. All setup stays outside the two timed
// closures, and the whole tree is removed at the end.
int main() {
  using namespace tovrin;
  namespace fs = std::filesystem;
  // The process id in the name keeps two runs at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("tovrin-cleanup-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "Tovrin");
  write_file(root / "Tovrin" / "settings.json",
             "{\"ai_package_export_root\": \"" + (root / "Exports").string() + "\"}");
  const StorageLayout layout = layout_from_settings(root / "Tovrin" / "settings.json");
  // 100 folders with 500 turns of two files each give 100 * 500 * 2 = 100,000 files.
  for (int folder = 0; folder < 100; ++folder) {
    const fs::path reports = layout.reports_root / ("Deck " + std::to_string(folder)) / "2025-01-01_0000";
    const fs::path archive = layout.archive_root / std::to_string(folder);
    fs::create_directories(reports);
    fs::create_directories(archive);
    for (int i = 0; i < 500; ++i) {
      write_file(reports / ("report_" + std::to_string(i) + ".json"), "{}");
      write_file(archive / ("log_" + std::to_string(i) + ".log.gz"), "x");
    }
  }
  {
    Database db = initialize_database(layout.database_path);
    db.execute("INSERT INTO imports (import_id, source_sha256) VALUES (1, 'a'), (2, 'b')");
    // One transaction spans all 50,000 inserts; without it SQLite would commit each row on its
    // own. The enclosing block ends the lives of the transaction and the database object before
    // anything is timed.
    Transaction transaction(db);
    for (int i = 0; i < 50000; ++i) {
      db.prepare(
            "INSERT INTO games (natural_key, game_id, import_id, started_at) VALUES (?, ?, ?, '3/14/2025 9:05:12 PM')")
          .bind(1, "k" + std::to_string(i))
          .bind(2, "g" + std::to_string(i))
          .bind(3, i % 2 + 1)
          .step();
    }
    transaction.commit();
  }
  std::size_t files = 0;
  const double walk = bench::best_seconds([&] {
    // Reset inside the closure, so a repeated run does not add to the count of the one before.
    files = 0;
    for (const fs::path& folder : {layout.reports_root, layout.archive_root}) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        // lstat does not follow symbolic links, and the S_ISREG test leaves out the folders that
        // the iterator yields as well.
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++files;
      }
    }
  });
  std::size_t candidates = 0;
  const double plan = bench::best_seconds([&] {
    const Json built = build_cleanup_plan(layout, Json::object(), std::vector<Json>{});
    candidates = built["candidate_files"].size() + built["candidate_database_games"].size();
  });
  std::printf(
      "storage_cleanup_bench: plain walk with stat of %zu files %.3f s; cleanup plan (%zu candidates, "
      "50000 games) %.3f s; ratio %.2f\n",
      files, walk, candidates, plan, plan / walk);
  fs::remove_all(root);
  return 0;
}
