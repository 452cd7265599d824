/*
 * Checks how game state messages are picked out of a log and how their parts are read. Small logs
 * are built as text, one JSON event per line, and opened from memory, so line numbers and entry
 * positions in the expectations can be counted in the source. The first tests cover selection by
 * line range, message type and game, and the rollback targets found on the same terms. The later
 * ones need no log: they hand JSON values straight to the helpers for annotations, labels,
 * numbers, merging, card identity and seat names.
 */
#include "reconstruction/game_state_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// One log line holding the given greToClientMessages entries.
std::string gre_line(const Json& entries) {
  // dump without an indent writes no line breaks, so the whole event stays on one log line. An
  // entry's index in the array is the position later expected of its message.
  return Json{{"greToClientEvent", {{"greToClientMessages", entries}}}}.dump();
}

// A null state or id leaves the member out altogether instead of writing null. The envelope id
// sits beside the state message, while the state may carry a gameStateId of its own; tests use
// both to show which one is taken.
Json entry(const std::string& type, const Json& state, const Json& envelope_id = nullptr) {
  Json e = {{"type", type}};
  if (!envelope_id.is_null()) e["gameStateId"] = envelope_id;
  if (!state.is_null()) e["gameStateMessage"] = state;
  return e;
}

const std::string GSM(GAME_STATE_MESSAGE_TYPE);
const std::string QGSM(QUEUED_GAME_STATE_MESSAGE_TYPE);

LogSnapshot snapshot_of(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  return LogSnapshot::from_bytes(bytes);
}

// Both ends are inclusive and no end means the rest of the log. The range belongs to game 1 of
// match "m", which is what gameInfo in the messages is held against.
GameMessageRange range(std::size_t start, std::optional<std::size_t> end) {
  return GameMessageRange{start, end, std::string("m"), 1};
}

Json info(const std::string& match, long long game) { return {{"matchID", match}, {"gameNumber", game}}; }

TEST(GameStateMessages, SelectsTheGamesMessagesInItsRange) {
  const LogSnapshot log = snapshot_of({
      "[UnityCrossThreadLogger]1/2/2024 1:00:00 PM: before",            // 1
      gre_line(Json::array({entry(GSM, {{"gameStateId", 1}})})),        // 2: before the range
      "[UnityCrossThreadLogger]1/2/2024 1:00:05 PM: GreToClientEvent",  // 3
      gre_line(
          Json::array({entry(GSM, {{"gameStateId", 2}, {"gameInfo", info("m", 1)}}),
                       entry("GREMessageType_UIMessage", {{"gameStateId", 99}}),
                       entry(GSM, {{"gameStateId", 3}, {"gameInfo", info("m", 2)}}),
                       entry(GSM, {{"gameStateId", 4}, {"gameInfo", info("other", 1)}}),
                       entry(GSM, {{"gameStateId", 5}, {"gameInfo", Json::object()}}), entry(QGSM, nullptr, 6)})),  // 4
      "not json {",                                                                                                 // 5
      gre_line(Json::array({entry(GSM, {{"gameStateId", 7}, {"gameInfo", {{"gameNumber", 1}}}}),
                            entry(GSM, {{"prevGameStateId", 5}}, 8)})),  // 6
      gre_line(Json::array({entry(GSM, {{"gameStateId", 9}})})),         // 7: after the range
  });

  struct Case {
    AllowedMessageTypes allowed;
    std::vector<std::pair<std::size_t, long long>> expected;  // line, state id
  };
  const std::vector<Case> cases = {
      {AllowedMessageTypes{GAME_STATE_MESSAGE_TYPE}, {{4, 2}, {4, 5}, {6, 8}}},
      {ZONE_MESSAGE_TYPES, {{4, 2}, {4, 5}, {4, 6}, {6, 8}}},
      {TURN_MESSAGE_TYPES, {{4, 2}, {4, 5}, {4, 6}, {6, 8}}},
  };
  for (const Case& c : cases) {
    const std::vector<GameStateMessage> messages = select_game_state_messages(log, range(3, 6), c.allowed);
    std::vector<std::pair<std::size_t, long long>> got;
    // A message without an id would show up as -1, which no expected pair contains.
    for (const GameStateMessage& m : messages) got.emplace_back(m.line, m.state_id.value_or(-1));
    EXPECT_EQ(got, c.expected);
  }

  const std::vector<GameStateMessage> turn = select_game_state_messages(log, range(3, 6), TURN_MESSAGE_TYPES);
  EXPECT_EQ(turn[0].time_text, "1/2/2024 1:00:05 PM");
  EXPECT_EQ(turn[2].message_type, QUEUED_GAME_STATE_MESSAGE_TYPE);
  EXPECT_TRUE(turn[2].queued());
  // Positions count every entry of the array, including those passed over: this is the third
  // message selected but the sixth entry on its line.
  EXPECT_EQ(turn[2].position, 5u);
  EXPECT_EQ(turn[2].state, Json::object());  // absent state message
  // The predecessor is read from the state, even though this message's own id came from the
  // envelope.
  EXPECT_EQ(turn[3].prev_state_id, 5);
  EXPECT_EQ(turn[3].state, Json({{"prevGameStateId", 5}}));
}

