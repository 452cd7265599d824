// The parse frame over the largest real log: the archive copy, the snapshot
// index alone and with the matches, then the whole command (archive copy,
// card index, matches, deck, session folder, history), in MB/s.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "analysis/parse_command.h"
#include "analysis/session_folders.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/build_paths.h"
#include "common/files.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/match_records.h"

namespace fs = std::filesystem;

// Times four stages of the parse on one log: it picks the .gz file with the greatest compressed
// size, unpacks it into a temporary folder and runs every stage over that copy. Each stage takes
// five rounds and reports its fastest, starting from 1e9 so that a real time replaces it. The
// rates all divide the unpacked size, in millions of bytes, so they can be compared with each
// other. With no log to read, it says so and returns 0.
int main() {
  const fs::path logs = fs::path(TOVRIN_SHARED_DIR) / "real-logs";
  fs::path largest;
  std::uintmax_t largest_size = 0;
  std::error_code ec;
  // Given an error code, the iterator treats a missing folder as an empty one instead of throwing,
  // so the run ends in the skip message below.
  for (const auto& entry : fs::directory_iterator(logs, ec)) {
    if (entry.path().extension() == ".gz" && entry.file_size() > largest_size) {
      largest = entry.path();
      largest_size = entry.file_size();
    }
  }
  if (largest.empty()) {
    std::printf("parse_frame_bench: no real logs under %s; skipped.\n", logs.string().c_str());
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("tovrin-parse-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  // stem() drops only the last extension: Player.log.gz unpacks to Player.log.
  const fs::path log = dir / largest.stem();
  tovrin::write_file(log, tovrin::read_gzip_file(largest));
  const double megabytes = static_cast<double>(fs::file_size(log)) / 1e6;
  using clock = std::chrono::steady_clock;

  constexpr int ROUNDS = 5;
  double best_copy = 1e9;
  for (int i = 0; i < ROUNDS; ++i) {
    // A new folder each round means no copy finds an earlier round's archive. It is removed only
    // after the clock has been read.
    const fs::path archive = dir / ("archive-" + std::to_string(i));
    const auto start = clock::now();
    static_cast<void>(tovrin::archive_source_log(log, archive, std::nullopt));
    best_copy = std::min(best_copy, std::chrono::duration<double>(clock::now() - start).count());
    fs::remove_all(archive);
  }
  std::printf("archive copy: %.3f s, %.0f MB/s\n", best_copy, megabytes / best_copy);

  double best_open = 1e9;
  for (int i = 0; i < ROUNDS; ++i) {
    const auto start = clock::now();
    const tovrin::LogSnapshot snapshot = tovrin::LogSnapshot::open(log);
    // The clock is read while the snapshot is still alive, so releasing it is not counted.
    best_open = std::min(best_open, std::chrono::duration<double>(clock::now() - start).count());
  }
  std::printf("snapshot index: %.3f s, %.0f MB/s\n", best_open, megabytes / best_open);

  double best_index = 1e9;
  std::size_t lines = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    const auto start = clock::now();
    // Opening the log again puts the index into this time too; taking away the snapshot figure
    // above leaves roughly the cost of parse_matches.
    const tovrin::LogSnapshot snapshot = tovrin::LogSnapshot::open(log);
    const auto matches = tovrin::parse_matches(snapshot);
    lines = snapshot.line_count();
    best_index = std::min(best_index, std::chrono::duration<double>(clock::now() - start).count());
    if (matches.empty()) std::printf("no matches?\n");
  }
  std::printf("snapshot index + matches: %s, %.1f MB, %zu lines, %.3f s, %.0f MB/s\n", log.filename().string().c_str(),
              megabytes, lines, best_index, megabytes / best_index);

  // Points deck_logs_root into the temporary folder, so the remove_all at the end also clears what
  // is written there.
  tovrin::write_file(dir / "settings.json", tovrin::Json{{"deck_logs_root", (dir / "out").string()}}.dump());
  const fs::path resources = tovrin::source_resource_root();
  double best_command = 1e9;
  for (int i = 0; i < ROUNDS; ++i) {
    std::ostringstream out, err;
    const auto start = clock::now();
    // The rounds share one settings file, output root and archive folder, none of them cleared in
    // between.
    const int status = tovrin::run_parse_command(
        {log.string(), "--config", (dir / "settings.json").string(), "--cards",
         (resources / "data" / "reference" / "arena_card_lookup.json.gz").string(), "--overrides",
         (resources / "card_overrides.json").string(), "--archive", (dir / "archive").string()},
        out, err, tovrin::ParseStages{});
    best_command = std::min(best_command, std::chrono::duration<double>(clock::now() - start).count());
    if (status != 0) std::printf("parse failed: %s\n", err.str().c_str());
  }
  std::printf("parse frame (no stages): %.3f s, %.0f MB/s\n", best_command, megabytes / best_command);
  fs::remove_all(dir);
  return 0;
}
