/*
 * Builds replays from small hand-made lists of actions, zone changes and observations, and checks
 * the snapshots that come out: an opening state, then one for the end of each turn. Line numbers
 * tie the lists together: a zone change gets its turn from the actions on its line or before it.
 * Life totals and zones carry over from one snapshot to the next, so a later turn shows the sum of
 * what came before.
 */
#include "dashboard/replay.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Extra fields are written last, so they replace a default field of the same name.
Json action(int sequence, int line, const Json& turn, const std::string& type, const Json& extra = Json::object()) {
  Json row = {{"sequence", sequence}, {"turn_number", turn}, {"line", line}, {"action_type", type}};
  for (const auto& [key, value] : extra.items()) row[key] = value;
  return row;
}

// A null card means that its name is not known; the replay marks such a card as
// hidden_or_unresolved.
Json change(int line, const Json& instance, const std::string& to_zone, const Json& card = "Goblin") {
  return Json{{"line", line},      {"sequence", 0},       {"instance_id", instance}, {"arena_id", 100},
              {"card_name", card}, {"from_zone", "hand"}, {"to_zone", to_zone}};
}

Json names(const Json& zone) {
  Json out = Json::array();
  for (const Json& object : zone) out.push_back(object["instance_id"]);
  return out;
}

const Json GAME = {{"player_name", "Me"}, {"opponent_name", "Them"}, {"format", "Standard"}, {"max_turn", 3}};

TEST(Replay, OpeningStateOnlyWithTheFormatsStartingLife) {
  struct Case {
    Json game;
    int life;
  };
  // Either a Brawl format, whatever its letter case, or a local commander raises the starting life
  // from 20 to 25.
  const std::vector<Case> cases = {{Json{{"format", "Standard"}}, 20},
                                   {Json{{"format", "Historic_BRAWL"}}, 25},
                                   {Json{{"local_commander", "Krenko, Mob Boss"}}, 25}};
  for (const Case& c : cases) {
    const Json replay = build_replay(c.game, Json::array(), Json::array(), Json::array());
    ASSERT_EQ(replay["snapshots"].size(), 1u) << c.game;
    const Json& opening = replay["snapshots"][0];
    EXPECT_EQ(opening["label"], "Opening state");
    EXPECT_EQ(opening["life"], (Json{{"local", c.life}, {"opponent", c.life}}));
    EXPECT_EQ(opening["zones"].size(), 7u);
    EXPECT_EQ(replay["limitations"].size(), 4u);
  }
}

