/*
 * Checks the reviews built for each game from its actions, combat, commander and insight records,
 * and the quality label a game gets from its length, ending and actions. Small builders make the
 * JSON input, with the id "g" shared between a game and its side records, and review_of runs them
 * through build_match_reviews and returns the single review. The tests then compare categories,
 * evidence lines, confidence and lessons, mostly with line numbers chosen to put events in a
 * certain order. The quality tests call classify_game and annotate_game_quality directly and share
 * only the namespace with the rest. One test writes its reports to a temporary folder and removes
 * it.
 */
#include "analysis/match_reviews.h"

#include <gtest/gtest.h>

#include <random>

#include "analysis/game_quality.h"
#include "common/files.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// The default actor "Me" equals the player_name set by action_game, so an action counts as the
// player's own unless a test says otherwise. Most tests leave the target out; only the removal
// test fills it in.
Json review_action(const std::string& type, int line, const Json& turn, const std::string& card,
                   const std::string& actor = "Me", const std::string& target = "") {
  Json record = Json{{"line", line},        {"turn_number", turn}, {"action_type", type},
                     {"actor_name", actor}, {"card_name", card},   {"target_name", target}};
  return record;
}

// The outcome, opponent and turn count are fixed, and the Markdown test expects them as "win",
// "Them" and 6.
Json action_game(const std::string& id, const Json& actions) {
  return Json{{"game_id", id},   {"player_name", "Me"},    {"opponent_name", "Them"}, {"outcome", "win"},
              {"turn_count", 6}, {"turns", Json::array()}, {"actions", actions}};
}

// Commander data comes as a record of its own, apart from the game, so the id passed here must be
// the one given to action_game. The only tracked side is the player's.
Json commander_game(const std::string& id, const std::string& name, const Json& timeline) {
  return Json{{"game_id", id},
              {"commander_tracking",
               Json::array({Json{{"side", "player"}, {"commander_name", name}, {"timeline", timeline}}})}};
}

// The turn is 3 for each event, so the tests can express order only through the line.
Json event(const std::string& type, int line) { return Json{{"event_type", type}, {"line", line}, {"turn_number", 3}}; }

// Reviews one game, with the side inputs empty unless given. The size check has to be an EXPECT in
// a function that returns a value, and at(0) then throws on an empty result instead of reading
// past its end.
Json review_of(const Json& game, const Json& combat = Json::array(), const Json& commanders = Json::array(),
               const Json& insights = Json::array()) {
  const Json reviews = build_match_reviews(Json::array({game}), combat, commanders, insights);
  EXPECT_EQ(reviews.size(), 1u);
  return reviews.at(0);
}

// Keeps order and duplicates, so comparing with an expected list also catches an extra or repeated
// finding.
std::vector<std::string> categories(const Json& findings) {
  std::vector<std::string> names;
  for (const Json& item : findings) names.push_back(item["category"].get<std::string>());
  return names;
}

TEST(MatchReviewsTest, SharedAnimosityAfterGoblinAttacksIsAMediumMistake) {
  const Json review =
      review_of(action_game("g", Json::array({review_action("attacker_declared", 100, 4, "Goblin Guide"),
                                              review_action("attacker_declared", 101, 4, "Legion Goblin"),
                                              review_action("spell_cast", 120, 4, "Shared Animosity"),
                                              review_action("spell_cast", 90, 5, "Shared Animosity")})));
  ASSERT_EQ(review["mistakes"].size(), 1u);
  const Json& mistake = review["mistakes"][0];
  EXPECT_EQ(mistake["category"], "poor_sequencing");
  EXPECT_EQ(mistake["confidence"], "medium");
  // The figure agrees with the card's rule of +1 power for each other attacker sharing a type: two
  // Goblins get 1 each, 2 in all.
  EXPECT_EQ(mistake["potential_result"],
            "The attack may have gained approximately 2 additional Goblin power before blocks.");
  // The evidence is the first attack and the late cast; the second attacker's line, 101, is left
  // out.
  EXPECT_EQ(mistake["evidence_lines"], Json::array({100, 120}));
  EXPECT_EQ(review["review_opportunities"], Json::array());
  ASSERT_EQ(review["lessons"].size(), 1u);
  EXPECT_EQ(review["lessons"][0]["basis"], "observed_sequence");
}

