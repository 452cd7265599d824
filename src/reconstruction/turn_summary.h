// One short play-by-play paragraph per turn for the player: who drew,
// played and cast what, who attacked with what, how blocks went and who
// died, how much damage each player took and the life gained or lost.
// The paragraph is deterministic, adds no fact that the turn's actions do
// not hold, and names the exact actions it rests on by their evidence
// references.  Unidentified objects, choices without a target and bare
// counter rows are left out: the full evidence stays beside it.
//
// Reads a turn's action maps (freshly replayed or read back from the game
// database); used by the turn presentations, the turn-by-turn report and
// the dashboard's game pages.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace tovrin {

inline constexpr const char* NO_TURN_SUMMARY_TEXT = "No reliable narrative summary is available for this turn.";

// A list with exactly one item: `text` (the paragraph, or the fallback
// text) and `evidence_references` (`sequence`, `line` of every action worth
// summarising, whether or not it made a sentence).  The actions are not
// changed.
Json summarize_turn_actions(const Json& actions, const std::optional<std::string>& player_name = std::nullopt);

// The actions (places in `actions`) ordered by `sequence`, then `line`; an
// action without a whole-number value sorts after those with one, ties
// keep their order.
std::vector<const Json*> actions_by_sequence(const Json& actions);

}  // namespace tovrin
