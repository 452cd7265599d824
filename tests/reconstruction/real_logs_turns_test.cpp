// The turn replay on Arena's own logs: every log reconstructs, the turn
// counts agree with what the players wrote down, and every game's final
// life totals fit its result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "reconstruction/turn_reconstruction.h"
#include "reconstruction/turn_reports.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

// Replays whole logs into turns and checks the records for consistency, against known turn counts
// and against each game's result. The replay function identifies the games' details, rebuilds
// their turns from those details, writes the turn reports and then reconciles the details with the
// actions found. It keeps the outcome in a map that the tests share, so they must treat it as
// read-only. It does not check that the log exists, so each test does that before calling it. The
// list here is what the tests over many logs choose from.
const std::vector<std::string> LOGS = {"session_2026-02-23_0000_standard-bo1",
                                       "session_2026-03-06_0000_pick2-draft-only",
                                       "session_2026-03-11_2124_trad-standard-bo3",
                                       "session_2026-03-15_1157_detailed_logs_disabled",
                                       "session_2026-03-22_1232_debug",
                                       "session_2026-04-11_1835_firewall",
                                       "session_2026-05-01_1751_sealed-matches",
                                       "session_2026-06-17_1708_brawl"};

class RealLogTurns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() / ("tovrin-real-turns-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  // The map is emptied together with the folder. If the suite ran again in the same process with
  // the old entries, replay would return at once without writing reports, and the check for
  // actions.csv would fail.
  static void TearDownTestSuite() {
    replayed_.clear();
    std::filesystem::remove_all(folder_);
  }

  static std::filesystem::path log_path(const std::string& name) { return tovrin::testing::real_log(name); }

  // Both lists run in parallel: details[i] and games[i] describe the same game, and the life total
  // test depends on that.
  struct Replayed {
    std::vector<DetailedGame> details;
    std::vector<ActionGame> games;
  };

  // Each log is replayed once per suite; the tests only read the replay.
  static const Replayed& replay(const std::string& name) {
    const auto known = replayed_.find(name);
    if (known != replayed_.end()) return known->second;
    // Turns are rebuilt without card data, so these tests check structure, counts and life totals,
    // not card names.
    LogSnapshot log = LogSnapshot::open(log_path(name));
    Replayed out;
    out.details = identify_game_details(log, CardIndex{});
    out.games = reconstruct_turns(log, CardIndex{}, out.details);
    write_turn_reports(out.games, folder_ / name / "turn-actions");
    // This must come last: it needs the finished games, and the turns above are built from the
    // details as they stood before it changes them.
    reconcile_game_details_with_action_evidence(out.details, action_games_json(out.games));
    // A map keeps its elements in place when others are added, so a reference returned here stays
    // good until tear-down clears the map.
    return replayed_.emplace(name, std::move(out)).first->second;
  }

  // The logs that the tests over every log replay in this tree.
  static std::vector<std::string> logs_in_this_tree() {
    return tovrin::testing::real_log_cases_in_this_tree("reconstruction/real_logs_turns", LOGS);
  }

  static std::filesystem::path folder_;
  static std::map<std::string, Replayed> replayed_;
};

std::filesystem::path RealLogTurns::folder_;
std::map<std::string, RealLogTurns::Replayed> RealLogTurns::replayed_;

TEST_F(RealLogTurns, EveryLogReconstructsWithConsistentRecords) {
  for (const std::string& name : logs_in_this_tree()) {
    SCOPED_TRACE(name);
    if (log_path(name).empty()) continue;
    const Replayed& replayed = replay(name);
    ASSERT_EQ(replayed.games.size(), replayed.details.size());
    for (const ActionGame& game : replayed.games) {
      long long sequence = 1;
      // The counter is set once per game, not per turn, so numbering must run 1, 2, 3 and so on
      // across turn borders without a gap.
      for (const Json& action : game.actions) ASSERT_EQ(action["sequence"], sequence++);
      std::size_t in_turns = 0;
      for (const TurnRecord& turn : game.turns) in_turns += turn.actions.size();
      // An action left out of the turns, or filed under two of them, would make this sum differ
      // from the game's own count.
      EXPECT_EQ(in_turns, game.action_count());
      EXPECT_TRUE(std::filesystem::exists(folder_ / name / "turn-actions" / "actions.csv"));
    }
  }
}

