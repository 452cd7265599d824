// The parse's dashboard stage, phase "rebuilding_dashboard", run after the
// statistics stages: builds the dashboard data from the whole game
// database with the two reports those stages kept and a fresh read of the
// settings, stores `<deck logs root>/Dashboard/dashboard_data.json`, adds
// the summary key `dashboard` {data_path, tracked_decks, tracked_games,
// limited_games} and keeps the data as "dashboard_data" for the stages
// after it.  A failure propagates, leaving the previous file in place.
//
// Listed by the parse pipeline.
#pragma once

#include "analysis/parse_command.h"

namespace tovrin {

void dashboard_data_stage(ParseContext& context);

}  // namespace tovrin
