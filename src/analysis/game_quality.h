// Game quality: labels a stored game's context (early concession,
// explosive finish, long attrition and so on) with weights that say how
// much the game should count in strategic, matchup and card-performance
// reading.  It never changes the game's result.
//
// Reads one game map as the dashboard data, the game explorer or the
// package builder hold it (max_turn, ending_type, outcome, opponent_name,
// actions, player_notes, coaching, combat_events; any may be absent).
// Keeps no state, so request threads may call it without locking.
#pragma once

#include "common/json.h"

namespace tovrin {

// The GameQuality record of one game map.
Json classify_game(const Json& game);

// Sets each game map's `game_quality` to its GameQuality and returns the
// same list.  Annotating again gives the same record.
Json& annotate_game_quality(Json& games);

}  // namespace tovrin
