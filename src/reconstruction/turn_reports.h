// The parse's turn and action reports, written into the staging folder's
// `turn-actions` folder: the ActionGame list (`turn_actions.json`), every
// action of every game as one CSV row (`actions.csv`) and the list of games
// with their turn and action counts and the limits of the interpretation
// (`MILESTONE6_REPORT.md`).
//
// Reads ActionGame records; called by the parse after the details are
// reconciled.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/action_records.h"

namespace tovrin {

// Creates `folder` (with parents) and writes the reports of the games
// (ActionGame records, as the parse keeps them).  The turn-by-turn
// narratives of the first `narrative_count` games belong to the turn
// presentations and are not written here.
void write_turn_reports(const Json& action_games, const std::filesystem::path& folder, int narrative_count = 2);
void write_turn_reports(const std::vector<ActionGame>& action_games, const std::filesystem::path& folder,
                        int narrative_count = 2);

// The text of the reports (for callers that route them).
std::string turn_actions_json(const Json& action_games);
std::string actions_csv(const Json& action_games);
std::string turn_game_list_markdown(const Json& action_games);

}  // namespace tovrin
