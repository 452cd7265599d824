// The Coaching Companion page of one game: a static page meant to sit
// beside the player's conversation with an outside AI, with the game's
// reference to copy, its hero facts, Player Notes and coaching items, the
// turn-by-turn evidence of its replay and the final summary.  Embeds no
// data script; its one script is assets/companion.js.
//
// Reads one game row of the dashboard data; writes nothing itself (the
// page writer stores the text).  Called by the dashboard page writer.
#pragma once

#include <string>

#include "common/json.h"

namespace tovrin {

std::string companion_page_html(const Json& game);

}  // namespace tovrin
