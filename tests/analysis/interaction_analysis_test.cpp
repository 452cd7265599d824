// Cast spells tied to the removal and damage that follow them, removal no
// spell explains, unresolved board wipes, and the two report files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "analysis/interaction_analysis.h"
#include "common/files.h"

namespace tovrin {
namespace {

// Builds one action record as the analyzer reads it. The extra fields are copied last, so a test
// can override a base key such as confidence by naming it again. The line is taken as Json rather
// than a number because one test passes null for an action whose log line is unknown.
Json interaction_action(const char* type, long long turn, Json line, Json fields = Json::object()) {
  Json record = Json::object();
  record["turn_number"] = turn;
  record["line"] = std::move(line);
  record["action_type"] = type;
  record["confidence"] = "medium";
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
  return record;
}

// Wraps the actions in a single game. The id and opponent are fixed because the Markdown test
// expects them word for word in its game heading.
Json interaction_game(Json actions) {
  return Json{{"game_id", "m1:g1"}, {"opponent_name", "Rival"}, {"actions", std::move(actions)}};
}

// The rules texts the analyzer classifies spells by. Keys are the arena ids as strings, while the
// actions carry them as numbers, so arena_id 1 has to find "1". Bear is the control: it is a known
// card, yet no test expects a row with it as the source.
CardIndex interaction_cards() {
  CardIndex index;
  index.cards()["1"] = {{"name", "Doomsweep"}, {"oracle_text", "Destroy all creatures."}};
  index.cards()["2"] = {{"name", "Snipe"}, {"oracle_text", "Destroy target creature."}};
  index.cards()["3"] = {{"name", "Bolt"}, {"oracle_text", "Bolt deals 3 damage to any target."}};
  index.cards()["4"] = {{"name", "Bear"}, {"oracle_text", ""}};
  index.cards()["5"] = {{"name", "Grave Sweep"}, {"oracle_text", "Exile all graveyards."}};
  return index;
}

// Analyzes one game and returns its report. The size check is an EXPECT because ASSERT can only be
// used in a function returning void.
Json interaction_report(Json actions) {
  Json reports = analyze_interactions(Json::array({interaction_game(std::move(actions))}), interaction_cards());
  EXPECT_EQ(reports.size(), 1u);
  return reports[0];
}

// A destruction with a victim but no arena_id, so nothing in the record points to the card that
// caused it. Only a nearby cast can supply a source; otherwise the actor and evidence given here
// reappear in the victim's own row.
Json destroyed(long long turn, long long line, long long instance) {
  return interaction_action("permanent_destroyed", turn, line,
                            {{"instance_id", instance},
                             {"card_name", "Victim " + std::to_string(instance)},
                             {"actor_name", "Rival"},
                             {"evidence", "ZoneTransfer Destroy"}});
}

TEST(InteractionAnalysis, SweeperCastExplainsTheDestructionsAfterIt) {
  Json report = interaction_report(Json::array({
      interaction_action("spell_cast", 3, 100,
                         {{"arena_id", 1}, {"card_name", "Doomsweep"}, {"instance_id", 50}, {"actor_name", "Tester"}}),
      destroyed(3, 101, 61),
      destroyed(3, 150, 62),
      destroyed(3, 220, 63),
      // 121 lines after the cast: too far to be its effect.
      destroyed(3, 221, 64),
  }));
  const Json& rows = report["interaction_events"];
  // Two rows for five actions: the three destructions the cast explains are listed inside its row
  // and get none of their own.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["source_card"], "Doomsweep");
  EXPECT_EQ(rows[0]["source_arena_id"], 1);
  EXPECT_EQ(rows[0]["source_instance_id"], 50);
  EXPECT_EQ(rows[0]["controller"], "Tester");
  // Array comparison depends on order. Labels of a cast come alphabetically here and in the Grave
  // Sweep test, unlike those of the unresolved wipe further down.
  EXPECT_EQ(rows[0]["classification"], Json::array({"board_wipe", "mass_removal"}));
  ASSERT_EQ(rows[0]["affected_objects"].size(), 3u);
  // A destruction has no amount, and the key is still written, as null, so each affected object
  // has the same shape.
  EXPECT_EQ(rows[0]["affected_objects"][0], (Json{{"instance_id", 61},
                                                  {"card_name", "Victim 61"},
                                                  {"action_type", "permanent_destroyed"},
                                                  {"line", 101},
                                                  {"amount", nullptr}}));
  // High because the rules text and observed events agree; a cast with no matching event stays at
  // medium.
  EXPECT_EQ(rows[0]["confidence"], "high");
  EXPECT_EQ(rows[0]["evidence"], "Card rules text plus nearby observed game events");
  // The late destruction stands on its own, with the effect's own evidence.
  EXPECT_EQ(rows[1], (Json{{"turn_number", 3},
                           {"source_card", nullptr},
                           {"source_arena_id", nullptr},
                           {"source_instance_id", nullptr},
                           {"controller", "Rival"},
                           {"classification", {"targeted_removal"}},
                           {"affected_objects",
                            {{{"instance_id", 64},
                              {"card_name", "Victim 64"},
                              {"action_type", "permanent_destroyed"},
                              {"line", 221},
                              {"amount", nullptr}}}},
                           {"line", 221},
                           {"confidence", "medium"},
                           {"evidence", "ZoneTransfer Destroy"}}));
  // Counts go by row and label, not by victim. The Doomsweep row has three victims but adds one to
  // mass_removal and one to board_wipe, and labels that never occur are still listed with 0.
  EXPECT_EQ(report["interaction_counts"], (Json{{"targeted_removal", 1},
                                                {"damage_spell", 0},
                                                {"sacrifice_effect", 0},
                                                {"counterspell", 0},
                                                {"bounce", 0},
                                                {"exile", 0},
                                                {"mass_removal", 1},
                                                {"board_wipe", 1}}));
}

// A removal spell is reported even when nothing is seen to leave the battlefield, with lower
// confidence and evidence text that says so. The Bear cast right after it must add no row, which
// the size check proves.
TEST(InteractionAnalysis, CastWithoutCorrelatedEffectHasMediumConfidence) {
  Json report = interaction_report(Json::array({
      interaction_action("spell_cast", 2, 10, {{"arena_id", 2}, {"card_name", "Snipe"}}),
      interaction_action("spell_cast", 2, 11, {{"arena_id", 4}, {"card_name", "Bear"}}),
  }));
  ASSERT_EQ(report["interaction_events"].size(), 1u);
  EXPECT_EQ(report["interaction_events"][0]["classification"], Json::array({"targeted_removal"}));
  EXPECT_EQ(report["interaction_events"][0]["confidence"], "medium");
  EXPECT_EQ(report["interaction_events"][0]["evidence"],
            "Card rules text; no affected object could be correlated from the event stream");
}

TEST(InteractionAnalysis, ThreeRemovalsWidenAMassRemovalSpell) {
  Json report = interaction_report(Json::array({
      interaction_action("spell_cast", 2, 10, {{"arena_id", 5}, {"card_name", "Grave Sweep"}}),
      interaction_action("card_exiled", 2, 11, {{"instance_id", 1}}),
      interaction_action("card_exiled", 2, 12, {{"instance_id", 2}}),
      interaction_action("card_exiled", 2, 13, {{"instance_id", 3}}),
  }));
  ASSERT_EQ(report["interaction_events"].size(), 1u);
  EXPECT_EQ(report["interaction_events"][0]["classification"], Json::array({"board_wipe", "exile", "mass_removal"}));
  // The exile records carry no card_name, so the object is kept with a null name instead of being
  // dropped.
  EXPECT_EQ(report["interaction_events"][0]["affected_objects"][0]["card_name"], nullptr);
}

TEST(InteractionAnalysis, TightRemovalClusterIsAnUnresolvedBoardWipe) {
  Json tight = interaction_report(
      Json::array({destroyed(4, 10, 1), destroyed(4, 12, 2), destroyed(4, 15, 3), destroyed(4, 18, 4)}));
  ASSERT_EQ(tight["interaction_events"].size(), 5u);
  // The wipe takes the line of its first victim, 10, and so ties with that victim's own row; it is
  // expected second. A sort that reorders equal lines would break this index.
  const Json& wipe = tight["interaction_events"][1];
  EXPECT_EQ(wipe["line"], 10);
  EXPECT_TRUE(wipe["source_card"].is_null());
  // Rival is the actor of every victim here, but the wipe names no controller since its source is
  // unknown.
  EXPECT_TRUE(wipe["controller"].is_null());
  EXPECT_EQ(wipe["classification"], Json::array({"mass_removal", "board_wipe"}));
  EXPECT_EQ(wipe["affected_objects"].size(), 4u);
  EXPECT_EQ(wipe["confidence"], "medium");
  EXPECT_EQ(wipe["evidence"],
            "Four or more permanents were destroyed or exiled in a tight log-line cluster; source unresolved");
  EXPECT_EQ(tight["interaction_counts"]["board_wipe"], 1);

  // Only the last line moves, from 18 to 19. The span of 9 is too wide, so the four single rows
  // remain and no wipe is added.
  Json spread = interaction_report(
      Json::array({destroyed(4, 10, 1), destroyed(4, 12, 2), destroyed(4, 15, 3), destroyed(4, 19, 4)}));
  EXPECT_EQ(spread["interaction_events"].size(), 4u);
  EXPECT_EQ(spread["interaction_counts"]["board_wipe"], 0);
}

// Damage needs no cast record: the source's rules text decides. Bolt's text deals damage and gives
// a row, while the same kind of event from Bear gives none.
TEST(InteractionAnalysis, DamageNeedsASourceWithADamagePhrase) {
  Json report = interaction_report(Json::array({
      interaction_action("damage", 5, 30,
                         {{"arena_id", 4}, {"card_name", "Bear"}, {"target_instance_id", 2}, {"amount", 2}}),
      interaction_action("damage", 5, 31,
                         {{"arena_id", 3},
                          {"card_name", "Bolt"},
                          {"instance_id", 70},
                          {"target_instance_id", 2},
                          {"target_name", "Rival"},
                          {"amount", 3},
                          {"evidence", ""}}),
  }));
  ASSERT_EQ(report["interaction_events"].size(), 1u);
  const Json& row = report["interaction_events"][0];
  EXPECT_EQ(row["source_card"], "Bolt");
  EXPECT_EQ(row["source_instance_id"], 70);
  EXPECT_EQ(row["classification"], Json::array({"damage_spell"}));
  // The affected object is the target, so its id and name come from target_instance_id and
  // target_name. The action's own instance_id, 70, belongs to the source.
  EXPECT_EQ(row["affected_objects"][0],
            (Json{{"instance_id", 2}, {"card_name", "Rival"}, {"action_type", "damage"}, {"line", 31}, {"amount", 3}}));
  EXPECT_EQ(row["evidence"], "Observed Arena annotation");
}

TEST(InteractionAnalysis, RowsSortByLineWithUnknownLinesLast) {
  Json report = interaction_report(Json::array({
      interaction_action("card_returned", 1, nullptr, {{"instance_id", 9}}),
      destroyed(1, 50, 1),
      interaction_action("permanent_sacrificed", 2, 20, {{"instance_id", 3}}),
  }));
  const Json& rows = report["interaction_events"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["line"], 20);
  EXPECT_EQ(rows[0]["classification"], Json::array({"sacrifice_effect"}));
  EXPECT_EQ(rows[1]["line"], 50);
  EXPECT_TRUE(rows[2]["line"].is_null());
  EXPECT_EQ(rows[2]["classification"], Json::array({"bounce"}));
  // The same report given twice counts 3 + 3, so the function sums over games.
  EXPECT_EQ(interaction_event_count(Json::array({report, report})), 6);
}

TEST(InteractionAnalysis, WritesReportsTotalsAndTheirEmptyForms) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-interaction-" + std::to_string(::getpid()));
  // The folder is gone before the first write, so the writer has to create it itself.
  std::filesystem::remove_all(folder);
  // With no games the returned totals are an empty object, though the Markdown file still lists
  // each label with 0.
  EXPECT_EQ(write_interaction_reports(Json::array(), folder), Json::object());
  EXPECT_EQ(read_file(folder / "interaction_analysis.json"), "[]");
  EXPECT_EQ(read_file(folder / "INTERACTION_REPORT.md"),
            "# Removal and Interaction Report\n\n## Totals\n\n- Targeted Removal: 0\n- Damage Spell: 0\n"
            "- Sacrifice Effect: 0\n- Counterspell: 0\n- Bounce: 0\n- Exile: 0\n- Mass Removal: 0\n- Board Wipe: 0\n");