TEST(GameStateMessages, StateIsReadAsTheJsonTreeHoldsItWithoutTheUnreadMembers) {
  // Raw lines: repeated keys keep their last value, a non-object entry
  // keeps its place, the choices and clocks are left out, and a number past
  // 64 bits elsewhere in the line changes nothing.
  const LogSnapshot log = snapshot_of({
      R"({"greToClientEvent":{"greToClientMessages":[7,)"
      R"({"type":"GREMessageType_GameStateMessage","gameStateId":4,"gameStateMessage":)"
      R"({"gameStateId":5,"turnInfo":{"turnNumber":1},"actions":[{"actionType":"ActionType_Play"}],)"
      R"("timers":[{"timerId":1}],"turnInfo":{"turnNumber":2},"players":[]}}]}})",
      R"({"greToClientEvent":{"greToClientMessages":[{"type":"GREMessageType_GameStateMessage",)"
      R"("gameStateMessage":{"gameStateId":6,"zones":[]},"gameStateMessage":{"gameStateId":7}}]}})",
      R"({"greToClientEvent":{"greToClientMessages":[{"type":"GREMessageType_GameStateMessage",)"
      R"("gameStateMessage":{"gameStateId":8,"actions":[1],"diffDeletedInstanceIds":[3]}}]},)"
      R"("big":123456789012345678901234567890})",
      R"({"greToClientEvent":{"greToClientMessages":[{"type":"GREMessageType_UIMessage"},)"
      R"({"type":"GREMessageType_UIMessage","type":"GREMessageType_QueuedGameStateMessage","gameStateId":9}]}})",
  });
  const auto messages = select_game_state_messages(log, range(1, std::nullopt), ZONE_MESSAGE_TYPES);
  ASSERT_EQ(messages.size(), 4u);
  // The bare number 7 fills position 0, so the message after it is at 1.
  EXPECT_EQ(messages[0].position, 1u);
  // The state's own id 5 wins over the envelope's 4.
  EXPECT_EQ(messages[0].state_id, 5);
  EXPECT_EQ(messages[0].state, Json::parse(R"({"gameStateId":5,"turnInfo":{"turnNumber":2},"players":[]})"));
  // The second gameStateMessage replaces the first as a whole. Nothing is merged, so the zones of
  // the first one are gone.
  EXPECT_EQ(messages[1].state, Json::parse(R"({"gameStateId":7})"));
  EXPECT_EQ(messages[2].state, Json::parse(R"({"gameStateId":8,"diffDeletedInstanceIds":[3]})"));
  EXPECT_EQ(messages[3].line, 4u);
  EXPECT_EQ(messages[3].position, 1u);
  // The type is repeated as well: the last value makes this a queued message, although the first
  // one would have had it passed over.
  EXPECT_TRUE(messages[3].queued());
  EXPECT_EQ(messages[3].state_id, 9);
  EXPECT_EQ(messages[3].state, Json::object());
}

TEST(GameStateMessages, OpenEndedRangeRunsToTheEndOfTheLog) {
  const LogSnapshot log = snapshot_of({gre_line(Json::array({entry(GSM, {{"gameStateId", 1}})})),
                                       gre_line(Json::array({entry(GSM, {{"gameStateId", 2}})}))});
  EXPECT_EQ(select_game_state_messages(log, range(2, std::nullopt), ZONE_MESSAGE_TYPES).size(), 1u);
  EXPECT_EQ(select_game_state_messages(log, range(1, std::nullopt), ZONE_MESSAGE_TYPES).size(), 2u);
}

