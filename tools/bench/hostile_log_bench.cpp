// Damaged and hostile logs must cost time in proportion to their size.
//
// Two shapes that once grew faster than the log: one game-state message
// with tens of thousands of game objects (replayed, then built into the
// zone records, the change table and the report), and a log of nothing but
// empty lines (indexed).  Each is measured at a size and at twice and four
// times that size; a linear path doubles its time with each step.
//
// Then the largest logs the import accepts (200 MiB) of empty lines and of
// one-character lines, written to a temporary folder: the snapshot index
// alone and the whole parse, each in a fresh child process, with its time
// and its peak memory (RSS, the mapped log included) against the log's
// size (goal 1.2 or less).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_timing.h"
#include "common/files.h"
#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/zone_tracking.h"

namespace {

using tovrin::Json;

// A one-game log whose first state message lists `objects` cards on the
// battlefield.
std::string many_objects_log(long long objects) {
  Json battlefield = Json::array();
  Json game_objects = Json::array();
  for (long long i = 0; i < objects; ++i) {
    battlefield.push_back(1000 + i);
    game_objects.push_back({{"instanceId", 1000 + i},
                            {"grpId", 10 + i % 7},
                            {"zoneId", 28},
                            {"type", "GameObjectType_Card"},
                            {"ownerSeatId", 1 + i % 2},
                            {"controllerSeatId", 1 + i % 2}});
  }
  const Json zones = Json::array(
      {{{"zoneId", 28}, {"type", "ZoneType_Battlefield"}, {"objectInstanceIds", battlefield}},
       {{"zoneId", 31}, {"type", "ZoneType_Hand"}, {"ownerSeatId", 1}, {"objectInstanceIds", Json::array()}}});
  const Json body = {{"gameStateId", 1},
                     {"type", "GameStateType_Full"},
                     {"gameInfo", {{"matchID", "m"}, {"gameNumber", 1}}},
                     {"zones", zones},
                     {"gameObjects", game_objects}};
  const Json envelope = {{"type", "GREMessageType_GameStateMessage"}, {"gameStateMessage", body}};
  return "header\n" + Json{{"greToClientEvent", {{"greToClientMessages", Json::array({envelope})}}}}.dump() + "\n";
}

namespace fs = std::filesystem;

using tovrin::bench::Measured;
using tovrin::bench::run_child;

// A file of `bytes` bytes repeating `line`, written a megabyte at a time.
void write_repeated(const fs::path& path, std::string_view line, std::size_t bytes) {
  std::string block;
  while (block.size() < (1u << 20)) block += line;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  for (std::size_t written = 0; written < bytes;) {
    const std::size_t n = std::min(block.size(), bytes - written);
    std::fwrite(block.data(), 1, n, out);
    written += n;
  }
  std::fclose(out);
}

// The child's part: indexes the file and checks its line count.
int open_snapshot(const char* file, const char* lines) {
  const tovrin::LogSnapshot log = tovrin::LogSnapshot::open(file);
  return log.line_count() == std::stoull(lines) && log.json_lines().empty() ? 0 : 1;
}

void print_growth(const char* what, const std::vector<double>& seconds) {
  std::printf("  %-34s", what);
  for (double s : seconds) std::printf(" %8.3f s", s);
  std::printf("   growth per doubling %.2f, %.2f (linear: 2.00)\n", seconds[1] / seconds[0], seconds[2] / seconds[1]);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin;
  if (argc == 4 && std::strcmp(argv[1], "--open") == 0) return open_snapshot(argv[2], argv[3]);
  // First, while this process is small: a child's peak memory counts what
  // it shared with this process before it started the program.
  std::printf("the largest logs the import accepts\n");
  const fs::path dir = fs::temp_directory_path() / ("tovrin-hostile-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path resources = TOVRIN_SOURCE_DIR;
  write_file(dir / "settings.json",
             Json{{"deck_logs_root", (dir / "Deck Logs").string()}, {"analysis_root", (dir / "data").string()}}.dump());
  constexpr std::size_t LOG_BYTES = std::size_t{200} << 20;
  struct Shape {
    const char* what;
    const char* line;
  };
  for (const Shape& shape : {Shape{"empty lines", "\n"}, Shape{"one-character lines", "a\n"}}) {
    const fs::path log = dir / "Player.log";
    write_repeated(log, shape.line, LOG_BYTES);
    const double log_mb = static_cast<double>(LOG_BYTES) / (1 << 20);
    const std::string lines = std::to_string(LOG_BYTES / std::strlen(shape.line));
    const Measured index = run_child({"/proc/self/exe", "--open", log.string(), lines});
    std::printf("  200 MiB of %-20s snapshot index: %6.3f s, peak %6.1f MiB (%.2fx the log)%s\n", shape.what,
                index.seconds, index.peak_mb, index.peak_mb / log_mb, index.exit_code == 0 ? "" : "  FAILED");
    const Measured parse =
        run_child({TOVRIN_PARSE_EXECUTABLE, log.string(), "--config", (dir / "settings.json").string(), "--cards",
                   (resources / "data" / "reference" / "arena_card_lookup.json.gz").string(), "--overrides",
                   (resources / "card_overrides.json").string(), "--archive", (dir / "archive").string()});
    std::printf("  200 MiB of %-20s whole parse:    %6.3f s, peak %6.1f MiB (%.2fx the log)%s\n", shape.what,
                parse.seconds, parse.peak_mb, parse.peak_mb / log_mb, parse.exit_code == 0 ? "" : "  FAILED");
    fs::remove_all(dir / "archive");
  }
  fs::remove_all(dir);

  CardIndex cards;
  for (int id = 10; id < 17; id += 2) cards.cards()[std::to_string(id)] = {{"name", "Card " + std::to_string(id)}};

  std::printf("hostile logs (each size twice the one before)\n");
  std::vector<double> zone_seconds;
  for (const long long objects : {10000LL, 20000LL, 40000LL}) {
    const LogSnapshot log = LogSnapshot::from_bytes(many_objects_log(objects));
    GameRecord game;
    game.game_id = "m:g1";
    game.match_id = "m";
    game.game_number = 1;
    game.start_line = 2;
    std::size_t written = 0;
    zone_seconds.push_back(bench::best_seconds([&] {
      const std::vector<ZoneGame> games = {track_zones_of_game(log, cards, game)};
      written = report_json(zone_games_json(games)).size() + zone_changes_csv(games).size() +
                zone_tracking_markdown(games).size();
    }));
    std::printf("  %lld objects in one message: %zu bytes of zone reports\n", objects, written);
  }
  print_growth("one message, 10k/20k/40k objects", zone_seconds);

  std::vector<double> empty_seconds;
  for (const std::size_t mib : {32, 64, 128}) {
    const std::string bytes(mib << 20, '\n');
    empty_seconds.push_back(bench::best_seconds([&] {
      const LogSnapshot log = LogSnapshot::from_bytes(bytes);
      if (log.line_count() != bytes.size()) std::printf("  wrong line count\n");
    }));
  }
  print_growth("empty lines, 32/64/128 MiB", empty_seconds);

  return 0;
}
