// Combat sequences per turn, lethal flags judged on the final life total,
// blocked attackers removed before damage, Goblin attack metrics of a
// Krenko deck, and the two report files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "analysis/combat_analysis.h"
#include "common/files.h"

namespace tovrin {
namespace {

// The tests describe a game as a JSON list of actions, let analyze_combat group it into combat
// sequences per turn, and compare the report that comes back. action() makes one log row,
// combat_game() wraps the rows with names, seats and final life totals, and single_report() runs
// the analysis against a card index of three cards. A damage target of 1 or 2 is a player's seat;
// a larger number is a creature. The later tests pass finished reports to the file writer and
// check the text on disk, and the last one checks how single values are printed.
Json action(const char* type, long long turn, long long line, Json fields = Json::object()) {
  Json record = Json::object();
  record["turn_number"] = turn;
  record["line"] = line;
  record["action_type"] = type;
  record["active_player"] = "Tester";
  // Copied after the defaults, so a test can override one of them, such as the active player, by
  // naming it in the extra fields.
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
  return record;
}

// Seat 1 is the player "Tester", seat 2 the opponent "Rival".
Json combat_game(Json actions, Json final_life = Json{{"1", 20}, {"2", 7}}, const char* commander = nullptr) {
  Json g = Json::object();
  g["game_id"] = "m1:g1";
  g["player_name"] = "Tester";
  g["opponent_name"] = "Rival";
  g["player_seat_id"] = 1;
  g["opponent_seat_id"] = 2;
  // A null commander gives an empty list, not a missing field; the Goblin metrics depend on the
  // name found here.
  g["player_commanders"] = commander ? Json::array({Json{{"name", commander}}}) : Json::array();
  // Keyed by the seat number as text. By default the opponent ends at 7 life, so no attack is
  // judged lethal unless a test passes other totals.
  g["final_life_totals"] = std::move(final_life);
  g["actions"] = std::move(actions);
  return g;
}

// The three records cover the cases the tests need: a Goblin with a numeric power and a keyword, a
// creature whose power is no number, and a creature that is no Goblin. Those without a keywords
// field must still report an empty list.
CardIndex combat_cards() {
  CardIndex index;
  index.cards()["10"] = {
      {"name", "Goblin Guide"}, {"power", "2"}, {"type_line", "Creature \u2014 Goblin Scout"}, {"keywords", {"Haste"}}};
  index.cards()["11"] = {{"name", "Tarmogoyf"}, {"power", "*"}, {"type_line", "Creature \u2014 Lhurgoyf"}};
  index.cards()["12"] = {{"name", "Grizzly Bears"}, {"power", "2"}, {"type_line", "Creature \u2014 Bear"}};
  return index;
}

Json single_report(const Json& g) {
  Json reports = analyze_combat(Json::array({g}), combat_cards());
  // EXPECT is used because the fatal ASSERT forms work only in functions that return void. A wrong
  // count is therefore reported, but the function still goes on to read the first report.
  EXPECT_EQ(reports.size(), 1u);
  return reports[0];
}

TEST(CombatAnalysis, BuildsSequenceOfAnAttackWithEstimateFlag) {
  Json report = single_report(combat_game(Json::array({
      action("land_played", 1, 5),
      action("attacker_declared", 2, 20, {{"instance_id", 301}, {"arena_id", 10}, {"card_name", "Goblin Guide"}}),
      action("attacker_declared", 2, 21, {{"instance_id", 302}, {"arena_id", 11}, {"card_name", "Tarmogoyf"}}),
      action("damage", 2, 30, {{"instance_id", 301}, {"target_instance_id", 2}, {"amount", 2}}),
      action("damage", 2, 31, {{"instance_id", 302}, {"target_instance_id", 1}, {"amount", 3}}),
      action("damage", 2, 32, {{"instance_id", 302}, {"target_instance_id", 555}, {"amount", 4}}),
  })));
  EXPECT_EQ(report["game_id"], "m1:g1");
  // The land played on turn 1 is no combat action, so turn 1 gets no sequence and turn 2 stands at
  // index 0.
  ASSERT_EQ(report["combat_events"].size(), 1u);
  const Json& sequence = report["combat_events"][0];
  EXPECT_EQ(sequence["turn_number"], 2);
  EXPECT_EQ(sequence["attackers"][0], (Json{{"instance_id", 301},
                                            {"card_name", "Goblin Guide"},
                                            {"base_power", 2},
                                            {"keywords", {"Haste"}},
                                            {"line", 20}}));
  // A "*" power is no whole number: no base power, nothing to the estimate.
  EXPECT_TRUE(sequence["attackers"][1]["base_power"].is_null());
  EXPECT_EQ(sequence["attackers"][1]["keywords"], Json::array());
  // The list keeps all three damage rows, including the one to creature 555; the selection is made
  // when the total is summed.
  EXPECT_EQ(sequence["damage_events"].size(), 3u);
  // Damage to either player counts; damage to a creature does not.
  EXPECT_EQ(sequence["observed_combat_damage_to_players"], 5);
  EXPECT_EQ(sequence["actual_lethal_attack"], false);
  ASSERT_EQ(report["possible_lethal_flags"].size(), 1u);
  const Json& flag = report["possible_lethal_flags"][0];
  // The keys are gathered by iterating, and the expected order is not alphabetical, so this also
  // checks that the record keeps the order in which its fields were added.
  std::vector<std::string> keys;
  for (auto it = flag.begin(); it != flag.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"turn_number", "player", "opponent_life_before_combat",
                                            "estimated_combat_damage", "observed_player_damage", "attacking_creatures",
                                            "confidence", "classification", "possible_lethal", "uncertainty"}));
  EXPECT_EQ(flag["player"], "Tester");
  // The two figures come from different sources: the estimate adds the attackers' base powers,
  // here 2 from Goblin Guide alone, while the observed figure adds the logged damage.
  EXPECT_EQ(flag["estimated_combat_damage"], 2);
  EXPECT_EQ(flag["observed_player_damage"], 5);
  EXPECT_EQ(flag["confidence"], "low");
  EXPECT_EQ(flag["classification"], "attack_damage_estimate_only");
  // An estimate has to carry this text; a flag for an observed lethal attack leaves the field out.
  EXPECT_EQ(flag["uncertainty"],
            "The log reconstruction does not expose a reliable precombat opponent life total and complete battlefield "
            "state.");
  EXPECT_EQ(report["krenko_combat_metrics"], Json::array());
  EXPECT_EQ(report["tactical_plays"], Json::array());
}

