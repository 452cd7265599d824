// The zone replay and the turn replay of every game from one walk of its
// messages.  Decoding a game's game-state messages is most of what either
// replay costs, and both take the same messages of the same line range, so
// the parse decodes each message once and hands it to both, one game per
// worker.
//
// Reads the parse's log snapshot, the card index, the detected games and
// their details; writes nothing.  Called by the parse's zone stage, which
// keeps the turn outcome for the turn stage.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/game_details.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/turn_reports.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

struct ReplayedGames {
  std::vector<ZoneGame> zone_games;    // track_game_zones
  TurnStageOutcome turns;              // reconstruct_turns_outcome
  // report_json_list_item of each zone record (ZoneGame::to_json) and of
  // each action record, made on the worker that replayed the game: the
  // reports that list those records join them instead of writing the
  // records again.  A zone record lives only while its text is made: its
  // readers take what they need from the ZoneGames.
  std::vector<std::string> zone_record_texts;
  std::vector<std::string> action_record_texts;
};

// The same as the separate replays of `games` and of `details`, which hold
// the same games in the same order (identify_game_details of `games`).
// Throws std::invalid_argument when they do not.
ReplayedGames replay_zones_and_turns(const LogSnapshot& log, const CardIndex& cards, const std::vector<GameRecord>& games,
                                     const std::vector<DetailedGame>& details);

}  // namespace tovrin
