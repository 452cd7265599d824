/*
 * Checks how a permanent's power, toughness, counters and modifiers are read from Arena-style game
 * state. The first tests hand one object and a list of annotations straight to
 * effective_permanent_observation. The later ones put messages in a MiniLog and replay them
 * through reconstruct_game_turns, then look at the observations and actions that come out. In the
 * replay, state carries over from message to message, so each test depends on the order in which
 * its messages are added. The last test compares the replay's change tracking with a full
 * observation of a recorded fixture log.
 */
#include "reconstruction/battlefield_observations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reconstruction/turn_reconstruction.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::mini_game;
using tovrin::testing::MiniLog;

using tovrin::testing::RECON;

// Zone 28 is the zone that BATTLEFIELD declares, and grpId 1234 is the bear in bear_cards, so the
// replay can place and name this object. Power and toughness are Json so that a test can pass a
// plain number, a wrapped {"value": 2} or null.
Json creature(int id, Json power, Json toughness) {
  return {{"instanceId", id}, {"grpId", 1234},  {"zoneId", 28},          {"controllerSeatId", 1},
          {"ownerSeatId", 1}, {"power", power}, {"toughness", toughness}};
}

// The affector is the source of the effect and the affected id is the object it acts on. That id
// is wrapped in a one-element list, because affectedIds is an array in the messages.
Json annotation(int id, std::vector<std::string> types, int affector, int affected, Json details = Json::array()) {
  return {{"id", id}, {"type", types}, {"affectorId", affector}, {"affectedIds", {affected}}, {"details", details}};
}

// Printed power and toughness are strings here, and they come out unchanged as base_power and
// base_toughness. Card 4321 has only a name, which is enough for it to serve as the source of a
// modifier.
CardIndex bear_cards() {
  CardIndex cards;
  cards.cards()["1234"] = {{"name", "Test Bear"}, {"power", "2"}, {"toughness", "2"}};
  cards.cards()["4321"] = {{"name", "Test Anthem"}};
  return cards;
}

TEST(EffectivePermanentObservation, PlainCreatureHasNoModifiersAndHighConfidence) {
  // Power is given wrapped and toughness plain, and both must come out as the number 2. The base
  // values keep the card index's strings, so "2" and 2 stand side by side in the expected record.
  const Json observation = effective_permanent_observation(creature(5, {{"value", 2}}, 2), bear_cards(), {});
  EXPECT_EQ(observation, Json::parse(R"({"instance_id":5,"arena_id":1234,"base_power":"2","base_toughness":"2",
    "effective_power":2,"effective_toughness":2,"counters":[],"keyword_changes":[],"active_modifiers":[],
    "value_provenance":"arena_observed_current_characteristics",
    "modifier_application":"already_reflected_in_effective_values","confidence":"high"})"));
}

TEST(EffectivePermanentObservation, CounterRowsNameAndCountFromDetails) {
  struct Case {
    Json details;
    std::vector<std::string> types;
    Json name;
    long long count;
  };
  // The name is read from counter_type or counterType, and a number becomes text, so 1 gives "1".
  // The count is read from count or amount and is 1 when neither is present, as in the second
  // case. With no counter type at all, the last case falls back to the annotation type without its
  // AnnotationType_ prefix, giving "Counter".
  const std::vector<Case> cases = {
      {Json::parse(R"([{"key":"counter_type","valueInt32":[1]},{"key":"count","valueInt32":[2]}])"),
       {"AnnotationType_Counter"},
       "1",
       2},
      {Json::parse(R"([{"key":"counterType","valueString":["+1/+1"]}])"), {"AnnotationType_Counter"}, "+1/+1", 1},
      {Json::parse(R"([{"key":"counter_type","valueString":[""]},{"key":"amount","valueUint32":[3]}])"),
       {"AnnotationType_CounterAdded"},
       "CounterAdded",
       3},
      // Unsigned before boolean, unlike the action replay's reading.
      {Json::parse(R"([{"key":"count","valueBool":[true],"valueUint32":[4]}])"),
       {"AnnotationType_Counter"},
       "Counter",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.details.dump());
    const Json counter = annotation(9, c.types, 77, 5, c.details);
    // The empty card index ensures that the counter's name can come only from the annotation. The
    // observation takes pointers, so the annotation is kept in a local that outlives the call.
    const Json observation = effective_permanent_observation(creature(5, 2, 2), CardIndex{}, {&counter});
    ASSERT_EQ(observation["counters"].size(), 1u);
    const Json& row = observation["counters"][0];
    EXPECT_EQ(row["name"], c.name);
    EXPECT_EQ(row["count"], c.count);
    EXPECT_EQ(row["source_instance_id"], 77);
    EXPECT_EQ(row["annotation_id"], 9);
    EXPECT_EQ(row["confidence"], "arena_observed_counter_annotation");
    // A counter annotation is listed twice, once as a counter row and once as an active modifier.
    // The total must still count it once.
    EXPECT_EQ(observation["active_modifiers"].size(), 1u);
    EXPECT_EQ(observation_counter_total(observation), c.count);
  }
}

