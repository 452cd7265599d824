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

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/written_texts.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/game_details.h"
#include "reconstruction/log_snapshot.h"
#include "reconstruction/turn_reports.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

struct ReplayedGames {
  std::vector<ZoneGame> zone_games;  // track_game_zones
  // reconstruct_turns_outcome, without the records' turn presentations:
  // those are in the records' texts.
  TurnStageOutcome turns;
  // report_json_list_item of each zone record (ZoneGame::to_json) and of
  // each action record, by game, made on the worker that replayed the game
  // and set down at once: the reports that list those records join them
  // instead of writing the records again, and nothing holds them in memory
  // meanwhile.  A zone record lives only while its text is made: its
  // readers take what they need from the ZoneGames.
  std::shared_ptr<SpilledTexts> zone_record_texts;
  std::shared_ptr<SpilledTexts> action_record_texts;
};

// The same as the separate replays of `games` and of `details`, which hold
// the same games in the same order (identify_game_details of `games`).
// The record texts' scratch files are made beside `texts_near`
// (temporary_sibling).  Throws std::invalid_argument when the games and
// details differ, FileWriteError when the texts cannot be set down.
ReplayedGames replay_zones_and_turns(const LogSnapshot& log, const CardIndex& cards,
                                     const std::vector<GameRecord>& games, const std::vector<DetailedGame>& details,
                                     const std::filesystem::path& texts_near);

}  // namespace tovrin
