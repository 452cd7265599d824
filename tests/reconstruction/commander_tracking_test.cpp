/*
 * Checks how casts, resolutions, removals and command-zone moves of commanders are rebuilt from a
 * game's zone events, and how they are summed up and written as reports. The first tests share one
 * run of the whole chain over the recorded log: card index, detected games, detailed games, zone
 * events, then trackers, kept in a static vector. The later tests skip the log and build a
 * detailed game, a zone event list and a small card index by hand. In those lists the log line of
 * an event matters as much as its sequence, since events on one line are read together as one
 * move.
 */
#include "reconstruction/commander_tracking.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::RECON;

// --- the shared fixture ----------------------------------------------------------------

class FixtureCommanders : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests read one shared result and must not change it. The
  // overrides go into the index before any later step reads it. The log, the cards and the records
  // are locals that end here, so what games_ holds has to stand without them.
  static void SetUpTestSuite() {
    CardIndex cards = load_card_index(RECON / "cards.json");
    apply_overrides_to_card_index(cards, RECON / "card_overrides.json");
    const LogSnapshot log = LogSnapshot::open(RECON / "Player.log");
    const std::vector<GameRecord> records = detect_games(log);
    const std::vector<DetailedGame> details = identify_game_details(log, cards, records);
    games_ = new std::vector<CommanderGame>(track_commanders(details, track_game_zones(log, cards, records), cards));
  }
  static void TearDownTestSuite() { delete games_; }
  // Searches the first game only. The reference points into games_ and holds until
  // TearDownTestSuite. An unknown side throws, which fails the calling test instead of handing
  // back a reference to nothing.
  static const CommanderTracker& tracker(const std::string& side) {
    for (const CommanderTracker& t : games_->front().commander_tracking) {
      if (t.side == side) return t;
    }
    throw std::runtime_error("no tracker");
  }
  // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite.
  static std::vector<CommanderGame>* games_;
};
std::vector<CommanderGame>* FixtureCommanders::games_ = nullptr;

TEST_F(FixtureCommanders, TwoCastsOfTheCommanderWithTaxAndCosts) {
  const CommanderTracker& krenko = tracker("player");
  EXPECT_EQ(krenko.commander_name, "Krenko, Tin Street Kingpin");
  EXPECT_EQ(krenko.seat_id, 1);
  // Stops the test here on a wrong count, because the next lines index casts 0 and 1.
  ASSERT_EQ(krenko.cast_count(), 2);
  EXPECT_EQ(krenko.casts[0]["commander_tax"], 0);
  EXPECT_EQ(krenko.casts[1]["commander_tax"], 2);
  EXPECT_EQ(krenko.casts[0]["calculated_mana_cost"], "{2}{R}");
  // The tax stands as its own symbol in front of the printed cost, so {2}{R} with a tax of 2 reads
  // {2}{2}{R}, and the mana value becomes 3 + 2 = 5.
  EXPECT_EQ(krenko.casts[1]["calculated_mana_cost"], "{2}{2}{R}");
  EXPECT_EQ(krenko.casts[1]["calculated_mana_value"], 5);
  EXPECT_EQ(krenko.casts[1]["is_recast"], true);
  EXPECT_EQ(krenko.casts[0]["from_zone"], "command");
  EXPECT_EQ(krenko.casts[0]["to_zone"], "stack");
  EXPECT_EQ(krenko.recast_count(), 1);
  EXPECT_EQ(krenko.command_zone_entries.size(), 2u);
  // One fewer than the entries: the first arrival in the command zone is no return, only the one
  // after the removal is.
  EXPECT_EQ(krenko.command_zone_returns.size(), 1u);
  EXPECT_EQ(krenko.removal_count(), 1);
  EXPECT_EQ(krenko.resolve_count(), 2);
  EXPECT_EQ(krenko.first_resolved_turn, 3);
  EXPECT_EQ(krenko.confidence, "high");
}

TEST_F(FixtureCommanders, OpponentsCommanderIsTrackedOnItsOwnSide) {
  const CommanderTracker& marwyn = tracker("opponent");
  EXPECT_EQ(marwyn.commander_name, "Marwyn, the Nurturer");
  EXPECT_EQ(marwyn.seat_id, 2);
  EXPECT_EQ(marwyn.cast_count(), 1);
  EXPECT_EQ(marwyn.resolve_count(), 1);
  EXPECT_EQ(games_->front().commander_tracking.size(), 2u);
  // The second game has no commanders, yet it stays in the list with an empty tracker list, so
  // positions still match the games.
  EXPECT_TRUE((*games_)[1].commander_tracking.empty());
}