TEST(EffectivePermanentObservation, OwnCountersAreCopiedAndKeywordsListedSeparately) {
  // Null characteristics together with an empty card index leave nothing to read power or
  // toughness from, which leads to the "unknown" confidence and the null base power checked below.
  Json object = creature(5, nullptr, nullptr);
  object["counters"] = Json::parse(R"([{"name":"lore","count":2}])");
  const Json keyword = annotation(3, {"AnnotationType_AddAbility", "AnnotationType_Keyword"}, 8, 5);
  // This annotation affects object 6, not 5. It has a modifier type, so it would show up in
  // active_modifiers if the affected id were not checked.
  const Json elsewhere = annotation(4, {"AnnotationType_LayeredEffect"}, 8, 6);
  const Json observation = effective_permanent_observation(object, CardIndex{}, {&keyword, &elsewhere});
  EXPECT_EQ(observation["counters"], object["counters"]);
  // The keyword annotation does affect object 5, yet it goes into keyword_changes alone and adds
  // no modifier row.
  EXPECT_EQ(observation["keyword_changes"].size(), 1u);
  EXPECT_EQ(observation["keyword_changes"][0]["types"],
            Json::parse(R"(["AnnotationType_AddAbility","AnnotationType_Keyword"])"));
  EXPECT_EQ(observation["keyword_changes"][0]["duration"], "until_removed_from_arena_state");
  // Only annotations naming the object make modifier rows.
  EXPECT_TRUE(observation["active_modifiers"].empty());
  EXPECT_EQ(observation["confidence"], "unknown");
  EXPECT_EQ(observation["base_power"], nullptr);
}

// --- the step inside the replay ------------------------------------------------

ActionGame battlefield_replay(const MiniLog& mini, bool every_object = false) {
  LogSnapshot log = LogSnapshot::from_bytes(mini.text);
  return reconstruct_game_turns(log, bear_cards(), mini_game(), TurnReconstructionOptions{every_object});
}

// An array holding one zone, so it can be passed whole as the zones of a message. A test that
// needs a second zone takes element 0 and builds its own list.
const Json BATTLEFIELD = {{{"zoneId", 28}, {"type", "ZoneType_Battlefield"}}};

Json battlefield_turn(int number) { return {{"turnNumber", number}, {"activePlayer", 1}, {"phase", "Phase_Main1"}}; }

// Keeps the order of the actions, so a comparison also checks which action comes first within one
// message.
std::vector<std::string> observed_types(const ActionGame& game) {
  std::vector<std::string> out;
  for (const Json& action : game.actions) out.push_back(action["action_type"]);
  return out;
}

