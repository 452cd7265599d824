// Core statistics: a small, purely descriptive summary of one parse's games
// (record, play/draw split, game length, mulligans, opponent commanders,
// commander casts, endings).  Every number is an observed count or a ratio
// of observed counts; the uncertainty texts say what the counts rest on.
//
// Reads game records (DetailedGame or AssignedGame records), the turn
// replay's ActionGame records and the CommanderGame records, all in their
// JSON form; writes `core_performance_statistics.json` and
// `core_performance_statistics.md`.  The parse runs it over all games of
// the log, the per-deck routing again over each tracked deck's games.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"

namespace tovrin {

// The CoreStatistics record: direct_observations, inferred_values (always
// empty) and uncertainties.  The action and commander games are matched to
// the games by game_id and may lack a game.  Pure; missing or mistyped keys
// read as absent.
Json calculate_core_statistics(const Json& games, const Json& action_games, const Json& commander_games);

// Creates `folder` with its parents and writes both files.
void write_core_statistics(const Json& statistics, const std::filesystem::path& folder);
std::string core_statistics_markdown(const Json& statistics);

}  // namespace tovrin
