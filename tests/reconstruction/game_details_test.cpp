#include "reconstruction/game_details.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/json_keys.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;
using tovrin::testing::recon_fixture_cards;

using tovrin::testing::RECON;

// --- small logs ------------------------------------------------------------

const char* const HEADER = "[UnityCrossThreadLogger]1/2/2024 1:00:00 PM: Match to ME: MatchGameRoomStateChangedEvent";

// Builds the room event that tells the reader which seat is whose. Only seats 1 and 2 make sense
// for my_seat, because the other seat is 3 - my_seat: 1 gives 2 and 2 gives 1.
std::string room_playing(int my_seat) {
  int other = 3 - my_seat;
  // Each team id equals its seat id, so a winning team of 1 in result_of also means that seat 1
  // won. Tests that read winner_name rely on this.
  Json players = Json::array({{{"userId", "ME"}, {"playerName", "Me"}, {"systemSeatId", my_seat}, {"teamId", my_seat}},
                              {{"userId", "YOU"}, {"playerName", "You"}, {"systemSeatId", other}, {"teamId", other}}});
  return Json{{"matchGameRoomStateChangedEvent",
               {{"gameRoomInfo",
                 {{"gameRoomConfig", {{"reservedPlayers", players}, {"matchId", "m"}}},
                  {"stateType", "MatchGameRoomStateType_Playing"}}}}}}
      .dump();
}

// One game-state message of game m:g1; `body` holds its zones, objects,
// players and turn info.
std::string message(const std::string& stage, Json body = Json::object(), const Json& results = nullptr) {
  // The game number is fixed at 1, so tests that need a second game have to change it in the
  // finished text or JSON. This object also replaces any gameInfo that the caller put in the body.
  Json info = {{"matchID", "m"}, {"gameNumber", 1}, {"stage", "GameStage_" + stage}};
  // Without results the key is left out altogether instead of being written as null, so a GameOver
  // message can exist that carries no result.
  if (!results.is_null()) info["results"] = results;
  body["gameInfo"] = info;
  Json envelope = {{"type", "GREMessageType_GameStateMessage"}, {"gameStateMessage", body}};
  // dump() without an indent writes no line breaks, which keeps each message on one log line. The
  // evidence line numbers and the text replacements in the last log test depend on this compact
  // form.
  return Json{{"greToClientEvent", {{"greToClientMessages", Json::array({envelope})}}}}.dump();
}

// The hand size is expressed only through the number of ids listed. A size of 0 still yields a
// hand zone, with an empty id list, which is a different case from a message that has no hand zone
// at all.
Json hand(int seat, int size, int first_id) {
  Json ids = Json::array();
  for (int i = 0; i < size; ++i) ids.push_back(first_id + i);
  return {
      {"zoneId", seat == 1 ? 31 : 35}, {"type", "ZoneType_Hand"}, {"ownerSeatId", seat}, {"objectInstanceIds", ids}};
}

// Lists the instance ids lying in the command zone. Both this list and a matching object from
// card() are needed for a commander, as the list says what is there and the object says which card
// it is and who owns it.
Json command_zone(const Json& ids) {
  return {{"zoneId", 26}, {"type", "ZoneType_Command"}, {"objectInstanceIds", ids}};
}

// The object carries the same zone id, 26, that command_zone uses. That alone does not make it a
// commander: its instance id must also be in the zone's list.
Json card(int instance, int grp, int owner) {
  return {{"instanceId", instance},
          {"grpId", grp},
          {"type", "GameObjectType_Card"},
          {"zoneId", 26},
          {"ownerSeatId", owner}};
}

Json detail_turn(int number, int active) { return {{"turnNumber", number}, {"activePlayer", active}}; }

// Gives the result list in the form used both inside a game message and inside the room's final
// match result, so the two sources can be compared with the same data.
Json result_of(int team, const std::string& reason) {
  return Json::array({{{"scope", "MatchScope_Game"}, {"winningTeamId", team}, {"reason", "ResultReason_" + reason}}});
}

// Runs the whole identification over a log of header, room event and the given messages. With
// three messages the evidence lines are 3, 4 and 5.
std::vector<DetailedGame> details_of(const std::vector<std::string>& lines, int my_seat = 1) {
  std::string text = std::string(HEADER) + "\n" + room_playing(my_seat) + "\n";
  for (const auto& line : lines) text += line + "\n";
  // Built on the first call and shared by later ones; it is const, so tests cannot affect each
  // other through it.
  static const CardIndex cards = recon_fixture_cards();
  return identify_game_details(LogSnapshot::from_bytes(text), cards);
}

