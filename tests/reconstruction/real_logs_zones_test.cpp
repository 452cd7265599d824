// The zone replay and commander tracking over every real log: each must
// replay without error (logs with summarised messages and matches that never
// complete included) and keep the replay's invariants.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "reconstruction/commander_tracking.h"
#include "reconstruction/zone_tracking.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

using tovrin::testing::real_card_table;

// Replays card movements between zones and follows the commanders through them, then checks rules
// that hold for every log and facts known about particular ones. Games are detected first; they
// bound the zone replay and feed the details, and commander tracking combines the details with the
// zones. The three lists kept here are the results of those stages for one log. They are stored
// for the life of the process, so the general tests and the fact tests read the same replay.
struct Replayed {
  std::vector<GameRecord> games;
  std::vector<ZoneGame> zones;
  std::vector<CommanderGame> commanders;
};

class RealLogZones : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs for the parameterised suite and again for the derived fact suite, as both inherit it and
  // share the folder variable.
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() / ("tovrin-real-zones-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  static std::filesystem::path log_path(const std::string& name) { return tovrin::testing::real_log(name); }

  // Each log is replayed once per process; the facts below read the
  // replay whose invariants were checked.
  static const Replayed& replay(const std::string& name) {
    // This store outlives the folder, which goes when a suite ends. A later suite may get a stored
    // replay whose report files are gone, so tests should read the returned records and not the
    // files.
    static std::map<std::string, Replayed> replayed;
    const auto known = replayed.find(name);
    if (known != replayed.end()) return known->second;
    const LogSnapshot log = LogSnapshot::open(log_path(name));
    Replayed out;
    out.games = detect_games(log);
    // The same game list goes to the zone replay and to the details, so both describe the same
    // games in the same order.
    out.zones = track_game_zones(log, real_card_table(), out.games);
    const auto details = identify_game_details(log, real_card_table(), out.games);
    // Card data is passed in so that commanders can be given by name; the Brawl test below expects
    // real names.
    out.commanders = track_commanders(details, out.zones, real_card_table());
    // Every report must be writable for every real log.
    write_zone_reports(out.zones, folder_ / name / "zone-tracking");
    write_commander_reports(out.commanders, folder_ / name / "commander-tracking", "Unknown commander");
    // References to map elements survive later insertions, so callers may hold this one while
    // other logs are replayed.
    return replayed.emplace(name, std::move(out)).first->second;
  }

  static std::filesystem::path folder_;
};

std::filesystem::path RealLogZones::folder_;

TEST_P(RealLogZones, ReplaysEveryGameKeepingTheReplayInvariants) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG(GetParam());
  const Replayed& replayed = replay(GetParam());
  // The loop pairs zones[g] with games[g], so unequal lengths must stop the test.
  ASSERT_EQ(replayed.zones.size(), replayed.games.size());
  for (std::size_t g = 0; g < replayed.zones.size(); ++g) {
    const ZoneGame& zones = replayed.zones[g];
    const GameRecord& game = replayed.games[g];
    EXPECT_EQ(zones.game_id, game.game_id);
    std::size_t history_entries = 0;
    for (const auto& [id, indices] : zones.instance_history) {
      for (std::size_t index : indices) {
        // The history holds positions in the event list, counted from 0. The bound is asserted
        // before the next line uses the position.
        ASSERT_LT(index, zones.events.size());
        EXPECT_EQ(zones.events[index].instance_id, id);
      }
      history_entries += indices.size();
    }
    // Every listed position was just shown to belong to its instance. An equal total then catches
    // events that the history left out or lists that hold extra entries.
    EXPECT_EQ(history_entries, zones.events.size()) << zones.game_id;
    std::size_t previous_line = 0;
    for (std::size_t i = 0; i < zones.events.size(); ++i) {
      const ZoneEvent& event = zones.events[i];
      // Sequences count from 1, so the event at position 0 has sequence 1. Rolled back events must
      // leave no gap in the numbering.
      EXPECT_EQ(event.sequence, static_cast<long long>(i + 1)) << zones.game_id;
      EXPECT_GE(event.line, game.start_line);
      // An unfinished game has no end line, so only its start can bound the events here.
      if (game.end_line) {
        EXPECT_LE(event.line, *game.end_line);
      }
      // Discarded branches leave no event behind a later one's line.
      EXPECT_GE(event.line, previous_line) << zones.game_id << " sequence " << event.sequence;
      // Equal lines are allowed, since one log line can carry several events; only a step
      // backwards fails.
      previous_line = event.line;
      // A move may lack its origin or its destination, but an event with neither would say
      // nothing.
      EXPECT_TRUE(event.from_zone || event.to_zone);
    }
    EXPECT_EQ(zones.resolved_event_count + zones.unresolved_event_count, static_cast<long long>(zones.events.size()));
  }
}

// Each name becomes a test of its own, so an absent log skips just its own case and a failure
// names the log.
INSTANTIATE_TEST_SUITE_P(AllLogs, RealLogZones,
                         ::testing::ValuesIn(tovrin::testing::real_log_cases_in_this_tree(
                             "reconstruction/real_logs_zones",
                             {"session_2026-02-23_0000_standard-bo1", "session_2026-03-06_0000_pick2-draft-only",
                              "session_2026-03-11_2124_trad-standard-bo3",
                              "session_2026-03-15_1157_detailed_logs_disabled", "session_2026-03-22_1232_debug",
                              "session_2026-04-11_1835_firewall", "session_2026-05-01_1751_sealed-matches",
                              "session_2026-06-17_1708_brawl"})));

