// Turn presentations attached to games, the evidence groups and the
// turn-by-turn narratives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/turn_presentation.h"
#include "support/json_keys.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

// Checks, on small hand-written games, how a game's actions become readable turns. The tests
// follow the stages in order: presentations are built and attached to the game, similar evidence
// is folded into groups, and the narrative is rendered as text and written to files. This helper
// turns the inline text into JSON for them and throws on malformed input, so a typing error in a
// fixture fails the test. Key order is part of what several tests compare.
Json parse(const char* text) { return Json::parse(text); }

TEST(AttachTurnPresentations, GameWithoutActionsGetsEmptyListAndSchema) {
  // A missing action list and an empty one must give the same result, with both presentation keys
  // present so that readers need not test for them.
  for (const char* text : {R"({"game_id":"g"})", R"({"game_id":"g","actions":[]})"}) {
    Json game = parse(text);
    attach_turn_presentations(game);
    EXPECT_EQ(game["turn_presentation_schema"], "tovrin-turn-presentation/4");
    EXPECT_EQ(game["turn_presentations"], Json::array());
    // On a game that had neither key, the new ones are added at the end.
    EXPECT_EQ(keys_of(game).back(), "turn_presentations");
  }
}

TEST(AttachTurnPresentations, ReplacesEarlierValuesInPlaceAndGivesTheSameResultTwice) {
  // The actions are given in reverse, sequence 2 before sequence 1, and both presentation keys
  // already hold old values.
  Json game = parse(R"({"game_id":"g","turn_presentation_schema":"old","turn_presentations":[1],"player_name":"Tester",
    "actions":[{"sequence":2,"line":20,"turn_number":1,"action_type":"spell_cast","actor_name":"Tester","card_name":"Opt"},
               {"sequence":1,"line":10,"turn_number":1,"action_type":"land_played","actor_name":"Tester","card_name":"Forest"}]})");
  Json& same = attach_turn_presentations(game);
  // The call changes its argument and returns that same object, not a copy.
  EXPECT_EQ(&same, &game);
  // Keys that already exist keep their place and get new values. Were they removed and added
  // again, they would come after the actions.
  EXPECT_EQ(keys_of(game), (std::vector<std::string>{"game_id", "turn_presentation_schema", "turn_presentations",
                                                     "player_name", "actions"}));
  // This has to be a copy: a reference would follow the second call's changes and the comparison
  // would prove nothing.
  const Json first = game;
  attach_turn_presentations(game);
  EXPECT_EQ(game, first);
  const Json& presentation = game["turn_presentations"][0];
  EXPECT_EQ(keys_of(presentation), (std::vector<std::string>{"turn_number", "readable_turn_summary",
                                                             "exact_turn_evidence", "exact_turn_evidence_groups"}));
  // The land comes first because sequence order decides, not list order. The actor equals the
  // player's name, so the text says "You".
  EXPECT_EQ(presentation["readable_turn_summary"][0]["text"], "You played a Forest, then cast Opt.");
  // The evidence is sorted by sequence while the game's own list keeps its order, so the first
  // piece of evidence is the second action.
  EXPECT_EQ(presentation["exact_turn_evidence"][0], game["actions"][1]);
  EXPECT_EQ(presentation["exact_turn_evidence"][1], game["actions"][0]);
}

