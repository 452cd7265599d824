// The dashboard data: one payload with everything the dashboard pages,
// the desktop windows and the AI analysis packages read about the
// player's games.  The overall record, the Arena profiles, one entry per
// tracked deck (its statistics, top cards, revisions and report pages),
// every complete tracked and archive-only game with its full evidence
// (actions, turn-by-turn replay, turn presentations, annotated coaching
// review, Player Notes, game quality), the Limited events, the Direct
// Challenge matches offered as package selections, the session themes and
// the methodology texts.
//
// Reads the game database read-only (the games' rows and the decks, each
// on a connection of its own; a game's evidence only when it is built in
// full), every `match_reviews.json` below the deck logs root and the
// Player Notes file, side by side.  Writes
// `<deck logs root>/Dashboard/dashboard_data.json` by atomic replace,
// compact.  The parse's dashboard stage writes it game by game from the
// outline (stored_dashboard.h); the desktop's package builder calls
// challenge_package_events on a stored file that lacks them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "dashboard/dashboard_games.h"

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
// to their defaults.  Holds every game of the history: for tools and tests;
// a parse writes its data game by game (write_stored_dashboard).
Json build_dashboard_data(const std::filesystem::path& db_path, const Json& historical, const Json& card_performance,
                          const std::filesystem::path& output_root, const Json& settings);

// The DashboardData with each game given by its row alone: `coaching_games`
// and the package events' games are rows (DashboardGameRows), the session
// themes empty; with the games' keys, their reviews and notes.  Its size
// grows with the history by a row a game.
struct DashboardOutline {
  Json data;
  std::vector<std::int64_t> game_keys;                   // of each coaching game
  std::unordered_map<std::string, Json> reviews, notes;  // by game id
  // A game's review (an empty object) and notes (an empty list).
  const Json& review_of(const std::string& game_id) const;
  const Json& notes_of(const std::string& game_id) const;
};
DashboardOutline dashboard_outline(const std::filesystem::path& db_path, const Json& historical,
                                   const Json& card_performance, const std::filesystem::path& output_root,
                                   const Json& settings);

// What the outline reads apart from the two reports: the games' rows and
// the decks of the game database, the review files and the notes, side by
// side (on idle helpers when read on a worker); it keeps the output root
// and the settings it read them with for the outline.  A parse reads them
// beside its statistics stages, which change none of them.  Database
// errors propagate from the constructor.
class DashboardOutlineReads {
 public:
  DashboardOutlineReads(const std::filesystem::path& db_path, const std::filesystem::path& output_root,
                        const Json& settings);
  ~DashboardOutlineReads();
  DashboardOutlineReads(DashboardOutlineReads&&) noexcept;
  DashboardOutlineReads& operator=(DashboardOutlineReads&&) noexcept;

 private:
  friend DashboardOutline dashboard_outline(DashboardOutlineReads reads, const Json& historical,
                                            const Json& card_performance);
  struct Read;
  std::unique_ptr<Read> read_;
};
DashboardOutline dashboard_outline(DashboardOutlineReads reads, const Json& historical, const Json& card_performance);

// The session themes of the tracked games among `games` (rows or games in
// full), from each game's theme_categories, given in the same order.
Json dashboard_themes(const Json& games, const std::vector<std::vector<std::string>>& categories);

// DashboardGameBuilder for any thread: each build takes an idle builder or
// opens one, so the workers never share a connection.
class DashboardGameBuilders {
 public:
  explicit DashboardGameBuilders(std::filesystem::path db_path);
  ~DashboardGameBuilders();
  Json build(std::int64_t game_pk, Json row, const Json& review, const Json& notes);

 private:
  std::filesystem::path db_path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<DashboardGameBuilder>> idle_;
};

// The ChallengePackageEvent rows of any list of game rows: the Direct
// Challenge games grouped into matches, each match's games in play order,
// the newest match first.
Json challenge_package_events(const Json& games);

// What tells one game of the data from another wherever it is copied (its
// id, import and start), for a row and the game in full alike.
std::string dashboard_game_key(const Json& game);

// The stored form of the member `key` of the data: `games` cut to their
// index keys, `limited_events` referring to their games by id; null for a
// member stored as built.
Json dashboard_stored_replacement(const std::string& key, const Json& value);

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
