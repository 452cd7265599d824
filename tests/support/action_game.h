// A game record of the turn replay's shape built from a list of actions, for
// the tests of the analyses that read it: the actions are grouped into
// turns by turn number, in their order, as the replay writes them.
#pragma once

#include <utility>

#include "common/json.h"

namespace tovrin::testing {

// `game` with its "turns" (one per run of equal turn numbers) and "actions".
inline Json with_actions(Json game, Json actions) {
  Json turns = Json::array();
  for (const Json& a : actions) {
    if (turns.empty() || turns.back()["turn_number"] != a["turn_number"]) {
      turns.push_back(Json{{"turn_number", a["turn_number"]}, {"actions", Json::array()}});
    }
    turns.back()["actions"].push_back(a);
  }
  game["turns"] = std::move(turns);
  game["actions"] = std::move(actions);
  return game;
}

}  // namespace tovrin::testing
