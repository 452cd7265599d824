// The package coaching supplement: each kind of observed result chain, the
// texts that depend on the replay and the definitions, what a game without
// actions or replay gains, and that a second run adds nothing.
#include "packages/coaching_supplement.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Passes small hand-built games through supplement_package_coaching and checks the coaching items
// it adds, often down to the exact sentence and evidence lines. Rows are made by act, wrapped into
// a game by game_with and run by supplemented, which hands back the coaching of that one game. The
// definitions are shared by all the tests, and their wording is input too: printed amounts,
// doubling, exile or destroy and creature types decide which sentences are expected. Editing a
// rules text here can therefore change results in several tests.
const Json DEFINITIONS = Json::parse(R"([
  {"name": "Fireblast", "oracle_text": "Fireblast deals 3 damage to any target."},
  {"name": "Fiery Emancipation", "oracle_text": "If a source you control would deal noncombat damage, it deals triple that damage instead."},
  {"name": "Torbran", "oracle_text": "If a red source you control would deal noncombat damage, it deals double that damage instead."},
  {"name": "Banish Both", "oracle_text": "Exile target creature. Destroy target artifact."},
  {"name": "Ringwraith Lord", "oracle_text": "Whenever the Ring tempts you, put a +1/+1 counter on each Wraith you control."},
  {"name": "Barrow-Wight", "type_line": "Creature \u2014 Zombie Wraith"},
  {"name": "Shapeshifter", "type_line": "Creature \u2014 Shapeshifter", "keywords": ["Changeling"]},
  {"name": "Bear", "type_line": "Creature \u2014 Bear"}
])");

// The line given here is what later shows up in evidence_lines. Pairs in extra are written last,
// so a key that repeats a basic one replaces it.
Json act(long long sequence, long long line, long long turn, const char* actor, const char* type, const char* card,
         Json extra = Json::object()) {
  Json row = {{"sequence", sequence}, {"line", line},        {"turn_number", turn},
              {"actor_name", actor},  {"action_type", type}, {"card_name", card}};
  for (auto& [key, value] : extra.items()) row[key] = value;
  return row;
}

// Without a replay the key is left out entirely instead of being set to null. Actions may be null,
// which the last test uses for a game that has none.
Json game_with(Json actions, Json replay = nullptr) {
  Json game = {{"player_name", "Me"}, {"opponent_name", "Rival"}, {"actions", std::move(actions)}};
  if (!replay.is_null()) game["replay"] = std::move(replay);
  return game;
}

// A replay whose turn-1 battlefield holds Torbran under the player's control.
Json torbran_replay() {
  // Turn 2 comes first and its battlefield is empty, yet the tests expect Torbran to count for
  // damage on turn 2. Neither the list order nor the empty snapshot may hide him. The "(linked
  // face)" suffix must also be dropped before his name matches a definition.
  return Json::parse(R"js({"snapshots": [
    {"turn_number": 2, "zones": {"battlefield": []}},
    {"turn_number": 1, "zones": {"battlefield": [{"card_name": "Torbran (linked face)", "controller": "Me"}]}}]})js");
}

// The supplement changes a list of games in place, so the game is taken by value and wrapped in a
// list of one, and the caller's own game is not altered.
Json supplemented(Json game) {
  Json games = Json::array({std::move(game)});
  supplement_package_coaching(games, DEFINITIONS);
  return games[0]["coaching"];
}

// Instance ids tie the three rows together: the cast is 50 and so is the damage source, and the
// damaged Bear is 60 and so is the destroyed permanent.
Json spell_damage_game(long long amount, Json replay) {
  return game_with(
      Json::array(
          {act(1, 10, 2, "Me", "spell_cast", "Fireblast", {{"instance_id", 50}}),
           act(2, 11, 2, "Me", "damage", "Fireblast",
               {{"source_instance_id", 50}, {"target_name", "Bear"}, {"target_instance_id", 60}, {"amount", amount}}),
           act(3, 12, 2, "Rival", "permanent_destroyed", "Bear", {{"instance_id", 60}})}),
      std::move(replay));
}