// An activation counts as value from the commander only if its line comes before the removal. The
// tests vary that order and then the commander itself.
TEST(MatchReviewsTest, JudgesCommanderCastsByActivationAndRemovalOrder) {
  struct Case {
    std::string name;
    Json timeline;
    Json actions;
    std::vector<std::string> mistakes, opportunities, successes;
  };
  const std::vector<Case> cases = {
      {"Krenko, Mob Boss",
       Json::array({event("cast", 10), event("removed", 30)}),
       Json::array({review_action("ability_activated", 20, 3, "Krenko, Mob Boss (linked object)")}),
       {},
       {},
       {"commander_value"}},
      {"Krenko, Mob Boss",
       Json::array({event("cast", 10), event("removed", 20)}),
       Json::array({review_action("ability_activated", 30, 3, "Krenko, Mob Boss")}),
       {},
       {"commander_pressure_play_review"},
       {}},
      {"Krenko, Mob Boss",
       Json::array({event("cast", 10), event("removed", 20)}),
       Json::array(),
       {},
       {"commander_pressure_play_review"},
       {}},
      {"Isamaru", Json::array({event("cast", 10), event("removed", 20)}), Json::array(), {}, {}, {}},
  };
  for (const Case& c : cases) {
    const Json review =
        review_of(action_game("g", c.actions), Json::array(), Json::array({commander_game("g", c.name, c.timeline)}));
    EXPECT_EQ(categories(review["mistakes"]), c.mistakes) << c.name;
    EXPECT_EQ(categories(review["review_opportunities"]), c.opportunities) << c.name;
    EXPECT_EQ(categories(review["successful_decisions"]), c.successes) << c.name;
  }
  // Repeats the third case to look inside the finding, where the loop compares only categories.
  const Json pressure = review_of(
      action_game("g", Json::array()), Json::array(),
      Json::array({commander_game("g", "Krenko, Mob Boss", Json::array({event("cast", 10), event("removed", 20)}))}));
  // One cast so far means a recast would cost 2 more. The events hold no mana data, so the amount
  // paid stays null instead of being guessed as 0.
  const Json& context = pressure["review_opportunities"][0]["commander_context"];
  EXPECT_EQ(context["cast_number"], 1);
  EXPECT_EQ(context["next_tax_if_recast"], 2);
  EXPECT_TRUE(context["mana_paid"].is_null());
  EXPECT_EQ(pressure["review_opportunities"][0]["confidence"], "low");
  EXPECT_EQ(pressure["lessons"][0]["basis"], "contextual_review");
}

// Two attacks are marked lethal, in turns 3 and 6, and only the later is credited. The turn 4
// attack dealt 0 damage after a declared attacker was removed, which asks for a review but is not
// called a mistake.
TEST(MatchReviewsTest, CreditsOnlyTheLastLethalAttackAndReviewsZeroDamageAttacks) {
  const Json combat = Json::array({Json{
      {"game_id", "g"},
      {"combat_events",
       Json::array({
           Json{{"turn_number", 3},
                {"attackers", Json::array({Json{{"line", 5}}})},
                {"actual_lethal_attack", true},
                {"observed_combat_damage_to_players", 4},
                {"creatures_removed_before_damage", Json::array()}},
           Json{{"turn_number", 4},
                {"attackers", Json::array({Json{{"line", 9}}, Json{{"line", 7}}})},
                {"actual_lethal_attack", false},
                {"observed_combat_damage_to_players", 0},
                {"creatures_removed_before_damage", Json::array({Json{{"was_declared_attacker", true}, {"line", 8}}})}},
           Json{{"turn_number", 6},
                {"attackers", Json::array({Json{{"line", 30}}, Json{{"line", 20}}})},
                {"actual_lethal_attack", true},
                {"observed_combat_damage_to_players", 9}},
       })}}});
  const Json review = review_of(action_game("g", Json::array()), combat);
  ASSERT_EQ(review["successful_decisions"].size(), 1u);
  EXPECT_EQ(review["successful_decisions"][0]["turn_number"], 6);
  // Attackers are given as 30, 20 and the evidence comes out sorted. This event also lacks the
  // creatures_removed_before_damage key, so a missing list has to be accepted.
  EXPECT_EQ(review["successful_decisions"][0]["evidence_lines"], Json::array({20, 30}));
  ASSERT_EQ(review["review_opportunities"].size(), 1u);
  EXPECT_EQ(review["review_opportunities"][0]["category"], "unnecessary_attack_review");
  EXPECT_EQ(review["review_opportunities"][0]["evidence_lines"], Json::array({8}));
  EXPECT_EQ(review["mistakes"], Json::array());
}