// What makes a rollback is the update text, not the presence of a predecessor. The last message
// has prevGameStateId 6 but a SendAndRecord update, so it is none.
TEST(GameStateMessages, ReadsRollbackAndFullFlags) {
  const LogSnapshot log = snapshot_of({gre_line(Json::array(
      {entry(GSM, {{"gameStateId", 3}, {"type", "GameStateType_Full"}}),
       entry(GSM, {{"gameStateId", 4}, {"prevGameStateId", 2}, {"update", "GameStateUpdate_Undo"}}),
       entry(GSM, {{"gameStateId", "5"}, {"prevGameStateId", 1}, {"update", "GameStateUpdate_Restore"}}, 6),
       entry(GSM, {{"gameStateId", 7}, {"prevGameStateId", 6}, {"update", "GameStateUpdate_SendAndRecord"}})}))});
  const auto messages = select_game_state_messages(log, range(1, 1), ZONE_MESSAGE_TYPES);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(messages[0].full);
  EXPECT_FALSE(messages[0].rollback);
  EXPECT_TRUE(messages[1].rollback);
  EXPECT_TRUE(messages[2].rollback);
  EXPECT_EQ(messages[2].state_id, 6);  // a text id falls back to the envelope's
  EXPECT_FALSE(messages[3].rollback);
}

// A target is the state a rollback goes back to, not the id of the message that reports it. The
// last line has no gameStateId at all and still yields its target.
TEST(GameStateMessages, RollbackTargetsAreThePredecessorsOfUndosAndRestores) {
  const LogSnapshot log = snapshot_of({
      gre_line(
          Json::array({entry(GSM, {{"gameStateId", 4}, {"prevGameStateId", 2}, {"update", "GameStateUpdate_Undo"}})})),
      gre_line(Json::array(
          {entry(QGSM, {{"gameStateId", 5}, {"prevGameStateId", 3}, {"update", "GameStateUpdate_Restore"}})})),
      gre_line(Json::array(
          {entry(GSM, {{"gameStateId", 6}, {"prevGameStateId", "1"}, {"update", "GameStateUpdate_Undo"}})})),
      gre_line(Json::array({entry(GSM, {{"gameStateId", 7},
                                        {"prevGameStateId", 8},
                                        {"update", "GameStateUpdate_Undo"},
                                        {"gameInfo", info("m", 2)}})})),
      // A \u escape hides the update text from a plain scan; it still counts.
      R"({"greToClientEvent":{"greToClientMessages":[{"type":"GREMessageType_GameStateMessage","gameStateMessage":{"prevGameStateId":11,"update":"GameStateUpdate_\u0055ndo"}}]}})",
  });
  EXPECT_EQ(rollback_target_state_ids(log, range(1, std::nullopt), AllowedMessageTypes{GAME_STATE_MESSAGE_TYPE}),
            (std::set<long long>{2, 11}));
  EXPECT_EQ(rollback_target_state_ids(log, range(1, std::nullopt), ZONE_MESSAGE_TYPES),
            (std::set<long long>{2, 3, 11}));
  EXPECT_EQ(rollback_target_state_ids(log, range(1, std::nullopt), TURN_MESSAGE_TYPES),
            (std::set<long long>{2, 3, 11}));
  EXPECT_EQ(rollback_target_state_ids(log, range(2, 4), TURN_MESSAGE_TYPES), (std::set<long long>{3}));
}

