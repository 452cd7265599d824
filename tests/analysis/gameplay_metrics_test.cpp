// Land plays per turn, the player's commander timeline and the rough win
// classification, which never calls a game won on unknown seats alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "analysis/gameplay_metrics.h"
#include "common/files.h"
#include "support/action_game.h"

namespace tovrin {
namespace {

// Builds small games and checks the metrics derived from them: land plays for each turn, the
// commander lists and the win classification. metrics_action makes one action with its line set to
// ten times its turn, and metrics_game wraps a list of them with seats and an outcome.
// build_gameplay_metrics then takes the games together with separate commander reports, joined
// here by the game id "m1:g1". The classification is checked both directly and through the built
// metrics, and the last test covers the written file.
Json metrics_action(const char* type, long long turn, long long seat) {
  return Json{{"turn_number", turn}, {"line", turn * 10}, {"action_type", type}, {"actor_seat_id", seat}};
}

// The seats are Json values because null, an unknown seat, is a case of its own in the
// classification. By default the player sits in seat 1 and wins.
Json metrics_game(Json actions, Json winner_seat = 1, Json player_seat = 1, const char* outcome = "win") {
  Json g = Json::object();
  g["game_id"] = "m1:g1";
  g["player_seat_id"] = std::move(player_seat);
  g["winner_seat_id"] = std::move(winner_seat);
  g["outcome"] = outcome;
  // Left null so that the reported ending has to come from result_reason, as the first test
  // expects.
  g["ending_type"] = nullptr;
  g["result_reason"] = "ResultReason_Game";
  g["player_mulligans"] = 1;
  g["player_opening_hand_size"] = 6;
  return tovrin::testing::with_actions(std::move(g), std::move(actions));
}

TEST(GameplayMetrics, CountsThePlayersLandPlaysPerTurn) {
  Json metrics = build_gameplay_metrics(
      Json::array(
          {metrics_game(Json::array({metrics_action("land_played", 1, 1), metrics_action("land_played", 2, 2),
                                     metrics_action("spell_cast", 3, 1), metrics_action("land_played", 3, 1)}))}),
      Json::array());
  ASSERT_EQ(metrics.size(), 1u);
  const Json& rows = metrics[0]["land_and_mana_progression"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Json{{"turn_number", 1},
                           {"lands_played_this_turn", 1},
                           {"lands_played_total", 1},
                           {"estimated_mana_available", 1},
                           {"mana_confidence", "low"},
                           {"mana_note",
                            "Counts land plays only; tapped lands, mana rocks, treasures, rituals, and costs paid are "
                            "not fully modeled."}}));
  // A turn in which the player lays no land still has a row, with 0 for the turn and the running
  // total of 1 carried forward.
  EXPECT_EQ(rows[1]["lands_played_this_turn"], 0);
  EXPECT_EQ(rows[1]["lands_played_total"], 1);
  // Turn 3 adds one land to the carried total, 1 + 1 = 2; the spell cast on that turn does not
  // count.
  EXPECT_EQ(rows[2]["lands_played_total"], 2);
  EXPECT_EQ(metrics[0]["mulligan_count"], 1);
  EXPECT_EQ(metrics[0]["opening_hand_size"], 6);
  EXPECT_EQ(metrics[0]["ending_type"], "ResultReason_Game");
  // No commander game: three empty commander lists.
  EXPECT_EQ(metrics[0]["commander_cast_timeline"], Json::array());
  EXPECT_EQ(metrics[0]["commander_tax_progression"], Json::array());
  EXPECT_EQ(metrics[0]["removal_timeline"], Json::array());
}

TEST(GameplayMetrics, TakesThePlayersCommanderTimeline) {
  // One event of each kind, so every derived list can be checked for what it leaves out as well as
  // for what it takes.
  Json timeline =
      Json::array({Json{{"event_type", "entered_command_zone"}, {"line", 1}}, Json{{"event_type", "cast"}, {"line", 2}},
                   Json{{"event_type", "resolved"}, {"line", 3}}, Json{{"event_type", "removed"}, {"line", 4}},
                   Json{{"event_type", "recast"}, {"line", 5}}});
  Json commander_games = Json::array(
      {Json{{"game_id", "m1:g1"},
            {"commander_tracking",
             Json::array({Json{{"side", "player"}, {"timeline", timeline}},
                          Json{{"side", "opponent"},
                               {"timeline", Json::array({Json{{"event_type", "cast"}, {"line", 9}}})}}})}}});
  Json metrics = build_gameplay_metrics(Json::array({metrics_game(Json::array())}), commander_games);
  EXPECT_EQ(metrics[0]["commander_cast_timeline"], timeline);
  // Both the first cast and the recast belong to the tax progression, entries 1 and 4; the removal
  // list takes entry 3 alone.
  EXPECT_EQ(metrics[0]["commander_tax_progression"], Json::array({timeline[1], timeline[4]}));
  EXPECT_EQ(metrics[0]["removal_timeline"], Json::array({timeline[3]}));
}

TEST(GameplayMetrics, ClassifiesWinsOnlyOnEvidence) {
  struct Case {
    Json winner;
    Json player;
    const char* outcome;
    bool attack_in_last_turn;
    const char* expected;
  };
  // When both seats are known they outrank the outcome: winner 2 against player 1 is not a win
  // even if the outcome says "win". A single missing seat is enough to fall back on the outcome,
  // and an outcome of "unknown" is then not a win.
  const std::vector<Case> cases = {
      {1, 1, "win", true, "combat"},
      {1, 1, "win", false, "win_observed_reason_uncertain"},
      {2, 1, "win", true, "not_a_win"},
      {2, 1, "loss", true, "not_a_win"},
      // Unknown seats: the recorded outcome decides.
      {nullptr, nullptr, "loss", true, "not_a_win"},
      {nullptr, 1, "unknown", true, "not_a_win"},
      {1, nullptr, "loss", false, "not_a_win"},
      {nullptr, nullptr, "win", true, "combat"},
      {nullptr, 1, "win", false, "win_observed_reason_uncertain"},
  };
  for (const Case& c : cases) {
    // Every case has an attack on turn 2, but the land play makes turn 3 the last turn. The early
    // attack alone must therefore not lead to "combat", which is what the cases without a
    // last-turn attack check.
    Json actions = Json::array({metrics_action("attacker_declared", 2, 1), metrics_action("land_played", 3, 2)});
    if (c.attack_in_last_turn) actions.push_back(metrics_action("attacker_declared", 3, 2));
    const Json g = metrics_game(actions, c.winner, c.player, c.outcome);
    EXPECT_EQ(win_condition_classification(g), c.expected) << c.winner << " " << c.player << " " << c.outcome;
    // The built metrics must carry the same classification as the direct call, so the two cannot
    // drift apart.
    EXPECT_EQ(build_gameplay_metrics(Json::array({g}), Json::array())[0]["win_condition_classification"], c.expected);
  }
}

TEST(GameplayMetrics, WritesTheMetricsFile) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-metrics-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // Neither the folder nor its parent exists at this point, so the writer has to create both.
  write_gameplay_metrics(Json::array(), folder / "gameplay-metrics");
  EXPECT_EQ(read_file(folder / "gameplay-metrics" / "gameplay_metrics.json"), "[]");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
