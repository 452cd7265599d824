// The play-by-play paragraph of one turn and the actions it rests on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reconstruction/turn_summary.h"

namespace tovrin {
namespace {

// The turn's actions from a JSON list; each action gets sequence i+1 and
// line 100+i unless it names its own.
Json summary_turn(const char* text) {
  // Malformed JSON makes parse throw, so a typing slip in a case ends the test with an exception
  // instead of passing as an empty turn.
  Json actions = Json::parse(text);
  // An empty list skips the loop and comes back as an empty array, which is how the NoActions case
  // reaches the summary.
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // Presence is tested, not value: an explicit null stays null, which lets
    // OrdersBySequenceThenLineWithMissingLast hand over an action without a usable sequence.
    // Filled numbers follow the position in the list and ignore numbers given by hand, so a case
    // that mixes both can end up with two actions sharing one sequence.
    if (!actions[i].contains("sequence")) actions[i]["sequence"] = i + 1;
    // Filled lines rise together with filled sequences (100 with 1, 101 with 2), so only a case
    // that sets them itself can tell ordering by one from ordering by the other.
    if (!actions[i].contains("line")) actions[i]["line"] = 100 + i;
  }
  return actions;
}

// One row of the table: the name labels failures, the actions and the player go in, and text and
// referenced must come out. The char pointers own nothing, so whatever a row points to must
// outlive the vector, as string literals do.
struct SummaryCase {
  const char* name;
  const char* actions;
  // With a value, what this player does or suffers is told as You or you. Without one the same
  // turn is told by name, as in "Tester drew Fog", and then as They.
  std::optional<std::string> player;
  // Compared as a whole string, so spacing, commas and pronouns count as much as the facts.
  const char* text;
  // An action can be evidence without being told: NamedCountersAndCharacteristicsOnly expects 1
  // and 3 beside the fallback text. A null sequence is left out, so
  // OrdersBySequenceThenLineWithMissingLast lists 1 and 2 although its paragraph tells three
  // actions.
  std::vector<long long> referenced;  // sequences, in order
};

// Must match the names in the JSON letter for letter, since the expected You and you depend on the
// actions carrying this very text.
const std::optional<std::string> ME = std::string("Tester");
// An empty optional, not an empty string: it stands for a viewer who is not known.
const std::optional<std::string> NOBODY;

// Damage and the life change it causes are told once but both referenced: in
// LocalTurnWithCombatDamage, 2 damage and a change of -2 read as 2 total damage, not 4.
// AttackTriggerAndUnblockedDamageToYou keeps the declare-attack damage of 1 apart from the combat
// damage 2 + 2 = 4, and the unnamed change of -4 is absorbed by the latter. Damage with no source
// at all, the last action of SecondPassDamageAbilityCounterAndDestroy, is neither told nor
// referenced.
std::vector<SummaryCase> cases() {
  // Grouping depends on the kind of action. Two draws join across a life change between them (Opt
  // and Shock), while a discard cut off by a return stands alone and just the two adjacent ones
  // after it are counted together. Losses add up, 1 + 2 = 3, but a gain of 5 stays separate and is
  // not netted. A change to the sentence rules usually touches several rows, so check each
  // expected paragraph against its actions.
  return {
      {"NoActions", "[]", ME, NO_TURN_SUMMARY_TEXT, {}},
      {"OnlyAnUnidentifiedCast",
       R"([{"action_type":"spell_cast","actor_name":"Rival"}])",
       ME,
       NO_TURN_SUMMARY_TEXT,
       {}},
      {"LocalTurnWithCombatDamage",
       R"([{"action_type":"card_drawn","actor_name":"Tester","card_name":"Fog"},
           {"action_type":"land_played","actor_name":"Tester","card_name":"Mountain"},
           {"action_type":"spell_cast","actor_name":"Tester","card_name":"Goblin Chieftain"},
           {"action_type":"attacker_declared","actor_name":"Tester","card_name":"Goblin Chieftain","instance_id":301},
           {"action_type":"damage","actor_name":"Tester","card_name":"Goblin Chieftain","instance_id":301,
            "target_name":"Rival","amount":2,"step":"Step_CombatDamage"},
           {"action_type":"life_change","actor_name":"Tester","card_name":"Goblin Chieftain","target_name":"Rival",
            "amount":-2,"step":"Step_CombatDamage"}])",
       ME,
       "You drew Fog, played a Mountain, then cast Goblin Chieftain. You then attacked with Goblin Chieftain. "
       "Rival took 2 total damage from Goblin Chieftain.",
       {1, 2, 3, 4, 5, 6}},
      {"SameTurnWithoutThePlayerName",
       R"([{"action_type":"card_drawn","actor_name":"Tester","card_name":"Fog"},
           {"action_type":"land_played","actor_name":"Tester","card_name":"Mountain"},
           {"action_type":"attacker_declared","actor_name":"Tester","card_name":"Goblin Chieftain","instance_id":301},
           {"action_type":"damage","card_name":"Goblin Chieftain","instance_id":301,"target_name":"Rival","amount":2},
           {"action_type":"life_change","card_name":"Goblin Chieftain","target_name":"Rival","amount":-2}])",
       NOBODY,
       "Tester drew Fog, then played a Mountain. They then attacked with Goblin Chieftain. "
       "Rival took 2 total damage from Goblin Chieftain.",
       {1, 2, 3, 4, 5}},
      {"OpponentDrawsTwoHiddenCards",
       R"([{"action_type":"card_drawn","actor_name":"Rival"},{"action_type":"card_drawn","actor_name":"Rival"}])",
       ME,
       "Rival drew 2 cards.",
       {1, 2}},
      {"OpponentDrawsTwoNamedCards",
       R"([{"action_type":"card_drawn","actor_name":"Rival","card_name":"Opt"},
           {"action_type":"life_change","target_name":"Rival","amount":-1,"card_name":"Sulfur Falls"},
           {"action_type":"card_drawn","actor_name":"Rival","card_name":"Shock"}])",
       ME,
       "Rival drew Opt and Shock. They lost 1 life.",
       {1, 2, 3}},
      {"DrawsAfterTheSamePlayerActedReadThey",
       R"([{"action_type":"spell_cast","actor_name":"Rival","card_name":"Divination"},
           {"action_type":"card_drawn","actor_name":"Rival"},{"action_type":"card_drawn","actor_name":"Rival"}])",
       ME,
       "Rival cast Divination. They drew 2 cards.",
       {1, 2, 3}},
      {"LocalHiddenDrawReadsUnknownCard",
       R"([{"action_type":"card_drawn","active_player":"Tester"},{"action_type":"spell_cast","actor_name":"Tester","card_name":"Opt"}])",
       ME,
       "You drew an unknown card, then cast Opt.",
       {1, 2}},
      {"ThreeEqualTokensAttack",
       R"([{"action_type":"attacker_declared","actor_name":"Tester","is_token":true,"observed_subtypes":["Goblin"],
            "observed_card_types":["Creature"],"observed_power":1,"observed_toughness":1},
           {"action_type":"attacker_declared","actor_name":"Tester","is_token":true,"observed_subtypes":["Goblin"],
            "observed_card_types":["Creature"],"observed_power":1,"observed_toughness":1},
           {"action_type":"attacker_declared","actor_name":"Tester","is_token":true,"observed_subtypes":["Goblin"],
            "observed_card_types":["Creature"],"observed_power":1,"observed_toughness":1}])",
       ME,
       "You attacked with 3 creatures described as Goblin token observed as 1/1.",
       {1, 2, 3}},
      {"BlockWithDamageBothWaysAndADeath",
       R"([{"action_type":"attacker_declared","actor_name":"Tester","card_name":"Goblin Chieftain","instance_id":301},
           {"action_type":"blocker_declared","actor_name":"Rival","card_name":"Wall","instance_id":402,
            "target_name":"Goblin Chieftain"},
           {"action_type":"damage","card_name":"Goblin Chieftain","instance_id":301,"target_name":"Wall","amount":3},
           {"action_type":"damage","card_name":"Wall","instance_id":402,"target_name":"Goblin Chieftain","amount":2},
           {"action_type":"permanent_destroyed","actor_name":"Rival","card_name":"Wall"}])",
       ME,
       "You attacked with Goblin Chieftain. Rival blocked Goblin Chieftain with Wall; Goblin Chieftain dealt 3 "
       "damage to it, and it dealt 2 damage back. Wall died.",
       {1, 2, 3, 4, 5}},
      {"BlockerDealsDamageOnlyAndTheAttackerDies",
       R"([{"action_type":"attacker_declared","actor_name":"Rival","card_name":"Bear","instance_id":7},
           {"action_type":"blocker_declared","actor_name":"Tester","card_name":"Wall","instance_id":8,"target_name":"Bear"},
           {"action_type":"damage","card_name":"Wall","instance_id":8,"target_name":"Bear","amount":4},
           {"action_type":"permanent_destroyed","actor_name":"Rival","card_name":"Bear"}])",
       ME,
       "Rival attacked with Bear. You blocked Bear with Wall and Wall dealt 4 damage to it. Bear died.",
       {1, 2, 3, 4}},
      {"AttackTriggerAndUnblockedDamageToYou",
       R"([{"action_type":"attacker_declared","actor_name":"Rival","card_name":"Raider","instance_id":7},
           {"action_type":"attacker_declared","actor_name":"Rival","card_name":"Raider","instance_id":9},
           {"action_type":"damage","card_name":"Raider","instance_id":7,"target_name":"Tester","amount":1,
            "step":"Step_DeclareAttack"},
           {"action_type":"life_change","card_name":"Raider","target_name":"Tester","amount":-1},
           {"action_type":"damage","card_name":"Raider","instance_id":7,"target_name":"Tester","amount":2,
            "step":"Step_CombatDamage"},
           {"action_type":"damage","card_name":"Raider","instance_id":9,"target_name":"Tester","amount":2,
            "step":"Step_CombatDamage"},
           {"action_type":"life_change","target_name":"Tester","amount":-4,
            "detail":"Observed player life total 19 -> 15; source not identified by Arena life annotation"}])",
       ME,
       "Rival attacked with 2 copies of Raider. Raider's attack trigger dealt 1 damage to you. "
       "You took 4 total damage from 2 copies of Raider.",
       {1, 2, 3, 4, 5, 6, 7}},
      {"SacrificeWithLifeGain",
       R"([{"action_type":"permanent_sacrificed","actor_name":"Tester","card_name":"Food"},
           {"action_type":"life_change","actor_name":"Tester","card_name":"Food","target_name":"Tester","amount":2}])",
       ME,
       "You sacrificed Food and gained 2 life.",
       {1, 2}},
      {"SacrificeByNobodyTakesTheLastActor",
       R"([{"action_type":"spell_cast","actor_name":"Rival","card_name":"Village Rites"},
           {"action_type":"permanent_sacrificed","card_name":"Bear"}])",
       ME,
       "Rival cast Village Rites. They sacrificed Bear.",
       {1, 2}},
      {"CastThenLifeGainIsOneSentence",
       R"([{"action_type":"spell_cast","actor_name":"Tester","card_name":"Healing Salve"},
           {"action_type":"life_change","card_name":"Healing Salve","target_name":"Tester","amount":3}])",
       ME,
       "You cast Healing Salve and gained 3 life.",
       {1, 2}},
      {"TwoLifeLossesAddUp",
       R"([{"action_type":"life_change","card_name":"Sulfur Falls","target_name":"Rival","amount":-1},
           {"action_type":"life_change","target_name":"Rival","amount":-2},
           {"action_type":"life_change","target_name":"Rival","amount":5}])",
       ME,
       "Rival lost 3 life. They gained 5 life.",
       {1, 2, 3}},
      {"TwoNamedCardsExiledInARow",
       R"([{"action_type":"card_exiled","card_name":"Bear"},{"action_type":"card_exiled","card_name":"Wall"}])",
       ME,
       "These 2 named cards were exiled: Bear and Wall.",
       {1, 2}},
      {"ThreeDiscardsApartAreGatheredLater",
       R"([{"action_type":"card_discarded","card_name":"Bear"},{"action_type":"card_returned","card_name":"Wall"},
           {"action_type":"card_discarded","card_name":"Opt"},{"action_type":"card_discarded","card_name":"Fog"}])",
       ME,
       "Bear was discarded. Wall was returned. These 2 named cards were discarded: Opt and Fog.",
       {1, 2, 3, 4}},
      {"NamedCountersAndCharacteristicsOnly",
       R"([{"action_type":"counter_added","card_name":"Ajani","target_name":"Bear","detail":"+1/+1","amount":1},
           {"action_type":"counter_added","target_name":"Bear","detail":"named","amount":1},
           {"action_type":"characteristics_modified","card_name":"Anthem","target_name":"Bear","detail":"effective 3/3"},
           {"action_type":"characteristics_modified","card_name":"Anthem","target_name":"Bear",
            "detail":"New Observed Characteristics"}])",
       ME,
       NO_TURN_SUMMARY_TEXT,
       {1, 3}},
      {"SecondPassDamageAbilityCounterAndDestroy",
       R"([{"action_type":"ability_activated","actor_name":"Rival","card_name":"Prodigal Pyromancer"},
           {"action_type":"damage","card_name":"Prodigal Pyromancer","target_name":"Tester","amount":1,"step":"Step_End"},
           {"action_type":"life_change","card_name":"Prodigal Pyromancer","target_name":"Tester","amount":-1},
           {"action_type":"spell_countered","card_name":"Cancel","target_name":"Shock"},
           {"action_type":"permanent_destroyed","card_name":"Bear"},
           {"action_type":"card_moved_to_command_zone","card_name":"Krenko"},
           {"action_type":"damage","target_name":"Tester","amount":3}])",
       ME,
       "Rival activated Prodigal Pyromancer. Prodigal Pyromancer dealt 1 damage to you. Cancel countered Shock. "
       "Bear was destroyed.",
       {1, 2, 3, 4, 5}},
      {"OrdersBySequenceThenLineWithMissingLast",
       R"([{"action_type":"spell_cast","actor_name":"Tester","card_name":"Late","sequence":null,"line":1},
           {"action_type":"spell_cast","actor_name":"Tester","card_name":"Second","sequence":2,"line":9},
           {"action_type":"land_played","actor_name":"Tester","card_name":"Forest","sequence":1,"line":8}])",
       ME,
       "You played a Forest, cast Second, then cast Late.",
       {1, 2}},
  };
}

