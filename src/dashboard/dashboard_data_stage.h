// The parse's dashboard stage, phase "rebuilding_dashboard", run after the
// statistics stages: builds the dashboard data from the whole game
// database with the two reports those stages kept and a fresh read of the
// settings, writes the dashboard folder with its stored data
// (`<deck logs root>/Dashboard/`), adds the page writer's summary key
// `dashboard` and keeps the data, companion paths included, as
// "dashboard_data" for the stages after it.  A failure propagates, leaving the previous file in place.
//
// Listed by the parse pipeline.
#pragma once

#include "analysis/parse_command.h"

namespace tovrin {

void dashboard_data_stage(ParseContext& context);

}  // namespace tovrin