// --- the shared fixture ----------------------------------------------------

TEST(GameDetails, FixtureGamesCarryTheirDetails) {
  auto details = identify_game_details(RECON / "Player.log", recon_fixture_cards());
  ASSERT_EQ(details.size(), 3u);
  struct Expected {
    const char* id;
    const char* ending;
    const char* result_confidence;
    const char* commander_confidence;
    bool needs_review;
    // Empty would mean that it is not known who went first, which is a different answer from
    // false.
    std::optional<bool> went_first;
    long long first_seat;
    const char* first_name;
    // Pairs here are ordered player first and opponent second, not by seat. In m2-draft:g1 the
    // player sits in seat 2, yet his two mulligans come first.
    long long mulligans[2];
    // The hand sizes fit the mulligan counts in these games: two mulligans leave 7 - 2 = 5 cards,
    // and one leaves 6.
    long long hands[2];
    const char* winner;
    const char* loser;
    long long winner_seat;
    std::vector<std::size_t> mulligan_lines;
    std::size_t first_player_line;
    std::size_t result_line;
  };
  // The order must match the order in which the games are returned, since the loop below pairs
  // them by index. The size assertion above keeps that loop from indexing past the end of this
  // list.
  const std::vector<Expected> expected = {
      {"m1-brawl:g1",
       "game_rule_loss",
       "high",
       "high",
       false,
       true,
       1,
       "Tester",
       {0, 1},
       {7, 6},
       "Tester",
       "Rival",
       1,
       {20, 22},
       24,
       120},
      {"m2-draft:g1",
       "concession",
       "high",
       "low",
       true,
       false,
       1,
       "Drafter",
       {2, 0},
       {5, 7},
       "Drafter",
       "Tester",
       1,
       {127, 129},
       131,
       139},
      {"m2-draft:g2",
       "timeout",
       "medium",
       "low",
       true,
       true,
       2,
       "Tester",
       {0, 0},
       {7, 7},
       "Drafter",
       "Tester",
       1,
       {143},
       145,
       151},
  };
  for (std::size_t i = 0; i < details.size(); ++i) {
    const DetailedGame& d = details[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(d.game.game_id, want.id);
    EXPECT_EQ(d.ending_type, want.ending);
    EXPECT_EQ(d.result_confidence, want.result_confidence);
    EXPECT_EQ(d.commander_confidence, want.commander_confidence);
    EXPECT_EQ(d.needs_review, want.needs_review);
    EXPECT_EQ(d.player_went_first, want.went_first);
    EXPECT_EQ(d.first_player_seat_id, want.first_seat);
    EXPECT_EQ(d.first_player_name, want.first_name);
    EXPECT_EQ(d.player_mulligans, want.mulligans[0]);
    EXPECT_EQ(d.opponent_mulligans, want.mulligans[1]);
    EXPECT_EQ(d.player_opening_hand_size, want.hands[0]);
    EXPECT_EQ(d.opponent_opening_hand_size, want.hands[1]);
    EXPECT_EQ(d.winner_name, want.winner);
    EXPECT_EQ(d.loser_name, want.loser);
    EXPECT_EQ(d.winner_seat_id, want.winner_seat);
    // With two seats the loser is the other one, so 3 - 1 = 2 for a winner in seat 1.
    EXPECT_EQ(d.loser_seat_id, 3 - want.winner_seat);
    EXPECT_EQ(d.detail_evidence.mulligan_lines, want.mulligan_lines);
    EXPECT_EQ(d.detail_evidence.first_player_line, want.first_player_line);
    // In these three games the line that settles the first player also settles the opening hands,
    // so a single expected value serves both.
    EXPECT_EQ(d.detail_evidence.opening_hand_line, want.first_player_line);
    EXPECT_EQ(d.detail_evidence.result_line, want.result_line);
  }

  const DetailedGame& brawl = details[0];
  EXPECT_EQ(brawl.player_deck_label, "Krenko, Tin Street Kingpin Brawl deck");
  EXPECT_EQ(brawl.opponent_deck_label, "Marwyn, the Nurturer Brawl deck");
  EXPECT_EQ(brawl.player_deck_confidence, "high");
  // The opponent's deck gets its own confidence word: its label rests on the commander alone, so
  // it does not reach the "high" of the player's deck.
  EXPECT_EQ(brawl.opponent_deck_confidence, "commander_only");
  EXPECT_EQ(brawl.detail_evidence.commander_line, 20u);
  // Life totals are keyed by seat number written as a string. The loser in seat 2 still shows 25
  // here, and the ending is a rules loss until the replay totals are merged in.
  EXPECT_EQ(brawl.final_life_totals, Json::parse(R"({"1":25,"2":25})"));
  EXPECT_EQ(commander_names(brawl.player_commanders), "Krenko, Tin Street Kingpin");
  EXPECT_EQ(
      brawl.player_commanders.at(0).to_json(),
      Json::parse(
          R"({"arena_id":1001,"name":"Krenko, Tin Street Kingpin","set":"TST","collector_number":"1","resolved":true})"));

  // A game with no commander gets placeholder deck labels, low deck confidence and no commander
  // evidence line. The low commander confidence is enough to set needs_review, even though this
  // game's result confidence is high.
  const DetailedGame& draft = details[1];
  EXPECT_EQ(draft.player_deck_label, "Unknown local deck");
  EXPECT_EQ(draft.opponent_deck_label, "Unknown opponent deck");
  EXPECT_EQ(draft.player_deck_confidence, "low");
  EXPECT_EQ(draft.opponent_deck_confidence, "low");
  EXPECT_EQ(draft.detail_evidence.commander_line, std::nullopt);
  EXPECT_EQ(draft.game.player_seat_id, 2);
  EXPECT_EQ(draft.final_life_totals, Json::parse(R"({"1":20,"2":20})"));
}

TEST(GameDetails, RecordKeepsTheBoundaryKeysThenTheDetailKeys) {
  auto details = identify_game_details(RECON / "Player.log", recon_fixture_cards());
  ASSERT_EQ(details.size(), 3u);
  for (const DetailedGame& d : details) {
    Json record = d.to_json();
    std::vector<std::string> keys = keys_of(record);
    std::vector<std::string> boundary = keys_of(d.game.to_json());
    // Guards the iterator arithmetic below, which would run past the end if the record had fewer
    // keys than its boundary part.
    ASSERT_GE(keys.size(), boundary.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + boundary.size()), boundary);
    // The keys are compared as a sequence, so moving a key in to_json fails here just as adding or
    // dropping one does.
    EXPECT_EQ(std::vector<std::string>(keys.begin() + boundary.size(), keys.end()),
              (std::vector<std::string>{"player_deck_label",
                                        "opponent_deck_label",
                                        "player_deck_confidence",
                                        "opponent_deck_confidence",
                                        "first_player_seat_id",
                                        "first_player_name",
                                        "player_went_first",
                                        "player_commanders",
                                        "opponent_commanders",
                                        "player_mulligans",
                                        "opponent_mulligans",
                                        "player_opening_hand_size",
                                        "opponent_opening_hand_size",
                                        "winner_name",
                                        "loser_name",
                                        "winner_seat_id",
                                        "loser_seat_id",
                                        "ending_type",
                                        "final_life_totals",
                                        "result_confidence",
                                        "commander_confidence",
                                        "needs_review",
                                        "detail_evidence"}));
    EXPECT_EQ(keys_of(record["detail_evidence"]),
              (std::vector<std::string>{"commander_line", "first_player_line", "mulligan_lines", "opening_hand_line",
                                        "result_line"}));
  }
}

