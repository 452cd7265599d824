// Engines, combat estimates, win attribution, board threat, suppression
// locks and turning points of each game, and the insight files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/gameplay_insights.h"
#include "common/files.h"
#include "support/action_game.h"

namespace tovrin {
namespace {

// Feeds hand-built action records, combat reports and card texts to analyze_gameplay and compares
// the insights that come back. The helpers stack up: cast wraps insight_action, game turns a flat
// action list into a game record through with_actions, and insight analyses that one game against
// the small index from cards. Combat reports and zone games carry the id "m1:g1" that game sets,
// so they describe the same game. Turn and line numbers matter throughout, because they decide
// which cards were active at a combat and which event came first. The tests near the end also
// cover the zone-game inputs and the files written to a temporary folder.
Json insight_action(const char* type, long long turn, long long line, const char* actor, Json fields = Json::object()) {
  Json record = Json::object();
  record["turn_number"] = turn;
  record["line"] = line;
  record["phase"] = "Phase_Main1";
  record["action_type"] = type;
  record["actor_name"] = actor ? Json(actor) : Json(nullptr);
  // The extra fields go in last, so a caller can add a card name or an amount and could also
  // replace one of the defaults set above.
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
  return record;
}

// An arena_id of 0 is stored as null, which leaves the cast with no key into the card index; such
// a card can be recognised by its name alone.
Json cast(long long turn, long long line, const char* actor, const char* card, long long arena_id = 0) {
  return insight_action("spell_cast", turn, line, actor,
                        {{"card_name", card}, {"arena_id", arena_id ? Json(arena_id) : Json(nullptr)}});
}

// A game of "Tester" against "Rival"; the turns are built from the actions.
Json game(Json actions, const char* outcome = "loss", const char* commander = nullptr,
          const char* ending_type = "life_total_loss") {
  // The winning seat stays null, so the tests state the result through outcome and ending_type.
  // Without a commander the list is empty, not null.
  Json g = Json::object();
  g["game_id"] = "m1:g1";
  g["player_name"] = "Tester";
  g["opponent_name"] = "Rival";
  g["player_seat_id"] = 1;
  g["winner_seat_id"] = nullptr;
  g["outcome"] = outcome;
  g["ending_type"] = ending_type;
  g["player_commanders"] = commander ? Json::array({Json{{"name", commander}}}) : Json::array();
  return tovrin::testing::with_actions(std::move(g), std::move(actions));
}

// Observed damage and lethality are given by the caller and not worked out from the attackers, so
// a test can let the estimate and the observation differ.
Json sequence(long long turn, Json attackers, long long observed = 0, bool lethal = false) {
  return Json{{"turn_number", turn},
              {"attackers", std::move(attackers)},
              {"observed_combat_damage_to_players", observed},
              {"actual_lethal_attack", lethal}};
}

// Power is a Json value so that null can stand for an unknown base power.
Json attacker(const char* name, Json power, long long line) {
  return Json{{"card_name", name}, {"base_power", std::move(power)}, {"line", line}};
}

Json combat_report(Json sequences) {
  return Json::array({Json{{"game_id", "m1:g1"}, {"combat_events", std::move(sequences)}}});
}

// The keys are the arena ids, as strings, that the tests pass to cast and zone_event. Changing a
// text here changes what several tests detect.
CardIndex cards() {
  CardIndex index;
  index.cards()["1"] = {{"name", "Scout"}, {"oracle_text", "Whenever a creature you control attacks, draw a card."}};
  index.cards()["2"] = {{"name", "Shield Captain"},
                        {"type_line", "Creature \u2014 Human"},
                        {"oracle_text", "Other creatures you control have indestructible."}};
  // A near miss on purpose: indestructible belongs to the card itself, while the line about other
  // creatures grants only +1/+1.
  index.cards()["3"] = {{"name", "Lone Wall"},
                        {"oracle_text", "Indestructible\nOther creatures you control get +1/+1."}};
  index.cards()["4"] = {{"name", "Veil Warden"},
                        {"oracle_text", "Flash\nArtifacts you control have hexproof and indestructible."}};
  index.cards()["5"] = {{"name", "Sweeper"}, {"oracle_text", "Destroy all creatures. They can't be regenerated."}};
  index.cards()["6"] = {{"name", "Redirector"},
                        {"oracle_text", "Enchant creature\nEnchanted creature has indestructible.\nPariah's aura."}};
  return index;
}

// One game goes in and one insight must come out. The index is local, so its address is valid only
// during the analysis; the result is returned by value.
Json insight(const Json& g, const Json& combat = Json::array(), const Json* zones = nullptr) {
  CardIndex index = cards();
  Json insights = analyze_gameplay(Json::array({g}), combat, &index, zones);
  EXPECT_EQ(insights.size(), 1u);
  return insights[0];
}

// There are no actions at all here: the commander's name alone is the one piece of evidence, which
// is why the confidence is medium.
TEST(GameplayInsights, KrenkoCommanderIsAnEngineEvenWhenNeverCast) {
  Json result = insight(game(Json::array(), "loss", "Krenko, Mob Boss"));
  EXPECT_EQ(result["primary_engines"], Json::array({Json{{"card", "Krenko, Mob Boss"},
                                                         {"description", "repeatable token production"},
                                                         {"evidence_count", 1},
                                                         {"confidence", "medium"}}}));
}

TEST(GameplayInsights, RulesTextProfilesAnEngine) {
  Json result = insight(game(Json::array({cast(2, 10, "Tester", "Scout", 1), cast(3, 20, "Tester", "Scout", 1),
                                          cast(3, 21, "Rival", "Scout", 1), cast(4, 30, "Tester", "The One Ring")})));
  ASSERT_EQ(result["primary_engines"].size(), 2u);
  // The One Ring comes first although it was cast last, so the list does not follow the order of
  // the casts.
  EXPECT_EQ(result["primary_engines"][0]["card"], "The One Ring");
  EXPECT_EQ(result["primary_engines"][1],
            (Json{{"card", "Scout"},
                  {"engine_types", {"value_engine", "combat_engine"}},
                  {"description", "value engine; combat engine"},
                  {"observed_text", "Whenever a creature you control attacks, draw a card."},
                  {"confidence", "high"},
                  {"evidence_count", 2}}));
}

TEST(GameplayInsights, SharedAnimosityRaisesTheGoblinAttackEstimate) {
  Json g = game(Json::array({cast(1, 5, "Tester", "Shared Animosity"), cast(2, 15, "Tester", "Goblin Chieftain")}));
  // Goblin C has no known power, so it adds nothing to the base damage but still counts as an
  // attacker for the bonuses.
  Json combat = combat_report(Json::array({sequence(
      3, Json::array({attacker("Goblin A", 1, 30), attacker("Goblin B", 2, 31), attacker("Goblin C", nullptr, 32)}),
      4)}));
  Json phase = insight(g, combat)["combat_phases"][0];
  EXPECT_EQ(phase["attackers"], 3);
  // Shared Animosity gives each of the three Goblins +1 for each of the other two, so 3 x 2 = 6.
  // The Chieftain's +1 for each attacker adds 3.
  EXPECT_EQ(phase["combat_effects"], Json::array({Json{{"source", "Shared Animosity"},
                                                       {"estimated_bonus_damage", 6},
                                                       {"explanation", "+2/+0 to each attacking Goblin"}},
                                                  Json{{"source", "Goblin Chieftain"},
                                                       {"estimated_bonus_damage", 3},
                                                       {"explanation", "Approximately +1 power per attacker"}}}));
  // Base power 1 + 2 + 0 for the unknown one is 3; with the bonuses 6 and 3 the estimate is 12.
  // The observed damage of 4 is reported beside it and does not correct it.
  EXPECT_EQ(phase["estimated_combat_damage"], 12);
  EXPECT_EQ(phase["actual_combat_damage"], 4);
  EXPECT_EQ(phase["lethal_attack"], false);
}

TEST(GameplayInsights, CardsCastAfterTheCombatAreNotActive) {
  Json g =
      game(Json::array({cast(3, 40, "Tester", "Shared Animosity"),
                        insight_action("ability_activated", 3, 29, "Tester", {{"card_name", "Castle Embereth"}}),
                        insight_action("ability_activated", 2, 10, "Tester", {{"card_name", "Battle Cry Goblin"}})}));
  Json combat = combat_report(Json::array({sequence(3, Json::array({attacker("Goblin A", 1, 30)}), 1)}));
  Json effects = insight(g, combat)["combat_phases"][0]["combat_effects"];
  EXPECT_EQ(effects, Json::array({Json{{"source", "Castle Embereth"},
                                       {"estimated_bonus_damage", 1},
                                       {"explanation", "Observed activation; approximately +1 power per attacker"}}}));
}

TEST(GameplayInsights, FogOnAnUndamagingAttackIsListedAsPrevention) {
  Json g = game(Json::array({cast(3, 31, "Rival", "Fog"), cast(3, 32, "Rival", "Teferi\u2019s Protection")}));
  Json combat = combat_report(Json::array({sequence(3, Json::array({attacker("Bear", 2, 30)}), 0)}));
  EXPECT_EQ(insight(g, combat)["combat_phases"][0]["damage_prevention"],
            Json::array({Json{{"source", "Fog"}, {"reason", "combat damage prevented"}},
                         Json{{"source", "Teferi\u2019s Protection"}, {"reason", "protection from everything"}}}));
}

TEST(GameplayInsights, LethalCombatFromTwoSourcesIsCombatDamage) {
  // Goblin B deals damage only on turn 6, and Zapper's amount is 0, so Zapper must not appear
  // among the damage sources.
  Json g = game(
      Json::array({
          cast(1, 5, "Tester", "Shared Animosity"),
          insight_action("damage", 4, 40, "Tester",
                         {{"card_name", "Goblin A"}, {"target_name", "Rival"}, {"amount", 3}}),
          insight_action("damage", 6, 60, "Tester",
                         {{"card_name", "Goblin A"}, {"target_name", "Rival"}, {"amount", 2}}),
          insight_action("damage", 6, 61, "Tester",
                         {{"card_name", "Goblin B"}, {"target_name", "Rival"}, {"amount", 2}}),
          insight_action("damage", 6, 62, "Tester", {{"card_name", "Zapper"}, {"target_name", "Rival"}, {"amount", 0}}),
      }),
      "win", "Krenko, Mob Boss");
  // Both sequences are marked lethal, so the turn 4 one can stand alone once the other is erased
  // further down.
  Json combat = combat_report(Json::array({
      sequence(4, Json::array({attacker("Goblin A", 1, 39)}), 3, true),
      sequence(6, Json::array({attacker("Goblin A", 1, 59), attacker("Goblin B", 1, 59)}), 4, true),
  }));
  Json result = insight(g, combat);
  EXPECT_EQ(result["primary_win_condition"], "Combat damage");
  // Goblin A did damage on two turns but is named once. With two sources no single card is
  // credited, so the primary is the general "Combat damage"; the enabling spell and the commander
  // are listed separately as setup.
  EXPECT_EQ(result["win_condition_attribution"], (Json{{"ending_relationship", "observed_lethal_combat"},
                                                       {"primary", "Combat damage"},
                                                       {"observed_damage_sources", {"Goblin A", "Goblin B"}},
                                                       {"setup_contributors", {"Shared Animosity", "Krenko, Mob Boss"}},
                                                       {"confidence", "high"}}));
  EXPECT_EQ(result["combat_phases"][0]["lethal_attack"], true);

  // One source: it is the win condition.
  combat[0]["combat_events"].erase(1);
  // The actions still hold Goblin B's damage on turn 6, but without a lethal sequence for that
  // turn it no longer counts, which leaves the turn 4 damage by Goblin A.
  EXPECT_EQ(insight(g, combat)["primary_win_condition"], "Goblin A");
}

TEST(GameplayInsights, ConcessionWinHasNoCauseAndALossHasNoWinCondition) {
  // The same two actions serve all three endings, so the differences below come from the outcome
  // and ending type. Bear is the player's attacker; Bolt is the opponent's damage and must not
  // show up as the player's pressure.
  Json actions = Json::array({insight_action("attacker_declared", 5, 50, "Tester", {{"card_name", "Bear"}}),
                              insight_action("damage", 5, 51, "Rival", {{"card_name", "Bolt"}})});
  Json conceded = insight(game(actions, "win", nullptr, "Concession"));
  EXPECT_EQ(conceded["primary_win_condition"], "Opponent concession \u2014 cause unknown");
  // The attack is reported as late pressure only. The primary stays null and the confidence
  // unknown, because seeing an attack does not prove that it caused the concession.
  EXPECT_EQ(
      conceded["win_condition_attribution"],
      (Json{{"ending_relationship", "opponent_concession"},
            {"primary", nullptr},
            {"observed_late_pressure", {"Bear"}},
            {"setup_contributors", Json::array()},
            {"confidence", "unknown"},
            {"causation_warning", "The observed cards and actions do not establish why the opponent conceded."}}));

  // A win that is neither a concession nor an observed lethal combat is left unresolved, and the
  // warning about concessions must not be attached to it.
  Json unresolved = insight(game(actions, "win", nullptr, "game_rule_loss"));
  EXPECT_EQ(unresolved["primary_win_condition"], "Win cause unresolved from supplied evidence");
  EXPECT_EQ(unresolved["win_condition_attribution"]["ending_relationship"], "unresolved");
  EXPECT_FALSE(unresolved["win_condition_attribution"].contains("causation_warning"));

  // A loss has null for both win fields, where an unexplained win still has a text and an object.
  Json lost = insight(game(actions, "loss"));
  EXPECT_TRUE(lost["primary_win_condition"].is_null());
  EXPECT_TRUE(lost["win_condition_attribution"].is_null());
  EXPECT_EQ(lost["potential_missed_lethal"], Json::array());
  EXPECT_EQ(lost["confidence_notes"].size(), 2u);
}

TEST(GameplayInsights, BoardThreatCountsCastsAndEngines) {
  Json actions = Json::array();
  for (long long i = 0; i < 9; ++i) actions.push_back(cast(1, 10 + i, "Tester", "Filler"));
  actions.push_back(cast(2, 30, "Rival", "Other"));
  Json threat = insight(game(actions, "loss", "Krenko, Mob Boss"))["board_threat_assessment"];
  ASSERT_EQ(threat.size(), 2u);
  // Turn 1 is scored on what has happened so far: nine casts and the commander's engine give
  // Tester 5, while Rival, whose only cast comes on turn 2, stands at 1.
  EXPECT_EQ(threat[0], (Json{{"turn_number", 1},
                             {"player_score", 5},
                             {"opponent_score", 1},
                             {"reason",
                              "Estimate based on cumulative board development and detected engines; hidden cards and "
                              "exact battlefield state may be incomplete."}}));
  // A land play with no casts and no engine still scores 1 for both sides, so a quiet board does
  // not read as 0.
  Json quiet = insight(game(Json::array({insight_action("land_played", 1, 5, "Tester")})))["board_threat_assessment"];
  EXPECT_EQ(quiet[0]["player_score"], 1);
  EXPECT_EQ(quiet[0]["opponent_score"], 1);
}

TEST(GameplayInsights, DamageRedirectionLockIsASuppression) {
  Json result = insight(game(Json::array({
      cast(3, 30, "Rival", "Redirector", 6),
      cast(4, 40, "Rival", "Redirector", 6),
      cast(4, 41, "Tester", "Redirector", 6),
      cast(5, 50, nullptr, "Ketramose, the New Dawn"),
      cast(5, 51, "Rival", "Pariah"),
  })));
  const Json& locks = result["win_condition_suppression"];
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0]["card"], "Redirector");
  EXPECT_EQ(locks[0]["turn_number"], 3);
  EXPECT_EQ(locks[0]["line"], 30);
  EXPECT_EQ(locks[0]["answer_classes"]["ineffective"].size(), 2u);
  EXPECT_EQ(locks[0]["confidence"], "medium");
  EXPECT_EQ(locks[1]["card"], "Ketramose, the New Dawn");
}

