/*
 * Checks how support for a coaching claim is scored and how the scores reach the session's output.
 * The first tests call evidence_record and support_band directly; the later ones pass whole games
 * through annotate_coaching_games, session_themes and compare_perspectives and look at the
 * resulting Json. reviewed_game() supplies a game with coaching items and player notes, which the
 * note tests strip down so that a single note decides the outcome. annotate_coaching_games changes
 * its argument in place, so tests that need a second variant keep an unannotated game to copy
 * from.
 */
#include "analysis/evidence_support.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// An empty score means that no number may be given at all, which is different from a low score.
struct ScoreCase {
  const char* name;
  std::string evidence_class;
  EvidenceOptions options;
  std::optional<int> score;
  std::string band;
};

TEST(EvidenceRecord, ScoresFollowTheDocumentedRule) {
  EvidenceOptions strong;
  strong.direct_events = 10;
  strong.identity_confidence = "high";
  // Combines the weak settings to reach the bottom of the scale, where the score is 1 and not 0.
  EvidenceOptions weakest;
  weakest.direct_events = 1;
  weakest.identity_confidence = "unresolved";
  weakest.hidden_information = true;
  weakest.assumptions = 3;
  EvidenceOptions mistake;  // a medium mistake with two lines and an uncertainty
  mistake.direct_events = 2;
  mistake.hidden_information = true;
  mistake.assumptions = 1;
  // Differs from the mistake only in identity confidence, so the expected 42 and 30 show that low
  // confidence costs 12 points here.
  EvidenceOptions review = mistake;  // the same at low confidence
  review.identity_confidence = "low";
  // No direct events are set. Supporting evidence alone is enough for a score, while default
  // options with neither give none.
  EvidenceOptions lines_only;
  lines_only.supporting_evidence = Json::array({"line 4"});
  // An unknown class must score exactly like "inferred", hence 42 twice with the same options.
  // Player-authored evidence gets no score, even with the options that earn an observed record
  // 100.
  const std::vector<ScoreCase> cases = {
      {"observed, ten events, high", "observed", strong, 100, "confirmed"},
      {"speculative at the floor", "speculative", weakest, 1, "speculative"},
      {"medium mistake", "inferred", mistake, 42, "low_confidence"},
      {"low review opportunity", "inferred", review, 30, "low_confidence"},
      {"unknown class counts as inferred", "rumoured", mistake, 42, "low_confidence"},
      {"nothing to rest on", "observed", EvidenceOptions{}, std::nullopt, "insufficient_evidence"},
      {"player authored", "player_authored", strong, std::nullopt, "insufficient_evidence"},
      {"supporting evidence without events", "inferred", lines_only, 57, "moderately_supported"},
  };
  for (const ScoreCase& c : cases) {
    const Json record = evidence_record(c.evidence_class, c.options);
    EXPECT_EQ(record["support_score"], optional_json(c.score)) << c.name;
    EXPECT_EQ(record["support_band"], c.band) << c.name;
  }
  // With an unknown class and default options, the record names the class it was treated as, not
  // the one passed in.
  const Json record = evidence_record("rumoured");
  EXPECT_EQ(record["evidence_class"], "inferred");
  // Comparing the dump also fixes the order of the keys and shows that empty lists and the null
  // score are written out.
  EXPECT_EQ(
      record.dump(),
      R"({"evidence_class":"inferred","support_score":null,"support_band":"insufficient_evidence",)"
      R"("supporting_evidence":[],"conflicting_evidence":[],"limitations":[],"scoring_method":"tovrin_evidence_v1",)"
      R"("score_meaning":"Evidence support, not win probability or proof of strategic correctness."})");
}

TEST(EvidenceRecord, BandsAtTheirEdges) {
  // Each band includes its lower limit: 90, 75, 50 and 25 belong to the higher band, and one point
  // less falls into the next one down.
  const std::vector<std::pair<std::optional<int>, std::string>> cases = {{90, "confirmed"},
                                                                         {89, "strongly_supported"},
                                                                         {75, "strongly_supported"},
                                                                         {74, "moderately_supported"},
                                                                         {50, "moderately_supported"},
                                                                         {49, "low_confidence"},
                                                                         {25, "low_confidence"},
                                                                         {24, "speculative"},
                                                                         {std::nullopt, "insufficient_evidence"}};
  for (const auto& [score, band] : cases) EXPECT_EQ(support_band(score), band) << optional_json(score);
}