TEST(GameDetails, ReconciliationWithTheReplayTurnsTheBrawlGameIntoALifeTotalLoss) {
  auto details = identify_game_details(RECON / "Player.log", recon_fixture_cards());
  // The three games cover three inputs: totals with the loser at 0, an entry with an empty map,
  // and, for m2-draft:g2, no entry at all. Only the first may change anything.
  Json action_games = Json::parse(R"([
      {"game_id":"m1-brawl:g1","final_life_totals":{"1":20,"2":0}},
      {"game_id":"m2-draft:g1","final_life_totals":{}}])");
  reconcile_game_details_with_action_evidence(details, action_games);
  EXPECT_EQ(details[0].ending_type, "life_total_loss");
  EXPECT_EQ(details[0].final_life_totals, Json::parse(R"({"1":20,"2":0})"));
  EXPECT_EQ(details[1].final_life_totals, Json::parse(R"({"1":20,"2":20})"));  // an empty map changes nothing
  EXPECT_EQ(details[1].ending_type, "concession");
  EXPECT_EQ(details[2].ending_type, "timeout");

  // The process id keeps test processes that run side by side out of each other's folder. Removing
  // the folder first clears what a run that stopped early left behind, since the removal at the
  // end is not reached after a failed assertion.
  auto folder = std::filesystem::temp_directory_path() / ("tovrin-details-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The target folder and its parent do not exist at this point, so the writer has to create both.
  write_game_detail_report(details, folder / "game-details");
  Json written = Json::parse(read_file(folder / "game-details" / "game_details.json"));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]["ending_type"], "life_total_loss");

  auto csv = read_file(folder / "game-details" / "game_details.csv");
  // The whole file is compared byte for byte. Rows end in CRLF on every platform, booleans are
  // written as True and False, and fields with a comma in them are quoted: the Krenko label is,
  // while "Unknown local deck" is not.
  EXPECT_EQ(csv,
            "game_id,started_at_local,player_name,opponent_name,player_went_first,player_deck_label,"
            "opponent_deck_label,player_commanders,opponent_commanders,player_mulligans,opponent_mulligans,"
            "player_opening_hand_size,opponent_opening_hand_size,winner_name,loser_name,ending_type,outcome,"
            "result_confidence,commander_confidence,needs_review\r\n"
            "m1-brawl:g1,1/15/2024 9:58:05 PM,Tester,Rival,True,\"Krenko, Tin Street Kingpin Brawl deck\","
            "\"Marwyn, the Nurturer Brawl deck\",\"Krenko, Tin Street Kingpin\",\"Marwyn, the Nurturer\",0,1,7,6,"
            "Tester,Rival,life_total_loss,win,high,high,False\r\n"
            "m2-draft:g1,1/15/2024 10:30:05 PM,Tester,Drafter,False,Unknown local deck,Unknown opponent deck,"
            "Unknown,Unknown,2,0,5,7,Drafter,Tester,concession,loss,high,low,True\r\n"
            "m2-draft:g2,1/15/2024 10:47:00 PM,Tester,Drafter,True,Unknown local deck,Unknown opponent deck,"
            "Unknown,Unknown,0,0,7,7,Drafter,Tester,timeout,loss,medium,low,True\r\n");

  // Unlike the CSV rows, the Markdown lines end in the project's own constant, so the expected
  // text is put together from it instead of using a fixed line break.
  const std::string end = REPORT_TEXT_LINE_END;
  EXPECT_EQ(
      read_file(folder / "game-details" / "GAME_DETAIL_REPORT.md"),
      "# Players, Commanders, Mulligans, and Results" + end + end +
          "| Game | Players | First | Commanders | Mulligans | Result | Ending | Confidence |" + end +
          "|---|---|---|---|---|---|---|---|" + end +
          "| `m1-brawl:g1` | Tester vs Rival | Tester | Krenko, Tin Street Kingpin vs Marwyn, the Nurturer | "
          "0\u20131 | Tester defeated Rival | life_total_loss | result high; commander high |" +
          end +
          "| `m2-draft:g1` | Tester vs Drafter | Drafter | Unknown vs Unknown | 2\u20130 | Drafter defeated Tester | "
          "concession | result high; commander low |" +
          end +
          "| `m2-draft:g2` | Tester vs Drafter | Tester | Unknown vs Unknown | 0\u20130 | Drafter defeated Tester | "
          "timeout | result medium; commander low |" +
          end + end + "## Review flags" + end + end + "- `m2-draft:g1` requires review: result=high, commander=low." +
          end + "- `m2-draft:g2` requires review: result=medium, commander=low." + end);
  std::filesystem::remove_all(folder);
}