// A list of one value is unwrapped, so [31] becomes 31, while [1,2] stays a list. Which value is
// taken does not depend on the order in the annotation: for "order" the text wins although
// valueUint32 comes first. An empty key is dropped, a key without a value gives null, and the
// second zone_src replaces the first, leaving 28.
TEST(GameStateMessages, AnnotationDetailsTakeTheFirstPresentValue) {
  const Json annotation = {{"type", {"AnnotationType_ZoneTransfer", 7, "AnnotationType_Other"}},
                           {"details",
                            {{{"key", "zone_src"}, {"type", "KeyValuePairValueType_int32"}, {"valueInt32", {31}}},
                             {{"key", "category"}, {"valueString", {"CastSpell"}}},
                             {{"key", "pair"}, {"valueInt32", {1, 2}}},
                             {{"key", "flag"}, {"valueBool", {true}}, {"valueString", {"later"}}},
                             {{"key", "order"}, {"valueUint32", {4}}, {"valueString", {"first"}}},
                             {{"key", ""}, {"valueInt32", {9}}},
                             {{"key", "bare"}},
                             {{"key", "zone_src"}, {"valueInt32", {28}}}}}};
  EXPECT_EQ(annotation_details(annotation),
            Json::parse(R"({"zone_src":28,"category":"CastSpell","pair":[1,2],"flag":"later",)"
                        R"("order":"first","bare":null})"));
  // The 7 among the types is not text and is skipped.
  EXPECT_EQ(annotation_types(annotation),
            (std::vector<std::string_view>{"AnnotationType_ZoneTransfer", "AnnotationType_Other"}));
  EXPECT_TRUE(has_annotation_type(annotation, "AnnotationType_Other"));
  // One test compares the whole type name and the other looks for a part of it, so
  // "AnnotationType_Zone" fails here although ZoneTransfer starts with it.
  EXPECT_FALSE(has_annotation_type(annotation, "AnnotationType_Zone"));
  EXPECT_TRUE(has_annotation_type_containing(annotation, "Zone"));
  EXPECT_EQ(annotation_details(Json::object()), Json::object());
}

TEST(GameStateMessages, PhaseAndStepLabels) {
  EXPECT_EQ(phase_label("Phase_Main1"), "Precombat main");
  EXPECT_EQ(phase_label("Phase_Unknown"), std::nullopt);
  EXPECT_EQ(step_label("Step_DeclareAttack"), "Declare attackers");
  EXPECT_EQ(step_label("Step_End"), "End step");
  // The _or_text forms hand back an unknown label's own text, where the plain forms give nothing.
  // A value that is not text, such as null or 3, becomes null.
  EXPECT_EQ(phase_label_or_text("Phase_Main2"), "Postcombat main");
  EXPECT_EQ(phase_label_or_text("Phase_Odd"), "Phase_Odd");
  EXPECT_EQ(step_label_or_text(nullptr), nullptr);
  EXPECT_EQ(step_label_or_text(3), nullptr);
}

TEST(GameStateMessages, ZoneTransferCategories) {
  struct Case {
    const char* category;
    const char* action;
    const char* confidence;
  };
  const Case cases[] = {{"Draw", "card_drawn", "high"},        {"SBA_Damage", "permanent_destroyed", "medium"},
                        {"Return", "card_returned", "medium"}, {"Countered", "spell_countered", "high"},
                        {"Conjure", "card_conjured", "high"},  {"SBA_ZeroToughness", "permanent_destroyed", "medium"}};
  for (const Case& c : cases) {
    const ZoneTransferCategory* found = zone_transfer_category(c.category);
    // The pointer is asserted before it is read below; a category outside the table, such as
    // "Resolve", gives null.
    ASSERT_NE(found, nullptr) << c.category;
    EXPECT_EQ(found->action_type, c.action);
    EXPECT_EQ(found->confidence, c.confidence);
  }
  EXPECT_EQ(zone_transfer_category("Resolve"), nullptr);
  // The size is pinned because only six of the entries are checked one by one, so adding or
  // removing an entry means changing this number.
  EXPECT_EQ(ZONE_TRANSFER_CATEGORIES.size(), 12u);
}

// Only integers that fit a signed 64-bit number count. 3.0 and true are refused although they
// could be converted, and 18446744073709551615, the largest unsigned 64-bit value, would turn into
// -1 if it were simply cast.
TEST(GameStateMessages, FieldTests) {
  EXPECT_EQ(log_whole_number(Json(3)), 3);
  EXPECT_EQ(log_whole_number(Json(3u)), 3);
  EXPECT_EQ(log_whole_number(Json(3.0)), std::nullopt);
  EXPECT_EQ(log_whole_number(Json(true)), std::nullopt);
  EXPECT_EQ(log_whole_number(Json("3")), std::nullopt);
  EXPECT_EQ(log_whole_number(Json(18446744073709551615ull)), std::nullopt);
  // A member of the wrong kind reads as an empty list, and a lookup in something that is not an
  // object as null, so callers can go on without testing the type first.
  EXPECT_EQ(json_list(Json{{"zones", "x"}}, "zones"), Json::array());
  EXPECT_EQ(json_member(Json::array(), "zones"), nullptr);
}

