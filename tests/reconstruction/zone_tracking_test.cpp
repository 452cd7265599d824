/*
 * Replays game logs through the zone tracker and checks the events, histories, diagnostics and
 * report files that come out. One group of tests shares a single recorded log, read once for the
 * suite and only looked at afterwards; the other builds tiny logs from JSON helpers, one message
 * per line, so an expected line number is the message's place in the list. In both, a state
 * message updates the held objects, differences become numbered events, and an undo takes events
 * back. History entries are positions in the event list, so the two must be changed together.
 */
#include "reconstruction/zone_tracking.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/csv.h"
#include "common/files.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::recon_fixture_cards;

using tovrin::testing::RECON;

// --- the shared fixture ----------------------------------------------------------

class FixtureZones : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the log is opened and tracked a single time.
  // The tests share the result and must not alter it, or their outcome would depend on their
  // order.
  static void SetUpTestSuite() {
    log_ = new LogSnapshot(LogSnapshot::open(RECON / "Player.log"));
    games_ = new std::vector<ZoneGame>(track_game_zones(*log_, recon_fixture_cards()));
  }
  // Frees what SetUpTestSuite allocated, after the last test of the suite. Raw pointers are used
  // because the static members must outlive the individual test objects.
  static void TearDownTestSuite() {
    delete games_;
    delete log_;
  }
  // The line whose JSON holds this text.
  static std::size_t line_with(const std::string& text) {
    // Goes through the lines in log order and returns the first match, so the text sought must be
    // distinctive enough to hit the intended message.
    for (std::size_t line : log_->json_lines()) {
      // The text object is held in the if statement because view() only looks into it; it has to
      // live as long as the search.
      if (const LineText line_text = log_->json_text(line); line_text.view().find(text) != std::string_view::npos) {
        return line;
      }
    }
    // Log lines count from 1, so 0 can stand for not found.
    return 0;
  }
  // The first game of the log, m1-brawl:g1, on which most fixture tests rest. Calling front()
  // needs a non-empty list.
  static const ZoneGame& g1() { return games_->front(); }
  static LogSnapshot* log_;
  static std::vector<ZoneGame>* games_;
};
LogSnapshot* FixtureZones::log_ = nullptr;
std::vector<ZoneGame>* FixtureZones::games_ = nullptr;

// Games come in log order, and two games of one match stay separate, told apart by the suffix g1
// or g2. The size is asserted first because the lines below index into the list.
TEST_F(FixtureZones, OneZoneGamePerDetectedGame) {
  ASSERT_EQ(games_->size(), 3u);
  EXPECT_EQ((*games_)[0].game_id, "m1-brawl:g1");
  EXPECT_EQ((*games_)[1].game_id, "m2-draft:g1");
  EXPECT_EQ((*games_)[2].game_id, "m2-draft:g2");
}

TEST_F(FixtureZones, RollbacksGiveTheirDiagnostics) {
  // The leading quote keeps prevGameStateId from matching, and the comma after 43 keeps longer
  // numbers such as 430 out.
  const std::size_t undo = line_with("\"gameStateId\":43,\"gameStateMessage\"");
  const std::size_t restore = line_with("\"gameStateId\":44,\"gameStateMessage\"");
  ASSERT_GT(undo, 0u);
  // State 43 goes back to 41, which the tracker still holds, so the branch counts as rolled back.
  // State 44 names 9999, which it does not hold, and is reported as unavailable.
  const Json expected = Json::array({{{"classification", "rolled_back_state_branch"},
                                      {"line", undo},
                                      {"rollback_target_state_id", 41},
                                      {"replacement_state_id", 43}},
                                     {{"classification", "rollback_target_unavailable"},
                                      {"line", restore},
                                      {"rollback_target_state_id", 9999},
                                      {"replacement_state_id", 44}}});
  // Compares the whole array, so an additional diagnostic or another order fails as well.
  EXPECT_EQ(g1().integrity_diagnostics, expected);
}