TEST_F(FixtureCommanders, SummaryAndReports) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tovrin_commander_" + std::to_string(::getpid()));
  // Clears leftovers of an earlier process with the same id. The folder is not created again here,
  // so write_commander_reports has to make the whole path itself.
  std::filesystem::remove_all(dir);
  const CommanderSummary summary =
      write_commander_reports(*games_, dir / "commander-tracking", "Krenko, Tin Street Kingpin");
  // The summary is narrowed to the named commander: the opponent's Marwyn and the games without
  // Krenko add nothing to these totals.
  EXPECT_EQ(summary.games_tracked, 1);
  EXPECT_EQ(summary.games_cast, 1);
  EXPECT_EQ(summary.total_casts, 2);
  EXPECT_EQ(summary.first_resolved_turns, (std::vector<long long>{3}));
  EXPECT_EQ(summary.total_removals, 1);
  EXPECT_EQ(summary.wins_without_resolving, 0);
  const Json written = Json::parse(read_file(dir / "commander-tracking" / "commander_summary.json"));
  EXPECT_EQ(written, summary.to_json());
  const Json games = Json::parse(read_file(dir / "commander-tracking" / "commander_tracking.json"));
  // The tracking file is not narrowed by name: it lists the three games of the log, including
  // those the summary leaves out.
  ASSERT_EQ(games.size(), 3u);
  // Holds only if Json keeps insertion order; with sorted keys "commander_tracking" would come
  // before "game_id".
  EXPECT_EQ(games[0].begin().key(), "game_id");
  EXPECT_TRUE(games[0].contains("commander_tracking"));
  const std::string report = read_file(dir / "commander-tracking" / "COMMANDER_REPORT.md");
  // The last three cells are casts, first resolved turn and removals, the same 2, 3 and 1 as in
  // the summary above.
  EXPECT_NE(report.find("| `m1-brawl:g1` | Rival | win | 2 | 3 | 1 |\n"), std::string::npos) << report;
  std::filesystem::remove_all(dir);
}

// --- event lists ------------------------------------------------------------------------

ZoneEvent event(long long sequence, std::size_t line, long long instance, std::optional<std::string> from,
                std::optional<std::string> to, long long owner = 1, const std::string& name = "Krenko",
                std::optional<long long> turn = 1) {
  ZoneEvent e;
  e.sequence = sequence;
  e.line = line;
  e.instance_id = instance;
  e.from_zone = std::move(from);
  e.to_zone = std::move(to);
  // One seat fills both owner and controller, so the seat tests cannot depend on which of the two
  // is compared. The event's arena_id is left unset, which leaves the card name to match on.
  e.owner_seat_id = owner;
  e.controller_seat_id = owner;
  e.card_name = name;
  e.turn_number = turn;
  e.reason = "game_object_zone_update";
  return e;
}

CommanderEntry krenko() {
  CommanderEntry entry;
  // The same id as the key in cost_cards, which is how the base cost is found.
  entry.arena_id = 1001;
  entry.name = "Krenko";
  entry.resolved = true;
  return entry;
}

CardIndex cost_cards() {
  CardIndex cards;
  // The mana value is a floating-point 3.0 on purpose: the tracker must give it back as the whole
  // number 3.
  cards.cards()["1001"] = {{"name", "Krenko"}, {"mana_cost", "{2}{R}"}, {"cmc", 3.0}};
  return cards;
}

DetailedGame game_with(std::vector<CommanderEntry> player, std::vector<CommanderEntry> opponent = {}) {
  DetailedGame game;
  // The same id as in zone_game, so both describe one game. The seats 1 and 2 are what event
  // owners are compared with, and the "win" is what the test of wins without resolving relies on.
  game.game.game_id = "m:g1";
  game.game.player_seat_id = 1;
  game.game.opponent_seat_id = 2;
  game.game.outcome = "win";
  game.player_commanders = std::move(player);
  game.opponent_commanders = std::move(opponent);
  return game;
}

ZoneGame zone_game(std::vector<ZoneEvent> events) {
  ZoneGame z;
  z.game_id = "m:g1";
  z.events = std::move(events);
  return z;
}

