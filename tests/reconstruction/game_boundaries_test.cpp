/*
 * Runs game detection over log text and checks the resulting records, their JSON and the report
 * files written from them. Input is either a fixture log or a small log assembled from header and
 * payload lines, which `detect` joins and hands to `detect_games`. Line order matters: a header
 * gives its time, and for room events the local user, to the payload that follows it. A game opens
 * at a Start message and closes at a GameOver message, or at the room's completion event when no
 * GameOver came. Result selection is also tested on its own through `select_game_result`.
 */
#include "reconstruction/game_boundaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/json_keys.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

// The directory comes from a macro that the build has to define. Expected line numbers further
// down count lines in this log, so inserting or removing a line there shifts them.
const std::filesystem::path FIXTURE = std::filesystem::path(TOVRIN_TEST_FIXTURES) / "recon" / "Player.log";

// --- small logs built line by line --------------------------------------

std::string room_header(const std::string& time, const std::string& user = "ME") {
  // The user after "Match to" becomes the local user when a room event takes this header. The
  // default "ME" matches a `userId` in `players_me_seat`, which is how the player's seat, team and
  // name are found.
  return "[UnityCrossThreadLogger]1/2/2024 " + time + ": Match to " + user + ": MatchGameRoomStateChangedEvent";
}

// Supplies the time of the message below it. It also says "Match to ME", yet that does not
// identify the local user: the `consumed` log has such headers and still expects no user.
std::string gre_header(const std::string& time) {
  return "[UnityCrossThreadLogger]1/2/2024 " + time + ": Match to ME: GreToClientEvent";
}

// Seats are 1 and 2, so `3 - my_seat` gives the other one: 2 becomes 1 and 1 becomes 2. Team ids
// equal seat ids, so a winning team of 1 is a win for seat 1. ME is listed first whatever the
// seat, which matters where the opponent is chosen without a known local player.
Json players_me_seat(int my_seat) {
  int other = 3 - my_seat;
  return Json::array(
      {{{"userId", "ME"}, {"playerName", "Me"}, {"systemSeatId", my_seat}, {"teamId", my_seat}, {"eventId", "Ev"}},
       {{"userId", "YOU"}, {"playerName", "You"}, {"systemSeatId", other}, {"teamId", other}, {"eventId", "Ev"}}});
}

// Builds the payload line that goes under a room header. `dump()` without an indent keeps it on
// one line, as `detect` needs for its line counting.
std::string room_event(const std::string& match_id, const std::string& state, const Json& players,
                       const Json& result_list = nullptr) {
  Json info = {{"gameRoomConfig", {{"reservedPlayers", players}, {"matchId", match_id}}},
               {"stateType", "MatchGameRoomStateType_" + state}};
  // A null list leaves `finalMatchResult` out altogether, while an empty array would still write
  // the key with no entries.
  if (!result_list.is_null()) {
    info["finalMatchResult"] = {{"matchId", match_id},
                                {"matchCompletedReason", "MatchCompletedReasonType_Success"},
                                {"resultList", result_list}};
  }
  return Json{{"matchGameRoomStateChangedEvent", {{"gameRoomInfo", info}}}}.dump();
}

// Builds a game state message for one stage of one game. Match id and game number together
// identify the game, so "m" and 2 lead to the id "m:g2".
std::string game_message(const std::string& match_id, int game, const std::string& stage,
                         const Json& results = nullptr) {
  Json info = {{"matchID", match_id}, {"gameNumber", game}, {"stage", "GameStage_" + stage}};
  // The GameOver stage carries a completed match state as well, and the end evidence quotes both
  // values.
  if (stage == "GameOver") info["matchState"] = "MatchState_GameComplete";
  if (!results.is_null()) info["results"] = results;
  // `Json::array` makes the one-element list explicit, so the message stays wrapped in an array.
  Json message = {{"type", "GREMessageType_GameStateMessage"},
                  {"gameStateMessage", {{"type", "GameStateType_Diff"}, {"gameInfo", info}}}};
  return Json{{"greToClientEvent", {{"greToClientMessages", Json::array({message})}}}}.dump();
}

// Scope separates a game's own result from the match total. Selection counts game-scope entries
// only, so the scope decides whether an entry can be picked.
Json game_result(int team, const std::string& reason, const std::string& scope = "MatchScope_Game") {
  return {{"scope", scope}, {"winningTeamId", team}, {"reason", "ResultReason_" + reason}};
}