TEST(CoachingSupplement, SpellDamageWithDoublersDestructionAndPrintedAmount) {
  struct Case {
    const char* name;
    long long amount;
    Json replay;
    const char* observation;
  };
  // The printed amount is 3. With Torbran, 3 x 2 = 6 matches the record and earns the extra
  // sentence, while a recorded 3 does not. Without a replay, a 6 is reported with no cause, since
  // no doubler was observed. Fiery Emancipation is defined but on no battlefield, so tripling
  // plays no part.
  const Case cases[] = {
      {"doubled", 6, torbran_replay(),
       "You cast Fireblast; Arena then recorded it dealing 6 damage to Bear and Bear was then destroyed. With Torbran "
       "observed under your control, the printed 3 damage became the recorded 6."},
      {"not doubled", 3, torbran_replay(),
       "You cast Fireblast; Arena then recorded it dealing 3 damage to Bear and Bear was then destroyed."},
      {"no replay", 6, nullptr,
       "You cast Fireblast; Arena then recorded it dealing 6 damage to Bear and Bear was then destroyed."},
  };
  for (const Case& c : cases) {
    const Json coaching = supplemented(spell_damage_game(c.amount, c.replay));
    // Stops the test before item 0 is read from a list that might be empty.
    ASSERT_EQ(coaching["successful_decisions"].size(), 1u) << c.name;
    const Json& item = coaching["successful_decisions"][0];
    EXPECT_EQ(item["category"], "spell_result_sequence");
    EXPECT_EQ(item["title"], "Fireblast produced an observed result");
    EXPECT_EQ(item["direct_observation"], c.observation) << c.name;
    EXPECT_EQ(item["evidence_lines"], Json::parse("[10, 11, 12]"));
    EXPECT_EQ(item["turn_number"], 2);
    EXPECT_EQ(item["confidence"], "high");
  }
}

TEST(CoachingSupplement, RemovalTriesExileFirstAndStopsAtTheFirstResult) {
  const Json coaching = supplemented(
      game_with(Json::array({act(1, 20, 3, "Me", "spell_cast", "Banish Both", {{"instance_id", 70}}),
                             act(2, 21, 3, "Rival", "card_exiled", "Bear", {{"source_instance_id", 70}}),
                             act(3, 22, 3, "Rival", "permanent_destroyed", "Relic", {{"source_instance_id", 70}})})));
  ASSERT_EQ(coaching["successful_decisions"].size(), 1u);
  EXPECT_EQ(coaching["successful_decisions"][0]["direct_observation"],
            "You cast Banish Both; Arena then recorded Bear being exiled in the same turn.");
  EXPECT_EQ(coaching["successful_decisions"][0]["evidence_lines"], Json::parse("[20, 21]"));
}

TEST(CoachingSupplement, AttackTriggerCombatPressureAndEffectValue) {
  const Json coaching = supplemented(game_with(
      Json::array({act(1, 30, 2, "Me", "attacker_declared", "Raider", {{"instance_id", 5}}),
                   act(2, 31, 2, "Me", "damage", "Raider",
                       {{"instance_id", 5}, {"step", "Step_DeclareAttack"}, {"target_name", "Rival"}, {"amount", 2}}),
                   act(3, 32, 2, "Me", "damage", "Raider",
                       {{"step", "Step_CombatDamage"}, {"target_name", "Rival"}, {"amount", 3.0}}),
                   act(4, 32, 2, "Me", "life_change", "Raider", {{"target_name", "Rival"}, {"amount", -3}}),
                   act(5, 33, 2, "Me", "life_change", "Leech", {{"target_name", "Rival"}, {"amount", -1.5}})}),
      torbran_replay()));
  std::vector<std::string> observations;
  for (const Json& item : coaching["successful_decisions"]) observations.push_back(item["direct_observation"]);
  // The combat sentence leaves Torbran out, since his text speaks of noncombat damage only.
  EXPECT_EQ(observations,
            (std::vector<std::string>{
                "Arena recorded Raider attacking and dealing 2 damage to Rival during the declare-attackers step. "
                "Torbran was already under your control; its supplied rules text doubles this noncombat damage, so "
                "the Arena amount is the post-modification result.",
                "Arena recorded Raider dealing 3 combat damage to Rival.",
                "Arena recorded Leech causing Rival to lose 1.5 life."}));
  EXPECT_EQ(coaching["successful_decisions"][0]["evidence_lines"], Json::parse("[30, 31]"));
  EXPECT_FALSE(coaching["successful_decisions"][1].contains("inferred_strategic_impact"));
  // The other sections must be present as empty arrays, not left out.
  for (const char* section : {"mistakes", "review_opportunities", "lessons", "turning_points"})
    EXPECT_EQ(coaching[section], Json::array()) << section;
}