TEST_F(FixtureZones, RolledBackEventsVanishAndSequencesRunWithoutGaps) {
  for (const ZoneGame& game : *games_) {
    // Positions count from 0 and sequences from 1. An undone event must therefore free its number
    // for the next one, or a gap would show here.
    for (std::size_t i = 0; i < game.events.size(); ++i)
      EXPECT_EQ(game.events[i].sequence, static_cast<long long>(i + 1));
  }
  // Instance 160 must be gone from both places: an entry left in the history would point at a
  // position that now belongs to another event or to none.
  for (const ZoneEvent& event : g1().events) EXPECT_NE(event.instance_id, 160) << event.line;
  EXPECT_EQ(g1().instance_history.count(160), 0u);
  // The cast of Shock (105) was undone: its history is only its first hand arrival.
  ASSERT_EQ(g1().instance_history.at(105).size(), 1u);
  // A history entry is an index into events, not an event, hence the double lookup.
  EXPECT_EQ(g1().events[g1().instance_history.at(105)[0]].to_zone, "hand");
}

TEST_F(FixtureZones, AllFourReasonsOccurAndOneIdentityChange) {
  std::map<std::string, int> reasons;
  for (const ZoneEvent& event : g1().events) ++reasons[event.reason];
  // Checked before the lookup by name below, since operator[] on a map inserts a missing key and
  // would raise the count. The four are game_object_zone_update, zone_membership_update,
  // instance_deleted and object_identity_changed.
  EXPECT_EQ(reasons.size(), 4u);
  EXPECT_EQ(reasons["object_identity_changed"], 1);
  for (const ZoneEvent& event : g1().events) {
    if (event.reason != "object_identity_changed") continue;
    EXPECT_EQ(event.card_name, "Insectile Aberration");
    // A changed identity is an event without a move: both zones are the battlefield, and the
    // identity_change flag marks it.
    EXPECT_EQ(event.from_zone, "battlefield");
    EXPECT_EQ(event.to_zone, "battlefield");
    EXPECT_TRUE(event.identity_change);
  }
}

TEST_F(FixtureZones, FirstStateNamesHandAndCommandButNotTheHiddenLibrary) {
  // The first event's line is that of the first state that produced events, so filtering by it
  // isolates the opening position.
  const std::size_t first = g1().events.front().line;
  std::vector<long long> instances;
  for (const ZoneEvent& event : g1().events) {
    if (event.line == first) instances.push_back(event.instance_id);
  }
  EXPECT_EQ(instances, (std::vector<long long>{100, 200, 101, 102, 103, 104, 105, 106, 107}));
  for (const ZoneEvent& event : g1().events) {
    // No source zone id means the instance was not tracked before. An unresolved card first seen
    // in a hand or library must give no event, since otherwise each hidden card would look like an
    // arrival.
    if (event.from_zone_id == std::nullopt) {
      EXPECT_FALSE(!event.resolved && (event.to_zone == "hand" || event.to_zone == "library")) << event.instance_id;
    }
  }
}

TEST_F(FixtureZones, NewInstanceOnTheStackThenTheOldOneDeleted) {
  std::vector<std::tuple<long long, std::optional<std::string>, std::optional<std::string>, std::string>> got;
  // In state 5 a card leaves the hand under id 101 and appears on the stack under the new id 120.
  const std::size_t line = line_with("\"gameStateId\":5,\"gameStateMessage\"");
  for (const ZoneEvent& event : g1().events) {
    if (event.line == line) got.emplace_back(event.instance_id, event.from_zone, event.to_zone, event.reason);
  }
  using Row = std::tuple<long long, std::optional<std::string>, std::optional<std::string>, std::string>;
  // The tracker does not join the two ids: 120 arrives from nowhere and 101 leaves to nowhere. The
  // arrival comes first, and a reader of the events may rely on that order.
  EXPECT_EQ(got, (std::vector<Row>{{120, std::nullopt, "stack", "game_object_zone_update"},
                                   {101, "hand", std::nullopt, "instance_deleted"}}));
}

TEST_F(FixtureZones, LimboListingMakesAMembershipEventInsteadOfADeletion) {
  const std::size_t line = line_with("\"gameStateId\":38,\"gameStateMessage\"");
  std::vector<std::string> reasons;
  for (const ZoneEvent& event : g1().events) {
    if (event.line == line && event.instance_id == 107) {
      reasons.push_back(event.reason);
      EXPECT_EQ(event.from_zone, "hand");
      // Zone 24 has no name among the tracked zones, so the name is empty while the id is kept.
      // The id is what tells this move from a deletion.
      EXPECT_EQ(event.to_zone, std::nullopt);
      EXPECT_EQ(event.to_zone_id, 24);
    }
  }
  // Exactly one reason is expected, so a further instance_deleted event for the same instance
  // would fail.
  EXPECT_EQ(reasons, (std::vector<std::string>{"zone_membership_update"}));
}

