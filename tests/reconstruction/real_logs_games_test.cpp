// The game stages on Arena's own logs: every game that the players wrote
// down is found with its result and play/draw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "reconstruction/game_details.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

// Runs real Arena logs through game detection and detail identification and compares the outcome
// with what is known about each session. A test hands a session name to details_of, which opens
// the log, finds the games, adds their details and writes both reports below a temporary folder
// shared by the suite. The folder exists from suite set-up to tear-down, so a test can read back a
// report that details_of has just written. A test about a single session skips itself when that
// log is absent.
class RealLogGames : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time from sharing, and then deleting,
  // one another's folder.
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() / ("tovrin-real-games-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  // The log decompressed into the temporary folder, or empty when absent.
  static std::filesystem::path log_path(const std::string& name) { return tovrin::testing::real_log(name); }

  // An absent log gives an empty list, the same answer as a log without games. Callers therefore
  // check for the log first, or a missing file would look like a result.
  static std::vector<DetailedGame> details_of(const std::string& name) {
    auto path = log_path(name);
    if (path.empty()) return {};
    LogSnapshot log = LogSnapshot::open(path);
    auto games = detect_games(log);
    auto details = identify_game_details(log, CardIndex{}, games);
    // Every report must be writable for every real log.
    write_game_report(games, folder_ / name / "game-boundaries");
    // Each log writes below its own name, so two sessions replayed in one suite do not overwrite
    // each other's reports.
    write_game_detail_report(details, folder_ / name / "game-details");
    return details;
  }

  // Static because the suite's set-up and tear-down are static and run outside the life of any
  // single test object.
  static std::filesystem::path folder_;
};

std::filesystem::path RealLogGames::folder_;

TEST_F(RealLogGames, StandardBestOfOneWinByConcessionOnTheDrawThenLossOnThePlay) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-02-23_0000_standard-bo1");
  auto games = details_of("session_2026-02-23_0000_standard-bo1");
  // An assertion rather than an expectation: the lines below index the list and must not run with
  // fewer games.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].game.game_id, "e37462bf-340a-48f0-bf2b-e48b496dbc01:g1");
  EXPECT_EQ(games[0].game.outcome, "win");
  EXPECT_EQ(games[0].ending_type, "concession");
  EXPECT_EQ(games[0].player_went_first, false);
  EXPECT_EQ(games[1].game.game_id, "983b8fe7-ea3d-4d48-9971-abd66afebc46:g1");
  EXPECT_EQ(games[1].game.outcome, "loss");
  EXPECT_EQ(games[1].player_went_first, true);
  EXPECT_EQ(games[1].ending_type, "life_total_loss");  // the GameOver message shows the player at -6
  for (const auto& game : games) {
    EXPECT_EQ(game.game.status, "completed");
    EXPECT_EQ(game.game.player_name, "LocalPlayer");
    EXPECT_EQ(game.result_confidence, "high");
  }
}

TEST_F(RealLogGames, TraditionalBestOfThreeWonTwoNil) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-03-11_2124_trad-standard-bo3");
  auto games = details_of("session_2026-03-11_2124_trad-standard-bo3");
  ASSERT_EQ(games.size(), 2u);
  for (std::size_t i = 0; i < games.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(games[i].game.match_id, "fbe85a10-cac5-404d-8f88-39c24855b0c4");
    // Game numbers count from 1 and the index from 0, so the entry at index 0 must be game 1.
    EXPECT_EQ(games[i].game.game_number, static_cast<long long>(i + 1));
    EXPECT_EQ(games[i].game.status, "completed");
    EXPECT_EQ(games[i].game.outcome, "win");
    EXPECT_EQ(games[i].game.result_source, GameResultSource::game_over_message);
    EXPECT_EQ(games[i].game.event_id, "Constructed_BestOf3");
    EXPECT_EQ(games[i].result_confidence, "high");
  }
  // Game 2's Start and Play messages repeat game 1's result; its own comes
  // with its GameOver.
  EXPECT_EQ(games[0].detail_evidence.result_line, 3554u);
  // Both games are wins, so the outcome could not show that game 1's result was taken for game
  // 2's. The two different source lines can.
  EXPECT_EQ(games[1].detail_evidence.result_line, 9929u);
}

