// The games of the dashboard data as the game database holds them: every
// complete tracked and archive-only game's row, cheap enough to read for a
// whole history, and one game at a time in full (its actions, turn-by-turn
// replay, turn presentations, annotated coaching review, Player Notes and
// game quality), which is read and built only for a game whose stored form
// must be made anew.
//
// Reads the game database read-only, every `match_reviews.json` below the
// deck logs root (symbolic links are not followed) and the Player Notes
// file.  Writes nothing.  Called by the dashboard data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "state/sqlite.h"

namespace tovrin {

// The rows of the dashboard's games, newest day first.  Each row holds the
// game's columns, its decoded JSON columns and its `deck_identifier` (scoped
// by Arena profile when the database holds several); a game in full is its
// row with the members DashboardGameBuilder adds.
struct DashboardGameRows {
  bool separate_profiles = false;
  Json games = Json::array();
  std::vector<std::int64_t> game_keys;  // each row's game_pk
};

DashboardGameRows read_dashboard_game_rows(Database& db);

// Builds games in full, each from its own rows, on a connection of its own:
// one builder a thread.  Database errors propagate.
class DashboardGameBuilder {
 public:
  explicit DashboardGameBuilder(const std::filesystem::path& db_path);

  // The game in full: `row` (moved in) with its evidence, replay and turn
  // presentations, its review (an empty object when none) and notes (an
  // empty list when none), annotated.
  Json build(std::int64_t game_pk, Json row, const Json& review, const Json& notes);

 private:
  Json actions_of(std::int64_t game_pk);
  Json zone_changes_of(std::int64_t game_pk);
  Json observations_of(std::int64_t game_pk);

  Database db_;
  Statement actions_, zone_changes_, observations_;
  std::unordered_map<std::string, Json> card_types_;  // repeated stored texts, decoded once
};

// The review of each game by id; the newest file wins.
std::unordered_map<std::string, Json> read_match_reviews(const std::filesystem::path& output_root);

// The Player Notes attached to each game, by game id.
std::unordered_map<std::string, Json> read_game_notes(const Json& settings, const std::filesystem::path& output_root);

// The presentations attach_turn_presentations gives a game, built without
// touching the game, so that its replay can be built beside them.
Json turn_presentations_of(const Json& game);

// An object with room for `members` keys (see the definition).
Json object_with_room(std::size_t members);

// A result column as JSON (null, a whole number, a number or text).
Json column_json(const Statement& row, int index);
// Stored JSON text decoded; null for empty or unreadable text, which must
// never stop the build.
Json decoded(const Json& text);

}  // namespace tovrin
