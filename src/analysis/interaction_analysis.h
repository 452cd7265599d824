// Interaction analysis: every cast spell whose rules text can interact
// (removal, damage, sacrifice, counters, bounce, exile, sweepers) is tied to
// the removal and damage events that follow it closely in the log; removal
// events that no spell explains get rows of their own, and a tight cluster
// of removals without a sweeper row is reported as a board wipe whose
// source is unresolved.  Every row carries its confidence and evidence.
//
// Reads the games' action records (their JSON form) and the card index;
// writes `interaction_analysis.json` and `INTERACTION_REPORT.md`.  The
// reports feed per-deck routing and the parse summary's counts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/json.h"
#include "reconstruction/action_records.h"
#include "reconstruction/card_index.h"

namespace tovrin {

// One InteractionReport per game, in input order.
Json analyze_interactions(const Json& action_games, const CardIndex& cards);
Json analyze_interactions(const std::vector<ActionGame>& action_games, const CardIndex& cards);

// Creates `folder` with its parents, writes both reports and returns the
// totals: each interaction type to its sum over the games, in report
// order; an empty map when there are no games.
Json write_interaction_reports(const Json& interaction_reports, const std::filesystem::path& folder);
Json interaction_totals(const Json& interaction_reports);
std::string interaction_report_markdown(const Json& interaction_reports);

// The number of InteractionEvents over all reports.
long long interaction_event_count(const Json& interaction_reports);

// The parse stage: the interaction reports of the kept ACTION_GAMES into
// `interaction-analysis`, kept as INTERACTION_REPORTS with the totals as
// INTERACTION_TOTALS; adds `interaction_events` and `interaction_counts`.
void interaction_analysis_stage(ParseContext& context);

}  // namespace tovrin