TEST_F(RealLogGames, SealedMatchesWonByConcessionAndByLethal) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-05-01_1751_sealed-matches");
  auto games = details_of("session_2026-05-01_1751_sealed-matches");
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].game.match_id.substr(0, 8), "017b1408");
  EXPECT_EQ(games[0].game.result_reason, "ResultReason_Concede");
  EXPECT_EQ(games[1].game.match_id.substr(0, 8), "dbab7bda");
  // Both games have the same outcome, so the reason is what separates the conceded win from the
  // one played to its end.
  EXPECT_EQ(games[1].game.result_reason, "ResultReason_Game");
  for (const auto& game : games) {
    EXPECT_EQ(game.game.outcome, "win");
    EXPECT_EQ(game.game.event_id, "Sealed_SOS_20260421");
    EXPECT_EQ(game.game.super_format, "SuperFormat_Limited");
    EXPECT_EQ(game.game.match_win_condition, "MatchWinCondition_SingleElimination");
  }
}

TEST_F(RealLogGames, BrawlGameCarriesBothCommanders) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-06-17_1708_brawl");
  auto games = details_of("session_2026-06-17_1708_brawl");
  ASSERT_EQ(games.size(), 1u);
  const DetailedGame& game = games[0];
  EXPECT_EQ(game.game.event_id, "Play_Brawl_Historic");
  EXPECT_EQ(game.game.status, "completed");
  // This size is asserted because element 0 is read next; the opponent's list is only counted, so
  // an expectation is enough there.
  ASSERT_EQ(game.player_commanders.size(), 1u);
  EXPECT_EQ(game.player_commanders[0].arena_id, 98284);  // the command zone of the submitted deck
  EXPECT_EQ(game.opponent_commanders.size(), 1u);
  // Without card data the names stay unresolved, and so does the confidence.
  EXPECT_EQ(game.player_deck_label, "Unresolved 98284 Brawl deck");
  EXPECT_EQ(game.commander_confidence, "low");
}

TEST_F(RealLogGames, DisconnectedMatchesStayDetectedWithoutAResult) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-04-11_1835_firewall");
  auto games = details_of("session_2026-04-11_1835_firewall");
  ASSERT_EQ(games.size(), 2u);
  for (const auto& game : games) {
    EXPECT_EQ(game.game.status, "detected");
    // With no end line the game keeps the status it had when it was found, and nothing is inferred
    // about who won.
    EXPECT_EQ(game.game.end_line, std::nullopt);
    EXPECT_EQ(game.game.outcome, "unknown");
    EXPECT_EQ(game.result_confidence, "low");
    EXPECT_TRUE(game.needs_review);
  }
}

TEST_F(RealLogGames, LogsWithoutGamesGiveNone) {
  for (const char* name :
       {"session_2026-03-06_0000_pick2-draft-only", "session_2026-03-15_1157_detailed_logs_disabled"}) {
    SCOPED_TRACE(name);
    // Passing over one absent log still lets the other be checked. Without this line details_of
    // would return before writing any report, and the read of games.json below would have no file
    // to open.
    if (log_path(name).empty()) continue;
    EXPECT_TRUE(details_of(name).empty());
    // A log without games must still produce its report, holding an empty array.
    EXPECT_EQ(read_file(folder_ / name / "game-boundaries" / "games.json"), "[]");
  }
}

TEST_F(RealLogGames, TenMatchDebugSessionEndsEveryGameWithAResult) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-03-22_1232_debug");
  auto games = details_of("session_2026-03-22_1232_debug");
  ASSERT_EQ(games.size(), 10u);
  std::size_t wins = 0;
  for (const auto& game : games) {
    SCOPED_TRACE(game.game.game_id);
    EXPECT_EQ(game.game.status, "completed");
    EXPECT_EQ(game.result_confidence, "high");
    EXPECT_NE(game.game.outcome, "unknown");
    EXPECT_TRUE(game.game.duration_seconds.has_value());
    // The comparison adds 1 for a win and 0 otherwise.
    wins += game.game.outcome == "win";
  }
  EXPECT_EQ(wins, 5u);
}

}  // namespace
}  // namespace tovrin