TEST(CoachingSupplement, RingEngineNeedsTwoCountersOnTwoWraiths) {
  auto counter = [](long long sequence, long long turn, const char* target) {
    return act(sequence, 40 + sequence, turn, "Rival", "counter_added", "Ring trigger",
               {{"source_name", "Ringwraith Lord (linked object)"}, {"target_name", target}});
  };
  struct Case {
    const char* name;
    Json actions;
    std::size_t turning_points;
  };
  // Barrow-Wight is a Wraith by its type line and Shapeshifter counts through its Changeling
  // keyword, but Bear does not. Two counters on the same Wraith are not enough either.
  const Case cases[] = {
      {"two wraiths", Json::array({counter(1, 6, "Barrow-Wight"), counter(2, 5, "Shapeshifter")}), 1},
      {"one counter", Json::array({counter(1, 6, "Barrow-Wight")}), 0},
      {"one wraith twice", Json::array({counter(1, 6, "Barrow-Wight"), counter(2, 7, "Barrow-Wight")}), 0},
      {"not a wraith", Json::array({counter(1, 6, "Barrow-Wight"), counter(2, 7, "Bear")}), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(supplemented(game_with(c.actions))["turning_points"].size(), c.turning_points) << c.name;
  // Uses the first case, so that one must stay in front. The item is copied because the coaching
  // it is taken from is a temporary that ends with this statement.
  const Json item = supplemented(game_with(cases[0].actions))["turning_points"][0];
  EXPECT_EQ(item["title"], "Ringwraith Lord amplified the opponent's Ring engine");
  EXPECT_EQ(item["direct_observation"],
            "Arena recorded Ringwraith Lord adding counters across Barrow-Wight, Shapeshifter.");
  // The first counter was added on turn 6 and the second on turn 5, so the item takes the earlier
  // turn and not that of the first row.
  EXPECT_EQ(item["turn_number"], 5);
  EXPECT_EQ(item["evidence_lines"], Json::parse("[41, 42]"));
  EXPECT_TRUE(item["uncertainty"].get<std::string>().starts_with("The counter changes"));
}

TEST(CoachingSupplement, ASecondRunAddsNothingAndAGameWithoutActionsGainsNothing) {
  Json games = Json::array({spell_damage_game(6, torbran_replay()), game_with(nullptr)});
  // Coaching that already exists must survive: this entry plus the new Fireblast item make the 2
  // expected below.
  games[0]["coaching"] = {{"successful_decisions", Json::array({{{"category", "kept"}}})}};
  supplement_package_coaching(games, DEFINITIONS);
  const Json once = games;
  supplement_package_coaching(games, DEFINITIONS);
  // Compares the games whole, so a repeated item in any section would show.
  EXPECT_EQ(games, once);
  EXPECT_EQ(games[0]["coaching"]["successful_decisions"].size(), 2u);
  // Null actions still give the game its coaching section, only with nothing in it.
  EXPECT_EQ(games[1]["coaching"]["successful_decisions"], Json::array());
}

}  // namespace
}  // namespace tovrin