Json reviewed_game() {
  // The mistake's evidence lines include 0 and an empty string, which must be dropped, leaving 12
  // and 14. The turning point has no lines at all.
  Json coaching = {
      {"turning_points", Json::array({Json{{"category", "turn"}, {"title", "Board swing"}}})},
      {"mistakes", Json::array({Json{{"category", "combat"},
                                     {"confidence", "medium"},
                                     {"evidence_lines", Json::array({12, 0, 14, ""})},
                                     {"uncertainty", "Blockers were hidden."}}})},
      {"review_opportunities", Json::array({Json{{"category", "tempo"},
                                                 {"confidence", "low"},
                                                 {"evidence_lines", Json::array({3, 4})},
                                                 {"uncertainty", "Unknown hand."}}})},
      {"successful_decisions",
       Json::array({Json{
           {"category", "lethal_conversion"}, {"confidence", "high"}, {"evidence_lines", Json::array({20, 21})}}})},
  };
  // The three notes cover different paths: padded text that must be trimmed, an observation that
  // stays context, and a blank note that must leave no item.
  Json notes = Json::array(
      {Json{{"note_id", "n1"}, {"note_type", "mistake"}, {"text", "  I misplayed here "}, {"turn_number", 3}},
       Json{{"note_id", "n2"}, {"note_type", "observation"}, {"text", "Opponent held mana"}},
       Json{{"note_id", "n3"}, {"note_type", "observation"}, {"text", "   "}}});
  return Json{{"game_id", "g1"},          {"player_name", "Me"},   {"opponent_name", "Them"}, {"outcome", "win"},
              {"actions", Json::array()}, {"player_notes", notes}, {"coaching", coaching}};
}

TEST(AnnotateCoachingGames, ScoresItemsAndRebuildsNoteItemsOnce) {
  // The second game has no coaching object, so annotation has to create one with empty lists.
  Json games = Json::array({reviewed_game(), Json{{"game_id", "bare"}}});
  annotate_coaching_games(games);
  // This refers into games, so it is used only before the second annotation, which may replace the
  // lists it points to.
  const Json& coaching = games[0]["coaching"];
  // Without evidence lines there is nothing to score, so the record is added with a null score.
  EXPECT_EQ(coaching["turning_points"][0]["evidence"]["support_score"], nullptr);
  // Two usable lines, medium confidence and a stated uncertainty give the same 42 as the medium
  // mistake in the scoring test.
  EXPECT_EQ(coaching["mistakes"][0]["evidence"]["support_score"], 42);
  EXPECT_EQ(coaching["mistakes"][0]["evidence"]["supporting_evidence"], Json::array({12, 14}));
  EXPECT_EQ(coaching["mistakes"][0]["evidence"]["limitations"], Json::array({"Blockers were hidden."}));
  EXPECT_EQ(coaching["review_opportunities"][0]["evidence"]["support_score"], 30);
  EXPECT_EQ(coaching["successful_decisions"][0]["evidence"]["support_score"], 100);

  // The mistake note flags a review; the observation note is only context.
  ASSERT_EQ(coaching["review_opportunities"].size(), 2u);
  // The flagged note comes after the item that was already in the list, which keeps its place at
  // index 0.
  const Json& flagged = coaching["review_opportunities"][1];
  EXPECT_EQ(flagged["category"], "player_flagged_review");
  EXPECT_EQ(flagged["evidence_relationship"], "unresolved");
  EXPECT_EQ(flagged["confidence"], "low");
  EXPECT_EQ(flagged["player_note_text"], "I misplayed here");
  EXPECT_EQ(flagged["evidence"]["evidence_class"], "player_authored");
  EXPECT_EQ(flagged["evidence"]["support_score"], nullptr);
  ASSERT_EQ(coaching["player_context"].size(), 1u);
  EXPECT_EQ(coaching["player_context"][0]["note_id"], "n2");
  ASSERT_EQ(coaching["questionable_decisions"].size(), 2u);
  EXPECT_EQ(coaching["questionable_decisions"][0]["decision_category"], "questionable_decision");
  EXPECT_EQ(coaching["questionable_decisions"][0]["player_feedback"], nullptr);
  EXPECT_TRUE(coaching["questionable_decisions"][0].contains("evidence"));
  EXPECT_EQ(games[1]["coaching"]["review_opportunities"], Json::array());

  // A second pass must rebuild the items made from notes instead of appending them again;
  // otherwise review_opportunities would grow from two to three.
  const std::string once = games.dump();
  annotate_coaching_games(games);
  EXPECT_EQ(games.dump(), once);
}

