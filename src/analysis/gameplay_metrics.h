// Gameplay metrics of each game: land plays per turn with a rough mana
// estimate, the player's commander timeline with its casts and removals,
// and a rough classification of how a won game was won.
//
// Reads the games' action records and the commander games (JSON form,
// matched by game_id); writes `gameplay_metrics.json`.
#pragma once

#include <filesystem>
#include <string>

#include "analysis/parse_command.h"
#include "common/json.h"

namespace tovrin {

// One GameplayMetrics record per game, in input order; a game without a
// commander game has empty commander lists.
Json build_gameplay_metrics(const Json& action_games, const Json& commander_games);

// "combat", "win_observed_reason_uncertain" or "not_a_win".  A game counts
// as won when the winner's seat is the player's; when either seat is
// unknown, only a recorded outcome of "win" makes it a win.
std::string win_condition_classification(const Json& action_game);

// Creates `folder` with its parents and writes `gameplay_metrics.json`.
void write_gameplay_metrics(const Json& metrics, const std::filesystem::path& folder);

// The parse stage: the metrics of the kept ACTION_GAMES with the kept
// COMMANDER_GAMES into `gameplay-metrics`, kept as GAMEPLAY_METRICS.
void gameplay_metrics_stage(ParseContext& context);

}  // namespace tovrin