TEST(BuildTurnPresentations, ActionsWithoutTurnFormUnknownTurnWhereTheyFirstCome) {
  // Sequence 2 has no turn and sequence 4 has its turn as text, which does not count as a number.
  // Both go to the unknown turn, while sequence 5 rejoins turn 1.
  Json actions = parse(R"([
    {"sequence":1,"line":1,"turn_number":1,"action_type":"card_drawn","actor_name":"Rival"},
    {"sequence":2,"line":2,"action_type":"card_drawn","actor_name":"Rival"},
    {"sequence":3,"line":3,"turn_number":2,"action_type":"card_drawn","actor_name":"Tester"},
    {"sequence":4,"line":4,"turn_number":"2","action_type":"card_drawn","actor_name":"Tester"},
    {"sequence":5,"line":5,"turn_number":1,"action_type":"card_drawn","actor_name":"Rival"}])");
  Json presentations = build_turn_presentations(actions, std::string("Tester"));
  ASSERT_EQ(presentations.size(), 3u);
  EXPECT_EQ(presentations[0]["turn_number"], 1);
  // The unknown turn stands second because its first action came between those of turns 1 and 2;
  // it is not moved to the end.
  EXPECT_EQ(presentations[1]["turn_number"], "Unknown");
  EXPECT_EQ(presentations[2]["turn_number"], 2);
  EXPECT_EQ(presentations[0]["exact_turn_evidence"].size(), 2u);
  EXPECT_EQ(presentations[1]["exact_turn_evidence"].size(), 2u);
  // Sequences 1 and 5 are told as one draw of 2 cards, although actions of other turns lay between
  // them in the input.
  EXPECT_EQ(presentations[0]["readable_turn_summary"][0]["text"], "Rival drew 2 cards.");
  // The player's own unnamed card is called unknown. For the opponent, whose cards are normally
  // hidden, the narrative test below expects just "a card".
  EXPECT_EQ(presentations[2]["readable_turn_summary"][0]["text"], "You drew an unknown card.");
}

// One input list and the groups expected from it, both as JSON text; the name appears in the
// failure message.
struct GroupCase {
  const char* name;
  const char* actions;
  const char* groups;
};

// Draws fold when they are alike, but a different instance id keeps them apart. Characteristic
// changes fold even across different cards and targets. Casts stay separate even when they are
// equal, because each one matters to the reader.
TEST(GroupExactTurnEvidence, FoldsOnlyConsecutiveEquivalentLowInformationActions) {
  // In the damage case sequences 1 and 2 form a group of 2, damage ends the run, and sequence 4
  // starts a new group although it repeats sequence 1. In the counter case the amounts 1 and 2
  // fold because the detail is the same, while the loyalty counter stands alone. A group of one
  // carries the action's own sentence instead of a count.
  const std::vector<GroupCase> cases = {
      {"ThreeEqualDraws",
       R"([{"sequence":1,"line":10,"action_type":"card_drawn","actor_name":"Rival","phase":"Phase_Beginning","step":"Step_Draw","confidence":"high","evidence":"e"},
           {"sequence":2,"line":11,"action_type":"card_drawn","actor_name":"Rival","phase":"Phase_Beginning","step":"Step_Draw","confidence":"high","evidence":"e"},
           {"sequence":3,"line":12,"action_type":"card_drawn","actor_name":"Rival","phase":"Phase_Beginning","step":"Step_Draw","confidence":"high","evidence":"e"}])",
       R"([{"action_type":"card_drawn","count":3,"sequence_start":1,"sequence_end":3,"summary":"3 equivalent card drawn events are retained below.","evidence_references":[{"sequence":1,"line":10},{"sequence":2,"line":11},{"sequence":3,"line":12}]}])"},
      {"DrawsOfDifferentInstances",
       R"([{"sequence":1,"line":10,"action_type":"card_drawn","actor_name":"Rival","instance_id":5},
           {"sequence":2,"line":11,"action_type":"card_drawn","actor_name":"Rival","instance_id":6}])",
       R"([{"action_type":"card_drawn","count":1,"sequence_start":1,"sequence_end":1,"summary":"Rival drew an unknown card.","evidence_references":[{"sequence":1,"line":10}]},
           {"action_type":"card_drawn","count":1,"sequence_start":2,"sequence_end":2,"summary":"Rival drew an unknown card.","evidence_references":[{"sequence":2,"line":11}]}])"},
      {"CharacteristicRunsSplitByDamage",
       R"([{"sequence":1,"line":10,"action_type":"characteristics_modified","card_name":"A","target_name":"X","detail":"effective 2/2"},
           {"sequence":2,"line":10,"action_type":"characteristics_modified","card_name":"B","target_name":"Y","detail":"effective 3/3"},
           {"sequence":3,"line":11,"action_type":"damage","card_name":"A","target_name":"Rival","amount":2},
           {"sequence":4,"line":12,"action_type":"characteristics_modified","card_name":"A","target_name":"X","detail":"effective 2/2"}])",
       R"([{"action_type":"characteristics_modified","count":2,"sequence_start":1,"sequence_end":2,"summary":"2 characteristic observations are retained below.","evidence_references":[{"sequence":1,"line":10},{"sequence":2,"line":10}]},
           {"action_type":"damage","count":1,"sequence_start":3,"sequence_end":3,"summary":"A dealt 2 damage to Rival.","evidence_references":[{"sequence":3,"line":11}]},
           {"action_type":"characteristics_modified","count":1,"sequence_start":4,"sequence_end":4,"summary":"A modified X to effective 2/2.","evidence_references":[{"sequence":4,"line":12}]}])"},
      {"EqualCastsNeverFold",
       R"([{"sequence":1,"line":10,"action_type":"spell_cast","actor_name":"Tester","card_name":"Opt"},
           {"sequence":2,"line":10,"action_type":"spell_cast","actor_name":"Tester","card_name":"Opt"}])",
       R"([{"action_type":"spell_cast","count":1,"sequence_start":1,"sequence_end":1,"summary":"Tester cast Opt.","evidence_references":[{"sequence":1,"line":10}]},
           {"action_type":"spell_cast","count":1,"sequence_start":2,"sequence_end":2,"summary":"Tester cast Opt.","evidence_references":[{"sequence":2,"line":10}]}])"},
      {"CountersWithDifferentDetail",
       R"([{"sequence":1,"line":10,"action_type":"counter_added","target_name":"X","detail":"+1/+1","amount":1},
           {"sequence":2,"line":10,"action_type":"counter_added","target_name":"X","detail":"+1/+1","amount":2},
           {"sequence":3,"line":10,"action_type":"counter_added","target_name":"X","detail":"loyalty","amount":1}])",
       R"([{"action_type":"counter_added","count":2,"sequence_start":1,"sequence_end":2,"summary":"2 equivalent counter added events are retained below.","evidence_references":[{"sequence":1,"line":10},{"sequence":2,"line":10}]},
           {"action_type":"counter_added","count":1,"sequence_start":3,"sequence_end":3,"summary":"X gained 1 loyalty counter(s).","evidence_references":[{"sequence":3,"line":10}]}])"},
  };
  for (const auto& c : cases) {
    // Both sides are compared as JSON values, so the line breaks and indentation in the case texts
    // do not matter.
    EXPECT_EQ(group_exact_turn_evidence(parse(c.actions)), parse(c.groups)) << c.name;
  }
}