TEST(Replay, ZonesLifeAndEventsTurnByTurn) {
  const Json actions = Json::array({
      action(1, 10, 1, "cast",
             {{"actor_name", "Me"}, {"instance_id", 7}, {"is_token", true}, {"display_name", "Goblin Token"}}),
      action(2, 20, 1, "life_change", {{"target_name", "Them"}, {"amount", -2}}),
      action(3, 30, 2, "life_change", {{"target_name", "Somebody"}, {"amount", -5}}),
      action(4, 40, 2, "life_change", {{"target_name", "Me"}, {"amount", -1}}),
      action(5, 50, 5, "damage"),  // beyond max_turn
  });
  const Json changes = Json::array({
      change(11, 7, "battlefield"),
      change(12, 8, "ZONE_Hand", nullptr),
      change(31, 7, "exile"),
      change(32, 9, "battlefield"),
      change(33, 9, ""),  // deleted
      change(34, 10, "sideboard_area"),
  });
  const Json observations = Json::array({
      Json{{"turn_number", 1}, {"line", 15}, {"instance_id", 7}, {"effective_power", 2}, {"counters", {{"p1p1", 1}}}},
  });
  const Json replay = build_replay(GAME, actions, changes, observations);
  const Json& snapshots = replay["snapshots"];
  // The opening state and turns 1 to 3: max_turn is 3, so the action of turn 5 adds no snapshot.
  ASSERT_EQ(snapshots.size(), 4u);
  EXPECT_EQ(snapshots[0]["zones"]["battlefield"], Json::array());
  const Json& first = snapshots[1];
  EXPECT_EQ(first["label"], "End of turn 1");
  ASSERT_EQ(first["zones"]["battlefield"].size(), 1u);
  EXPECT_EQ(first["zones"]["battlefield"][0], (Json{{"instance_id", 7},
                                                    {"card_name", "Goblin"},
                                                    {"arena_id", 100},
                                                    {"zone", "battlefield"},
                                                    {"controller", "Me"},
                                                    {"confidence", "observed"},
                                                    {"is_token", true},
                                                    {"display_name", "Goblin Token"},
                                                    {"counters", {{"p1p1", 1}}},
                                                    {"effective_power", 2}}));
  EXPECT_EQ(first["zones"]["hand"][0]["confidence"], "hidden_or_unresolved");
  EXPECT_EQ(first["life"], (Json{{"local", 20}, {"opponent", 18}}));
  EXPECT_EQ(first["events"].size(), 2u);
  const Json& second = snapshots[2];
  // "Somebody" matches neither player, so the -5 is ignored, and the loss of 1 turns 20 into 19.
  EXPECT_EQ(second["life"], (Json{{"local", 19}, {"opponent", 18}}));
  EXPECT_EQ(names(second["zones"]["exile"]), Json::array({7}));
  EXPECT_EQ(second["zones"]["battlefield"], Json::array());  // 9 deleted, 10 outside the seven
  EXPECT_EQ(names(second["zones"]["hand"]), Json::array({8}));
  // Turn 3 has no rows of its own, so the totals of turn 2 carry over.
  EXPECT_EQ(snapshots[3]["life"], second["life"]);
  for (const Json& snapshot : snapshots)
    for (const Json& event : snapshot["events"]) EXPECT_NE(event["sequence"], 5);
}

// Arena wrote a cast at the end of turn 2 and the opponent's next draw on
// one line: each change of that line belongs to its own card's action,
// and a change no action names to the line's earlier turn.
TEST(Replay, ZoneChangesOnALineOfTwoTurnsKeepTheirOwnTurn) {
  const Json actions = Json::array({
      action(1, 10, 1, "draw", {{"instance_id", 3}}),
      action(2, 40, 2, "cast", {{"instance_id", 5}, {"card_name", "Forsaken Miner"}}),
      action(3, 40, 3, "draw", {{"instance_id", 6}}),
      action(4, 50, 3, "cast", {{"instance_id", 6}}),
  });
  const Json changes = Json::array({
      change(10, 5, "hand", "Forsaken Miner"), change(40, 5, "battlefield", "Forsaken Miner"),
      change(40, 7, "graveyard"),                     // no action of its own on the line
      change(40, 6, "hand"), change(45, 8, "exile"),  // a line without actions: the last action before it
  });
  const Json replay = build_replay(GAME, actions, changes, Json::array());
  const Json& turn_two = replay["snapshots"][2]["zones"];
  EXPECT_EQ(names(turn_two["battlefield"]), Json::array({5}));
  EXPECT_EQ(names(turn_two["graveyard"]), Json::array({7}));
  EXPECT_EQ(turn_two["hand"], Json::array());
  EXPECT_EQ(turn_two["exile"], Json::array());
  const Json& turn_three = replay["snapshots"][3]["zones"];
  EXPECT_EQ(names(turn_three["hand"]), Json::array({6}));
  EXPECT_EQ(names(turn_three["exile"]), Json::array({8}));
}

TEST(Replay, LastTurnFromActionsWithoutMaxTurn) {
  Json game = GAME;
  game.erase("max_turn");
  const Json replay = build_replay(game, Json::array({action(1, 5, 4, "draw")}), Json::array(), Json::array());
  // Without max_turn the action's turn decides: the opening state plus turns 1 to 4.
  EXPECT_EQ(replay["snapshots"].size(), 5u);
  // Outer spaces, the zone prefix, letter case and the inner underscore make no difference to the
  // zone found.
  EXPECT_EQ(replay_zone(" Zone_Battle_field "), "battlefield");
  EXPECT_EQ(replay_zone(""), "unknown");
}

}  // namespace
}  // namespace tovrin