TEST(CommanderTracking, ThreeCastsRaiseTheTaxByTwoEach) {
  // Each cast is a departure of the old id from the command zone and an
  // arrival of the new id on the stack, on one line.
  const ZoneGame zones = zone_game({
      event(1, 10, 100, std::nullopt, "command"),
      event(2, 20, 101, std::nullopt, "stack"),
      event(3, 20, 100, "command", std::nullopt),
      event(4, 21, 101, "stack", "battlefield"),
      event(5, 30, 102, std::nullopt, "command"),
      event(6, 30, 101, "battlefield", std::nullopt),
      event(7, 40, 103, std::nullopt, "stack"),
      event(8, 40, 102, "command", std::nullopt),
      event(9, 50, 104, std::nullopt, "stack", 1, "Krenko", 6),
      event(10, 50, 103, "command", std::nullopt),
  });
  const std::vector<CommanderTracker> trackers = track_game_commanders(game_with({krenko()}), &zones, cost_cards());
  ASSERT_EQ(trackers.size(), 1u);
  const CommanderTracker& t = trackers[0];
  ASSERT_EQ(t.cast_count(), 3);
  struct Expected {
    long long tax;
    const char* cost;
    long long value;
    bool recast;
  };
  // The tax is 2 × (cast number − 1), giving 0, 2 and 4, and the value is 3 plus the tax. The tax
  // is not merged with the generic part: the third cost is {4}{2}{R}, not {6}{R}.
  const Expected expected[] = {{0, "{2}{R}", 3, false}, {2, "{2}{2}{R}", 5, true}, {4, "{4}{2}{R}", 7, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.casts[i]["cast_number"], i + 1);
    EXPECT_EQ(t.casts[i]["commander_tax"], expected[i].tax);
    EXPECT_EQ(t.casts[i]["calculated_mana_cost"], expected[i].cost);
    EXPECT_EQ(t.casts[i]["calculated_mana_value"], expected[i].value);
    EXPECT_EQ(t.casts[i]["is_recast"], expected[i].recast);
  }
  EXPECT_EQ(t.base_mana_value, 3);  // 3.0 read as a whole number
  // A cast carries the id of the object that arrives on the stack, 101, not of the one that left
  // the command zone, 100.
  EXPECT_EQ(t.casts[0]["instance_id"], 101);
  EXPECT_EQ(t.recast_count(), 2);
  // The battlefield departure joined with the command-zone arrival: a
  // removal, an entry and a return.
  EXPECT_EQ(t.removal_count(), 1);
  EXPECT_EQ(t.command_zone_entries.size(), 2u);
  EXPECT_EQ(t.command_zone_returns.size(), 1u);
  EXPECT_EQ(t.timeline[0]["event_type"], "entered_command_zone");
  EXPECT_EQ(t.timeline[2]["event_type"], "resolved");
}

// The events come in the opposite order, resolution first with sequence 1, so inside one log line
// the timeline does not follow the sequence numbers.
TEST(CommanderTracking, RemovedComesBeforeResolvedOnOneLine) {
  const ZoneGame zones = zone_game({
      event(1, 10, 100, "stack", "battlefield"),
      event(2, 10, 100, "battlefield", "graveyard"),
  });
  const CommanderTracker t = track_game_commanders(game_with({krenko()}), &zones, cost_cards())[0];
  ASSERT_EQ(t.timeline.size(), 2u);
  EXPECT_EQ(t.timeline[0]["event_type"], "removed");
  EXPECT_EQ(t.timeline[1]["event_type"], "resolved");
  EXPECT_EQ(t.timeline[0]["removal_number"], 1);
}

TEST(CommanderTracking, SameNameOnBothSidesIsNarrowedBySeat) {
  const ZoneGame zones = zone_game({
      event(1, 10, 100, "command", "stack", 1),
      event(2, 11, 200, "command", "stack", 2),
      event(3, 12, 200, "stack", "battlefield", 2),
  });
  // The name matches all three events for both trackers; only the owner seat splits them, one to
  // seat 1 and two to seat 2.
  const auto trackers = track_game_commanders(game_with({krenko()}, {krenko()}), &zones, cost_cards());
  ASSERT_EQ(trackers.size(), 2u);
  EXPECT_EQ(trackers[0].side, "player");
  EXPECT_EQ(trackers[0].cast_count(), 1);
  EXPECT_EQ(trackers[0].resolve_count(), 0);
  EXPECT_EQ(trackers[1].side, "opponent");
  EXPECT_EQ(trackers[1].seat_id, 2);
  EXPECT_EQ(trackers[1].resolve_count(), 1);
  EXPECT_EQ(trackers[1].casts[0]["instance_id"], 200);
}

