// The game database: one SQLite file holding every imported log, its games
// with their decks, players, results, turns, actions, zone movements,
// combat records and battlefield observations, the Arena profiles (local
// Arena accounts seen in the logs) and the player's Session Game numbers.
//
// initialize_database is the one way writers open the file: it creates it
// when missing, brings an older schema up to the current one and back-fills
// the Arena profiles, all committed before the connection is handed over.
// The other operations here serve the Player Notes window and the Arena
// profiles window; each opens its own connection and closes it before it
// returns.  The session import lives in session_import.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "state/settings.h"  // DEFAULT_DATABASE_NAME
#include "state/sqlite.h"

namespace tovrin {

inline constexpr int GAME_DATABASE_SCHEMA_VERSION = 13;
inline constexpr const char* NEWER_DATABASE_MESSAGE = "This game database was written by a newer version of Tovrin";

// Refusals meant for the player (a bad label, an unknown profile, a Session
// Game number already taken).  Database failures stay SqliteError.
class GameDatabaseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct ArenaProfileRow {
  std::int64_t profile_id = 0;
  std::optional<std::string> friendly_label;
  std::optional<std::string> player_name;
  std::string created_at;
};

// One complete game as the Player Notes window, the note association and
// the session numbering see it.
struct NoteWindowGame {
  std::optional<std::string> game_id;
  std::optional<std::string> started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> opponent_name;
  std::optional<std::string> outcome;
  std::optional<std::string> event_id;
  std::optional<std::string> format;
  std::optional<std::string> local_commander;
  std::optional<std::string> opponent_commander;
  std::optional<std::int64_t> import_id;
  std::optional<std::string> analysis_mode;
  std::optional<std::string> completion_status;
  std::optional<std::int64_t> session_game_number;
  std::optional<std::string> base_deck_identifier;
  std::optional<std::int64_t> arena_profile_id;
  std::optional<std::string> arena_profile_label;
  std::string deck_identifier;
};

// The game as a record, keys in the order of the struct.
Json note_window_game_json(const NoteWindowGame& game);

// Opens the database at `path` (creating its folders and the file when
// missing), upgrades it to the current schema, back-fills the Arena
// profiles and commits that before returning the open connection.  A
// database of a newer schema is refused with GameDatabaseError
// (NEWER_DATABASE_MESSAGE ...) and left untouched.  `lock_wait` is how long
// the connection waits for another connection's write lock.
Database initialize_database(const std::filesystem::path& path,
                             std::chrono::milliseconds lock_wait = DATABASE_BUSY_TIMEOUT);

// The two halves of initialize_database, for a writer that brings the
// schema up inside its own write transaction, so that a new file is
// created and filled by one commit: open_game_database opens (creating the
// folders and the file) with the connection's settings and leaves the
// schema as it is; upgrade_game_database runs inside the caller's write
// transaction and throws GameDatabaseError for a newer schema (`path` names
// the file in that message).
Database open_game_database(const std::filesystem::path& path, std::chrono::milliseconds lock_wait);
void upgrade_game_database(Database& db, const std::filesystem::path& path);

// Which games count as played to the end, as an SQL condition on the games
// table under `table` ("g"; empty: no qualifier): those stored complete,
// and those stored before the completion status existed (null).  Every
// list, count and statistic of completed games uses it.
std::string completed_game_condition(std::string_view table = "g");

// "Profile_<id>__<base>" ("Profile_Unknown__<base>" without an id) when
// separate_profiles, else the base alone; an empty or missing base is
// "Unknown_Deck".
std::string scoped_deck_identifier(std::optional<std::int64_t> profile_id,
                                   const std::optional<std::string>& base_identifier, bool separate_profiles = true);

// Profiles ordered by their label (the player name where there is none),
// then by id.
std::vector<ArenaProfileRow> list_arena_profiles(const std::filesystem::path& db_path);

// Stores a trimmed friendly label.  Throws GameDatabaseError for an empty
// label or an unknown profile.
void set_arena_profile_label(const std::filesystem::path& db_path, std::int64_t profile_id, std::string_view label);

// The stored Arena user id of the profile named "arena-profile:<n>", read
// through a read-only connection.  Used only to bind a collection capture
// to the open Arena account; never shown, never written into a snapshot.
// Throws GameDatabaseError for a malformed scope, an unreadable database, or
// a profile without a real Arena user id.
std::string exact_arena_user_id(const std::filesystem::path& db_path, std::string_view profile_scope);

// Stores a player-confirmed Session Game number; refuses (GameDatabaseError)
// to replace a different stored one.  An empty game id, a number below 1
// or an unknown game id changes nothing.
void save_player_session_game_number(const std::filesystem::path& db_path, std::string_view game_id,
                                     std::int64_t number);

// Overwrites a game's Session Game number, with the same guards.
void correct_player_session_game_number(const std::filesystem::path& db_path, std::string_view game_id,
                                        std::int64_t number);

// The notes window's write-back of a load: every (game id, number) pair
// through one connection in one transaction, same guards as above.  A
// database that stays locked longer than `lock_wait` (a parse importing)
// is not damaged: nothing is written and false is returned, so that the
// next load repeats the write.  Other failures throw as usual.
bool correct_player_session_game_numbers(const std::filesystem::path& db_path,
                                         const std::vector<std::pair<std::string, std::int64_t>>& numbers,
                                         std::chrono::milliseconds lock_wait);

// The complete tracked and archive-only games that have a deck, newest
// start first, with profile-scoped deck identifiers when the games span
// more than one Arena profile.  `lock_wait` as for initialize_database.
std::vector<NoteWindowGame> note_window_games(const std::filesystem::path& db_path,
                                              std::chrono::milliseconds lock_wait = DATABASE_BUSY_TIMEOUT);

}  // namespace tovrin
