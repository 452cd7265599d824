// The parse's dashboard stage, phase "rebuilding_dashboard", run after the
// statistics stages: makes the outline of the dashboard data from the game
// database with the two reports those stages kept and a fresh read of the
// settings, writes the dashboard folder with its stored data
// (`<deck logs root>/Dashboard/`; the games made anew only where they
// changed), adds the page writer's summary key `dashboard` and keeps what
// it stored as STORED_DASHBOARD for the stages after it.  A failure
// propagates, leaving the previous file in place.
//
// Listed by the parse pipeline.
#pragma once

#include "analysis/parse_command.h"
#include "dashboard/stored_dashboard.h"

namespace tovrin {

inline constexpr KeptKey<StoredDashboard> STORED_DASHBOARD{"stored_dashboard"};

void dashboard_data_stage(ParseContext& context);

// Reads what the outline needs apart from the statistics (the games' rows,
// the decks, the reviews and the notes) on a thread of its own from here
// on; the dashboard stage then waits for it.  Listed after the import,
// beside the statistics stages, which change none of it.
void start_dashboard_outline_stage(ParseContext& context);

}  // namespace tovrin