TEST(GameplayInsights, GroupIndestructibleGrantIsReadPerAbility) {
  EXPECT_TRUE(grants_group_keyword("Other creatures you control have indestructible.", "indestructible"));
  // Words before "creatures" and the verb "gain" are accepted, so a temporary grant counts as well
  // as a lasting one with "have".
  EXPECT_TRUE(
      grants_group_keyword("Non-Human creatures you control gain indestructible until end of turn.", "indestructible"));
  EXPECT_TRUE(grants_group_keyword("Permanents you control have hexproof.", "hexproof"));
  // The line break ends the first ability, so its keyword must not be joined to the creatures
  // named in the next one.
  EXPECT_FALSE(grants_group_keyword("Indestructible\nOther creatures you control get +1/+1.", "indestructible"));
  // Sentences within one line are separate too: the group gets +1/+1, and only the equipped
  // creature gets the keyword.
  EXPECT_FALSE(
      grants_group_keyword("Creatures you control get +1/+1. Equipped creature has indestructible.", "indestructible"));
  // The keyword has to match as a whole word; a longer word that begins with it is no grant.
  EXPECT_FALSE(grants_group_keyword("Creatures you control have indestructibleness.", "indestructible"));
}

// The name is a Json value so that a test can give null or an empty string, the two forms of a
// nameless object.
ZoneEvent zone_event(const char* to_zone, Json card_name, long long arena_id, std::size_t line) {
  ZoneEvent event;
  event.to_zone = to_zone;
  event.card_name = std::move(card_name);
  event.arena_id = arena_id;
  event.line = line;
  return event;
}

