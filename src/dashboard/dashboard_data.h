// The dashboard data: one payload with everything the dashboard pages,
// the desktop windows and the AI analysis packages read about the
// player's games.  The overall record, the Arena profiles, one entry per
// tracked deck (its statistics, top cards, revisions and report pages),
// every complete tracked and archive-only game with its full evidence
// (actions, turn-by-turn replay, turn presentations, annotated coaching
// review, Player Notes, game quality), the Limited events, the Direct
// Challenge matches offered as package selections, the session themes and
// the methodology texts.  Rebuilt whole after every parse.
//
// Reads the game database read-only in a handful of ordered queries, each
// table on a connection of its own (closed before anything is computed),
// every `match_reviews.json` below the deck logs root (symbolic links are
// not followed) and the Player Notes file, all side by side.  Writes `<deck logs root>/Dashboard/dashboard_data.json` by
// atomic replace, compact.  Called by the parse's dashboard stage; the
// page writer stores its own copy with the companion paths added, the
// desktop's package builder calls challenge_package_events on a stored
// file that lacks them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/files.h"
#include "common/json.h"

namespace tovrin {

inline constexpr const char* DASHBOARD_FOLDER = "Dashboard";
inline constexpr const char* DASHBOARD_DATA_FILE = "dashboard_data.json";

// The DashboardData of the whole game database.  `historical` and
// `card_performance` are the reports the same parse has just rebuilt;
// `settings` is a fresh read of the settings (deck folders, display
// names, the notes folder).  Every game is held once, in full, in
// `coaching_games`; `games` and the Limited events' games are the index
// rows of the stored form.  The games are built on the workers.  Database
// errors propagate; bad stored JSON, review files and notes files fall back
// to their defaults.
Json build_dashboard_data(const std::filesystem::path& db_path, const Json& historical, const Json& card_performance,
                          const std::filesystem::path& output_root, const Json& settings);

// build_dashboard_data in two steps, for a caller that has the database
// before the reports: the games, each in full, from the database, the
// review files and the notes (the larger part), then the data with the
// decks from the reports.  Database errors propagate from the first step.
class DashboardGames {
 public:
  DashboardGames(const std::filesystem::path& db_path, const std::filesystem::path& output_root,
                 const Json& settings);
  DashboardGames(DashboardGames&&) noexcept;
  DashboardGames& operator=(DashboardGames&&) noexcept;
  ~DashboardGames();

  // The DashboardData; the games move into it.
  Json finish(const Json& historical, const Json& card_performance) &&;

 private:
  struct Built;
  std::unique_ptr<Built> built_;
};

// The ChallengePackageEvent rows of any list of game rows: the Direct
// Challenge games grouped into matches, each match's games in play order,
// the newest match first.
Json challenge_package_events(const Json& games);

// The form stored on disk: `games` cut to their index keys, `limited_events`
// referring to their games by id; everything else as built.
Json dashboard_stored_form(const Json& data);

// The stored form as its file holds it (compact UTF-8, non-ASCII kept, no
// final newline), handed to `append` piece by piece without a copy of the
// data in memory; the games are written on the workers.
void write_dashboard_stored_text(const Json& data, const ContentSink& append);
std::string dashboard_stored_text(const Json& data);

// Writes the stored form into `<deck logs root>/Dashboard/` through a
// `.tmp` file beside it, compact UTF-8 without a final newline; a failure
// leaves the previous file as it was.  Returns the file's path.
std::filesystem::path write_dashboard_data(const Json& data, const std::filesystem::path& deck_logs_root);

}  // namespace tovrin