// Runs the whole table in one test, so the case name streamed into each check is what tells the
// rows apart in a failure.
TEST(SummarizeTurnActions, ReadsEachTurnAsThePlayerWouldTellIt) {
  for (const auto& c : cases()) {
    const Json actions = summary_turn(c.actions);
    // A deep copy taken before the call, so the last check of the loop can show that summarizing
    // left its input as it was.
    const Json before = actions;
    Json summary = summarize_turn_actions(actions, c.player);
    // Even an empty turn gives one entry, holding the fallback text. Being an ASSERT, a failure
    // here ends the test and skips the remaining cases, because the lines below index entry 0.
    ASSERT_EQ(summary.size(), 1u) << c.name;
    EXPECT_EQ(summary[0]["text"], c.text) << c.name;
    std::vector<long long> sequences;
    for (const Json& reference : summary[0]["evidence_references"]) {
      ASSERT_EQ(reference.size(), 2u) << c.name;
      // The size check above fixes each reference at two fields. Reading a null as a number would
      // throw, so an action without a sequence is passed over here and goes unchecked by the
      // comparison below.
      if (reference["sequence"].is_number()) sequences.push_back(reference["sequence"].get<long long>());
    }
    // Vectors compare element by element, so a reference that is duplicated, missing or out of
    // order fails too.
    EXPECT_EQ(sequences, c.referenced) << c.name;
    EXPECT_EQ(actions, before) << c.name;
  }
}

TEST(SummarizeTurnActions, ReferencesNameSequenceAndLineInOrder) {
  Json summary =
      summarize_turn_actions(summary_turn(R"([{"action_type":"card_drawn","actor_name":"Rival","line":55}])"));
  // Comparing the dumped text fixes the order of the keys and rules out extra ones, which
  // field-by-field checks would miss. A single hidden draw reads "a card" rather than "1 cards".
  EXPECT_EQ(summary.dump(), R"([{"text":"Rival drew a card.","evidence_references":[{"sequence":1,"line":55}]}])");
}

}  // namespace
}  // namespace tovrin