// With no mistake to learn from, the lessons come from the turning point first and the lethal
// attack second. The combat event leaves out the damage and removal fields, which must not turn it
// into a zero-damage review.
TEST(MatchReviewsTest, LessonsFollowTurningPointsAndAnUncontestedSuccess) {
  const Json insight = Json{{"game_id", "g"},
                            {"primary_win_condition", "combat"},
                            {"turning_points", Json::array({Json{{"turn_number", 2},
                                                                 {"line", 40},
                                                                 {"card", "Ward Bear"},
                                                                 {"card_type_line", "Creature"},
                                                                 {"classification", "major_advantage"}}})}};
  const Json combat =
      Json::array({Json{{"game_id", "g"},
                        {"combat_events", Json::array({Json{{"turn_number", 5},
                                                            {"attackers", Json::array({Json{{"line", 70}}})},
                                                            {"actual_lethal_attack", true}}})}}});
  Json review = review_of(action_game("g", Json::array()), combat, Json::array(), Json::array({insight}));
  ASSERT_EQ(review["lessons"].size(), 2u);
  EXPECT_EQ(review["lessons"][0]["basis"], "turning_point_analysis");
  EXPECT_EQ(review["lessons"][1]["basis"], "observed_success");
  EXPECT_EQ(review["game_summary"]["primary_win_condition"], "combat");

  // A later removal of the threat by another card asks for a review.
  review = review_of(
      action_game("g", Json::array({review_action("permanent_destroyed", 50, 3, "Murder", "Me", "ward bear ")})),
      combat, Json::array(), Json::array({insight}));
  EXPECT_EQ(categories(review["review_opportunities"]), std::vector<std::string>{"missed_removal_timing_review"});
  EXPECT_EQ(review["review_opportunities"][0]["evidence_lines"], Json::array({40, 50}));
}

// The first game has one late Shared Animosity, which gives one mistake and one lesson. The second
// holds nothing but an id, so its heading must fall back to "unknown" for each value.
TEST(MatchReviewsTest, WritesTheReviewsTotalsAndMarkdown) {
  const Json reviews = build_match_reviews(
      Json::array({action_game("g1", Json::array({review_action("attacker_declared", 1, 2, "Goblin"),
                                                  review_action("spell_cast", 2, 2, "Shared Animosity")})),
                   Json{{"game_id", "g2"}}}),
      Json::array(), Json::array(), Json::array());
  // Neither the random folder nor "coaching" inside it exists yet, so the writer has to create
  // both levels.
  const fs::path folder =
      fs::temp_directory_path() / ("tovrin-reviews-" + std::to_string(std::random_device{}())) / "coaching";
  const Json totals = write_match_reviews(reviews, folder);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(totals.dump(), R"({"games":2,"mistakes":1,"review_opportunities":0,"successful_decisions":0,"lessons":1})");
  EXPECT_EQ(read_file(folder / "coaching_summary.json"), report_json(totals));
  EXPECT_EQ(read_file(folder / "match_reviews.json"), report_json(reviews));
  const std::string markdown = read_file(folder / "MATCH_REVIEWS.md");
  // Only a part of the file is searched for, so other sections may change freely. The three
  // escaped bytes are the UTF-8 form of a long dash.
  EXPECT_NE(markdown.find("## Game 1: `g1`\n\n- Result: win\n- Opponent: Them\n- Turns: 6\n\n### Turning Points\n"
                          "- None confidently identified.\n\n### Mistakes\n"
                          "- Turn 2 \xE2\x80\x94 Attacked before casting Shared Animosity (medium confidence)\n"),
            std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("## Game 2: `g2`\n\n- Result: unknown\n- Opponent: unknown\n- Turns: unknown\n"),
            std::string::npos);
  // Removes the random parent, since deleting only "coaching" would leave it behind.
  fs::remove_all(folder.parent_path());
}