// --- focused cases -----------------------------------------------------------

TEST(GameDetails, TurnOneHandReplacesTheTurnZeroHand) {
  auto details = details_of({
      message("Start", {{"turnInfo", detail_turn(0, 1)}, {"zones", Json::array({hand(1, 7, 100), hand(2, 0, 200)})}}),
      message("Start", {{"turnInfo", detail_turn(0, 1)}, {"zones", Json::array({hand(1, 6, 100)})}}),
      message("Play", {{"turnInfo", detail_turn(1, 2)}, {"zones", Json::array({hand(2, 7, 200)})}}),
  });
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].player_opening_hand_size, 7);  // the second turn-0 hand came after one was stored
  EXPECT_EQ(details[0].opponent_opening_hand_size, 7);
  EXPECT_EQ(details[0].detail_evidence.opening_hand_line, 5u);
  // The first player comes from the turn 1 message, where seat 2 is active. Turn 0 named seat 1,
  // and using it would turn this answer around.
  EXPECT_EQ(details[0].player_went_first, false);
  EXPECT_EQ(details[0].first_player_name, "You");
}

TEST(GameDetails, WithoutATurnOneMessageOnlyANonEmptyTurnZeroHandCounts) {
  auto details = details_of({
      message("Start", {{"turnInfo", detail_turn(0, 1)}, {"zones", Json::array({hand(1, 0, 100)})}}),
      message("Start", {{"turnInfo", detail_turn(0, 1)}, {"zones", Json::array({hand(1, 7, 100), hand(2, 7, 200)})}}),
      message("Play", {{"turnInfo", detail_turn(2, 1)}, {"zones", Json::array({hand(1, 3, 100)})}}),
  });
  ASSERT_EQ(details.size(), 1u);
  // Both turn 0 and turn 2 name an active player, but neither is taken as proof of who began, so
  // all the first-player facts stay empty.
  EXPECT_EQ(details[0].first_player_seat_id, std::nullopt);
  EXPECT_EQ(details[0].first_player_name, std::nullopt);
  EXPECT_EQ(details[0].player_went_first, std::nullopt);
  EXPECT_EQ(details[0].player_opening_hand_size, 7);
  EXPECT_EQ(details[0].detail_evidence.opening_hand_line, 4u);
  EXPECT_EQ(details[0].detail_evidence.first_player_line, std::nullopt);
}

