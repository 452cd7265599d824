/*
 * Builds small JSON records by hand and checks the figures and the Markdown text made from them.
 * Three helpers shape the three inputs of calculate_core_statistics: game records with results,
 * games with their turns, and games with commander timelines. Turn lists are matched to the game
 * records by game_id, so the ids used in a test must agree across its inputs. The calculated JSON
 * then goes to core_statistics_markdown or write_core_statistics. The tests share no state, and
 * only the last one touches the disk.
 */
#include "analysis/core_statistics.h"

#include <gtest/gtest.h>

#include <random>

#include "common/files.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// A null argument leaves its key out of the record, which is how a test states that a fact was not
// observed. The ending is written even when it is an empty text.
Json statistics_game(const std::string& id, const Json& outcome, const Json& went_first, const Json& mulligans,
                     const Json& ending = "life_total_loss") {
  Json record = Json::object();
  record["game_id"] = id;
  if (!outcome.is_null()) record["outcome"] = outcome;
  if (!went_first.is_null()) record["player_went_first"] = went_first;
  if (!mulligans.is_null()) record["player_mulligans"] = mulligans;
  record["ending_type"] = ending;
  return record;
}

// The turn numbers are Json values rather than integers so that a test can also pass a text such
// as "3".
Json turns_game(const std::string& id, const std::vector<Json>& turn_numbers) {
  Json turns = Json::array();
  for (const Json& number : turn_numbers) turns.push_back(Json{{"turn_number", number}});
  return Json{{"game_id", id}, {"turns", turns}};
}

// Pairs in a vector keep the events in order and let one type occur twice, and a turn may be null
// for an event whose turn is unknown.
Json tracker(const std::string& side, const std::vector<std::pair<std::string, Json>>& events) {
  Json timeline = Json::array();
  for (const auto& [type, turn] : events) timeline.push_back(Json{{"event_type", type}, {"turn_number", turn}});
  return Json{{"side", side}, {"timeline", timeline}};
}

// Without games there is nothing to divide by, so rates and averages are null while plain counts
// are 0. The Markdown shows these as None and {}.
TEST(CoreStatisticsTest, GivesNullRatesAndEmptyMapsWithoutGames) {
  const Json statistics = calculate_core_statistics(Json::array(), Json::array(), Json::array());
  const Json& direct = statistics["direct_observations"];
  EXPECT_EQ(direct["total_games"], 0);
  for (const char* key : {"win_rate", "average_game_length_turns", "median_game_length_turns", "first_mulligan_rate",
                          "first_commander_cast_turn_average", "first_commander_cast_turn_median"}) {
    EXPECT_TRUE(direct[key].is_null()) << key;
  }
  for (const char* key : {"on_play", "on_draw", "commander_matchups", "game_ending_conditions"}) {
    EXPECT_EQ(direct[key], Json::object()) << key;
  }
  EXPECT_EQ(direct["commander_casts_total"], 0);
  EXPECT_EQ(statistics["inferred_values"], Json::object());
  EXPECT_EQ(statistics["uncertainties"].size(), 3u);
  const std::string markdown = core_statistics_markdown(statistics);
  EXPECT_NE(markdown.find("\nWin rate: None\n"), std::string::npos);
  EXPECT_NE(markdown.find("\nOn play: {}\n"), std::string::npos);
}

// The win rate keeps unknown outcomes in its divisor: two wins of four games give 0.5, not 2/3.
// The "yes" of g4 is no boolean, so that game appears under neither on_play nor on_draw.
TEST(CoreStatisticsTest, CountsRecordPlayDrawLengthsAndMulligans) {
  const Json games = Json::array({
      statistics_game("g1", "win", true, 0),
      statistics_game("g2", "loss", false, 2, "concession"),
      statistics_game("g3", "win", true, nullptr),
      statistics_game("g4", nullptr, "yes", 1, ""),
  });
  // A length is the highest whole turn number of a listed game: 7 for g1 and 4 for g2, so mean and
  // median are both 5.5. The 40 of "other" is ignored because no game record has that id.
  const Json action_games = Json::array({
      turns_game("g1", {1, 2, 7}),
      turns_game("g2", {1, 4}),
      turns_game("g4", {"3"}),  // no whole-number turn: no length
      turns_game("other", {40}),
  });
  const Json direct = calculate_core_statistics(games, action_games, Json::array())["direct_observations"];
  EXPECT_EQ(direct["total_games"], 4);
  EXPECT_EQ(direct["wins"], 2);
  EXPECT_EQ(direct["losses"], 1);
  EXPECT_EQ(direct["unknown"], 1);
  EXPECT_EQ(direct["win_rate"], 0.5);
  EXPECT_EQ(direct["on_play"].dump(), R"({"win":2})");
  EXPECT_EQ(direct["on_draw"].dump(), R"({"loss":1})");
  EXPECT_EQ(direct["average_game_length_turns"], 5.5);
  EXPECT_EQ(direct["median_game_length_turns"], 5.5);
  // Only games with a whole-number mulligan count: g1 (0), g2 (2), g4 (1).
  EXPECT_EQ(direct["first_mulligan_rate"], 0.6667);
  // The empty ending of g4 is counted as "unknown". Comparing the dumped text also pins the order
  // of the keys, here that of first appearance.
  EXPECT_EQ(direct["game_ending_conditions"].dump(), R"({"life_total_loss":2,"concession":1,"unknown":1})");
}