// Every element gets one newline, so element i becomes log line i + 1. Elements must not contain
// newlines themselves, or the expected start and end lines would shift.
std::vector<GameRecord> detect(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return detect_games(LogSnapshot::from_bytes(text));
}

// --- the shared fixture --------------------------------------------------

TEST(GameBoundaries, FixtureGamesHaveTheirLinesStatusAndResults) {
  auto games = detect_games(FIXTURE);
  ASSERT_EQ(games.size(), 3u);

  // One row per fixture game. `winner` is a team id; with `player_seat` it explains the outcome:
  // team 1 wins all three games, which is a win from seat 1 and a loss from seat 2.
  struct Expected {
    const char* id;
    std::size_t start;
    std::optional<std::size_t> end;
    const char* started;
    const char* ended;
    const char* status;
    long long winner;
    const char* reason;
    GameResultSource source;
    const char* outcome;
    long long duration;
    long long player_seat;
    const char* opponent;
  };
  // Durations are end minus start in seconds: 9:58:05 to 10:20:10 is 22 minutes 5 seconds, so
  // 1325. The last row has no GameOver, so its status is the fallback one and its result comes
  // from the room's list.
  const Expected expected[] = {
      {"m1-brawl:g1", 20, 120, "1/15/2024 9:58:05 PM", "1/15/2024 10:20:10 PM", "completed", 1, "ResultReason_Game",
       GameResultSource::game_over_message, "win", 1325, 1, "Rival"},
      {"m2-draft:g1", 127, 139, "1/15/2024 10:30:05 PM", "1/15/2024 10:45:00 PM", "completed", 1,
       "ResultReason_Concede", GameResultSource::game_over_message, "loss", 895, 2, "Drafter"},
      {"m2-draft:g2", 143, 151, "1/15/2024 10:47:00 PM", "1/15/2024 11:05:30 PM", "completed_fallback", 1,
       "ResultReason_Timeout", GameResultSource::room_result_list, "loss", 1110, 2, "Drafter"},
  };
  // Indexing `expected` by `i` relies on the size assertion above, which stops the test unless
  // there are exactly as many games as rows.
  for (std::size_t i = 0; i < games.size(); ++i) {
    const GameRecord& game = games[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(game.game_id, want.id);
    EXPECT_EQ(game.start_line, want.start);
    EXPECT_EQ(game.end_line, want.end);
    EXPECT_EQ(game.started_at_local, want.started);
    EXPECT_EQ(game.ended_at_local, want.ended);
    EXPECT_EQ(game.status, want.status);
    EXPECT_EQ(game.winning_team_id, want.winner);
    EXPECT_EQ(game.result_reason, want.reason);
    EXPECT_EQ(game.result_source, want.source);
    EXPECT_EQ(game.outcome, want.outcome);
    EXPECT_EQ(game.duration_seconds, want.duration);
    EXPECT_EQ(game.player_seat_id, want.player_seat);
    EXPECT_EQ(game.opponent_seat_id, 3 - want.player_seat);
    EXPECT_EQ(game.player_name, "Tester");
    EXPECT_EQ(game.opponent_name, want.opponent);
    EXPECT_EQ(game.local_user_id, "LOCALUSER1");
  }
  EXPECT_EQ(games[0].event_id, "Play_Brawl_Historic");
  EXPECT_EQ(games[0].format, "GameVariant_Normal");
  EXPECT_EQ(games[0].super_format, "SuperFormat_Constructed");
  EXPECT_EQ(games[0].game_type, "GameType_Duel");
  EXPECT_EQ(games[0].match_win_condition, "MatchWinCondition_SingleElimination");
  EXPECT_EQ(games[1].super_format, "SuperFormat_Limited");
  EXPECT_EQ(games[1].match_win_condition, "MatchWinCondition_Best2of3");
  EXPECT_EQ(games[0].start_evidence,
            "GRE GameStateMessage gameInfo: stage=GameStage_Start, matchID=m1-brawl, gameNumber=1");
  EXPECT_EQ(games[0].end_evidence,
            "GRE GameStateMessage gameInfo: stage=GameStage_GameOver, matchState=MatchState_GameComplete");
  EXPECT_EQ(games[2].end_evidence, "MatchGameRoomStateChangedEvent: stateType=MatchCompleted (GRE GameOver absent)");
}

// Where the two result keys sit depends on `result_source`: before the player keys when a GameOver
// message supplied them, after those keys when the room list did, and nowhere for `none`. Key
// order is part of the output, so the lists are compared in sequence.
TEST(GameBoundaries, ResultKeysStandWhereTheirSourcePutsThem) {
  auto games = detect_games(FIXTURE);
  ASSERT_EQ(games.size(), 3u);
  const std::vector<std::string> head = {
      "game_id",          "match_id",       "game_number",    "start_line",          "end_line",
      "started_at_local", "ended_at_local", "start_evidence", "end_evidence",        "format",
      "variant",          "super_format",   "game_type",      "match_win_condition", "status"};
  const std::vector<std::string> people = {"event_id",       "local_user_id",    "player_name",    "opponent_name",
                                           "player_seat_id", "opponent_seat_id", "player_team_id", "opponent_team_id"};
  const std::vector<std::string> result = {"winning_team_id", "result_reason"};
  const std::vector<std::string> tail = {"outcome", "duration_seconds", "actual_game"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  EXPECT_EQ(keys_of(games[0].to_json()), join({head, result, people, tail}));
  EXPECT_EQ(keys_of(games[2].to_json()), join({head, people, result, tail}));

  // The copy still holds a winner and a reason; changing the source alone must drop both keys.
  GameRecord without_result = games[0];
  without_result.result_source = GameResultSource::none;
  EXPECT_EQ(keys_of(without_result.to_json()), join({head, people, tail}));
}

// Compares the JSON and markdown files in full, and the CSV by its header and one row.
TEST(GameBoundaries, WritesTheThreeReports) {
  auto games = detect_games(FIXTURE);
  // The process id keeps test processes running at the same time out of each other's folder.
  // Removing it first clears what an aborted run with the same id may have left.
  auto folder = std::filesystem::temp_directory_path() / ("tovrin-games-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // Neither directory level exists at this point, so the writer has to create both.
  write_game_report(games, folder / "game-boundaries");
  auto json_text = read_file(folder / "game-boundaries" / "games.json");
  // The expected text goes through the same `to_json` and `report_json`, so this checks that the
  // file holds the whole list in order; the key layout is checked in the test above.
  EXPECT_EQ(json_text, report_json([&] {
              Json list = Json::array();
              for (const auto& game : games) list.push_back(game.to_json());
              return list;
            }()));
  EXPECT_NE(json_text.back(), '\n');

  // CSV rows end in CRLF, so the header is cut at the first "\r\n".
  auto csv = read_file(folder / "game-boundaries" / "games.csv");
  auto first_row_end = csv.find("\r\n");
  EXPECT_EQ(csv.substr(0, first_row_end),
            "game_id,match_id,game_number,started_at_local,ended_at_local,duration_seconds,event_id,format,variant,"
            "super_format,game_type,player_name,opponent_name,outcome,result_reason,status,start_line,end_line,"
            "start_evidence,end_evidence");
  // The start evidence contains commas and is therefore quoted, while the end evidence has none
  // and stays bare. The trailing "\r\n" proves that the last column ends there.
  EXPECT_NE(csv.find("m2-draft:g2,m2-draft,2,1/15/2024 10:47:00 PM,1/15/2024 11:05:30 PM,1110,QuickDraft_DMU_20240101,"
                     "GameVariant_Normal,GameVariant_Normal,SuperFormat_Limited,GameType_Duel,Tester,Drafter,loss,"
                     "ResultReason_Timeout,completed_fallback,143,151,\"GRE GameStateMessage gameInfo: "
                     "stage=GameStage_Start, matchID=m2-draft, gameNumber=2\",MatchGameRoomStateChangedEvent: "
                     "stateType=MatchCompleted (GRE GameOver absent)\r\n"),
            std::string::npos)
      << csv;

  auto markdown = read_file(folder / "game-boundaries" / "GAME_BOUNDARY_REPORT.md");
  // Markdown lines end in this shared constant, unlike the CSV with its fixed CRLF.
  const std::string end = REPORT_TEXT_LINE_END;
  EXPECT_EQ(
      markdown,
      "# Detected Games" + end + end + "| Game | Start | End | Format | Opponent | Result | Evidence |" + end +
          "|---|---|---|---|---|---|---|" + end +
          "| `m1-brawl:g1` | 1/15/2024 9:58:05 PM | 1/15/2024 10:20:10 PM | GameVariant_Normal | Rival | win | "
          "start L20; end L120 (completed) |" +
          end +
          "| `m2-draft:g1` | 1/15/2024 10:30:05 PM | 1/15/2024 10:45:00 PM | GameVariant_Normal | Drafter | loss | "
          "start L127; end L139 (completed) |" +
          end +
          "| `m2-draft:g2` | 1/15/2024 10:47:00 PM | 1/15/2024 11:05:30 PM | GameVariant_Normal | Drafter | loss | "
          "start L143; end L151 (completed_fallback) |" +
          end);
  std::filesystem::remove_all(folder);
}

// With no games the JSON is a bare empty array, and the two tables keep their headings.
TEST(GameBoundaries, EmptyGameListWritesHeadersOnly) {
  auto folder = std::filesystem::temp_directory_path() / ("tovrin-nogames-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  write_game_report({}, folder);
  EXPECT_EQ(read_file(folder / "games.json"), "[]");
  auto csv = read_file(folder / "games.csv");
  EXPECT_EQ(csv.substr(0, 8), "game_id,");
  // A single newline means the header row is the only row.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1);
  // Game rows open with a backquoted id, which the heading rows lack, so this text appears only if
  // a game was written.
  EXPECT_EQ(read_file(folder / "GAME_BOUNDARY_REPORT.md").find("| `"), std::string::npos);
  std::filesystem::remove_all(folder);
}

// --- result selection ----------------------------------------------------

TEST(GameBoundaries, SelectsTheGameEntryOfCumulativeAndSingleResultLists) {
  // The entries differ in team and reason, so picking the wrong one shows. `match` equals `g2`
  // except for its scope, which makes scope the only ground for rejecting it.
  const Json g1 = game_result(1, "Concede");
  const Json g2 = game_result(2, "Game");
  const Json match = game_result(2, "Game", "MatchScope_Match");
  struct Case {
    const char* name;
    Json list;
    std::optional<long long> game;
    Json expected;  // null: no result
  };
  // Game-scope entries are filtered first, then counted. A single one is taken whatever the game
  // number, so [g2] answers for game 3. With several, the number is a 1-based position: 2 picks
  // the second of two, while 3 and 0 fall outside and give nothing.
  const std::vector<Case> cases = {
      {"game 1 of a cumulative list", Json::array({g1, g2, match}), 1, g1},
      {"game 2 takes the second entry", Json::array({g1, g2, match}), 2, g2},
      {"one entry is the game that just ended", Json::array({g2}), 3, g2},
      {"two entries cannot be game 3", Json::array({g1, g2}), 3, nullptr},
      {"match entries are never a game's", Json::array({match}), 1, nullptr},
      {"not a list", Json::object({{"scope", "MatchScope_Game"}}), 1, nullptr},
      {"entries that are not maps are skipped", Json::array({1, "x", g2}), 1, g2},
      {"no game number, one entry", Json::array({g1}), std::nullopt, g1},
      {"game number zero, two entries", Json::array({g1, g2}), 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = select_game_result(c.list, c.game);
    if (c.expected.is_null()) {
      EXPECT_FALSE(got.has_value());
    } else {
      // A fatal assertion is needed here because the next line dereferences the optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

// Follows one match through three games whose GameOver lists grow, as cumulative lists do. Game 2
// must take the second entry, a loss for team 1, and not repeat game 1's win.
TEST(GameBoundaries, BestOfThreeGamesTakeTheirOwnEntries) {
  const Json g1 = game_result(1, "Concede");
  const Json g2 = game_result(2, "Game");
  auto games = detect({
      room_header("1:00:00 PM"),
      room_event("bo3", "Playing", players_me_seat(1)),
      gre_header("1:00:05 PM"),
      game_message("bo3", 1, "Start"),
      gre_header("1:10:00 PM"),
      game_message("bo3", 1, "GameOver", Json::array({g1})),
      gre_header("1:11:00 PM"),
      game_message("bo3", 2, "Start"),
      gre_header("1:20:00 PM"),
      game_message("bo3", 2, "GameOver", Json::array({g1, g2})),
      gre_header("1:21:00 PM"),
      game_message("bo3", 3, "Start"),
      // Two game entries cannot be game 3's; the room's list says who won it.
      gre_header("1:30:00 PM"),
      game_message("bo3", 3, "GameOver", Json::array({g1, g2})),
      room_header("1:30:05 PM"),
      room_event("bo3", "MatchCompleted", players_me_seat(1),
                 Json::array({g1, g2, game_result(1, "Timeout"), game_result(1, "Timeout", "MatchScope_Match")})),
  });
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].winning_team_id, 1);
  EXPECT_EQ(games[0].outcome, "win");
  EXPECT_EQ(games[1].winning_team_id, 2);
  EXPECT_EQ(games[1].result_reason, "ResultReason_Game");
  EXPECT_EQ(games[1].outcome, "loss");
  EXPECT_EQ(games[1].result_source, GameResultSource::game_over_message);
  // Status and result source are independent. Game 3 ended by its own GameOver, hence "completed",
  // but that list had only two game entries, so the winner comes from the third entry of the
  // room's list.
  EXPECT_EQ(games[2].status, "completed");
  EXPECT_EQ(games[2].result_source, GameResultSource::room_result_list);
  EXPECT_EQ(games[2].result_reason, "ResultReason_Timeout");
  EXPECT_EQ(games[2].outcome, "win");
}

// A GameOver without results still completes the game. The outcome is then "unknown", and the JSON
// omits the result keys instead of writing them as null.
TEST(GameBoundaries, GameOverWithoutAnyResultLeavesTheResultKeysOut) {
  auto games = detect({
      room_header("1:00:00 PM"),
      room_event("m", "Playing", players_me_seat(1)),
      gre_header("1:00:05 PM"),
      game_message("m", 1, "Start"),
      gre_header("1:10:00 PM"),
      game_message("m", 1, "GameOver"),
  });
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].status, "completed");
  EXPECT_EQ(games[0].outcome, "unknown");
  Json record = games[0].to_json();
  EXPECT_FALSE(record.contains("winning_team_id"));
  EXPECT_FALSE(record.contains("result_reason"));
  // 1:00:05 to 1:10:00 is 9 minutes 55 seconds, so 595: timing does not depend on a result.
  EXPECT_EQ(record["duration_seconds"], 595);
}

// Game 1 has a GameOver but no Start and yields no record. Game 2 has two of each: the first Start
// and the last GameOver set its bounds.
TEST(GameBoundaries, GamesWithoutStartAreDroppedAndTheLastGameOverEnds) {
  auto games = detect({
      room_header("1:00:00 PM"),
      room_event("m", "Playing", players_me_seat(2)),
      gre_header("1:00:05 PM"),
      game_message("m", 1, "GameOver", Json::array({game_result(1, "Game")})),
      gre_header("1:00:10 PM"),
      game_message("m", 2, "Start"),
      gre_header("1:00:20 PM"),
      game_message("m", 2, "Start"),
      gre_header("1:05:00 PM"),
      game_message("m", 2, "GameOver", Json::array({game_result(1, "Game")})),
      gre_header("1:06:00 PM"),
      game_message("m", 2, "GameOver", Json::array({game_result(2, "Concede")})),
  });
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].game_id, "m:g2");
  EXPECT_EQ(games[0].start_line, 6u);
  EXPECT_EQ(games[0].end_line, 12u);
  EXPECT_EQ(games[0].ended_at_local, "1/2/2024 1:06:00 PM");
  // The later GameOver's single entry overwrites the earlier result.
  EXPECT_EQ(games[0].winning_team_id, 2);
  EXPECT_EQ(games[0].result_reason, "ResultReason_Concede");
  // ME sits in seat 2 here, so the later winner, team 2, makes this a win; the earlier GameOver
  // named team 1 and would have made it a loss.
  EXPECT_EQ(games[0].outcome, "win");
}

TEST(GameBoundaries, RoomCompletionEndsAGameWithoutGameOver) {
  auto games = detect({
      room_header("1:00:00 PM"),
      room_event("m", "Playing", players_me_seat(1)),
      gre_header("1:00:05 PM"),
      game_message("m", 1, "Start"),
      room_header("1:20:00 PM"),
      room_event("m", "MatchCompleted", players_me_seat(1), Json::array({game_result(1, "Concede")})),
  });
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].status, "completed_fallback");
  EXPECT_EQ(games[0].end_line, 6u);
  EXPECT_EQ(games[0].ended_at_local, "1/2/2024 1:20:00 PM");
  EXPECT_EQ(games[0].duration_seconds, 1195);
  EXPECT_EQ(games[0].outcome, "win");
}

