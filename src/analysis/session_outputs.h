// The parse stages that complete a session folder: the match reviews, the
// core statistics, the flat gameplay files (`games.json`, `turns.json`,
// `actions.json`) and the per-deck routing, with the reading of the values
// that earlier stages kept (kept_keys.h).  A stage whose input was never
// kept works on an empty list, so a parse without that stage still writes
// complete, empty reports.
#pragma once

#include <vector>

#include "analysis/kept_keys.h"
#include "analysis/parse_command.h"
#include "common/json.h"
#include "reconstruction/commander_tracking.h"
#include "reconstruction/game_details.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

// The kept records under `key` as a JSON list, without a copy when one is
// kept: the kept list itself; else `storage`, made the record form of the
// kept typed values (the commander games' kept record form,
// COMMANDER_GAME_RECORDS, when their stage built it), or an empty list
// when nothing (or no list) is kept.
const Json& kept_records(const ParseContext& context, const KeptKey<Json>& key, Json& storage);
const Json& kept_records(const ParseContext& context, const KeptKey<std::vector<DetailedGame>>& key, Json& storage);
const Json& kept_records(const ParseContext& context, const KeptKey<std::vector<CommanderGame>>& key, Json& storage);
// The ZoneGames the zone stage kept, or an empty list.  Its readers take
// the events and game ids from them: no record form of them is kept.
const std::vector<ZoneGame>& kept_zone_games(const ParseContext& context);
// The kept JSON value, or null when none is kept.
Json kept_json_or_null(const ParseContext& context, const KeptKey<Json>& key);
// The settings the parse reads, from the settings file the first time a
// stage asks, kept as SETTINGS for the stages after.
const Json& kept_settings(ParseContext& context);

// Builds the reviews from the kept analyses and writes them into
// `coaching`; keeps MATCH_REVIEWS and COACHING_TOTALS.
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
