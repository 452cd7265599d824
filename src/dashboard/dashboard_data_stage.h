// The parse's dashboard stage, phase "rebuilding_dashboard", run after the
// statistics stages: builds the dashboard data from the whole game
// database with the two reports those stages kept and a fresh read of the
// settings, writes the dashboard folder with its stored data
// (`<deck logs root>/Dashboard/`), adds the page writer's summary key
// `dashboard` and keeps the data, companion paths included, as
// DASHBOARD_DATA for the stages after it.  A failure propagates, leaving the previous file in place.
//
// Listed by the parse pipeline.
#pragma once

#include "analysis/parse_command.h"

namespace tovrin {

inline constexpr KeptKey<Json> DASHBOARD_DATA{"dashboard_data"};

// Starts the part of the dashboard stage that reads only the game
// database, the review files and the settings (the games, each in full)
// on a thread of its own, for the dashboard stage to take: listed right
// after the database import, it runs beside the stages up to the
// dashboard stage, none of which changes what it reads.  Its failure is
// the dashboard stage's; with one worker it runs in that stage.
void start_dashboard_games_stage(ParseContext& context);

void dashboard_data_stage(ParseContext& context);

}  // namespace tovrin
