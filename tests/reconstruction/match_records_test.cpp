/*
 * Builds small game logs as text and checks what is derived from them: match records, the latest
 * deck, names added to that deck by overrides, and the report files. Log lines composed by
 * header() and room() are joined in order and handed to LogSnapshot::from_bytes, whose snapshot
 * the parsing functions read. Several tests compare a whole dump() with a literal, so key order
 * and explicit nulls are part of what they hold fixed. No state passes between tests, and only the
 * last one touches the disk, in a folder it removes.
 */
#include "reconstruction/match_records.h"

#include <gtest/gtest.h>

#include <random>

#include "common/files.h"

namespace tovrin {
namespace {

// The time text goes in unchanged and comes back as started_at_local or ended_at_local; the user
// comes back as local_user_id. The closing newline makes a header exactly one line, which the
// expected line numbers rely on.
std::string header(const std::string& time, const std::string& user = "ME") {
  return "[UnityCrossThreadLogger]" + time + ": Match to " + user + ": MatchGameRoomStateChangedEvent\n";
}

// The local user "ME" is on team 2, so a winningTeamId of 2 reads as a win and 1 as a loss
// throughout these tests. The opponent comes first and has an empty eventId, yet records show
// "Ladder", so the first entry's value must not be taken blindly.
Json reserved_players() {
  return Json::parse(R"([{"userId":"OPP","playerName":"Rival","systemSeatId":1,"teamId":1,"eventId":""},)"
                     R"({"userId":"ME","playerName":"Me","systemSeatId":2,"teamId":2,"eventId":"Ladder"}])");
}

std::string room(const std::string& match_id, const std::string& state, const Json& players,
                 const Json& final_result = Json()) {
  Json info = Json::object();
  info["gameRoomConfig"] = {{"reservedPlayers", players}, {"matchId", match_id}};
  info["stateType"] = state;
  // A playing event gets no finalMatchResult key at all, rather than a null one.
  if (!final_result.is_null()) info["finalMatchResult"] = final_result;
  Json line = {{"matchGameRoomStateChangedEvent", {{"gameRoomInfo", info}}}};
  // dump() without an indent writes no line breaks, so each room event stays on a single log line.
  return line.dump() + "\n";
}

Json final_result(const std::string& match_id, const Json& results) {
  return {{"matchId", match_id}, {"matchCompletedReason", "MatchCompletedReasonType_Success"}, {"resultList", results}};
}

const char* PLAYING = "MatchGameRoomStateType_Playing";
const char* COMPLETED = "MatchGameRoomStateType_MatchCompleted";

TEST(ParseMatches, BuildsARecordFromItsPlayingAndCompletedEvents) {
  // The two scopes disagree on purpose: the game went to team 1, the match to team 2. The record
  // must follow the match scope, which gives winning_team_id 2 and the reason
  // "ResultReason_Concede".
  const Json results =
      Json::parse(R"([{"scope":"MatchScope_Game","winningTeamId":1,"reason":"ResultReason_Game"},)"
                  R"({"scope":"MatchScope_Match","winningTeamId":2,"reason":"ResultReason_Concede"}])");
  // The lines are header 1, room 2, noise 3, header 4 and room 5. The record's start_line 2 and
  // end_line 5 therefore point at the room events, not at their headers. From 9:58:05 to 10:03:00
  // is 4 minutes 55 seconds, hence the duration of 295.
  const std::string text = header("1/15/2024 9:58:05 PM") + room("m1", PLAYING, reserved_players()) + "noise\n" +
                           header("1/15/2024 10:03:00 PM") +
                           room("m1", COMPLETED, reserved_players(), final_result("m1", results));
  const auto matches = parse_matches(LogSnapshot::from_bytes(text));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].dump(),
            R"({"match_id":"m1","event_id":"Ladder","players":)" + reserved_players().dump() +
                R"(,"local_user_id":"ME","started_at_local":"1/15/2024 9:58:05 PM","start_line":2,)"
                R"("ended_at_local":"1/15/2024 10:03:00 PM","end_line":5,"winning_team_id":2,)"
                R"("result_reason":"ResultReason_Concede","completed_reason":"MatchCompletedReasonType_Success",)"
                R"("player_name":"Me","player_team_id":2,"player_seat_id":2,"opponent_name":"Rival",)"
                R"("opponent_team_id":1,"outcome":"win","duration_seconds":295})");
}