// A header waits until a room event takes it. The first log shows it spent on an event that has no
// match id; the second shows a newer header replacing an older one and surviving an unrelated JSON
// line.
TEST(GameBoundaries, HeaderIsUsedUpByAnyRoomEventButNotByOtherLines) {
  // A room event without a match id consumes the header, so the match's own
  // event comes without one and the local player stays unknown.
  auto consumed = detect({
      room_header("1:00:00 PM"),
      R"({"matchGameRoomStateChangedEvent":{"gameRoomInfo":{"stateType":"MatchGameRoomStateType_Playing"}}})",
      room_event("m", "Playing", players_me_seat(1)),
      gre_header("1:00:05 PM"),
      game_message("m", 1, "Start"),
      gre_header("1:10:00 PM"),
      game_message("m", 1, "GameOver", Json::array({game_result(1, "Game")})),
  });
  ASSERT_EQ(consumed.size(), 1u);
  EXPECT_EQ(consumed[0].local_user_id, std::nullopt);
  EXPECT_EQ(consumed[0].player_name, std::nullopt);
  EXPECT_EQ(consumed[0].player_team_id, std::nullopt);
  EXPECT_EQ(consumed[0].opponent_name, "Me");  // without a local player the first listed one is the opponent
  // The winner is known, but without the player's team there is nothing to compare it with.
  EXPECT_EQ(consumed[0].outcome, "unknown");

  auto kept = detect({
      room_header("1:00:00 PM", "STALE"),
      room_header("1:00:01 PM"),
      R"({"noise":1})",
      room_event("m", "Playing", players_me_seat(2)),
      gre_header("1:00:05 PM"),
      game_message("m", 1, "Start"),
      gre_header("1:10:00 PM"),
      game_message("m", 1, "GameOver", Json::array({game_result(1, "Game")})),
  });
  ASSERT_EQ(kept.size(), 1u);
  // Had the "STALE" header been kept, its user would match neither reserved player, and seat and
  // outcome would be lost.
  EXPECT_EQ(kept[0].local_user_id, "ME");
  EXPECT_EQ(kept[0].player_seat_id, 2);
  EXPECT_EQ(kept[0].opponent_name, "You");
  EXPECT_EQ(kept[0].outcome, "loss");
}