TEST(AnnotateCoachingGames, LifePaymentNoteContradictedBySythisReturn) {
  Json game = reviewed_game();
  // With no other coaching items, index 0 of review_opportunities can only come from the note.
  game["coaching"] = Json::object();
  // The capitals check that the wording is matched without regard to case. The note names no turn.
  game["player_notes"] = Json::array(
      {Json{{"note_id", "pay"}, {"note_type", "observation"}, {"text", "I meant to pay THREE LIFE for Sythis"}}});
  // Sythis returns in turn 5 but the three life are lost in turn 6, so that loss does not count as
  // the payment and the note is contradicted.
  game["actions"] = Json::array({
      Json{{"action_type", "card_returned"}, {"card_name", "Sythis, Harvest's Hand"}, {"turn_number", 5}},
      Json{{"action_type", "life_change"}, {"target_name", "Me"}, {"amount", -3}, {"turn_number", 6}},
  });
  // The array holds a copy, so game itself stays unannotated and can be changed for the second
  // half.
  Json games = Json::array({game});
  annotate_coaching_games(games);
  const Json& item = games[0]["coaching"]["review_opportunities"][0];
  EXPECT_EQ(item["evidence_relationship"], "contradicted");
  EXPECT_EQ(item["confidence"], "high");
  // The relationship resolved, so the observation gives context as well.
  EXPECT_EQ(games[0]["coaching"]["player_context"].size(), 1u);

  // A payment of three life in the decision turn clears the contradiction.
  game["actions"][1]["turn_number"] = 5;
  // With both actions in turn 5 the claim is no longer contradicted, and the observation creates
  // no review item.
  Json paid = Json::array({game});
  annotate_coaching_games(paid);
  EXPECT_EQ(paid[0]["coaching"]["review_opportunities"], Json::array());
}

TEST(AnnotateCoachingGames, LethalNoteSupportedByCalculation) {
  Json game = reviewed_game();
  game["coaching"] = Json::object();
  game["player_notes"] =
      Json::array({Json{{"note_id", "k"}, {"note_type", "missed_opportunity"}, {"text", "Krenko had lethal"}}});
  // Only turn 7's damage to the opponent counts, which is 3. The attack in turn 2 and the 9 damage
  // to another target are there to be ignored.
  game["actions"] = Json::array({
      Json{{"action_type", "attacker_declared"}, {"actor_name", "Me"}, {"card_name", "Goblin"}, {"turn_number", 2}},
      Json{{"action_type", "attacker_declared"}, {"actor_name", "Me"}, {"card_name", "Goblin"}, {"turn_number", 7}},
      Json{{"action_type", "damage"}, {"actor_name", "Me"}, {"target_name", "Them"}, {"amount", 3}, {"turn_number", 7}},
      Json{
          {"action_type", "damage"}, {"actor_name", "Me"}, {"target_name", "Other"}, {"amount", 9}, {"turn_number", 7}},
  });
  // Power is passed as Json so that a creature can have a value that is not a number.
  auto creature = [](const std::string& name, const Json& power) {
    return Json{{"card_name", name}, {"controller", "Me"}, {"effective_power", power}};
  };
  // The snapshot shows the opponent at 2 life after combat, so life before it is estimated as 2 +
  // 3 = 5. Krenko did not attack and adds 3 power: 3 + 3 = 6, which reaches 5. Krenko Tin also
  // matches the name in the note, but its power "x" cannot be added.
  game["replay"] = {
      {"snapshots",
       Json::array({Json{{"turn_number", 7},
                         {"life", {{"local", 20}, {"opponent", 2}}},
                         {"zones",
                          {{"battlefield", Json::array({creature("Goblin", 1), creature("Krenko, Mob Boss", 3),
                                                        creature("Krenko Tin", "x")})}}}}})}};
  Json games = Json::array({game});
  annotate_coaching_games(games);
  const Json& item = games[0]["coaching"]["review_opportunities"][0];
  EXPECT_EQ(item["evidence_relationship"], "supported_calculation");
  EXPECT_EQ(item["confidence"], "medium");
  EXPECT_EQ(item["direct_observation"],
            "Observed combat dealt 3 damage. Adding the observed 3 power of Krenko, Mob Boss produces 6 calculated "
            "damage against an estimated 5 pre-combat life.");
  EXPECT_EQ(item["potential_result"],
            "The counterfactual attack presents calculated lethal if Krenko, Mob Boss was legally able to attack and "
            "no unobserved prevention or blocker changed combat.");

  // Not enough power to reach the estimated life leaves the claim open.
  game["replay"]["snapshots"][0]["life"]["opponent"] = 10;
  // Now the estimate is 10 + 3 = 13 life, and the calculated damage of 6 falls short of it.
  Json short_of_lethal = Json::array({game});
  annotate_coaching_games(short_of_lethal);
  EXPECT_EQ(short_of_lethal[0]["coaching"]["review_opportunities"][0]["evidence_relationship"], "unresolved");
}

