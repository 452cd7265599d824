// The stored dashboard data that several windows list games and decks
// from: `dashboard_data.json` beside the dashboard's index.html, written
// after every parse.  Read by the Player Notes window (when the game
// database is missing or unreadable), the AI Analysis Package Builder, the
// debrief window and the deck display name window.
//
// The file holds every game's evidence in full and grows by some 300 KB a
// game, so it is never held whole: it is read a piece at a time, each
// top-level member, each game of its lists and each member of an event
// checked on its own, and only what the window asked for is kept (the
// windows that list games keep only their rows).  There is no size limit.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace tovrin {

// {"decks": [], "games": []}
Json empty_dashboard_data();

// What a window lists of the stored data.
struct DashboardDataWanted {
  // The top-level keys kept; every key when empty.
  std::vector<std::string> keys;
  // The games kept of the two top-level lists of games (`coaching_games`
  // and `games`): those whose game id is here; every game when unset.
  std::optional<std::set<std::string>> game_ids;
  // Every game kept as its row: only its plain members (ids, times, deck,
  // outcome, numbers, names), never its evidence; the same for the games
  // of the `package_events` and `limited_events` entries.
  bool game_rows = false;
};

// What the windows that list games read: every key, each game as its row.
inline const DashboardDataWanted DASHBOARD_GAME_ROWS{{}, std::nullopt, true};

// The parsed data object beside `dashboard_index` (with only what `wanted`
// names); the empty data when the file is missing, unreadable, not UTF-8,
// not JSON or not an object, wherever in the file the damage is.  Never
// throws for the file's sake.
Json _data(const std::filesystem::path& dashboard_index);
Json _data(const std::filesystem::path& dashboard_index, const DashboardDataWanted& wanted);

}  // namespace tovrin
