// Damaged and hostile logs must cost time in proportion to their size.
//
// Two shapes that once grew faster than the log: one game-state message
// with tens of thousands of game objects (replayed, then built into the
// zone records, the change table and the report), and a log of nothing but
// empty lines (indexed).  Each is measured at a size and at twice and four
// times that size; a linear path doubles its time with each step.
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/zone_tracking.h"
#include "bench_timing.h"

namespace {

using tovrin::Json;

// A one-game log whose first state message lists `objects` cards on the
// battlefield.
std::string many_objects_log(long long objects) {
  Json battlefield = Json::array();
  Json game_objects = Json::array();
  for (long long i = 0; i < objects; ++i) {
    battlefield.push_back(1000 + i);
    game_objects.push_back({{"instanceId", 1000 + i}, {"grpId", 10 + i % 7}, {"zoneId", 28},
                            {"type", "GameObjectType_Card"}, {"ownerSeatId", 1 + i % 2},
                            {"controllerSeatId", 1 + i % 2}});
  }
  const Json zones = Json::array({{{"zoneId", 28}, {"type", "ZoneType_Battlefield"}, {"objectInstanceIds", battlefield}},
                                  {{"zoneId", 31}, {"type", "ZoneType_Hand"}, {"ownerSeatId", 1},
                                   {"objectInstanceIds", Json::array()}}});
  const Json body = {{"gameStateId", 1},
                     {"type", "GameStateType_Full"},
                     {"gameInfo", {{"matchID", "m"}, {"gameNumber", 1}}},
                     {"zones", zones},
                     {"gameObjects", game_objects}};
  const Json envelope = {{"type", "GREMessageType_GameStateMessage"}, {"gameStateMessage", body}};
  return "header\n" + Json{{"greToClientEvent", {{"greToClientMessages", Json::array({envelope})}}}}.dump() + "\n";
}

void print_growth(const char* what, const std::vector<double>& seconds) {
  std::printf("  %-34s", what);
  for (double s : seconds) std::printf(" %8.3f s", s);
  std::printf("   growth per doubling %.2f, %.2f (linear: 2.00)\n", seconds[1] / seconds[0], seconds[2] / seconds[1]);
}

}  // namespace

int main() {
  using namespace tovrin;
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