TEST(GameDetails, CommandersOfBothSeatsWithPartnersAndUnresolvedCards) {
  // Instances 10 and 11 belong to seat 1 and form a partner pair joined by " / " in the label.
  // Instance 30 in the second message is a new object with card id 1002 again, so duplicates have
  // to be recognised by card id and not by instance id.
  auto details = details_of({
      message("Start", {{"zones", Json::array({command_zone({10, 11, 20})})},
                        {"gameObjects", Json::array({card(10, 1001, 1), card(11, 1002, 1), card(20, 4242, 2)})}}),
      // The same cards again add nothing; the evidence line stays.
      message("Start", {{"zones", Json::array({command_zone({10, 30})})},
                        {"gameObjects", Json::array({card(10, 1001, 1), card(30, 1002, 1)})}}),
  });
  ASSERT_EQ(details.size(), 1u);
  const DetailedGame& d = details[0];
  EXPECT_EQ(d.player_deck_label, "Krenko, Tin Street Kingpin / Goblin Chieftain Brawl deck");
  EXPECT_EQ(d.opponent_deck_label, "Unresolved 4242 Brawl deck");
  // One unresolved card is enough to lower the confidence for the whole game, although both of the
  // player's commanders have names.
  EXPECT_EQ(d.commander_confidence, "low");
  EXPECT_EQ(d.detail_evidence.commander_line, 3u);
  ASSERT_EQ(d.opponent_commanders.size(), 1u);
  EXPECT_EQ(d.opponent_commanders[0].to_json(),
            Json::parse(R"({"arena_id":4242,"name":null,"set":null,"collector_number":null,"resolved":false})"));
  // The surrounding commas show that the unresolved card fills a CSV field by itself, unquoted
  // because its text has no comma.
  EXPECT_NE(game_detail_csv(details).find(",Unresolved 4242,"), std::string::npos);
}

// Each of the three objects fails a different condition: 14 is not in the zone's id list, 12 is
// listed but is an ability, and 13 is listed but has no owner and so cannot be given to a seat.
TEST(GameDetails, ObjectsOutsideTheCommandZoneOrNotCardsAreNoCommanders) {
  Json ability = card(12, 1004, 1);
  ability["type"] = "GameObjectType_Ability";
  Json unowned = card(13, 1005, 1);
  unowned.erase("ownerSeatId");
  auto details = details_of({
      message("Start", {{"zones", Json::array({command_zone({12, 13})})},
                        {"gameObjects", Json::array({card(14, 1006, 1), ability, unowned})}}),
  });
  ASSERT_EQ(details.size(), 1u);
  EXPECT_TRUE(details[0].player_commanders.empty());
  EXPECT_EQ(details[0].player_deck_label, "Unknown local deck");
  EXPECT_EQ(commander_names(details[0].player_commanders), "Unknown");
}

