// The parse stages that complete a session folder: the match reviews, the
// core statistics, the flat gameplay files (`games.json`, `turns.json`,
// `actions.json`) and the per-deck routing, with the reading of the values
// that earlier stages kept.
//
// Values are kept in ParseContext::kept under these names: "detailed_games"
// (DetailedGames), "action_games", "zone_games", "commander_games",
// "combat_reports", "gameplay_insights", "match_reviews", "coaching_totals",
// "interaction_reports" (JSON lists, or ZoneGames and CommanderGames as
// their stages keep them), "settings" and "assigned_games" (AssignedGames).  A stage
// whose input was never kept works on an empty list, so a parse without
// that stage still writes complete, empty reports.
#pragma once

#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/json.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

// The kept records under `name` as a JSON list: a JSON value as kept, a
// list of DetailedGames, ZoneGames or CommanderGames in their record form; an empty list
// when nothing (or nothing readable) is kept.
Json kept_records(const ParseContext& context, const std::string& name);
// The same without a copy when the kept value is a JSON list, or when the
// stage that kept a typed value also kept its record form under
// kept_record_form_name(name) (built once for every reader): the reference
// is to that kept list, else to `storage`, which receives the converted
// records.
const Json& kept_records(const ParseContext& context, const std::string& name, Json& storage);
std::string kept_record_form_name(const std::string& name);
// The ZoneGames the zone stage kept as "zone_games", or an empty list.  Its
// readers take the events and game ids from them: no record form of them
// is kept.
const std::vector<ZoneGame>& kept_zone_games(const ParseContext& context);
// Where a stage keeps report_json_list_item of each of the kept records
// under `name` as the report that lists them wrote them (a WrittenTexts in
// record order), for the reports that list some of them again.
std::string kept_record_texts_name(const std::string& name);
// The kept JSON value, or null when the name is not kept.
Json kept_json_or_null(const ParseContext& context, const std::string& name);

// Builds the reviews from the kept analyses and writes them into
// `coaching`; keeps "match_reviews" and "coaching_totals".
void match_review_stage(ParseContext& context);
// Core statistics of all detailed games into `performance-statistics`.
void core_statistics_stage(ParseContext& context);
// games.json (the commander games, or the detailed games while no
// commander tracking ran), turns.json and actions.json in the staging root,
// written beside the stages (ParseContext::beside) from the values kept
// when it runs.
void gameplay_data_stage(ParseContext& context);
// One routed session per deck group; adds `routed_packages` and `coaching`.
void routing_stage(ParseContext& context);

}  // namespace tovrin
