// The Game Explorer's reads of the game database: one bounded, filtered,
// sorted page of games (query_games, behind GET /api/games) and one stored
// game in full with its actions, zone changes, rebuilt turn presentations
// and replay (game_detail, behind GET /api/games/<id>).
//
// Every call opens its own read-only connection (never creating a missing
// database), binds every value, takes sort words only from fixed tables
// and closes the connection before it returns, so request threads call it
// in parallel without locking.  Called by the dashboard server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

inline constexpr std::int64_t DEFAULT_PAGE_SIZE = 25;
inline constexpr std::int64_t PAGE_SIZES[] = {10, 25, 50, 100};

// A number parameter that does not read as a whole number.
class GameExplorerError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct GameQuery {
  std::int64_t page = 1;
  std::int64_t page_size = DEFAULT_PAGE_SIZE;
  std::string search;
  std::string deck;
  std::string result;
  std::string format;
  std::string date_from;
  std::string date_to;
  std::string quality;
  std::string history = "recent";
  std::int64_t recent_months = 6;
  std::string sort = "date";
  std::string direction = "desc";
};

// The query of GET /api/games from its parameters (name -> the first
// non-blank value, already percent-decoded): texts cut to their lengths,
// numbers read with an optional sign and surrounding blanks, saturating
// instead of overflowing.  Throws GameExplorerError for a number that is
// not a whole number.
GameQuery game_query_from_parameters(const std::map<std::string, std::string>& parameters);

// One page {games, page, page_size, page_count, total} of the complete
// tracked games that have a deck.  Database errors (SqliteError) pass
// through.
Json query_games(const std::filesystem::path& db_path, const GameQuery& query);

// The first game with this id (any analysis mode or completion) with its
// deck identifier, local player name, actions, zone changes, turn
// presentations and the turn-by-turn replay of its zones and life totals
// (without the battlefield's observed characteristics); nullopt when no
// game has it.  Database errors pass through.
std::optional<Json> game_detail(const std::filesystem::path& db_path, std::string_view game_id);

// Reads "  -12 " as -12; values beyond the 64-bit range saturate.  Throws
// GameExplorerError naming `name` for anything else.
std::int64_t whole_number_parameter(std::string_view text, std::string_view name);

}  // namespace tovrin