TEST_F(FixtureZones, IdentitiesOfLinkedFacesTokensAndNamelessRecords) {
  // The checks below sit inside conditions, so without these flags a log that lacked the instances
  // would pass with nothing tested.
  bool linked = false, token = false, nameless = false;
  for (const ZoneEvent& event : g1().events) {
    if (event.instance_id == 250) {
      linked = true;
      // The name comes from the parent instance and is marked as a linked face, while arena_id
      // stays the object's own 777. It still counts as resolved.
      EXPECT_EQ(event.card_name, "Marwyn, the Nurturer (linked face)");
      EXPECT_EQ(event.identity_source, "parent_instance");
      EXPECT_EQ(event.arena_id, 777);
      EXPECT_TRUE(event.resolved);
    }
    if (event.instance_id == 130) {
      token = true;
      EXPECT_TRUE(event.is_token);
      // Being a token does not make an object resolved; the two flags are independent.
      EXPECT_FALSE(event.resolved);
      EXPECT_EQ(event.identity_source, "unresolved");
    }
  }
  for (const ZoneEvent& event : (*games_)[1].events) {
    if (event.instance_id != 401) continue;
    nameless = true;
    EXPECT_TRUE(event.resolved);
    // Resolved with a null name: a known card record need not carry a name, so code that prints
    // names must not take resolved as proof of one.
    EXPECT_EQ(event.card_name, nullptr);
    EXPECT_EQ(event.arena_id, 3001);
  }
  EXPECT_TRUE(linked && token && nameless);
}

TEST_F(FixtureZones, ReportsAreWrittenWithTheTraceOfTheFirstGame) {
  // The process id keeps test processes running at the same time out of each other's directory. A
  // leftover with the same id is removed next, so old files cannot satisfy the checks.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tovrin_zone_reports_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // Neither the directory nor its parent exists at this point, so the writer has to create both.
  write_zone_reports(*games_, dir / "zone-tracking");
  const Json written = Json::parse(read_file(dir / "zone-tracking" / "zone_tracking.json"));
  ASSERT_EQ(written.size(), 3u);
  std::vector<std::string> keys;
  // Collects the keys in the order they were written, because the comparison below fixes the order
  // as well as the set.
  for (auto it = written[0].begin(); it != written[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"game_id", "match_id", "game_number", "player_name", "opponent_name",
                                            "player_seat_id", "opponent_seat_id", "events", "event_count",
                                            "integrity_diagnostics", "unique_instances_seen", "resolved_event_count",
                                            "unresolved_event_count", "zone_event_counts", "final_objects",
                                            "instance_history"}));
  EXPECT_EQ(written[0]["events"][0].size(), 21u);
  const std::string trace = read_file(dir / "zone-tracking" / "KRENKO_DEBUG_TRACE.md");
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(trace.rfind("# Chronological Zone Trace \u2014 m1-brawl:g1\n\nPlayers: Tester vs Rival\n", 0), 0u);
  // The first event precedes any turn, so its turn cell is blank, and a missing source zone is
  // shown as untracked.
  EXPECT_NE(
      trace.find("| 1 | 1/15/2024 9:58:05 PM |  | 100 | Krenko, Tin Street Kingpin | untracked \u2192 command | L"),
      std::string::npos);
  const std::string csv = read_file(dir / "zone-tracking" / "zone_changes.csv");
  // Rows end in CRLF, so the text up to the first one is the header. It has 20 columns and starts
  // with game_id.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "game_id,sequence,line,timestamp_local,turn_number,active_seat_id,instance_id,arena_id,card_name,resolved,"
            "identity_source,owner_seat_id,controller_seat_id,object_type,from_zone,to_zone,reason,identity_change,"
            "is_token,parent_instance_id");
  EXPECT_TRUE(std::filesystem::exists(dir / "zone-tracking" / "ZONE_TRACKING_REPORT.md"));
  std::filesystem::remove_all(dir);
}

// --- small logs ----------------------------------------------------------------