// The length is under max_turn here, not turn_count as in action_game, so the two builders cannot
// stand in for each other.
Json quality_game(int turns, const std::string& ending, const std::string& outcome, const Json& actions) {
  return Json{{"max_turn", turns},
              {"ending_type", ending},
              {"outcome", outcome},
              {"opponent_name", "Them"},
              {"actions", actions}};
}

TEST(GameQualityTest, LabelsGamesByTheirFirstMatchingRule) {
  const Json attack = Json{{"action_type", "attacker_declared"}};
  const Json gain15 = Json{{"action_type", "life_change"}, {"amount", 15}};
  // Adds to the number of actions without being an attack or a life change, so a game can have
  // content but no combat evidence.
  const Json filler = Json{{"action_type", "card_drawn"}};
  struct Case {
    Json game;
    std::string classification;
    double weight;
  };
  // The first two cases are turn 3 concessions: without an attack the weight is 0.0, with one it
  // is 0.2, and the capital C makes no difference. A life change of 15 makes a turn 9 win
  // explosive. Twenty turns are enough for the attrition label even with no ending or actions,
  // while ten with an unknown ending are not. The last two differ only in length, 3 against 9
  // turns, which separates a blowout from a normal game.
  const std::vector<Case> cases = {
      {quality_game(3, "Concession", "loss", Json::array()), "Early Concession / Low Information", 0.0},
      {quality_game(3, "concession", "loss", Json::array({attack})), "Abbreviated Game / Early Concession", 0.2},
      {quality_game(9, "life_total_loss", "win", Json::array({gain15, filler, filler})), "Explosive Finish", 1.0},
      {Json{{"max_turn", 10}, {"ending_type", "unknown"}}, "Insufficient Evidence", 1.0},
      {Json{{"max_turn", 20}}, "Long Attrition Game", 1.0},
      {quality_game(3, "life_total_loss", "loss", Json::array({filler, filler, filler})), "Blowout", 1.0},
      {quality_game(9, "life_total_loss", "loss", Json::array({filler, filler, filler})), "Normal Game", 1.0},
  };
  for (const Case& c : cases) {
    const Json quality = classify_game(c.game);
    EXPECT_EQ(quality["classification"], c.classification) << c.game.dump();
    EXPECT_EQ(quality["strategic_weight"], c.weight) << c.game.dump();
    EXPECT_EQ(quality["card_performance_weight"], c.weight) << c.game.dump();
  }
  const Json low = classify_game(cases[0].game);
  // Order matters in this list: length first, then the ending, then what was not observed.
  EXPECT_EQ(low["evidence"],
            Json::array({"3 reconstructed turns", "concession observed before meaningful combat or life-total change",
                         "no attacker declarations or life-total changes observed"}));
  EXPECT_EQ(low["coaching_eligibility"], "low_information");
}

// Each step leaves a single reason for a replay on an otherwise unchanged game, starting from one
// that has none.
TEST(GameQualityTest, RecommendsAReplayForFindingsOrQuestions) {
  Json game = quality_game(9, "life_total_loss", "loss", Json::array());
  EXPECT_FALSE(classify_game(game)["replay_recommended"]);
  game["player_notes"] = Json::array({Json{{"note_type", "general"}, {"text", "was that right?"}}});
  EXPECT_TRUE(classify_game(game)["replay_recommended"]);
  // Clears the question first; otherwise the last check would pass without looking at the coaching
  // findings.
  game["player_notes"] = Json::array();
  // An empty object is enough as a finding: its presence counts, not its content.
  game["coaching"] = Json{{"mistakes", Json::array()}, {"review_opportunities", Json::array({Json::object()})}};
  EXPECT_TRUE(classify_game(game)["replay_recommended"]);
}

// Annotation writes into the games themselves, so the second call sees records that already carry
// a game_quality entry and must neither add to it nor be swayed by it. The first result is kept as
// text because the games may change afterwards.
TEST(GameQualityTest, AnnotatingTwiceGivesTheSameRecords) {
  Json games = Json::array({quality_game(3, "concession", "loss", Json::array()), Json{{"max_turn", 20}}});
  const std::string once = report_json(annotate_game_quality(games));
  EXPECT_EQ(report_json(annotate_game_quality(games)), once);
  EXPECT_EQ(games[1]["game_quality"]["classification"], "Long Attrition Game");
}

}  // namespace
}  // namespace tovrin