// zoneId changes from 31 to 27, grpId keeps 100 because the new value is null, and power is added.
// A null in an update therefore never erases what is held.
TEST(GameStateMessages, MergeLaysNonNullFieldsOver) {
  Json held = {{"instanceId", 5}, {"zoneId", 31}, {"grpId", 100}};
  merge_non_null_fields(held, {{"zoneId", 27}, {"grpId", nullptr}, {"power", {{"value", 2}}}});
  EXPECT_EQ(held, Json::parse(R"({"instanceId":5,"zoneId":27,"grpId":100,"power":{"value":2}})"));
  // Merging turns a null value into an object even when no field was worth taking over.
  Json none;
  merge_non_null_fields(none, {{"a", nullptr}});
  EXPECT_EQ(none, Json::object());
}

// An overlay of 0 counts as no overlay and the object's own grpId is used. An id given as text is
// not converted, so there is no card id.
TEST(GameStateMessages, ObjectCardIdPrefersANonZeroOverlay) {
  EXPECT_EQ(object_card_id({{"grpId", 10}, {"overlayGrpId", 20}}), 20);
  EXPECT_EQ(object_card_id({{"grpId", 10}, {"overlayGrpId", 0}}), 10);
  EXPECT_EQ(object_card_id({{"grpId", 10}}), 10);
  EXPECT_EQ(object_card_id({{"grpId", "10"}}), std::nullopt);
  EXPECT_EQ(object_card_id(Json::object()), std::nullopt);
}

TEST(GameStateMessages, InstanceCardIdentity) {
  CardIndex cards;
  cards.cards()["100"] = {{"name", "Krenko"}};
  cards.cards()["200"] = {{"name", "Marwyn"}};
  // The nameless record tells an unknown card from a known one without a name; in both cases the
  // id is still returned.
  cards.cards()["300"] = Json::object();  // a record without a name
  HeldObjects objects = {
      {1, {{"grpId", 100}, {"type", "GameObjectType_Card"}}},
      {2, {{"grpId", 555}, {"parentId", 1}}},
      {3, {{"grpId", 777}, {"type", "GameObjectType_Ability"}, {"objectSourceGrpId", 200}, {"parentId", 1}}},
      {4, {{"grpId", 777}, {"type", "GameObjectType_Ability"}, {"objectSourceGrpId", 999}, {"parentId", 1}}},
      {5, {{"grpId", 777}, {"type", "GameObjectType_Ability"}, {"objectSourceGrpId", 999}}},
      {6, {{"grpId", 555}}},
      {7, {{"grpId", 300}}},
      {8, {{"grpId", 555}, {"parentId", 6}}},
  };
  struct Case {
    Json instance;
    Json name;
    std::optional<long long> card_id;
  };
  // An ability is named after its source card if the index has it, so 3 is Marwyn although its
  // parent is Krenko. In 4 the source 999 is unknown and the parent's card is used, without the
  // "(linked object)" mark that a plain object such as 2 gets. In 8 the parent's card is unknown
  // too, so the object keeps its own id 555. Neither an instance that is not held nor an id given
  // as text has any identity.
  const std::vector<Case> cases = {
      {1, "Krenko", 100},          {2, "Krenko (linked object)", 100}, {3, "Marwyn", 200},  // ability: its source
      {4, "Krenko", 100},                                                                   // ability: its parent
      {5, nullptr, 999},  // ability without either: the source id
      {6, nullptr, 555},  // unknown card: its own id
      {7, nullptr, 300},  // record without a name
      {8, nullptr, 555},  // parent without a record
      {42, nullptr, std::nullopt}, {"1", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    const CardIdentity identity = instance_card_identity(c.instance, objects, cards);
    EXPECT_EQ(identity.name, c.name) << c.instance;
    EXPECT_EQ(identity.card_id, c.card_id) << c.instance;
  }
}

TEST(GameStateMessages, SeatNamesMapBothSeats) {
  GameRecord game;
  game.player_seat_id = 2;
  game.player_name = "Tester";
  game.opponent_seat_id = 1;
  // The opponent's name was never set, yet the seat is in the map with an empty value, so looking
  // up either seat with at() does not throw.
  const SeatNames names = seat_names(game);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at(2), "Tester");
  EXPECT_EQ(names.at(1), std::nullopt);
}

}  // namespace
}  // namespace tovrin
