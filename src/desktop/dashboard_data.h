// The stored dashboard data that several windows list games and decks
// from: `dashboard_data.json` beside the dashboard's index.html, written
// after every parse.  Read by the Player Notes window (when the game
// database is missing or unreadable), the AI Analysis Package Builder, the
// debrief window and the deck display name window.
//
// The file holds every game's evidence in full and grows by some 300 KB a
// game, so it is never held whole: it is read a piece at a time, each
// top-level member and each game of its lists checked on its own, and only
// what the window asked for is kept.  There is no size limit.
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
};

// The parsed data object beside `dashboard_index` (with only what `wanted`
// names); the empty data when the file is missing, unreadable, not UTF-8,
// not JSON or not an object, wherever in the file the damage is.  Never
// throws for the file's sake.
Json _data(const std::filesystem::path& dashboard_index);
Json _data(const std::filesystem::path& dashboard_index, const DashboardDataWanted& wanted);

}  // namespace tovrin