std::string gsm(const Json& body, const char* type = "GREMessageType_GameStateMessage") {
  // Only the message type differs between plain and queued states; the body has the same form in
  // both.
  Json envelope = {{"type", type}, {"gameStateMessage", body}};
  // dump() without an indent puts no line breaks in its output, so each message fills exactly one
  // log line.
  return Json{{"greToClientEvent", {{"greToClientMessages", Json::array({envelope})}}}}.dump();
}

std::string queued(const Json& body) { return gsm(body, "GREMessageType_QueuedGameStateMessage"); }

// Seat 1 owns the zone unless another is given. The ids are the instances the zone lists, which is
// separate from the object records that zone_card builds.
Json zone(long long id, const std::string& type, const Json& ids, long long owner = 1) {
  return {{"zoneId", id}, {"type", "ZoneType_" + type}, {"ownerSeatId", owner}, {"objectInstanceIds", ids}};
}

// Owner and controller are set to the same seat, so a test that passes another owner changes both.
Json zone_card(long long id, long long grp, long long zone_id, long long owner = 1) {
  return {{"instanceId", id},     {"grpId", grp},
          {"zoneId", zone_id},    {"type", "GameObjectType_Card"},
          {"ownerSeatId", owner}, {"controllerSeatId", owner}};
}

// Just 10 and 11 are known. Another group id, such as the 99 used in the large state test, stays
// unresolved.
CardIndex small_cards() {
  CardIndex cards;
  cards.cards()["10"] = {{"name", "Bear"}};
  cards.cards()["11"] = {{"name", "Wolf"}};
  return cards;
}

// No end line leaves the game open, so tracking runs to the end of the log.
GameRecord small_game(std::size_t start, std::optional<std::size_t> end) {
  GameRecord game;
  game.game_id = "m:g1";
  game.match_id = "m";
  game.game_number = 1;
  game.start_line = start;
  game.end_line = end;
  game.started_at_local = "1/1/2024 1:00:00 PM";
  return game;
}

ZoneGame zone_replay(const std::vector<std::string>& lines, std::optional<std::size_t> end = std::nullopt) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  const LogSnapshot log = LogSnapshot::from_bytes(bytes);
  return track_zones_of_game(log, small_cards(), small_game(1, end));
}

// Hand 31, battlefield 28, library 32, graveyard 33, limbo 24.
Json base_zones(const Json& hand, const Json& battlefield = Json::array()) {
  // Instances 90 and 91 are listed without object records. They are known to be in the library but
  // give no events in the opening state.
  return Json::array({zone(31, "Hand", hand), zone(28, "Battlefield", battlefield), zone(32, "Library", {90, 91}),
                      zone(33, "Graveyard", Json::array()), zone(24, "Limbo", Json::array())});
}

// The usual first line: a full state with Bear, instance 5, in hand 31. It yields exactly one
// event, so later events in these tests start at sequence 2.
std::string start(long long state_id = 1) {
  return gsm({{"gameStateId", state_id},
              {"type", "GameStateType_Full"},
              {"gameInfo", {{"matchID", "m"}, {"gameNumber", 1}}},
              {"zones", base_zones({5})},
              {"gameObjects", Json::array({zone_card(5, 10, 31)})}});
}

using Row = std::tuple<long long, long long, std::optional<std::string>, std::optional<std::string>, std::string>;
// Reduces events to the five fields most tests compare. Line, turn and card name are left out, so
// a test that cares about them checks them itself.
std::vector<Row> rows(const ZoneGame& game) {
  std::vector<Row> out;
  for (const ZoneEvent& e : game.events) out.emplace_back(e.sequence, e.instance_id, e.from_zone, e.to_zone, e.reason);
  return out;
}