TEST(CoreStatisticsTest, CountsPlayerCommanderCastsOfPartnersOnly) {
  Json with_partners = statistics_game("g1", "win", true, 0);
  Json second = statistics_game("g2", "loss", false, 0);
  second["opponent_commanders"] = Json::array({Json{{"name", "Krenko, Mob Boss"}}, Json{{"name", nullptr}}});
  const Json commander_games = Json::array({
      Json{{"game_id", "g1"},
           {"commander_tracking",
            Json::array({tracker("player", {{"cast", 5}, {"resolved", 5}, {"recast", 8}}),
                         tracker("player", {{"commander_cast", 3}}), tracker("opponent", {{"cast", 1}})})}},
      Json{{"game_id", "g2"}, {"commander_tracking", Json::array({tracker("player", {{"cast", nullptr}})})}},
  });
  const Json direct = calculate_core_statistics(Json::array({with_partners, second}), Json::array(),
                                                commander_games)["direct_observations"];
  // The cast and recast of the first tracker, the commander_cast of its partner and the cast of g2
  // without a turn make 4. A resolved event and the opponent's cast add nothing.
  EXPECT_EQ(direct["commander_casts_total"], 4);
  // Partners share one first cast per game: the lower of turns 5 and 3 for g1. The cast of g2 has
  // no turn and stays out of the average.
  EXPECT_EQ(direct["first_commander_cast_turn_average"], 3.0);
  EXPECT_EQ(direct["first_commander_cast_turn_median"], 3);
  EXPECT_EQ(direct["commander_matchups"].dump(), R"({"Krenko, Mob Boss / Unresolved commander":1})");
}

TEST(CoreStatisticsTest, MedianOfAnOddCountIsTheMiddleWholeNumber) {
  const Json games = Json::array({statistics_game("a", "win", true, 0), statistics_game("b", "win", true, 0),
                                  statistics_game("c", "win", true, 0)});
  const Json actions = Json::array({turns_game("a", {9}), turns_game("b", {4}), turns_game("c", {5})});
  const Json direct = calculate_core_statistics(games, actions, Json::array())["direct_observations"];
  // JSON numbers compare equal across integer and float, so 5.0 would pass the next check; the
  // type has to be tested by itself.
  EXPECT_TRUE(direct["median_game_length_turns"].is_number_integer());
  EXPECT_EQ(direct["median_game_length_turns"], 5);
  EXPECT_EQ(direct["average_game_length_turns"], 6.0);
}

// Only game "a" has turns, which gives 6.0 as the average but 6 as the median, since an average is
// written as a float. One game of three with a mulligan gives 0.3333.
TEST(CoreStatisticsTest, WritesTheMarkdownWithEndingsByCount) {
  const Json games = Json::array({statistics_game("a", "win", true, 0, "concession"),
                                  statistics_game("b", "loss", false, 1, "timeout"),
                                  statistics_game("c", "win", true, 0, "concession")});
  const std::string markdown =
      core_statistics_markdown(calculate_core_statistics(games, Json::array({turns_game("a", {6})}), Json::array()));
  EXPECT_EQ(markdown,
            "# Core Performance Statistics\n\nGames: 3\nRecord: 2-1\nWin rate: 0.6667\nOn play: {'win': 2}\n"
            "On draw: {'loss': 1}\nAverage game length: 6.0 turns\nMedian game length: 6 turns\n"
            "First-mulligan rate: 0.3333\nCommander casts: 0\nAverage first commander cast turn: None\n\n"
            "## Common endings\n- concession: 2\n- timeout: 1\n\n## Uncertainties\n"
            "- Game length is measured as the highest reconstructed turn number, not elapsed clock time.\n"
            "- A zero mulligan count is treated as directly observed only when the game-detail parser emitted the "
            "field.\n"
            "- Game-ending classification depends on Arena result reason and final-life evidence.\n");

  // None of these nested folders exists yet, so the writer has to create the parents too. The
  // cleanup climbs two levels to remove the random folder as a whole.
  const fs::path folder =
      fs::temp_directory_path() / ("tovrin-core-stats-" + std::to_string(std::random_device{}())) / "a" / "b";
  write_core_statistics(calculate_core_statistics(games, Json::array(), Json::array()), folder);
  EXPECT_TRUE(fs::is_regular_file(folder / "core_performance_statistics.md"));
  EXPECT_EQ(read_file(folder / "core_performance_statistics.json"),
            report_json(calculate_core_statistics(games, Json::array(), Json::array())));
  fs::remove_all(folder.parent_path().parent_path());
}

}  // namespace
}  // namespace tovrin