// Three turns that cover the narrative's branches. Turn 1 returns to the main phase after combat,
// turn 2 has neither an active player nor actions, and the single action of turn 3 lacks a phase
// and a confidence.
Json narrative_game() {
  return parse(R"({"game_id":"m1:g1","player_name":"Tester","opponent_name":"Rival","winner_name":"Tester",
    "loser_name":"Rival","turns":[
      {"turn_number":1,"active_player":"Tester","actions":[
        {"sequence":1,"line":24,"turn_number":1,"phase_label":"Precombat main","step_label":null,
         "action_type":"land_played","actor_name":"Tester","card_name":"Mountain","confidence":"high"},
        {"sequence":2,"line":26,"turn_number":1,"phase_label":"Combat","step_label":"Declare attackers",
         "action_type":"attacker_declared","actor_name":"Tester","card_name":"Bear","confidence":"high"},
        {"sequence":3,"line":28,"turn_number":1,"phase_label":"Precombat main","step_label":null,
         "action_type":"ability_activated","actor_name":"Tester","card_name":"Bear","confidence":"medium"}]},
      {"turn_number":2,"active_player":null,"actions":[]},
      {"turn_number":3,"active_player":"Rival","actions":[
        {"sequence":4,"line":40,"turn_number":3,"action_type":"card_drawn","actor_name":"Rival"}]}]})");
}

