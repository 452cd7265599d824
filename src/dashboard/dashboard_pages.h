// The static dashboard: the folder of pages that works opened from disk
// and served by the loopback server.  An overview (hero record, Coaching
// Library, deck overview, Game Explorer), one page per tracked deck (trend,
// reports, card performance, matchups, Game Explorer), one Coaching
// Companion page per game, copies of each deck's two report pages, the
// stylesheet and scripts of assets/dashboard written unchanged, the brand
// images and the stored dashboard data.
//
// Reads the DashboardData, the deck's report pages named by its
// `report_sources` and the resource root's assets.  Writes
// `<deck logs root>/Dashboard/` under the lock file beside it; every file is
// replaced whole (atomically), earlier pages are never removed.  Called by
// the parse's dashboard stage.
#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "dashboard/stored_dashboard.h"

namespace tovrin {

class DashboardPagesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* DASHBOARD_LOCK_FILE = "Dashboard.lock";
inline constexpr std::size_t EMBEDDED_GAMES = 25;
inline constexpr std::size_t DAILY_TREND_BARS = 30;

// Gives every coaching game (and its rows in `games` and the Limited
// events) its `companion_path`, writes the folder (the pages on the
// workers) and returns the summary
// entry {path, tracked_decks, tracked_games, limited_games, deck_pages,
// coaching_companions, mode}.  Throws DashboardPagesError when an asset of
// the resource root is missing; file errors propagate.
Json write_dashboard(Json& data, const std::filesystem::path& deck_logs_root,
                     const std::filesystem::path& resource_root);

// The same for a parse: the data stored game by game from the outline
// (write_stored_dashboard, whose result lands in `stored`), and of the
// companion pages only those of games made anew, moved or missing.
Json write_dashboard(DashboardOutline outline, const std::filesystem::path& db_path,
                     const std::filesystem::path& deck_logs_root, const std::filesystem::path& resource_root,
                     std::ostream* warnings, StoredDashboard& stored);

// The trend groupings {daily, weekly, monthly} of a deck's trend rows
// (dates YYYY-MM-DD; other rows skipped), each a list of {period, games,
// wins, losses, win_rate} in ascending period order.
Json trend_groupings(const Json& trend);

}  // namespace tovrin