TEST_F(RealLogTurns, StandardBestOfOneTurnCounts) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-02-23_0000_standard-bo1");
  const Replayed& replayed = replay("session_2026-02-23_0000_standard-bo1");
  ASSERT_EQ(replayed.games.size(), 2u);
  // The players wrote 8 turns for the first game, but Arena's own turn
  // number reaches 10 before the concession (each player's own count
  // ends at 5), so the log's count stands.
  EXPECT_EQ(replayed.games[0].turn_count(), 10u);
  EXPECT_EQ(replayed.games[1].turn_count(), 14u);
  // The last record's own number must agree with the count above.
  EXPECT_EQ(replayed.games[1].turns.back().turn_number, 14);
}

TEST_F(RealLogTurns, FinalLifeTotalsFitEveryResult) {
  int checked = 0;
  for (const std::string& name : logs_in_this_tree()) {
    SCOPED_TRACE(name);
    if (log_path(name).empty()) continue;
    const Replayed& replayed = replay(name);
    for (std::size_t i = 0; i < replayed.games.size(); ++i) {
      const DetailedGame& detail = replayed.details[i];
      const Json& totals = replayed.games[i].final_life_totals();
      SCOPED_TRACE(detail.game.game_id + " " + totals.dump());
      // A game without a known winner and loser has nothing to compare and is not counted as
      // checked.
      if (!detail.winner_seat_id || !detail.loser_seat_id) continue;
      // Life totals are keyed by the seat number as text: in {"1":0,"2":15} seat 2 is found under
      // "2" with 15 life.
      const std::string winner = std::to_string(*detail.winner_seat_id);
      const std::string loser = std::to_string(*detail.loser_seat_id);
      ASSERT_TRUE(totals.contains(winner) && totals.contains(loser));
      EXPECT_GT(totals[winner].get<long long>(), 0);
      // A player who concedes may still have life left, so the loser must be at 0 or below only
      // when the game itself ended the match.
      if (detail.game.result_reason == "ResultReason_Game") {
        EXPECT_LE(totals[loser].get<long long>(), 0);
        EXPECT_EQ(detail.ending_type, "life_total_loss");
      }
      ++checked;
    }
  }
  // Without this the test would pass after comparing nothing, for instance when every log is
  // absent or undecided.
  if (checked == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No real log with a decided game is available.";
}

TEST_F(RealLogTurns, SealedLethalGameEndsAtZeroAfterReconciliation) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-05-01_1751_sealed-matches");
  const Replayed& replayed = replay("session_2026-05-01_1751_sealed-matches");
  ASSERT_EQ(replayed.games.size(), 2u);
  // Seat 1, the loser, ends at exactly 0 while seat 2 still has 15.
  EXPECT_EQ(replayed.games[1].final_life_totals(), Json::parse(R"({"1":0,"2":15})"));
  EXPECT_EQ(replayed.details[1].ending_type, "life_total_loss");
}

TEST_F(RealLogTurns, ChangeTrackingMatchesObservingEverythingOnTheLongestLog) {
  TOVRIN_SKIP_WITHOUT_REAL_LOG("session_2026-03-22_1232_debug");
  LogSnapshot log = LogSnapshot::open(log_path("session_2026-03-22_1232_debug"));
  // The replay of the other tests tracks changes; it was made from the
  // same details before their reconciliation.
  const std::vector<ActionGame>& tracked = replay("session_2026-03-22_1232_debug").games;
  // The details are identified afresh because the stored ones have already been reconciled. The
  // true option makes this run observe everything, the slower reference for the change-tracking
  // replay.
  const auto everything =
      reconstruct_turns(log, CardIndex{}, identify_game_details(log, CardIndex{}), TurnReconstructionOptions{true});
  ASSERT_EQ(tracked.size(), everything.size());
  for (std::size_t i = 0; i < tracked.size(); ++i) {
    SCOPED_TRACE(tracked[i].game_id());
    // Observations are compared as well as actions, so a difference shows even where it led to no
    // different action.
    EXPECT_EQ(tracked[i].battlefield_observations, everything[i].battlefield_observations);
    EXPECT_EQ(tracked[i].actions, everything[i].actions);
  }
}

}  // namespace
}  // namespace tovrin