TEST(CombatAnalysis, BlocksWithoutAttackOrDamageGiveASequenceButNoFlag) {
  Json report = single_report(combat_game(Json::array({
      action("blocker_declared", 3, 40, {{"card_name", "Grizzly Bears"}, {"target_instance_id", 77}}),
  })));
  ASSERT_EQ(report["combat_events"].size(), 1u);
  // The id of the blocked attacker is the block's target instance. It is kept even though no such
  // attacker was declared, and the record has no instance id of the blocker, as the row gave none.
  EXPECT_EQ(report["combat_events"][0]["blockers"][0],
            (Json{{"card_name", "Grizzly Bears"}, {"blocked_attacker_instance_id", 77}, {"line", 40}}));
  EXPECT_EQ(report["possible_lethal_flags"], Json::array());
}

TEST(CombatAnalysis, FlagsEveryTurnThatDamagedAnOpponentWhoEndedDead) {
  // Three hits of 7 make 21, which takes an opponent from 20 life to -1. The verdict looks at the
  // final total and not at a running one, so turns 2 and 4 are flagged as well as turn 6.
  Json actions = Json::array();
  for (long long turn : {2, 4, 6}) {
    actions.push_back(action("attacker_declared", turn, turn * 10, {{"instance_id", 301}, {"arena_id", 10}}));
    actions.push_back(
        action("damage", turn, turn * 10 + 1, {{"instance_id", 301}, {"target_instance_id", 2}, {"amount", 7}}));
  }
  // Damage without a declared attacker still opens a sequence, the fourth one, but adds no flag.
  actions.push_back(action("damage", 7, 80, {{"instance_id", 400}, {"target_instance_id", 1}, {"amount", 3}}));
  // A total below zero counts as dead just as zero does.
  Json report = single_report(combat_game(actions, Json{{"1", 17}, {"2", -1}}));
  ASSERT_EQ(report["possible_lethal_flags"].size(), 3u);
  for (const Json& flag : report["possible_lethal_flags"]) {
    EXPECT_EQ(flag["classification"], "observed_lethal_attack");
    EXPECT_EQ(flag["confidence"], "high");
    EXPECT_EQ(flag["player"], "Tester");
    EXPECT_FALSE(flag.contains("uncertainty"));
  }
  // The player's damage taken on turn 7 is no lethal attack on the opponent.
  EXPECT_EQ(report["combat_events"][3]["actual_lethal_attack"], false);
}