// Payload lines alone are enough to find a game. What the headers provide, the times and the local
// user, stays empty, and so do the duration, the player's seat and the outcome that depend on
// them.
TEST(GameBoundaries, LogWithoutHeadersOrTimesStillFindsTheGame) {
  auto games = detect({
      room_event("m", "Playing", players_me_seat(1)),
      game_message("m", 1, "Start"),
      game_message("m", 1, "GameOver", Json::array({game_result(1, "Game")})),
  });
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].local_user_id, std::nullopt);
  EXPECT_EQ(games[0].player_seat_id, std::nullopt);
  EXPECT_EQ(games[0].opponent_name, "Me");
  EXPECT_EQ(games[0].opponent_seat_id, 1);
  EXPECT_EQ(games[0].started_at_local, std::nullopt);
  EXPECT_EQ(games[0].duration_seconds, std::nullopt);
  EXPECT_EQ(games[0].outcome, "unknown");
  // The event id comes from the reserved players and does not need a known local player.
  EXPECT_EQ(games[0].event_id, "Ev");
}

TEST(GameBoundaries, SkipsMessagesWithoutAKeyAndOtherMessageTypes) {
  // Here the game number is the string "1", which does not count as a number, so the message has
  // no usable game key.
  Json no_number = {
      {"greToClientEvent",
       {{"greToClientMessages",
         Json::array({{{"type", "GREMessageType_GameStateMessage"},
                       {"gameStateMessage",
                        {{"gameInfo", {{"matchID", "m"}, {"gameNumber", "1"}, {"stage", "GameStage_Start"}}}}}}})}}}};
  // Parsing the helper's own output and changing just the type leaves the rest of the Start
  // message intact, so the type is what gets it skipped.
  Json queued = Json::parse(game_message("m", 1, "Start"));
  queued["greToClientEvent"]["greToClientMessages"][0]["type"] = "GREMessageType_QueuedGameStateMessage";
  // The third line is cut-off JSON, which must be passed over without an exception, and the fourth
  // has an empty match id, which counts as no id.
  auto games = detect({no_number.dump(), queued.dump(), "{\"greToClientEvent\":", game_message("", 1, "Start")});
  EXPECT_TRUE(games.empty());
}

}  // namespace
}  // namespace tovrin
