// Historical statistics: the history of every tracked deck over all the
// tracked, complete games of the game database (overall and recent
// records, the daily trend, matchups, event and format histories, deck
// versions, earlier against more-recent games, risk signals), rebuilt
// after every import.  Every number is an observed count or a ratio of
// counts, and the texts present comparisons as correlations.
//
// Reads the game database once, read-only, and closes it before anything
// is computed; each selected game is held as a few numbers, the texts the
// games share (decks, opponents, events, dates) once.  Writes each deck's
// historical_statistics.json, HISTORICAL_STATISTICS.md and (through the
// page writer it is given, the dashboard's historical page)
// HISTORICAL_STATISTICS.html into the deck's `Historical Statistics`
// folder, and the combined report with its deck index into
// `<deck logs root>/_Historical/`.  Called by the parse's statistics stage;
// the dashboard data reads the report.
#pragma once

#include <filesystem>
#include <functional>

#include "common/json.h"

namespace tovrin {

// Writes one deck's page into a folder and returns the page's path.
using DeckPageWriter =
    std::function<std::filesystem::path(const Json& deck_report, const std::filesystem::path& folder)>;

// The HistoricalReport: scope, all_tracked_decks, deck_count, decks (by
// identifier, ascending) and uncertainties.
Json build_historical_statistics(const std::filesystem::path& database_path);

// Writes every deck's files and `_Historical/`; returns the index entries
// {deck_identifier, games, path}.  The settings supply the deck folder map.
// Without a page writer no HTML is written.
Json write_historical_statistics(const Json& report, const std::filesystem::path& deck_logs_root, const Json& settings,
                                 const DeckPageWriter& page_writer = {});

// The grouped value of a bucket row (its first key that is not one of the
// five record keys), "Unknown" when there is none.
std::string matchup_value(const Json& bucket_row);

// HISTORICAL_STATISTICS.md of one deck history.
std::string historical_markdown(const Json& deck_history);

}  // namespace tovrin
