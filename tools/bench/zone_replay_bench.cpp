// Throughput of the zone replay over the largest real log: the games are
// detected once, then every game's messages are selected from the shared
// snapshot and replayed.  Prints the time of the message selection alone
// (decoding the games' JSON lines) beside the whole replay, as MB/s of the
// games' line ranges and messages per second.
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
#include "reconstruction/game_boundaries.h"
#include "reconstruction/game_state_messages.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/zone_tracking.h"

int main(int argc, char** argv) {
  using namespace tovrin;
  const std::filesystem::path source = argc > 1 ? std::filesystem::path(argv[1]) : bench::debug_log_archive();
  if (!std::filesystem::exists(source)) {
    std::printf("zone_replay_bench: %s is not available; nothing measured.\n", source.string().c_str());
    return 0;
  }
  std::string bytes = source.extension() == ".gz" ? read_gzip_file(source) : read_file(source);
  const LogSnapshot log = LogSnapshot::from_bytes(std::move(bytes), source);
  const std::vector<GameRecord> games = detect_games(log);
  const CardIndex cards;

  // Bytes of the lines the replay walks (every game's range).
  double range_bytes = 0;
  std::size_t messages = 0;
  for (const GameRecord& game : games) {
    const std::size_t last = game.end_line.value_or(log.line_count());
    const std::uint64_t end = last < log.line_count() ? log.offset(last + 1) : log.bytes().size();
    range_bytes += static_cast<double>(end - log.offset(game.start_line));
    messages += select_game_state_messages(log, message_range_of(game), ZONE_MESSAGE_TYPES).size();
  }

  std::size_t events = 0;
  const double select = bench::best_seconds([&] {
    for (const GameRecord& game : games) {
      for_each_game_state_message(log, message_range_of(game), ZONE_MESSAGE_TYPES,
                                  [](GameStateMessage&) { return true; });
    }
  });
  const double replay = bench::best_seconds([&] {
    events = 0;
    for (const ZoneGame& zone_game : track_game_zones(log, cards, games)) events += zone_game.event_count();
  });

  const double mb = range_bytes / 1e6;
  std::printf("log: %s (%.1f MB, %zu games, %.1f MB in game ranges, %zu messages, %zu events)\n",
              source.filename().string().c_str(), static_cast<double>(log.bytes().size()) / 1e6, games.size(), mb,
              messages, events);
  std::printf("message selection: %8.3f s  %8.1f MB/s  %10.0f messages/s\n", select, mb / select,
              static_cast<double>(messages) / select);
  std::printf("zone replay:       %8.3f s  %8.1f MB/s  %10.0f messages/s\n", replay, mb / replay,
              static_cast<double>(messages) / replay);
  return 0;
}