TEST(GameDetails, MulliganCountsTakeTheHighestAndListTheirLines) {
  Json mixed = Json::array({{{"systemSeatNumber", 1}, {"mulliganCount", 1}}, {{"systemSeatNumber", 2}}});
  auto details = details_of({
      message("Start", {{"players", mixed}}),
      message("Start", {{"players", Json::array({{{"systemSeatNumber", 1}, {"mulliganCount", 2}}})}}),
      message("Start", {{"players", Json::array({{{"systemSeatNumber", 1}, {"mulliganCount", 0}}})}}),
      message("Start", {{"players", Json::array({{{"systemSeatNumber", 1}, {"mulliganCount", "3"}}})}}),
  });
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].player_mulligans, 2);
  // Seat 2 appears without a count. Because the seat itself is known, the answer is 0 and not
  // empty.
  EXPECT_EQ(details[0].opponent_mulligans, 0);
  EXPECT_EQ(details[0].detail_evidence.mulligan_lines, (std::vector<std::size_t>{3, 4, 5}));
}

TEST(GameDetails, EndingTypeFollowsTheReasonAndTheLosersLife) {
  struct Case {
    const char* name;
    std::string reason;
    Json loser_life;  // null: no life total seen
    const char* ending;
  };
  // The loser's life matters only for the reason "Game": 0 and -3 give a life total loss, while 3
  // or an unseen total gives a rules loss. "Concede" has its own word, and other reasons are put
  // in lower case without being split, so "PlayerLeftGame" becomes "playerleftgame".
  const std::vector<Case> cases = {
      {"concession", "Concede", 20, "concession"},
      {"lethal", "Game", 0, "life_total_loss"},
      {"below zero", "Game", -3, "life_total_loss"},
      {"decked or poisoned", "Game", 3, "game_rule_loss"},
      {"no life seen", "Game", nullptr, "game_rule_loss"},
      {"another reason keeps its word", "Timeout", 20, "timeout"},
      {"two words", "PlayerLeftGame", 20, "playerleftgame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json players = Json::array({{{"systemSeatNumber", 1}, {"lifeTotal", 20}}});
    // Seat 2 is the loser in every case, since the result names team 1. For the null case no entry
    // is added, so the reader sees no life total for that seat at all.
    if (!c.loser_life.is_null()) players.push_back({{"systemSeatNumber", 2}, {"lifeTotal", c.loser_life}});
    auto details = details_of({
        message("Start", {{"players", players}}),
        message("GameOver", Json::object(), result_of(1, c.reason)),
    });
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].ending_type, c.ending);
    EXPECT_EQ(details[0].result_confidence, "high");
    EXPECT_EQ(details[0].winner_name, "Me");
  }
}

TEST(GameDetails, ResultConfidenceComesFromWhereTheResultWasFound) {
  // A result that only the room gives is "medium"; none at all is "low".
  std::string text = std::string(HEADER) + "\n" + room_playing(1) + "\n" + message("Start") + "\n" + HEADER + "\n" +
                     Json{{"matchGameRoomStateChangedEvent",
                           {{"gameRoomInfo",
                             {{"gameRoomConfig", {{"matchId", "m"}}},
                              {"stateType", "MatchGameRoomStateType_MatchCompleted"},
                              {"finalMatchResult", {{"resultList", result_of(1, "Concede")}}}}}}}}
                         .dump() +
                     "\n";
  auto from_room = identify_game_details(LogSnapshot::from_bytes(text), recon_fixture_cards());
  ASSERT_EQ(from_room.size(), 1u);
  EXPECT_EQ(from_room[0].result_confidence, "medium");
  EXPECT_EQ(from_room[0].ending_type, "concession");
  EXPECT_EQ(from_room[0].detail_evidence.result_line, 5u);

  // The game reaches GameOver but no result is listed anywhere, so the ending is "unknown" and the
  // winner and loser stay empty instead of being guessed.
  auto without = details_of({message("Start"), message("GameOver")});
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0].result_confidence, "low");
  EXPECT_EQ(without[0].ending_type, "unknown");
  EXPECT_EQ(without[0].winner_name, std::nullopt);
  EXPECT_EQ(without[0].winner_seat_id, std::nullopt);
  EXPECT_EQ(without[0].loser_seat_id, std::nullopt);
  EXPECT_TRUE(without[0].needs_review);
}

