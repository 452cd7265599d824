// Time of the turn and action replay on the longest real log: the replay
// alone (on details already worked out), the same with every object
// observed on every message (what the change tracking saves), the whole
// stage with its records and reports, and the resident memory after it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_logs.h"
#include "bench_timing.h"
#include "common/archive.h"
#include "common/files.h"
#include "platform/process_stats.h"
#include "reconstruction/turn_reconstruction.h"
#include "reconstruction/turn_reports.h"

// Unpacks one real log to a temporary file, works out its game details once as the common input,
// and then times three forms of the replay against those same details. The counts printed come
// from the plain replay; the other two runs discard their results. Without the log the program
// ends with exit code 0, so a machine that lacks it does not count as a failure.
int main() {
  using namespace tovrin;
  const std::filesystem::path packed = bench::debug_log_archive();
  if (!std::filesystem::exists(packed)) {
    std::printf("The real log %s is not available; nothing to measure.\n", packed.string().c_str());
    return 0;
  }
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-turn-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto plain = folder / "debug.log";
  // Unpacked to disk before any timing, so the cost of gunzip is in none of the figures.
  write_file(plain, read_gzip_file(packed));

  LogSnapshot log = LogSnapshot::open(plain);
  // An empty index goes to every stage, so the figures hold no card data loading.
  const CardIndex cards;
  std::printf("log: %zu bytes, %zu lines\n", log.bytes().size(), log.line_count());
  std::vector<DetailedGame> details;
  // The closure assigns to the outer variable because the replays below need its result; this
  // timing has to come first.
  const double detail_time = bench::best_seconds([&] { details = identify_game_details(log, cards); });

  std::size_t turns = 0;
  std::size_t actions = 0;
  std::size_t observations = 0;
  const double replay_time = bench::best_seconds([&] {
    const auto games = reconstruct_turns(log, cards, details);
    // Zeroed on each run, otherwise the totals would grow with the number of repetitions.
    turns = actions = observations = 0;
    for (const ActionGame& game : games) {
      turns += game.turn_count();
      actions += game.action_count();
      observations += game.battlefield_observations.size();
    }
  });
  // The same call as above but for the option, so this time less replay_time is what observing
  // only changed objects saves.
  const double everything_time =
      bench::best_seconds([&] { reconstruct_turns(log, cards, details, TurnReconstructionOptions{true}); });
  // The reports go under the temporary folder, so this figure includes writing them to disk.
  const double stage_time =
      bench::best_seconds([&] { reconstruct_turns_with_reports(log, cards, details, folder / "turn-actions"); });

  std::printf("%zu games, %zu turns, %zu actions, %zu battlefield observations\n", details.size(), turns, actions,
              observations);
  std::printf("%-52s %7.3f s\n", "game details (for comparison)", detail_time);
  std::printf("%-52s %7.3f s\n", "reconstruct_turns (changed objects observed)", replay_time);
  std::printf("%-52s %7.3f s\n", "reconstruct_turns (every object observed)", everything_time);
  std::printf("%-52s %7.3f s\n", "replay, records and turn-action reports", stage_time);
  // Read while the log, the details and the results still in scope are alive. Megabytes here are
  // decimal: 250,000,000 bytes print as 250.0.
  std::printf("resident memory: %.1f MB\n", static_cast<double>(platform::process_stats().resident_bytes) / 1e6);
  std::filesystem::remove_all(folder);
  return 0;
}
