// Time of the game stages on the largest real log: the snapshot they
// share, the boundary detection and the detail pass.  Prints MB/s of log.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "bench_logs.h"
#include "bench_timing.h"
#include "reconstruction/game_details.h"

namespace {

// Five rounds: the stages are short and the machine is shared.
double best_seconds(const std::function<void()>& run) { return tovrin::bench::best_seconds(run, 5); }

}  // namespace

int main() {
  const std::optional<std::string> read = tovrin::bench::real_log_text();
  if (!read) return 0;
  const std::string& text = *read;
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  std::size_t games = 0;
  double snapshot = best_seconds([&] { tovrin::LogSnapshot::from_bytes(text); });
  tovrin::LogSnapshot log = tovrin::LogSnapshot::from_bytes(text);
  double boundaries = best_seconds([&] { games = tovrin::detect_games(log).size(); });
  tovrin::CardIndex cards;
  auto records = tovrin::detect_games(log);
  double details = best_seconds([&] { tovrin::identify_game_details(log, cards, records); });
  std::printf("%zu games in %.1f MB\n", games, megabytes);
  std::printf("%-28s %8.1f MB/s  (%.3f s)\n", "snapshot", megabytes / snapshot, snapshot);
  std::printf("%-28s %8.1f MB/s  (%.3f s)\n", "detect_games", megabytes / boundaries, boundaries);
  std::printf("%-28s %8.1f MB/s  (%.3f s)\n", "identify_game_details", megabytes / details, details);
  return 0;
}