TEST(GameDetails, EarlierGamesResultsInTheNextGamesMessagesAreNotItsResult) {
  // Game 2 of a best-of-three repeats game 1's result in its Start and
  // Play messages; when the log ends before game 2 does, it has no result.
  Json game_one = result_of(2, "Concede");
  // message() writes game number 1, so its text is parsed again and the number overwritten before
  // it is put back on one line.
  auto message_of_game = [&](int game, const std::string& stage, const Json& results) {
    Json line = Json::parse(message(stage, {{"turnInfo", detail_turn(1, 1)}}, results));
    line["greToClientEvent"]["greToClientMessages"][0]["gameStateMessage"]["gameInfo"]["gameNumber"] = game;
    return line.dump();
  };
  auto details = details_of({
      message_of_game(1, "Start", nullptr),
      message_of_game(1, "GameOver", game_one),
      message_of_game(2, "Start", game_one),
      message_of_game(2, "Play", game_one),
  });
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].result_confidence, "high");
  EXPECT_EQ(details[0].winner_name, "You");
  EXPECT_EQ(details[0].detail_evidence.result_line, 4u);
  EXPECT_EQ(details[1].game.status, "detected");
  EXPECT_EQ(details[1].result_confidence, "low");
  EXPECT_EQ(details[1].winner_seat_id, std::nullopt);
  EXPECT_EQ(details[1].ending_type, "unknown");
  EXPECT_EQ(details[1].detail_evidence.result_line, std::nullopt);
}

TEST(GameDetails, SeatKnownOnlyFromTheTeam) {
  // There is no room event in this log, so neither seat can be learned from it. The turn 1 message
  // names seat 2 as active and gives it one mulligan.
  std::string text = message("Start", {{"turnInfo", detail_turn(1, 2)},
                                       {"players", Json::array({{{"systemSeatNumber", 2}, {"mulliganCount", 1}}})}}) +
                     "\n";
  LogSnapshot log = LogSnapshot::from_bytes(text);
  auto games = detect_games(log);
  ASSERT_EQ(games.size(), 1u);
  // Setting the team by hand makes it the only clue to the player's seat. The identification must
  // turn team 2 into seat 2, take seat 1 for the opponent, and then assign the mulligan and the
  // first turn by those seats.
  games[0].player_team_id = 2;
  games[0].player_name = "Me";
  auto details = identify_game_details(log, recon_fixture_cards(), games);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].game.player_seat_id, 2);
  EXPECT_EQ(details[0].game.opponent_seat_id, 1);
  EXPECT_EQ(details[0].player_mulligans, 1);
  EXPECT_EQ(details[0].opponent_mulligans, 0);
  EXPECT_EQ(details[0].player_went_first, true);
  EXPECT_EQ(details[0].first_player_name, "Me");
}

TEST(GameDetails, UnknownSeatsLeaveSeatFactsNull) {
  auto details = identify_game_details(
      LogSnapshot::from_bytes(message("Start", {{"turnInfo", detail_turn(1, 1)}}) + "\n"), recon_fixture_cards());
  ASSERT_EQ(details.size(), 1u);
  // The counts are empty and not 0, because without a known seat nobody can say whose count it
  // would be. The first player's seat number is still known from the turn message, but it cannot
  // be tied to a name.
  EXPECT_EQ(details[0].player_mulligans, std::nullopt);
  EXPECT_EQ(details[0].opponent_mulligans, std::nullopt);
  EXPECT_EQ(details[0].player_went_first, std::nullopt);
  EXPECT_EQ(details[0].first_player_seat_id, 1);
  EXPECT_EQ(details[0].first_player_name, std::nullopt);
}

TEST(GameDetails, ReconciliationOnlyEverTurnsARulesLossIntoALifeLoss) {
  struct Case {
    const char* name;
    std::string reason;
    int raw_loser_life;
    Json replay;  // the replay's totals, null: no action game
    const char* ending;
  };
  // The ending moves in one direction. A raw life of 3 is a rules loss that a replay total of 0
  // turns into a life loss, while a raw 0 is already a life loss that a replay total of 5 leaves
  // alone. A concession is kept whatever the totals say.
  const std::vector<Case> cases = {
      {"replay shows the loser at 0", "Game", 3, Json::parse(R"({"1":20,"2":0})"), "life_total_loss"},
      {"replay keeps the loser alive", "Game", 3, Json::parse(R"({"1":20,"2":3})"), "game_rule_loss"},
      {"replay alive never undoes a raw 0", "Game", 0, Json::parse(R"({"1":20,"2":5})"), "life_total_loss"},
      {"a concession stays one", "Concede", 3, Json::parse(R"({"1":20,"2":0})"), "concession"},
      {"no action game", "Game", 3, nullptr, "game_rule_loss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto details = details_of({
        message("Start", {{"players", Json::array({{{"systemSeatNumber", 1}, {"lifeTotal", 20}},
                                                   {{"systemSeatNumber", 2}, {"lifeTotal", c.raw_loser_life}}})}}),
        message("GameOver", Json::object(), result_of(1, c.reason)),
    });
    Json action_games = Json::array();
    if (!c.replay.is_null()) action_games.push_back({{"game_id", "m:g1"}, {"final_life_totals", c.replay}});
    reconcile_game_details_with_action_evidence(details, action_games);
    EXPECT_EQ(details[0].ending_type, c.ending);
    // The replay's totals replace the raw ones even in the cases where the ending stays as it was,
    // so totals and ending are checked separately.
    if (!c.replay.is_null()) {
      EXPECT_EQ(details[0].final_life_totals, c.replay);
    }
  }
}

