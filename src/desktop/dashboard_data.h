// The stored dashboard data that several windows list games and decks
// from: `dashboard_data.json` beside the dashboard's index.html, written
// after every parse.  Read by the Player Notes window (when the game
// database is missing or unreadable), the AI Analysis Package Builder, the
// debrief window and the deck display name window.
#pragma once

#include <filesystem>

#include "common/json.h"

namespace tovrin {

// {"decks": [], "games": []}
Json empty_dashboard_data();

// The parsed data object beside `dashboard_index`; the empty data when
// the file is missing, unreadable, not UTF-8, not JSON or not an object.
// Never throws for the file's sake.
Json _data(const std::filesystem::path& dashboard_index);

}  // namespace tovrin