// A header stays pending until a room event with a match id uses it up. In the first case "a"
// consumes the only header, so "b" has none left and yields no record.
TEST(ParseMatches, FollowsThePendingHeaderRules) {
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> ids;
    // Compared with the first match only, which shows which header was used when there are two.
    std::string user;
  };
  const Json players = reserved_players();
  const std::vector<Case> cases = {
      {"room event without a pending header is ignored",
       header("1/1/2024 1:00:00 PM") + room("a", PLAYING, players) + room("b", PLAYING, players),
       {"a"},
       "ME"},
      {"other JSON lines do not consume the header",
       header("1/1/2024 1:00:00 PM") + "{\"other\": 1}\n" + room("a", PLAYING, players),
       {"a"},
       "ME"},
      {"the second of two headers wins",
       header("1/1/2024 1:00:00 PM", "FIRST") + header("1/1/2024 1:00:01 PM", "SECOND") + room("a", PLAYING, players),
       {"a"},
       "SECOND"},
      {"a room event without a match id leaves the header pending",
       header("1/1/2024 1:00:00 PM") + room("", PLAYING, players) + room("a", PLAYING, players),
       {"a"},
       "ME"},
      {"an ISO time form still makes a header",
       header("2024-01-01 13:00:00") + room("a", PLAYING, players),
       {"a"},
       "ME"},
  };
  for (const Case& c : cases) {
    const auto matches = parse_matches(LogSnapshot::from_bytes(c.log));
    std::vector<std::string> ids;
    for (const auto& m : matches) ids.push_back(m["match_id"]);
    EXPECT_EQ(ids, c.ids) << c.name;
    // The EXPECT_EQ on the ids does not end the test when it fails, so this guard keeps matches[0]
    // from reading an empty vector.
    if (!matches.empty()) {
      EXPECT_EQ(matches[0]["local_user_id"], c.user) << c.name;
    }
  }
}

// Both entries have game scope. The later one, won by team 1, decides, and since "ME" is on team 2
// the outcome is a loss.
TEST(ParseMatches, TakesTheLastGameResultWhenNoMatchScopeIsListed) {
  const Json results = Json::parse(R"([{"scope":"MatchScope_Game","winningTeamId":2,"reason":"ResultReason_Game"},)"
                                   R"({"scope":"MatchScope_Game","winningTeamId":1,"reason":"ResultReason_Concede"}])");
  const auto matches = parse_matches(LogSnapshot::from_bytes(
      header("1/1/2024 1:00:00 PM") + room("a", COMPLETED, reserved_players(), final_result("a", results))));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0]["winning_team_id"], 1);
  EXPECT_EQ(matches[0]["result_reason"], "ResultReason_Concede");
  EXPECT_EQ(matches[0]["outcome"], "loss");
}

// "only-end" is logged after "later" but has no start time, and such a match goes to the front.
// Its result also lacks a reason, which must come out as null.
TEST(ParseMatches, MatchSeenOnlyCompletedHasNoStartAndSortsFirst) {
  const Json results = Json::parse(R"([{"scope":"MatchScope_Match","winningTeamId":2}])");
  const auto matches = parse_matches(LogSnapshot::from_bytes(
      header("1/1/2024 9:00:00 PM") + room("later", PLAYING, reserved_players()) + header("1/1/2024 9:10:00 PM") +
      room("only-end", COMPLETED, reserved_players(), final_result("only-end", results))));
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0]["match_id"], "only-end");
  // The start keys are left out altogether, while duration_seconds is present and null. contains()
  // is needed here because operator[] on a const Json may not be used with a missing key.
  EXPECT_FALSE(matches[0].contains("started_at_local"));
  EXPECT_FALSE(matches[0].contains("start_line"));
  EXPECT_TRUE(matches[0]["duration_seconds"].is_null());
  EXPECT_EQ(matches[0]["result_reason"], nullptr);
  EXPECT_EQ(matches[1]["outcome"], "unknown");
}