TEST(CombatAnalysis, BlockedAttackerRemovedBeforeDamageIsATacticalPlay) {
  Json report = single_report(combat_game(Json::array({
      action("attacker_declared", 5, 100, {{"instance_id", 301}, {"card_name", "Goblin Guide"}}),
      action("attacker_declared", 5, 101, {{"instance_id", 302}}),
      action("blocker_declared", 5, 102, {{"card_name", "Grizzly Bears"}, {"target_instance_id", 301}}),
      action("blocker_declared", 5, 103, {{"target_instance_id", 302}}),
      action("permanent_sacrificed", 5, 104, {{"instance_id", 301}, {"card_name", "Goblin Guide"}}),
      action("card_exiled", 5, 105, {{"instance_id", 302}}),
      action("permanent_destroyed", 5, 106, {{"instance_id", 900}, {"card_name", "Grizzly Bears"}}),
      action("damage", 5, 110, {{"instance_id", 303}, {"target_instance_id", 2}, {"amount", 1}}),
      // After the damage: not removed before it.
      action("permanent_destroyed", 5, 111, {{"instance_id", 304}}),
  })));
  // Sacrifice, exile and destruction all count as removal. The rows at 104, 105 and 106 come ahead
  // of the damage at 110; the one at 111 comes after it and is left out.
  const Json& removed = report["combat_events"][0]["creatures_removed_before_damage"];
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0], (Json{{"card_name", "Goblin Guide"},
                              {"instance_id", 301},
                              {"was_declared_attacker", true},
                              {"was_blocked", true},
                              {"line", 104}}));
  // Instance 900 never attacked. It is listed among the removed creatures, but with this flag
  // false it yields no tactical play.
  EXPECT_EQ(removed[2]["was_declared_attacker"], false);
  // A play needs an attacker that was both declared and blocked before it left, which holds for
  // 301 and 302.
  ASSERT_EQ(report["tactical_plays"].size(), 2u);
  EXPECT_EQ(report["tactical_plays"][0],
            (Json{{"type", "blocked_attacker_removed_before_damage"},
                  {"turn_number", 5},
                  {"card_name", "Goblin Guide"},
                  {"line", 104},
                  {"confidence", "high"},
                  {"explanation",
                   "Goblin Guide was declared as an attacker, became blocked, and left the battlefield before combat "
                   "damage. This is consistent with sacrificing or otherwise removing a blocked attacker for tactical "
                   "value; the exact purpose requires card-effect context."}}));
  // Instance 302 has no card name in any row, so the sentence falls back to "A creature". Calling
  // rfind with position 0 tests for a prefix, which leaves the rest of the text unchecked.
  EXPECT_EQ(report["tactical_plays"][1]["explanation"].get<std::string>().rfind("A creature was declared", 0), 0u);
  // The counters add up over the reports they are given: the same report passed twice gives 2 + 2
  // plays and 1 + 1 sequences.
  EXPECT_EQ(tactical_play_count(Json::array({report, report})), 4);
  EXPECT_EQ(combat_sequence_count(Json::array({report, report})), 2);
}

TEST(CombatAnalysis, RemovalInATurnWithoutDamageCountsAsBeforeDamage) {
  // With no damage row in the turn there is nothing to compare the removal with, so it is kept.
  // Nothing blocked the attacker, but this list does not ask for a block.
  Json report = single_report(combat_game(Json::array({
      action("attacker_declared", 4, 50, {{"instance_id", 301}}),
      action("permanent_destroyed", 4, 60, {{"instance_id", 301}}),
  })));
  EXPECT_EQ(report["combat_events"][0]["creatures_removed_before_damage"].size(), 1u);
}

TEST(CombatAnalysis, KrenkoDeckKeepsGoblinMetricsPerCombatTurn) {
  // Turn 1 has one Goblin attacker, turn 3 three Goblins and a Bear, and turn 4 a block without
  // any attack. Each of these turns must give a metrics row, so the indexes below are 0, 1 and 2.
  Json actions = Json::array({
      action("spell_cast", 1, 5, {{"card_name", "Shared Animosity"}}),
      action("attacker_declared", 1, 6, {{"instance_id", 301}, {"arena_id", 10}}),
      action("attacker_declared", 3, 20, {{"instance_id", 301}, {"arena_id", 10}}),
      action("attacker_declared", 3, 21, {{"instance_id", 305}, {"arena_id", 10}}),
      action("attacker_declared", 3, 22, {{"instance_id", 306}, {"arena_id", 10}}),
      action("attacker_declared", 3, 23, {{"instance_id", 307}, {"arena_id", 12}}),
      action("card_drawn", 3, 24, {{"card_name", "Shared Animosity"}}),
      action("blocker_declared", 4, 30, {{"target_instance_id", 9}}),
  });
  Json report = single_report(combat_game(actions, Json{{"1", 20}, {"2", 7}}, "Krenko, Mob Boss"));
  ASSERT_EQ(report["krenko_combat_metrics"].size(), 3u);
  // Four attackers of power 2 give 8, the Bear included. Shared Animosity gives a Goblin +1 for
  // each other attacking Goblin, so three Goblins gain 3 x 2 = 6, and the Bear adds nothing to
  // that.
  EXPECT_EQ(report["krenko_combat_metrics"][1],
            (Json{{"turn_number", 3},
                  {"goblins_attacking", 3},
                  {"estimated_base_attack_damage", 8},
                  {"estimated_shared_animosity_bonus", 6},
                  {"chieftain_warchief_bonus", "not reliably inferable from current event stream"},
                  {"possible_lethal", nullptr},
                  {"player_attacked", true}}));
  // A lone Goblin has no other attacker to share a type with: 1 x 0 = 0. That is a real estimate,
  // unlike the null of the turn that saw just a block.
  EXPECT_EQ(report["krenko_combat_metrics"][0]["estimated_shared_animosity_bonus"], 0);
  EXPECT_TRUE(report["krenko_combat_metrics"][2]["estimated_shared_animosity_bonus"].is_null());
  EXPECT_EQ(report["krenko_combat_metrics"][2]["player_attacked"], false);

  // The same actions under another commander give no metrics, so it is the commander and not the
  // attacking Goblins that turns them on.
  Json other = single_report(combat_game(actions, Json{{"1", 20}, {"2", 7}}, "Hei Bai, Forest Guardian"));
  EXPECT_EQ(other["krenko_combat_metrics"], Json::array());
}