// Repeated categories are kept as separate decisions, so a test can check that a theme counts
// games and not decisions.
Json themed_game(const std::string& outcome, const std::vector<std::string>& categories) {
  Json successes = Json::array();
  for (const std::string& category : categories) successes.push_back(Json{{"category", category}});
  return Json{{"outcome", outcome}, {"coaching", {{"successful_decisions", successes}}}};
}

TEST(SessionThemes, RecurringCategoriesOfOneOutcome) {
  // Three wins share lethal_conversion, which is enough for a theme. The same category in a loss
  // is not added to them, and commander_value appears twice but in only one game.
  const Json games = Json::array({themed_game("win", {"lethal_conversion"}), themed_game("win", {"lethal_conversion"}),
                                  themed_game("win", {"lethal_conversion", "commander_value", "commander_value"}),
                                  themed_game("loss", {"lethal_conversion"}), themed_game("loss", {"other"})});
  const Json themes = session_themes(games);
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0]["theme"], "A lethal combat position was converted");
  EXPECT_EQ(themes[0]["outcome_group"], "win");
  EXPECT_EQ(themes[0]["games_supporting"], 3);
  // The total covers all five games passed in, including the losses, while the supporting count
  // covers the three wins.
  EXPECT_EQ(themes[0]["selected_games"], 5);
  EXPECT_EQ(themes[0]["preliminary"], true);
  EXPECT_EQ(themes[0]["language"],
            "This recurring pattern appeared in at least 3 win games and is worth monitoring; it does not establish "
            "causation.");
  EXPECT_EQ(themes[0]["evidence"]["support_score"], 69);
  // Two wins with the same category are one short of a theme.
  EXPECT_EQ(session_themes(Json::array({games[0], games[1]})), Json::array());
}

TEST(ComparePerspectives, NotesBesideDetectedTurningPoints) {
  // The game carries its own player_notes, yet the result says there are none: only the notes
  // passed as the second argument are compared. A single status record then replaces the list of
  // comparisons.
  EXPECT_EQ(
      compare_perspectives(Json::array({reviewed_game()}), Json::array()),
      Json::array({Json{{"status", "no_player_notes"}, {"message", "No Player Notes were included for comparison."}}}));
  Json first = reviewed_game();
  Json second = {{"game_id", "g2"}};
  // A note without a game_id applies to the whole session, so it appears under both games, while
  // "Mine" stays with g1.
  const Json notes = Json::array({Json{{"game_id", "g1"}, {"text", "Mine"}}, Json{{"text", "Whole session"}}});
  const Json comparisons = compare_perspectives(Json::array({first, second}), notes);
  ASSERT_EQ(comparisons.size(), 2u);
  EXPECT_EQ(comparisons[0]["parser_detected"], Json::array({"Board swing"}));
  EXPECT_EQ(comparisons[0]["player_authored"], Json::array({"Mine", "Whole session"}));
  // A game with no coaching still gets its comparison, in the order of the games.
  EXPECT_EQ(comparisons[1]["game_id"], "g2");
  EXPECT_EQ(comparisons[1]["player_authored"], Json::array({"Whole session"}));
}

}  // namespace
}  // namespace tovrin