// The owner seat 7 is not the player's seat 1. Narrowing by seat would leave nothing, so the
// events matched by name are kept and the cast still counts.
TEST(CommanderTracking, WithoutSeatMatchesEveryMatchedEventStays) {
  const ZoneGame zones = zone_game({event(1, 10, 100, "command", "stack", 7)});
  EXPECT_EQ(track_game_commanders(game_with({krenko()}), &zones, cost_cards())[0].cast_count(), 1);
}

TEST(CommanderTracking, LinkedFacesAndUnnamedCommanders) {
  CommanderEntry unnamed;
  unnamed.arena_id = 1001;
  const ZoneGame zones = zone_game({
      event(1, 10, 100, "command", "stack", 1, "Krenko (linked face)"),
  });
  // The event has no arena id here, and a name with the linked-face suffix does not equal
  // "Krenko", so nothing matches.
  EXPECT_EQ(track_game_commanders(game_with({krenko()}), &zones, cost_cards())[0].cast_count(), 0);
  ZoneGame by_id = zones;
  // With the id set, the same event matches an entry that has no name at all.
  by_id.events[0].arena_id = 1001;
  const CommanderTracker t = track_game_commanders(game_with({unnamed}), &by_id, cost_cards())[0];
  EXPECT_EQ(t.cast_count(), 1);
  EXPECT_EQ(t.confidence, "low");  // no name
  EXPECT_EQ(t.commander_name, nullptr);
}

// A commander still gets its tracker when there are no zone events. Card 4242 is not in the index,
// so cost and value are null, while the timeline is an empty array and not null.
TEST(CommanderTracking, GameWithoutZoneEventsGetsEmptyTrackers) {
  CommanderEntry unknown;
  unknown.arena_id = 4242;
  const std::vector<CommanderGame> games = track_commanders({game_with({unknown})}, {}, cost_cards());
  ASSERT_EQ(games.size(), 1u);
  const CommanderTracker& t = games[0].commander_tracking[0];
  EXPECT_EQ(t.base_mana_cost, nullptr);
  EXPECT_EQ(t.base_mana_value, nullptr);
  EXPECT_EQ(t.confidence, "low");
  EXPECT_EQ(t.timeline, Json::array());
}

TEST(CommanderTracking, WinWithoutResolvingAndUnknownCommanderReport) {
  // A lone cast with no arrival on the battlefield: the game counts as cast and as won without
  // resolving, and adds no first resolved turn.
  const ZoneGame zones = zone_game({event(1, 10, 100, "command", "stack")});
  const std::vector<CommanderGame> games = track_commanders({game_with({krenko()})}, {zones}, cost_cards());
  const CommanderSummary summary = commander_summary(games, "Krenko");
  EXPECT_EQ(summary.wins_without_resolving, 1);
  EXPECT_EQ(summary.games_cast, 1);
  EXPECT_TRUE(summary.first_resolved_turns.empty());

  // A name that no tracker carries gives zero counts, and the report still prints its table
  // header, with no rows below it.
  const CommanderSummary none = commander_summary(games, "Unknown commander");
  EXPECT_EQ(none.games_tracked, 0);
  EXPECT_EQ(commander_report_markdown(none),
            "# Commander Tracking Report\n\n## Unknown commander\n\n- Games tracked: 0\n- Games with a cast: 0\n"
            "- Total casts: 0\n- Total removals: 0\n- Wins without resolving: 0\n\n"
            "| Game | Opponent | Result | Casts | First resolved turn | Removals |\n|---|---|---|---:|---:|---:|\n");
}

TEST(CommanderTracking, TaxedManaCost) {
  // A tax of 0 leaves the cost as it is; no {0} symbol is put in front.
  EXPECT_EQ(taxed_mana_cost("{2}{R}", 0), "{2}{R}");
  EXPECT_EQ(taxed_mana_cost("{2}{R}", 4), "{4}{2}{R}");
}

}  // namespace
}  // namespace tovrin