ZoneGame zone_game(const char* game_id, std::vector<ZoneEvent> events) {
  ZoneGame game;
  game.game_id = game_id;
  game.events = std::move(events);
  return game;
}

// The zone games count as replayed and as their records: a named card's
// arrival on the battlefield is a candidate, a nameless object's or a move
// elsewhere is not, and only the first zone game of the game's id counts.
TEST(GameplayInsights, OpposingCardsBecomeTurningPoints) {
  const std::vector<ZoneGame> zone_games = {
      zone_game("m2:g1", {zone_event("battlefield", "Sweeper", 5, 2)}),
      zone_game("m1:g1", {zone_event("battlefield", "Veil Warden", 4, 44), zone_event("graveyard", "Sweeper", 5, 1),
                          zone_event("battlefield", nullptr, 4, 10), zone_event("battlefield", "", 5, 11)}),
      zone_game("m1:g1", {zone_event("battlefield", "Sweeper", 5, 3)}),
  };
  const Json records = zone_games_json(zone_games);
  const Json actions = Json::array({game(Json::array({
      cast(2, 20, "Rival", "Shield Captain", 2),
      cast(2, 21, "Rival", "Lone Wall", 3),
      cast(3, 30, "Tester", "Sweeper", 5),
      cast(3, 31, "Rival", "Shield Captain", 2),
      insight_action("land_played", 4, 40, "Tester"),
      insight_action("land_played", 5, 48, "Rival"),
      cast(5, 60, "Rival", "Sweeper", 5),
  }))});
  const CardIndex index = cards();
  // The same zone data goes in once as JSON records and once as ZoneGame values, so the two
  // overloads are held to the same expectations.
  const std::vector<std::pair<const char*, Json>> forms = {
      {"records", analyze_gameplay(actions, Json::array(), &index, &records)},
      {"zone games", analyze_gameplay(actions, Json::array(), &index, zone_games)},
  };
  for (const auto& [form, insights] : forms) {
    ASSERT_EQ(insights.size(), 1u) << form;
    const Json& points = insights[0]["turning_points"];
    ASSERT_EQ(points.size(), 3u) << form;
    EXPECT_EQ(points[0],
              (Json{{"turn_number", 2},
                    {"phase", "Phase_Main1"},
                    {"line", 20},
                    {"card", "Shield Captain"},
                    {"card_type_line", "Creature \u2014 Human"},
                    {"observed", {"Shield Captain granted broad indestructible protection."}},
                    {"inferred_strategic_impact", {"Destruction and damage-based answers became less effective."}},
                    {"classification", "major_advantage"},
                    {"answer_assessment", "Unknown because hand and continuous-effect information may be incomplete."},
                    {"confidence", {{"observed", "high"}, {"strategic_impact", "medium"}}}}))
        << form;
    // Arrived without a cast: the nearest action gives its turn, the first
    // in action order when two are as near (lines 40 and 48).
    EXPECT_EQ(points[1]["card"], "Veil Warden") << form;
    EXPECT_EQ(points[1]["turn_number"], 4) << form;
    // Only the turn is borrowed from a nearby action; the point keeps the line of the arrival
    // itself.
    EXPECT_EQ(points[1]["line"], 44) << form;
    EXPECT_EQ(points[1]["observed"], Json::array({"Veil Warden granted broad hexproof and indestructible protection."}))
        << form;
    // Hexproof brings a second impact beside the one for indestructible that Shield Captain has
    // alone.
    EXPECT_EQ(points[1]["inferred_strategic_impact"].size(), 2u) << form;
    EXPECT_EQ(points[2]["card"], "Sweeper") << form;
    EXPECT_EQ(points[2]["line"], 60) << form;
    EXPECT_EQ(points[2]["observed"], Json::array({"Sweeper presented a mass-removal effect."})) << form;
    // The first pass compares the records form with itself; the second requires the zone games to
    // give exactly the same text.
    EXPECT_EQ(write_json(insights, JsonWriteOptions{}), write_json(forms[0].second, JsonWriteOptions{})) << form;
  }
}