TEST(BattlefieldStep, PlainCreatureIsObservedOncePerTurn) {
  MiniLog mini;
  mini.message({{"turnInfo", battlefield_turn(1)}, {"zones", BATTLEFIELD}, {"gameObjects", {creature(5, 2, 2)}}});
  // Neither a repeat of the same object nor the empty message after it makes a new observation,
  // since nothing about the creature changed.
  mini.message({{"gameObjects", {creature(5, 2, 2)}}});
  mini.message({});
  // This message carries no objects or zones. The creature is observed again from the state kept
  // since the first message, because the turn number is new.
  mini.message({{"turnInfo", battlefield_turn(2)}});
  const ActionGame game = battlefield_replay(mini);
  ASSERT_EQ(game.battlefield_observations.size(), 2u);
  EXPECT_EQ(game.battlefield_observations[0]["turn_number"], 1);
  EXPECT_EQ(game.battlefield_observations[0]["line"], 1);
  EXPECT_EQ(game.battlefield_observations[1]["turn_number"], 2);
  EXPECT_EQ(game.battlefield_observations[1]["line"], 4);
  EXPECT_TRUE(game.actions.empty());
}

TEST(BattlefieldStep, PersistentCounterMakesCounterActionsAsItChanges) {
  // Each call reuses annotation id 601, so the later message replaces the earlier count instead of
  // adding a second counter.
  auto counter = [](int count) {
    return annotation(601, {"AnnotationType_Counter"}, 5, 5,
                      Json::array({{{"key", "counter_type"}, {"valueString", {"+1/+1"}}},
                                   {{"key", "count"}, {"valueInt32", {count}}}}));
  };
  MiniLog mini;
  mini.message({{"turnInfo", battlefield_turn(1)}, {"zones", BATTLEFIELD}, {"gameObjects", {creature(5, 2, 2)}}});
  mini.message({{"persistentAnnotations", {counter(2)}}, {"gameObjects", {creature(5, 4, 4)}}});
  mini.message({{"persistentAnnotations", {counter(1)}}, {"gameObjects", {creature(5, 3, 3)}}});
  const ActionGame game = battlefield_replay(mini);
  // Each change gives the counter action first and the changed characteristics second.
  EXPECT_EQ(observed_types(game), (std::vector<std::string>{"counter_added", "characteristics_modified",
                                                            "counter_removed", "characteristics_modified"}));
  // The amount is the difference from the previous count, not the count itself: 0 to 2 adds 2,
  // then 2 to 1 removes 1.
  EXPECT_EQ(game.actions[0]["amount"], 2);
  EXPECT_EQ(game.actions[0]["detail"], "+1/+1");
  EXPECT_EQ(game.actions[0]["card_name"], "Test Bear");
  EXPECT_EQ(game.actions[0]["evidence"], "Arena persistent counter annotation changed");
  EXPECT_EQ(game.actions[1]["detail"], "effective 4/4");
  EXPECT_EQ(game.actions[2]["amount"], 1);
  EXPECT_EQ(game.battlefield_observations.size(), 3u);
}