  Json reports = analyze_interactions(
      Json::array({interaction_game(Json::array({
                       interaction_action("spell_cast", 2, 10, {{"arena_id", 2}, {"card_name", "Snipe"}}),
                       interaction_action("permanent_destroyed", 2, 12, {{"instance_id", 61}}),
                   })),
                   Json{{"game_id", "m1:g2"}, {"opponent_name", nullptr}, {"actions", Json::array()}}}),
      interaction_cards());
  Json totals = write_interaction_reports(reports, folder);
  EXPECT_EQ(totals, (Json{{"targeted_removal", 1},
                          {"damage_spell", 0},
                          {"sacrifice_effect", 0},
                          {"counterspell", 0},
                          {"bounce", 0},
                          {"exile", 0},
                          {"mass_removal", 0},
                          {"board_wipe", 0}}));
  EXPECT_EQ(read_file(folder / "INTERACTION_REPORT.md"),
            "# Removal and Interaction Report\n\n"
            "## Game 1: `m1:g1`\nOpponent: Rival\n\n"
            "- Turn 2: **Snipe** \u2014 targeted_removal; affected: object 61. [high confidence]\n\n"
            "## Game 2: `m1:g2`\nOpponent: Unknown\n\n- No interaction event was confidently reconstructed.\n\n"
            "## Totals\n\n- Targeted Removal: 1\n- Damage Spell: 0\n"
            "- Sacrifice Effect: 0\n- Counterspell: 0\n- Bounce: 0\n- Exile: 0\n- Mass Removal: 0\n- Board Wipe: 0\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