// Compared as text, "10:03:00 PM" would come before "9:58:00 PM", so this order needs times that
// were really parsed. The dotted date cannot be read and goes last, although its day is the
// earliest. "nine" and "nine-again" have equal times and keep their log order, so the sort has to
// be stable.
TEST(ParseMatches, SortsByTheStartTimeWithUnreadableTextsLast) {
  // Written out of order: the sort, not the log order, puts them right.
  const auto matches = parse_matches(
      LogSnapshot::from_bytes(header("1/2/2024 1:00:00 AM") + room("next-day", PLAYING, reserved_players()) +
                              header("01.01.2024 20:00:00") + room("unreadable", PLAYING, reserved_players()) +
                              header("1/1/2024 10:03:00 PM") + room("ten", PLAYING, reserved_players()) +
                              header("1/1/2024 9:58:00 PM") + room("nine", PLAYING, reserved_players()) +
                              header("1/1/2024 9:58:00 PM") + room("nine-again", PLAYING, reserved_players())));
  std::vector<std::string> order;
  for (const Json& match : matches) order.push_back(match["match_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"nine", "nine-again", "ten", "next-day", "unreadable"}));
}

// Team 2 won, but with no players there is no local team to compare it with, so the outcome stays
// unknown. The event id is null as well, as there is no player entry to take it from.
TEST(ParseMatches, EmptyPlayerListGivesNullPlayersAndUnknownOutcome) {
  const Json results = Json::parse(R"([{"scope":"MatchScope_Match","winningTeamId":2}])");
  const auto matches = parse_matches(LogSnapshot::from_bytes(
      header("1/1/2024 1:00:00 PM") + room("a", COMPLETED, Json::array(), final_result("a", results))));
  ASSERT_EQ(matches.size(), 1u);
  for (const char* key : {"player_name", "player_team_id", "player_seat_id", "opponent_name", "opponent_team_id"}) {
    EXPECT_TRUE(matches[0][key].is_null()) << key;
  }
  EXPECT_EQ(matches[0]["outcome"], "unknown");
  EXPECT_EQ(matches[0]["event_id"], nullptr);
}

// The line is written by hand because room() always adds reservedPlayers. Here the list sits in
// gameRoomInfo itself, beside the config, and holds only the local user, so the opponent's fields
// stay null.
TEST(ParseMatches, UsesTheRoomPlayersWhenNoPlayersAreReserved) {
  const std::string line =
      R"({"matchGameRoomStateChangedEvent":{"gameRoomInfo":{"gameRoomConfig":{"matchId":"a"},"stateType":"MatchGameRoomStateType_Playing",)"
      R"("players":[{"userId":"ME","playerName":"Me","teamId":1,"systemSeatId":1}]}}})";
  const auto matches = parse_matches(LogSnapshot::from_bytes(header("1/1/2024 1:00:00 PM") + line + "\n"));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0]["player_name"], "Me");
  EXPECT_TRUE(matches[0]["opponent_name"].is_null());
}

// With the default empty index no card has a name, so every id in the deck ends up in
// unresolved_ids.
LatestDeck deck_of(const std::string& log, const CardIndex& index = {}) {
  return extract_latest_deck(LogSnapshot::from_bytes(log), index);
}

TEST(ExtractLatestDeck, TakesTheLastCountingDeckAndTopLevelWinsOverPayload) {
  CardIndex index;
  // The index is keyed by the card id as text. Card 5 is left out of it so that the deck also has
  // a row with null names and an unresolved id.
  index.cards()["1"] = {{"name", "One"}, {"set", "s"}, {"collector_number", "7"}};
  const std::string log =
      R"({"CourseDeck":{"MainDeck":[{"cardId":9,"quantity":2}]}})"
      "\n"
      R"({"payloadObject":{"courseDeck":{"MainDeck":[{"cardId":8}]}},"CourseDeck":{"MainDeck":[{"cardId":1,"quantity":3}],"CommandZone":[{"cardId":5}]}})"
      "\n"
      R"({"CourseDeck":{"MainDeck":[],"CommandZone":[]}})"
      "\n";
  // The third line's deck has two empty lists and does not count, so the second line decides, and
  // there card 1 from the top level beats card 8 from the payload. Card 5 has no quantity and is
  // counted once.
  const LatestDeck deck = deck_of(log, index);
  EXPECT_EQ(deck.to_json().dump(),
            R"({"main_deck":[{"arena_id":1,"quantity":3,"name":"One","set":"s","collector_number":"7"}],)"
            R"("command_zone":[{"arena_id":5,"quantity":1,"name":null,"set":null,"collector_number":null}],)"
            R"("unresolved_ids":[5]})");
}