TEST(TurnByTurnMarkdown, WritesHeaderSummariesAndEvidenceByPhaseAndStep) {
  // The expected text uses the report's own line end, so the comparison follows that constant if
  // it changes.
  const std::string e = REPORT_TEXT_LINE_END;
  const std::string expected =
      "# Turn-by-Turn Reconstruction \u2014 Game 1" + e + e + "**Game:** `m1:g1`  " + e +
      "**Players:** Tester vs. Rival  " + e + "**Result:** Tester defeated Rival  " + e +
      "**Confidence key:** high = explicit Arena field; medium = reliable inference from Arena enum or state "
      "transition." +
      e + e + "## Turn 1 \u2014 Tester" + e + e + "### Readable Turn Summary" + e + e +
      "- You played a Mountain. You then attacked with Bear. You activated Bear. _(sequence 1, sequence 2, "
      "sequence 3)_" +
      e + e + "### Exact Turn Evidence" + e + e + "### Precombat main" + e +
      "- Tester played Mountain. _(log line 24)_" + e +
      "- Tester activated an ability of Bear. **[medium confidence]** _(log line 28)_" + e + e +
      "### Combat \u2014 Declare attackers" + e + "- Tester attacked with Bear. _(log line 26)_" + e + e +
      "## Turn 2 \u2014 Unknown active player" + e + e + "### Readable Turn Summary" + e + e +
      "- No reliable narrative summary is available for this turn." + e + e + "### Exact Turn Evidence" + e + e +
      "- No observable actions were exposed in the log." + e + "## Turn 3 \u2014 Rival" + e + e +
      "### Readable Turn Summary" + e + e + "- Rival drew a card. _(sequence 4)_" + e + e + "### Exact Turn Evidence" +
      e + e + "### Unknown phase" + e + "- Rival drew an unknown card. **[None confidence]** _(log line 40)_" + e;
  EXPECT_EQ(turn_by_turn_markdown(narrative_game(), 1), expected);
}

TEST(TurnByTurnMarkdown, MissingPlayersAndResultReadNone) {
  // A game with just an id must still render; missing names are written as None instead of raising
  // an error.
  const std::string text = turn_by_turn_markdown(parse(R"({"game_id":"x"})"), 2);
  EXPECT_NE(text.find("**Players:** None vs. None  "), std::string::npos);
  EXPECT_NE(text.find("**Result:** None defeated None  "), std::string::npos);
  // Without turns the text must stop after the confidence key and one line end, with no empty turn
  // heading.
  const std::string tail = std::string("state transition.") + REPORT_TEXT_LINE_END;
  // Compares the end of the text. If the text were shorter than the tail, the unsigned subtraction
  // would wrap and substr would throw, which also fails the test.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(WriteTurnByTurnReports, WritesOnlyTheFirstGames) {
  const auto folder = std::filesystem::temp_directory_path() / ("tovrin-narrative-" + std::to_string(::getpid()));
  // Clears what an interrupted earlier run with the same process id may have left, since the
  // checks below list whole folders.
  std::filesystem::remove_all(folder);
  Json games = Json::array({narrative_game(), parse(R"({"game_id":"b"})"), parse(R"({"game_id":"c"})")});
  // No limit is given, so the default applies: of the three games the first two get a file.
  write_turn_by_turn_reports(games, folder / "three");
  // With fewer games than the limit, one file is written and no empty second one.
  write_turn_by_turn_reports(Json::array({narrative_game()}), folder / "one");
  auto names = [](const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(folder / "three"), (std::vector<std::string>{"GAME_1_TURN_BY_TURN.md", "GAME_2_TURN_BY_TURN.md"}));
  EXPECT_EQ(names(folder / "one"), (std::vector<std::string>{"GAME_1_TURN_BY_TURN.md"}));
  // The file number counts from 1 and the array from 0, so file 2 must hold games[1], rendered
  // with 2 in its title.
  EXPECT_EQ(read_file(folder / "three" / "GAME_2_TURN_BY_TURN.md"), turn_by_turn_markdown(games[1], 2));
  // The checks above are expectations, so the clean-up is reached even when one of them fails.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tovrin