// The parse reads the details' messages in the pass that finds the games;
// what that gives must be what the details' own pass gives, also for the
// messages of a game without a Start message and for a line that only the
// detection's own line filter lets through.
TEST(GameDetails, DetailsReadInTheDetectionPassAreTheDetailsOfTheirOwnPass) {
  const std::string commanders =
      message("Start", {{"zones", Json::array({command_zone({10, 20})})},
                        {"gameObjects", Json::array({card(10, 1001, 1), card(20, 4242, 2)})}});
  // Game 2 never starts in this log; its messages name a commander.
  std::string unstarted = message(
      "Playing", {{"zones", Json::array({command_zone({11})})}, {"gameObjects", Json::array({card(11, 1002, 1)})}});
  // The 14 characters replaced are the quoted key, the colon and the digit in the compact JSON. If
  // message() wrote spaces there, find would fail and replace would throw.
  unstarted.replace(unstarted.find("\"gameNumber\":1"), 14, "\"gameNumber\":2");
  // A room event beside a message whose gameInfo key is written escaped:
  // the detection decodes the line, the details' filter does not take it.
  std::string hidden =
      message("GameOver", {{"players", Json::array({{{"systemSeatNumber", 2}, {"mulliganCount", 3}}})}},
              result_of(2, "Concede"));
  hidden.replace(hidden.find("\"gameInfo\""), 10, "\"game\\u0049nfo\"");
  // Inserted just after the opening brace, so the event becomes the first key of the same object
  // and the line remains valid JSON.
  hidden.insert(1, "\"matchGameRoomStateChangedEvent\":{},");
  const std::string small = std::string(HEADER) + "\n" + room_playing(1) + "\n" + commanders + "\n" + unstarted + "\n" +
                            hidden + "\n" + message("GameOver", {}, result_of(1, "Game")) + "\n";
  struct Case {
    const char* name;
    LogSnapshot log;
  };
  std::vector<Case> cases;
  cases.push_back({"fixture log", LogSnapshot::open(RECON / "Player.log")});
  cases.push_back({"earlier fixture log", LogSnapshot::open(RECON / "Player-prev.log")});
  cases.push_back({"small log", LogSnapshot::from_bytes(small)});
  const CardIndex cards = recon_fixture_cards();
  for (const Case& c : cases) {
    GameDetailReader reader;
    // The reader collects messages while the detection runs, so this call has to come before
    // reader.details(). Each case gets a new reader, which keeps one log's messages out of the
    // next.
    const std::vector<GameRecord> games = detect_games(c.log, reader.message_reader());
    Json read = Json::array(), own = Json::array();
    for (const DetailedGame& detail : reader.details(games, cards)) read.push_back(detail.to_json());
    // Both sides start from the same list of games, so a difference can only come from how the
    // messages were read.
    for (const DetailedGame& detail : identify_game_details(c.log, cards, games)) own.push_back(detail.to_json());
    // Two empty arrays would compare equal, so a log in which no game was found must fail here
    // instead of passing unnoticed.
    ASSERT_FALSE(own.empty()) << c.name;
    EXPECT_EQ(read, own) << c.name;
  }
}

TEST(GameDetails, NoReviewFlagsWhenEverythingIsConfident) {
  auto details = identify_game_details(RECON / "Player.log", recon_fixture_cards());
  // Keeps only the brawl game, for which both confidences are high, so the report has nothing to
  // flag and must print its fallback sentence under the heading.
  details.resize(1);
  auto text = game_detail_markdown(details);
  const std::string end = REPORT_TEXT_LINE_END;
  EXPECT_NE(text.find(end + "## Review flags" + end + end +
                      "No game has a low-confidence result or unresolved commander." + end),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

}  // namespace
}  // namespace tovrin