// No line has a deck at the top or under payloadObject, so the deeper search applies. The last
// line's deck is empty and is passed over; of the two courses in the first line, the second wins.
TEST(ExtractLatestDeck, FindsNestedDecksInASecondPass) {
  const std::string log =
      R"({"Courses":[{"CourseDeck":{"MainDeck":[{"cardId":3,"quantity":1}]}},{"CourseDeck":{"MainDeck":[{"cardId":4,"quantity":2},{"cardId":2}]}}]})"
      "\n"
      R"({"x":{"y":{"courseDeck":{"MainDeck":[]}}}})"
      "\n";
  const LatestDeck deck = deck_of(log);
  ASSERT_EQ(deck.main_deck.size(), 2u);
  EXPECT_EQ(deck.main_deck[0]["arena_id"], 4);
  // The ids come out in ascending order, although the deck lists card 4 before card 2.
  EXPECT_EQ(deck.unresolved_ids, std::vector<long long>({2, 4}));
}

// The deck a walk from the start keeps last, however many lines follow it:
// the walk from the end must stop at the same line and, within it, at the
// same place, and count a deeper deck only when no line has one at the top
// or under payloadObject.
TEST(FindLatestCourseDeck, KeepsTheDeckTheLastAssignmentOfAForwardWalkWouldKeep) {
  auto deck_line = [](int id) { return R"({"CourseDeck":{"MainDeck":[{"cardId":)" + std::to_string(id) + "}]}}\n"; };
  // The same deck one level down under "x", where it is eligible only if no line has a counting
  // deck in one of the two preferred places.
  auto nested_line = [](int id) {
    return R"({"x":{"courseDeck":{"MainDeck":[{"cardId":)" + std::to_string(id) + "}]}}}\n";
  };
  // With 5000 repeats the expected deck lies far from the end of the log, so a search that looked
  // only at a window of recent lines would fail.
  auto repeated = [](const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
  };
  struct Case {
    const char* name;
    std::string log;
    const char* expected;
  };
  const Case cases[] = {
      {"a later payload deck beats an earlier own deck",
       deck_line(1) + R"({"payloadObject":{"CourseDeck":{"MainDeck":[{"cardId":2}]}}})"
                      "\n",
       R"({"MainDeck":[{"cardId":2}]})"},
      {"an own deck beats its line's payload deck and later empty decks",
       R"({"payloadObject":{"courseDeck":{"MainDeck":[{"cardId":3}]}},"CourseDeck":{"CommandZone":[{"cardId":4}]}})"
       "\n"
       R"({"CourseDeck":{"MainDeck":[],"CommandZone":[]},"payloadObject":{"courseDeck":{}}})"
       "\n",
       R"({"CommandZone":[{"cardId":4}]})"},
      {"a present CourseDeck that does not count hides courseDeck, so the payload's counts",
       R"({"payloadObject":{"courseDeck":{"MainDeck":[{"cardId":5}]}},"CourseDeck":{"MainDeck":[]},"courseDeck":{"MainDeck":[{"cardId":6}]}})"
       "\n",
       R"({"MainDeck":[{"cardId":5}]})"},
      {"a later deeper deck does not beat an earlier own deck", deck_line(7) + nested_line(8),
       R"({"MainDeck":[{"cardId":7}]})"},
      {"with deeper decks only, the last one walked in the latest line holding one",
       nested_line(9) +
           R"({"a":{"CourseDeck":{"MainDeck":[{"cardId":10}]},"b":{"courseDeck":{"MainDeck":[{"cardId":11}]}}},"c":[{"x":1}]})"
           "\n"
           R"({"c":{"courseDeck":{"MainDeck":[]}}})"
           "\n",
       R"({"MainDeck":[{"cardId":11}]})"},
      {"an own deck in the first line, thousands of lines of deeper decks after it",
       deck_line(12) + repeated(nested_line(13), 5000), R"({"MainDeck":[{"cardId":12}]})"},
      {"a deeper deck in the first line, thousands of lines without decks after it",
       nested_line(14) + repeated(R"({"courseDeck":null,"n":1})"
                                  "\n",
                                  5000),
       R"({"MainDeck":[{"cardId":14}]})"},
      {"no counting deck anywhere",
       repeated(R"({"CourseDeck":{"MainDeck":[]}})"
                "\n",
                3),
       "null"},
  };
  for (const Case& c : cases) {
    // A null Json dumps as the text "null", so the case without a deck goes through the same
    // comparison.
    EXPECT_EQ(find_latest_course_deck(LogSnapshot::from_bytes(c.log)).dump(), c.expected) << c.name;
  }
}

