// The turn-by-turn replay of one stored game: for every turn from 0 (the
// opening state) to the game's last turn, the observable end of the turn
// (the seven zones with the card instances in them, the running life
// totals and the turn's actions).  Effective characteristics are the
// values Arena showed on the battlefield; nothing is recomputed.
//
// Reads a game row (max_turn, format, local_commander, player_name,
// opponent_name) with its action rows (in sequence order), its zone
// changes (in stored order: line, sequence) and its battlefield
// observations (turn number, line and instance id overlaid by the stored
// payload).  Built in one forward pass over the presorted lists; keeps no
// state.  Called by the dashboard data builder.
#pragma once

#include <array>
#include <string>

#include "common/json.h"

namespace tovrin {

inline constexpr std::array<const char*, 7> REPLAY_ZONES = {"battlefield", "hand",  "graveyard", "exile",
                                                            "command",     "stack", "library"};

// A zone name as the replay keeps it: lower-cased, without "zone" and
// "_", trimmed; "unknown" when nothing is left.
std::string replay_zone(const std::string& zone);

// The Replay {snapshots, limitations} of one game.
Json build_replay(const Json& game, const Json& actions, const Json& zone_changes, const Json& observations);

}  // namespace tovrin