TEST(GameplayInsights, WritesInsightFilesAndTheirEmptyForms) {
  // The process id keeps parallel runs apart, and clearing the folder first keeps files of an
  // aborted run from being read as this run's output.
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-insights-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  write_gameplay_insights(Json::array(), folder);
  // With no games both files are still written, as an empty array and a bare heading, so a reader
  // always finds them.
  EXPECT_EQ(read_file(folder / "gameplay_insights.json"), "[]");
  EXPECT_EQ(read_file(folder / "GAMEPLAY_INSIGHTS.md"), "# Gameplay Insights\n");

  Json one = insight(game(Json::array({cast(2, 20, "Rival", "Sweeper", 5)}), "loss", "Krenko, Mob Boss"));
  // The turn is blanked by hand to reach the form for an unknown turn, which the report prints as
  // "?".
  one["turning_points"][0]["turn_number"] = nullptr;
  write_gameplay_insights(Json::array({one}), folder);
  // The game lost, so its null win condition prints as "Not resolved". The whole text is compared,
  // so blank lines and the final newline are part of the format.
  EXPECT_EQ(read_file(folder / "GAMEPLAY_INSIGHTS.md"),
            "# Gameplay Insights\n\n## Game 1: `m1:g1`\n- Primary win condition: Not resolved\n"
            "- Engines detected: Krenko, Mob Boss\n- Turning points: 1\n- Combat phases analyzed: 0\n\n"
            "### Turning Point \u2014 Turn ?\n**Sweeper**\n\nDirectly observed:\n- Sweeper presented a mass-removal "
            "effect.\n\n"
            "Inferred strategic impact:\n- The existing creature board was at risk of being invalidated.\n\n"
            "Classification: `major_advantage`\n");
  std::filesystem::remove_all(folder);
}

TEST(GameplayInsights, GameWithoutRecordsReadsEmpty) {
  // The same Rival cast of Sweeper makes a turning point elsewhere, but with no card index there
  // is no rules text to read, so the result is an empty list and not a failure.
  Json insights = analyze_gameplay(Json::array({game(Json::array({cast(1, 1, "Rival", "Sweeper", 5)}))}), Json::array(),
                                   nullptr, nullptr);
  ASSERT_EQ(insights.size(), 1u);
  EXPECT_EQ(insights[0]["combat_phases"], Json::array());
  EXPECT_EQ(insights[0]["turning_points"], Json::array());
}

}  // namespace
}  // namespace tovrin