// Takes over the folder and the stored replays for tests tied to one log. These run without a
// parameter, so they must not call GetParam.
class RealLogZoneFacts : public RealLogZones {};

TEST_F(RealLogZoneFacts, DebugLogUndosWindBackThreeBranches) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-03-22_1232_debug");
  const Replayed& replayed = replay("session_2026-03-22_1232_debug");
  ASSERT_EQ(replayed.zones.size(), 10u);
  // Each row holds the game id, the diagnostic's line, the state returned to and the state that
  // replaced the discarded branch.
  std::vector<std::tuple<std::string, long long, long long, long long>> rollbacks;
  for (const ZoneGame& zones : replayed.zones) {
    for (const Json& d : zones.integrity_diagnostics) {
      // Any other kind of diagnostic in this log is a failure, not something to pass over.
      EXPECT_EQ(d["classification"], "rolled_back_state_branch");
      rollbacks.emplace_back(zones.game_id, d["line"].get<long long>(), d["rollback_target_state_id"].get<long long>(),
                             d["replacement_state_id"].get<long long>());
    }
  }
  using Row = std::tuple<std::string, long long, long long, long long>;
  EXPECT_EQ(rollbacks, (std::vector<Row>{{"b441114e-d7bc-4d8d-a025-612d113d3740:g1", 12304, 304, 306},
                                         {"f49a8aaa-1a6b-46f7-ba1a-7c57380681cb:g1", 42647, 273, 275},
                                         {"f49a8aaa-1a6b-46f7-ba1a-7c57380681cb:g1", 45918, 446, 448}}));
}

TEST_F(RealLogZoneFacts, AnUnfinishedGameEndsWhereTheNextOneStarts) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-04-11_1835_firewall");
  const Replayed& replayed = replay("session_2026-04-11_1835_firewall");
  ASSERT_EQ(replayed.games.size(), 2u);
  for (std::size_t g = 0; g < 2; ++g) {
    EXPECT_FALSE(replayed.games[g].end_line.has_value());
    EXPECT_FALSE(replayed.zones[g].events.empty());
  }
  // The first match was cut off by the firewall; the client then joined the
  // second one at line 1429 (its Start at 1442), whose messages are not the
  // first game's.
  const std::size_t second_start = replayed.games[1].start_line;
  EXPECT_EQ(second_start, 1442u);
  // The general test has no upper bound for a game without an end line, so the border with the
  // next game is checked here.
  for (const ZoneEvent& event : replayed.zones[0].events) EXPECT_LT(event.line, second_start);
  EXPECT_EQ(replayed.zones[0].events.back().line, 1268u);
  // The second game must own the later events, which shows that they were reassigned and not
  // merely dropped.
  EXPECT_GT(replayed.zones[1].events.back().line, 2000u);
}

TEST_F(RealLogZoneFacts, BrawlLogYieldsBothCommanders) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-06-17_1708_brawl");
  // Without card data the commanders could not have the names expected below, so this is a reason
  // to skip, not to fail.
  if (real_card_table().size() == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "Real card ids are not available.";
  const Replayed& replayed = replay("session_2026-06-17_1708_brawl");
  ASSERT_EQ(replayed.commanders.size(), 1u);
  const auto& trackers = replayed.commanders[0].commander_tracking;
  ASSERT_EQ(trackers.size(), 2u);
  EXPECT_EQ(trackers[0].side, "player");
  EXPECT_EQ(trackers[0].seat_id, 1);
  EXPECT_EQ(trackers[0].commander_name, "Hei Bai, Forest Guardian");
  EXPECT_EQ(trackers[0].confidence, "high");
  EXPECT_EQ(trackers[0].command_zone_entries.size(), 1u);
  EXPECT_EQ(trackers[1].side, "opponent");
  EXPECT_EQ(trackers[1].seat_id, 2);
  EXPECT_EQ(trackers[1].commander_name, "Golbez, Crystal Collector");
  // The player's commander stayed uncast in this log, so its zero counts also show that the
  // opponent's cast was not credited to the wrong side.
  EXPECT_EQ(trackers[0].cast_count(), 0);
  EXPECT_EQ(trackers[0].resolve_count(), 0);
  // Golbez was cast in a queued state of line 2647 (the old instance to
  // Limbo, the new one onto the stack) and resolved on the same line.
  ASSERT_EQ(trackers[1].cast_count(), 1);
  EXPECT_EQ(trackers[1].casts[0]["line"], 2647);
  EXPECT_EQ(trackers[1].casts[0]["from_zone"], "command");
  ASSERT_EQ(trackers[1].resolve_count(), 1);
  EXPECT_EQ(trackers[1].resolutions[0]["line"], 2647);
  // Golbez died (battlefield to graveyard) and went back to the command zone.
  EXPECT_EQ(trackers[1].removal_count(), 1);
  // The death and the return are two separate moves: first battlefield to graveyard, recorded as a
  // removal, then graveyard to command zone, recorded as a return.
  EXPECT_EQ(trackers[1].removals[0]["line"], 7306);
  EXPECT_EQ(trackers[1].command_zone_returns.size(), 1u);
  EXPECT_EQ(trackers[1].removals[0]["to_zone"], "graveyard");
  // The size check above lets the test go on after a failure, so this assertion guards the call to
  // back on an empty list.
  ASSERT_FALSE(trackers[1].command_zone_returns.empty());
  EXPECT_EQ(trackers[1].command_zone_returns.back()["from_zone"], "graveyard");
}

}  // namespace
}  // namespace tovrin