TEST(CombatAnalysis, WritesReportsAndTheirEmptyForms) {
  // The process id keeps test runs at the same time out of each other's folder, and clearing it
  // first removes what an aborted run with the same id left behind.
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-combat-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  // The folder and its parent do not exist at this point, so the writer has to create both, even
  // when there are no reports to write.
  write_combat_reports(Json::array(), folder / "combat-analysis");
  EXPECT_EQ(read_file(folder / "combat-analysis" / "combat_analysis.json"), "[]");
  EXPECT_EQ(read_file(folder / "combat-analysis" / "COMBAT_REPORT.md"), "# Combat and Tactical Play Report\n");

  // This attacker has no instance or Arena id, so the name in its row is all there is to go on.
  // The accented letter is there for the escaping check below.
  Json plain =
      single_report(combat_game(Json::array({action("attacker_declared", 2, 20, {{"card_name", "Caf\u00e9"}})})));
  Json tactical = single_report(combat_game(Json::array({
      action("attacker_declared", 5, 100, {{"instance_id", 301}, {"card_name", "Goblin Guide"}}),
      action("blocker_declared", 5, 102, {{"target_instance_id", 301}}),
      action("permanent_sacrificed", 5, 104, {{"instance_id", 301}, {"card_name", "Goblin Guide"}}),
  })));
  // combat_game() gives every game the same id, so the second one is renamed to tell the two
  // headings apart.
  tactical["game_id"] = "m1:g2";
  write_combat_reports(Json::array({plain, tactical}), folder);
  const std::string json = read_file(folder / "combat_analysis.json");
  // The JSON file holds the accented letter as a six-character escape, which keeps that name plain
  // ASCII on disk.
  EXPECT_NE(json.find("Caf\\u00e9"), std::string::npos);
  // The file ends with the closing bracket, without a line break after it.
  EXPECT_EQ(json.back(), ']');
  // An attack counts as a flag even when it dealt no damage, hence one flag per game. The first
  // game shows the sentence used when no play was found; the second shows the play's explanation
  // followed by its turn and log line.
  EXPECT_EQ(read_file(folder / "COMBAT_REPORT.md"),
            "# Combat and Tactical Play Report\n\n"
            "## Game 1: `m1:g1`\n- Combat sequences: 1\n- Lethal/attack flags: 1\n"
            "- No blocked-attacker removal before combat damage was confidently detected.\n\n"
            "## Game 2: `m1:g2`\n- Combat sequences: 1\n- Lethal/attack flags: 1\n"
            "- Goblin Guide was declared as an attacker, became blocked, and left the battlefield before combat "
            "damage. This is consistent with sacrificing or otherwise removing a blocked attacker for tactical value; "
            "the exact purpose requires card-effect context. (turn 5, line 104)\n");
  std::filesystem::remove_all(folder);
}

// The Markdown reports print a value as its compact JSON, unlike the
// report text of the reconstruction reports: true stays "true".
TEST(CombatAnalysis, MarkdownValueTextKeepsJsonSpellings) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {{"null", "None"},
               {"\"Shock\"", "Shock"},
               {"\"\"", ""},
               {"true", "true"},
               {"3", "3"},
               {"2.5", "2.5"},
               {"[1, \"a\"]", "[1,\"a\"]"},
               {"{\"b\": null}", "{\"b\":null}"}};
  // Null prints as "None" and a string loses its quotes, so an empty string prints nothing. The
  // other values use compact JSON, which drops the spaces of the input, while a null or a string
  // inside a list or object keeps its JSON spelling.
  for (const auto& c : cases) EXPECT_EQ(markdown_value_text(Json::parse(c.json)), c.expected) << c.json;
}

}  // namespace
}  // namespace tovrin