TEST(ExtractLatestDeck, NoDeckGivesEmptyLists) {
  const LatestDeck deck = deck_of("{\"a\": 1}\n");
  EXPECT_EQ(deck.to_json().dump(), R"({"main_deck":[],"command_zone":[],"unresolved_ids":[]})");
  EXPECT_EQ(deck.commander(), "");
}

TEST(ApplyOverridesToDeck, NamesUnnamedRowsAndRecomputesUnresolved) {
  // All three rows start without a name because the index is empty. The overrides name 100171 and
  // 7, which leaves only 6 unresolved.
  LatestDeck deck =
      deck_of(R"({"CourseDeck":{"MainDeck":[{"cardId":100171},{"cardId":6}],"CommandZone":[{"cardId":7}]}})");
  const CardOverrides overrides = {{"100171", {{"name", "Broadside Bombardiers"}}}, {"7", {{"name", "Leader"}}}};
  // The deck is changed in place: named rows also gain identity_source and identity_confidence,
  // set and collector_number stay null, and commander() then returns the new name.
  apply_overrides_to_deck(deck, overrides);
  EXPECT_EQ(deck.main_deck[0].dump(),
            R"({"arena_id":100171,"quantity":1,"name":"Broadside Bombardiers","set":null,"collector_number":null,)"
            R"("identity_source":"verified_mapping","identity_confidence":"High"})");
  EXPECT_EQ(deck.unresolved_ids, std::vector<long long>({6}));
  EXPECT_EQ(deck.commander(), "Leader");
}

TEST(WriteOutputs, WritesTheFourBaseFiles) {
  // The random suffix keeps runs at the same time out of each other's folder. Nothing creates the
  // folder here, so write_outputs has to make "staging" and its parent.
  const auto dir = std::filesystem::temp_directory_path() / ("tovrin-base-" + std::to_string(std::random_device{}()));
  const Json results = Json::parse(R"([{"scope":"MatchScope_Match","winningTeamId":2,"reason":"ResultReason_Game"}])");
  // The comma in "m,1" forces quoting in the CSV. That match runs from 1:00 to 1:10, 600 seconds,
  // and is won; "m2" never completes, so it counts as unknown and its end, duration and reason
  // cells are empty.
  const auto matches = parse_matches(LogSnapshot::from_bytes(
      header("1/1/2024 1:00:00 PM") + room("m,1", PLAYING, reserved_players()) + header("1/1/2024 1:10:00 PM") +
      room("m,1", COMPLETED, reserved_players(), final_result("m,1", results)) + header("1/1/2024 2:00:00 PM") +
      room("m2", PLAYING, reserved_players())));
  // The card totals add up quantities, not rows: 24 + 36 gives 60 for the main deck.
  LatestDeck deck = deck_of(
      R"({"CourseDeck":{"MainDeck":[{"cardId":1,"quantity":24},{"cardId":2,"quantity":36}],"CommandZone":[{"cardId":3}]}})");
  const Json summary = write_outputs(matches, deck, dir / "staging");
  EXPECT_EQ(summary.dump(),
            R"({"matches_detected":2,"completed_matches":1,"wins":1,"losses":0,"unknown":1,)"
            R"("latest_main_deck_cards":60,"latest_command_zone_cards":1,"unresolved_card_ids":[1,2,3]})");
  EXPECT_EQ(read_file(dir / "staging" / "summary.json"), report_json(summary));
  // Rows end in a carriage return and a line feed, the last row included, and only the field with
  // a comma is quoted.
  EXPECT_EQ(read_file(dir / "staging" / "matches.csv"),
            "match_id,started_at_local,ended_at_local,duration_seconds,event_id,player_name,player_seat_id,"
            "opponent_name,outcome,result_reason\r\n"
            "\"m,1\",1/1/2024 1:00:00 PM,1/1/2024 1:10:00 PM,600,Ladder,Me,2,Rival,win,ResultReason_Game\r\n"
            "m2,1/1/2024 2:00:00 PM,,,Ladder,Me,2,Rival,unknown,\r\n");
  EXPECT_EQ(Json::parse(read_file(dir / "staging" / "matches.json")).size(), 2u);
  EXPECT_EQ(read_file(dir / "staging" / "latest_deck.json"), report_json(deck.to_json()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
