#include "reconstruction/action_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

std::vector<std::string> types_of(const std::vector<const Json*>& actions) {
  std::vector<std::string> types;
  for (const Json* action : actions) types.push_back((*action)["action_type"].get<std::string>());
  return types;
}

// A kept record's turns name their actions by place; its readers must get
// the same actions as from the whole record, in either form.
TEST(KeptActionRecords, TurnsNameTheirActionsByPlaceAndReadTheSame) {
  ActionGame game;
  game.actions = Json::parse(R"([{"action_type":"land_played"},{"action_type":"spell_cast"},
                                 {"action_type":"card_drawn"}])");
  TurnRecord first;
  first.turn_number = 1;
  first.actions = {0, 2};
  TurnRecord second;
  second.turn_number = 2;
  // A place past the game's actions is left out, as in the whole record.
  second.actions = {1, 7};
  TurnRecord empty;
  empty.turn_number = 3;
  game.turns = {first, second, empty};
  const std::vector<std::vector<std::size_t>> positions = {first.actions, second.actions, empty.actions};

  const Json whole = std::move(game).to_json();
  Json kept = whole;
  keep_turn_actions_by_position(kept, positions);

  const std::vector<std::vector<std::string>> expected = {{"land_played", "card_drawn"}, {"spell_cast"}, {}};
  for (std::size_t t = 0; t < expected.size(); ++t) {
    SCOPED_TRACE(t);
    const Json& turn = kept["turns"][t];
    EXPECT_FALSE(turn.contains("actions"));
    // The turn keeps its members' order, the places where the actions were.
    std::vector<std::string> keys;
    for (auto it = turn.begin(); it != turn.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"turn_number", "active_seat_id", "active_player", "phases",
                                              "action_positions"}));
    EXPECT_EQ(types_of(turn_actions(kept, turn)), expected[t]);
    EXPECT_EQ(types_of(turn_actions(whole, whole["turns"][t])), expected[t]);
  }
  EXPECT_EQ(kept["actions"], whole["actions"]);
  EXPECT_TRUE(turn_actions(kept, Json::object()).empty());
  EXPECT_TRUE(turn_actions(Json::object(), kept["turns"][0]).empty());
}

}  // namespace
}  // namespace tovrin