TEST(BattlefieldStep, LayeredEffectIsReportedWhenItChangesAndAgainNextTurn) {
  // Object 9 is the source and creature 5 is the target. The source sits in zone 27, which is not
  // declared as a battlefield, so it gets no observation of its own.
  const Json pump = annotation(600, {"AnnotationType_ModifiedPower", "AnnotationType_LayeredEffect"}, 9, 5);
  Json source = {{"instanceId", 9}, {"grpId", 4321}, {"zoneId", 27}, {"controllerSeatId", 2}, {"ownerSeatId", 2}};
  MiniLog mini;
  mini.message(
      {{"turnInfo", battlefield_turn(1)}, {"zones", BATTLEFIELD}, {"gameObjects", {creature(5, 2, 2), source}}});
  mini.message({{"persistentAnnotations", {pump}}, {"gameObjects", {creature(5, 4, 4)}}});
  // The pump is still in force here, but it was already reported, so this message must add neither
  // an action nor an observation.
  mini.message({});
  // The new turn reports the effect again. Deleting source object 9 in the same message does not
  // end it, because the persistent annotation stays.
  mini.message({{"turnInfo", battlefield_turn(2)}, {"diffDeletedInstanceIds", {9}}});
  const ActionGame game = battlefield_replay(mini);
  ASSERT_EQ(observed_types(game), (std::vector<std::string>{"characteristics_modified", "characteristics_modified"}));
  EXPECT_EQ(game.actions[0]["detail"], "effective 4/4");
  // The action carries the instance id of the source, 9, while the creature that changed is given
  // as the target.
  EXPECT_EQ(game.actions[0]["instance_id"], 9);
  EXPECT_EQ(game.actions[0]["actor_name"], "You");
  EXPECT_EQ(game.actions[0]["target_name"], "Test Bear");
  // The modifier's source is the action's card and its source.
  EXPECT_EQ(game.actions[0]["card_name"], "Test Anthem");
  EXPECT_EQ(game.actions[0]["source_instance_id"], 9);
  EXPECT_EQ(game.actions[0]["source_arena_id"], 4321);
  EXPECT_EQ(game.actions[0]["source_name"], "Test Anthem");
  EXPECT_EQ(game.actions[1]["turn_number"], 2);
  // The observations come from messages 1, 2 and 4, so index 1 is the one where the pump first
  // applies.
  ASSERT_EQ(game.battlefield_observations.size(), 3u);
  EXPECT_EQ(game.battlefield_observations[1]["active_modifiers"][0]["source_instance_id"], 9);
}

TEST(BattlefieldStep, PrivateAndOffBattlefieldObjectsAreNotObserved) {
  // Each object fails for a different reason: this one is on the battlefield but private, the next
  // is not marked private but lies in the hand zone. One empty result covers both.
  Json face_down = creature(6, 2, 2);
  face_down["visibility"] = "Visibility_Private";
  Json in_hand = creature(7, 2, 2);
  in_hand["zoneId"] = 31;
  MiniLog mini;
  mini.message({{"turnInfo", battlefield_turn(1)},
                {"zones", {BATTLEFIELD[0], {{"zoneId", 31}, {"type", "ZoneType_Hand"}}}},
                {"gameObjects", {face_down, in_hand}}});
  EXPECT_TRUE(battlefield_replay(mini).battlefield_observations.empty());
}

TEST(BattlefieldStep, TransientAnnotationCountsOnlyInItsMessage) {
  // Sent under annotations instead of persistentAnnotations, so it holds for one message only.
  const Json boost = annotation(50, {"AnnotationType_ModifiedToughness"}, 5, 5);
  MiniLog mini;
  mini.message({{"turnInfo", battlefield_turn(1)}, {"zones", BATTLEFIELD}, {"gameObjects", {creature(5, 2, 2)}}});
  mini.message({{"annotations", {boost}}});
  // This empty message still produces an observation, because the boost from the message before
  // has gone. Tracking must therefore revisit objects whose transient annotations expired, even
  // when no object is sent.
  mini.message({});
  const ActionGame game = battlefield_replay(mini);
  ASSERT_EQ(game.battlefield_observations.size(), 3u);
  EXPECT_EQ(game.battlefield_observations[1]["active_modifiers"].size(), 1u);
  EXPECT_TRUE(game.battlefield_observations[2]["active_modifiers"].empty());
  EXPECT_EQ(game.battlefield_observations[2]["line"], 3);
}

// The change tracking must give exactly what observing every object on
// every message gives.
TEST(BattlefieldStep, ChangeTrackingMatchesObservingEverything) {
  CardIndex cards = load_card_index(RECON / "cards.json");
  LogSnapshot log = LogSnapshot::open(RECON / "Player.log");
  // Both runs share the same details, so the option is the only thing that differs between them.
  const auto details = identify_game_details(log, cards);
  const Json tracked = action_games_json(reconstruct_turns(log, cards, details));
  const Json everything = action_games_json(reconstruct_turns(log, cards, details, TurnReconstructionOptions{true}));
  // Comparing the complete JSON of all games catches a missed or extra observation as well as a
  // wrong value.
  EXPECT_EQ(tracked, everything);
}

}  // namespace
}  // namespace tovrin