TEST(ZoneReplay, UndoDiscardsTheBranchAndReusesSequenceNumbers) {
  const ZoneGame game = zone_replay({
      start(1),
      gsm({{"gameStateId", 2}, {"turnInfo", {{"turnNumber", 1}, {"activePlayer", 1}}}}),
      gsm({{"gameStateId", 3},
           {"prevGameStateId", 2},
           {"zones", Json::array({zone(31, "Hand", Json::array()), zone(28, "Battlefield", {5})})},
           {"gameObjects", Json::array({zone_card(5, 10, 28)})}}),
      gsm({{"gameStateId", 4},
           {"prevGameStateId", 2},
           {"update", "GameStateUpdate_Undo"},
           {"zones", Json::array({zone(31, "Hand", {5}), zone(28, "Battlefield", Json::array())})},
           {"gameObjects", Json::array({zone_card(5, 10, 31)})}}),
      gsm({{"gameStateId", 5},
           {"prevGameStateId", 4},
           {"zones", Json::array({zone(31, "Hand", Json::array()), zone(33, "Graveyard", {5})})},
           {"gameObjects", Json::array({zone_card(5, 10, 33)})}}),
  });
  // The move to the battlefield in state 3 first held sequence 2. The undo to state 2 removes it,
  // and the move to the graveyard in state 5 takes the number over, from the hand again.
  EXPECT_EQ(rows(game), (std::vector<Row>{{1, 5, std::nullopt, "hand", "game_object_zone_update"},
                                          {2, 5, "hand", "graveyard", "game_object_zone_update"}}));
  EXPECT_EQ(game.events[1].line, 5u);
  // The turn was set in state 2, the rollback target, and so has to survive the undo.
  EXPECT_EQ(game.events[1].turn_number, 1);
  // Indexes 0 and 1 belong to sequences 1 and 2; no trace of the undone event may remain.
  EXPECT_EQ(game.instance_history.at(5), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(game.integrity_diagnostics, Json::array({{{"classification", "rolled_back_state_branch"},
                                                      {"line", 4},
                                                      {"rollback_target_state_id", 2},
                                                      {"replacement_state_id", 4}}}));
}

TEST(ZoneReplay, UndoToAStateOutsideTheRangeRestoresNothing) {
  const ZoneGame game = zone_replay({
      start(1),
      gsm({{"gameStateId", 3}, {"gameObjects", Json::array({zone_card(5, 10, 28)})}}),
      gsm({{"gameStateId", 4},
           {"prevGameStateId", 77},
           {"update", "GameStateUpdate_Restore"},
           {"gameObjects", Json::array({zone_card(5, 10, 33)})}}),
  });
  // Hand and battlefield are the two events, and both stay because state 77 was not held.
  EXPECT_EQ(game.events.size(), 2u);  // the restore message itself emits nothing
  EXPECT_EQ(game.integrity_diagnostics[0]["classification"], "rollback_target_unavailable");
  // The restore message is still applied to the held objects. The final zone is therefore the
  // graveyard, although no event leads there.
  EXPECT_EQ(game.final_objects[0]["zone"], "graveyard");
}

TEST(ZoneReplay, OwnerChangeStartsTheInstanceOver) {
  Json moved = zone_card(5, 10, 28, 2);
  const ZoneGame game = zone_replay({start(), gsm({{"gameStateId", 2}, {"gameObjects", Json::array({moved})}})});
  // Instance 5 was in the hand under seat 1, yet the source is empty: with another owner the same
  // id counts as a new object, and its earlier zone is not carried over.
  EXPECT_EQ(rows(game).back(), Row(2, 5, std::nullopt, "battlefield", "game_object_zone_update"));
}

TEST(ZoneReplay, FullStateMidGameClearsTheHeldObjects) {
  const ZoneGame game = zone_replay({
      start(1),
      gsm({{"gameStateId", 2}, {"gameObjects", Json::array({zone_card(6, 11, 28)})}}),
      gsm({{"gameStateId", 3},
           {"type", "GameStateType_Full"},
           {"zones", base_zones({7})},
           {"gameObjects", Json::array({zone_card(7, 11, 31)})}}),
  });
  // Counted from what is held since the last full state: 5 and 6 were dropped, which leaves 7. The
  // event list is not cleared and keeps all three arrivals.
  EXPECT_EQ(game.unique_instances_seen, 1);
  EXPECT_EQ(game.events.size(), 3u);
  ASSERT_EQ(game.final_objects.size(), 1u);
  EXPECT_EQ(game.final_objects[0]["instance_id"], 7);
}

TEST(ZoneReplay, InstanceDroppedFromAListWithoutAnotherKeepsItsZone) {
  const ZoneGame game =
      zone_replay({start(), gsm({{"gameStateId", 2}, {"zones", Json::array({zone(31, "Hand", Json::array())})}})});
  // Missing from the hand list alone proves no move. Without a list or object that places instance
  // 5 elsewhere, or a deletion, it keeps zone 31 and nothing is emitted.
  EXPECT_EQ(game.events.size(), 1u);
  EXPECT_EQ(game.final_objects[0]["zone"], "hand");
  EXPECT_EQ(game.final_objects[0]["zone_id"], 31);
}

TEST(ZoneReplay, HiddenDrawFromAKnownLibraryIsAnUnresolvedMembershipEvent) {
  const ZoneGame game = zone_replay({
      start(),
      gsm({{"gameStateId", 2}, {"zones", Json::array({zone(32, "Library", {91}), zone(31, "Hand", {5, 90})})}}),
  });
  ASSERT_EQ(game.events.size(), 2u);
  // Instance 90 was listed in the library before, so the source is known and the draw gives an
  // event although no object record names the card.
  EXPECT_EQ(rows(game)[1], Row(2, 90, "library", "hand", "zone_membership_update"));
  EXPECT_FALSE(game.events[1].resolved);
  // Counts go by target zone and include unresolved events: Bear's arrival and the hidden draw
  // make 2.
  EXPECT_EQ(game.zone_event_counts, (std::map<std::string, long long>{{"hand", 2}}));
}

TEST(ZoneReplay, IdentityChangeOnTheBattlefield) {
  Json flipped = zone_card(5, 10, 28);
  // The overlay id takes precedence over grpId, which stays 10: the card reads as Wolf (11)
  // instead of Bear.
  flipped["overlayGrpId"] = 11;
  const ZoneGame game = zone_replay({
      start(),
      gsm({{"gameStateId", 2}, {"gameObjects", Json::array({zone_card(5, 10, 28)})}}),
      gsm({{"gameStateId", 3}, {"gameObjects", Json::array({flipped})}}),
  });
  EXPECT_EQ(rows(game).back(), Row(3, 5, "battlefield", "battlefield", "object_identity_changed"));
  EXPECT_EQ(game.events.back().card_name, "Wolf");
}

TEST(ZoneReplay, MessagesOfAnotherGameAreSkippedAndTheOpenEndRunsOn) {
  const ZoneGame game = zone_replay({
      start(),
      gsm({{"gameStateId", 2},
           {"gameInfo", {{"matchID", "m"}, {"gameNumber", 2}}},
           {"gameObjects", Json::array({zone_card(5, 10, 33)})}}),
      gsm({{"gameStateId", 3}, {"gameObjects", Json::array({zone_card(5, 10, 28)})}}),
  });
  // The move to the graveyard belongs to game 2 and leaves no mark, so the source is still the
  // hand. State 3 carries no gameInfo and is taken as part of this game.
  EXPECT_EQ(rows(game).back(), Row(2, 5, "hand", "battlefield", "game_object_zone_update"));
  EXPECT_EQ(zone_replay({start(), gsm({{"gameStateId", 3}, {"gameObjects", Json::array({zone_card(5, 10, 28)})}})}, 1)
                .events.size(),
            1u);
}

TEST(ZoneReplay, QueuedStateIsALinkOfTheChainAndAppliedOnce) {
  // As Arena casts from the hand while its caster keeps priority: the old
  // instance goes to Limbo, the new one onto the stack, only in a queued
  // state; the next plain state names it as its predecessor.
  Json in_limbo = zone_card(5, 10, 24);
  // Kept in a variable so that the identical line can be fed in twice.
  const std::string cast =
      queued({{"gameStateId", 2},
              {"prevGameStateId", 1},
              {"zones", Json::array({zone(31, "Hand", Json::array()), zone(27, "Stack", {6}), zone(24, "Limbo", {5})})},
              {"gameObjects", Json::array({in_limbo, zone_card(6, 10, 27)})}});
  const ZoneGame game = zone_replay({
      start(1),
      cast,
      cast,  // the same state again
      gsm({{"gameStateId", 3},
           {"prevGameStateId", 2},
           {"zones", Json::array({zone(27, "Stack", Json::array()), zone(28, "Battlefield", {6})})},
           {"gameObjects", Json::array({zone_card(6, 10, 28)})}}),
  });
  // The object record places 5 in Limbo, so the reason is game_object_zone_update with an empty
  // target name. The second copy of the state adds no rows, and the last move starts from the
  // stack that the queued state had set.
  EXPECT_EQ(rows(game), (std::vector<Row>{{1, 5, std::nullopt, "hand", "game_object_zone_update"},
                                          {2, 5, "hand", std::nullopt, "game_object_zone_update"},
                                          {3, 6, std::nullopt, "stack", "game_object_zone_update"},
                                          {4, 6, "stack", "battlefield", "game_object_zone_update"}}));
  EXPECT_EQ(game.events[2].line, 2u);
}

TEST(ZoneReplay, StaleListOfAZoneThatBecameEmptyMovesNothingAgain) {
  // Arena leaves out the list of the emptied stack; its next list no
  // longer names the spell that resolved in between.
  const ZoneGame game = zone_replay({
      start(1),
      gsm({{"gameStateId", 2},
           {"zones", Json::array({zone(31, "Hand", Json::array()), zone(27, "Stack", {5})})},
           {"gameObjects", Json::array({zone_card(5, 10, 27)})}}),
      gsm({{"gameStateId", 3},
           {"zones", Json::array({{{"zoneId", 27}, {"type", "ZoneType_Stack"}}, zone(28, "Battlefield", {5})})},
           {"gameObjects", Json::array({zone_card(5, 10, 28)})}}),
      gsm({{"gameStateId", 4}, {"zones", Json::array({zone(27, "Stack", {7})})}}),
  });
  // Instance 5 has left the stack by the time the new list [7] comes. Comparing that list with the
  // older [5] must not move it again, so the fourth row is just the arrival of 7.
  EXPECT_EQ(rows(game), (std::vector<Row>{{1, 5, std::nullopt, "hand", "game_object_zone_update"},
                                          {2, 5, "hand", "stack", "game_object_zone_update"},
                                          {3, 5, "stack", "battlefield", "game_object_zone_update"},
                                          {4, 7, std::nullopt, "stack", "zone_membership_update"}}));
}

// A damaged or hostile log may hold one state message with tens of
// thousands of objects: every object gets its one event and its history
// entry, in message order, and the record keeps them paired.
TEST(ZoneReplay, OneStateMessageWithManyObjectsGivesEachItsEventAndHistory) {
  constexpr long long OBJECTS = 20000;
  Json battlefield = Json::array();
  Json objects = Json::array({zone_card(5, 10, 31)});
  for (long long i = 0; i < OBJECTS; ++i) {
    battlefield.push_back(1000 + i);
    // Even i gets group 10, which is known, and seat 1; odd i gets 99, which is not, and seat 2.
    // Half of the objects are therefore unresolved, and a mix-up between neighbours shows in the
    // owner.
    objects.push_back(zone_card(1000 + i, i % 2 == 0 ? 10 : 99, 28, 1 + i % 2));
  }
  const ZoneGame game = zone_replay({gsm({{"gameStateId", 1},
                                          {"type", "GameStateType_Full"},
                                          {"gameInfo", {{"matchID", "m"}, {"gameNumber", 1}}},
                                          {"zones", base_zones({5}, battlefield)},
                                          {"gameObjects", objects}})});
  ASSERT_EQ(game.events.size(), static_cast<std::size_t>(OBJECTS + 1));
  EXPECT_EQ(game.unique_instances_seen, OBJECTS + 1);
  // Bear plus the 10000 even objects make 10001 resolved, against 10000 unresolved, 20001 in all.
  EXPECT_EQ(game.resolved_event_count, 1 + OBJECTS / 2);
  EXPECT_EQ(game.unresolved_event_count, OBJECTS / 2);
  EXPECT_EQ(game.zone_event_counts, (std::map<std::string, long long>{{"battlefield", OBJECTS}, {"hand", 1}}));
  for (long long i = 0; i < OBJECTS; ++i) {
    // Instance 5 stands first in the message and takes index 0 and sequence 1, so object i sits at
    // index i + 1 with sequence i + 2.
    const ZoneEvent& event = game.events[static_cast<std::size_t>(i + 1)];
    ASSERT_EQ(event.instance_id, 1000 + i);
    ASSERT_EQ(event.sequence, i + 2);
    ASSERT_EQ(event.to_zone, "battlefield");
    ASSERT_EQ(event.owner_seat_id, 1 + i % 2);
  }
  const Json record = game.to_json();
  const Json& history = record["instance_history"];
  ASSERT_EQ(history.size(), static_cast<std::size_t>(OBJECTS + 1));
  // The keys are text but do not follow text order, in which "5" would come after "20999". First
  // and last key together show that 5 leads and 20999 closes.
  EXPECT_EQ(history.begin().key(), "5");
  EXPECT_EQ(std::prev(history.end()).key(), std::to_string(1000 + OBJECTS - 1));
  // Samples the front, the middle and the end. For id 11000 the event index is 11000 - 1000 + 1 =
  // 10001.
  for (const long long id : {5LL, 1000LL, 1000 + OBJECTS / 2, 1000 + OBJECTS - 1}) {
    const Json& entries = history.at(std::to_string(id));
    ASSERT_EQ(entries.size(), 1U) << id;
    EXPECT_EQ(entries[0], record["events"][static_cast<std::size_t>(id == 5 ? 0 : id - 1000 + 1)]) << id;
  }
  EXPECT_EQ(record["event_count"], OBJECTS + 1);
}

// Fills the events by hand instead of tracking them, so the writer meets values that a short log
// would hardly produce.
TEST(ZoneReplay, ChangeRowsHoldTheTextsOfTheEventRecordsFields) {
  ZoneGame game;
  // The comma forces the game id to be quoted in the CSV, as does the one in Krenko's name below.
  game.game_id = "m,1:g1";
  ZoneEvent plain;
  plain.sequence = 1;
  plain.line = 40;
  plain.timestamp_local = "1/15/2024 9:58:05 PM";
  plain.turn_number = 3;
  plain.active_seat_id = 1;
  plain.instance_id = 100;
  plain.owner_seat_id = 1;
  plain.controller_seat_id = 1;
  plain.object_type = "GameObjectType_Card";
  plain.arena_id = 1001;
  plain.card_name = "Krenko, Tin Street Kingpin";
  plain.resolved = true;
  plain.identity_source = "arena_id";
  plain.from_zone = "hand";
  plain.to_zone = "battlefield";
  plain.reason = "game_object_zone_update";
  // Values as Arena held them, whatever their type, and nothing known.
  ZoneEvent odd;
  odd.sequence = 2;
  // The largest unsigned 64-bit value: a conversion to a signed type on the way to text would
  // print -1.
  odd.line = 18446744073709551615u;
  odd.instance_id = -7;
  odd.owner_seat_id = 1.5;
  odd.controller_seat_id = "2";
  // Quotes must be doubled and the line break must stay inside the quoted field, or the row would
  // fall apart.
  odd.card_name = "Say \"hi\"\nthen go";
  odd.to_zone = "exile";
  odd.reason = "instance_deleted";
  odd.identity_change = true;
  odd.is_token = true;
  odd.parent_instance_id = Json::array({1, 2});
  game.events = {plain, odd};

  const std::string csv = zone_changes_csv({game});
  // The columns are taken from the output's own header, so this test covers the rows; the header
  // text is fixed by the fixture's report test.
  std::vector<std::string> fields = read_csv(csv).at(0);
  Json records = Json::array();
  for (const ZoneEvent& event : game.events) {
    Json record = event.to_json();
    // The event record lacks the game id, which the CSV has as its first column, so it is added
    // here.
    record["game_id"] = game.game_id;
    records.push_back(std::move(record));
  }
  // The general CSV writer serves as the yardstick: both ways must agree byte for byte, including
  // empty cells, booleans and the array in parent_instance_id.
  EXPECT_EQ(csv, write_csv(fields, records));
}

TEST(ZoneReplay, NoGamesWriteEmptyReportsAndNoTrace) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tovrin_zone_empty_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // With no games the JSON, CSV and Markdown report are still written, so a reader finds valid
  // empty files.
  write_zone_reports({}, dir);
  EXPECT_EQ(read_file(dir / "zone_tracking.json"), "[]");
  EXPECT_EQ(read_file(dir / "ZONE_TRACKING_REPORT.md"),
            "# Zone Tracking Report\n\n| Game | Instances | Zone events | Resolved | Unresolved "
            "|\n|---|---:|---:|---:|---:|\n");
  const std::string csv = read_file(dir / "zone_changes.csv");
  // One line break means the header row alone.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);
  // The trace tells the first game, so without games there is none to write.
  EXPECT_FALSE(std::filesystem::exists(dir / "KRENKO_DEBUG_TRACE.md"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
