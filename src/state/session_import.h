// The session import: stores what one parse reconstructed from one Arena
// log in the game database, exactly once per distinct log content, and the
// live-log preflight that tells whether Arena's logs hold completed matches
// that no import has stored yet.
//
// The import takes the session's records as the JSON records the parse
// writes into its reports (DetailedGame, ActionGame, ZoneGame, CombatReport,
// the card-identity rows and DeckIdentity maps), so it depends on no
// reconstruction type.  The log's identity is the SHA-256 of the very bytes
// that were parsed (the snapshot), never of the file as it may have grown
// since.  A new log is stored in one transaction: any failure leaves no row.
// The parse command calls import_session once per parsed log; the desktop
// calls unparsed_live_logs before the AI Analysis Package builder opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

class SessionImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* LEGACY_ACTION_EVIDENCE = "legacy";

struct SessionImportInput {
  // The log's own file name as the player knows it ("Player.log"); empty
  // takes the snapshot's file name.
  std::string source_filename;
  std::filesystem::path session_dir;
  // Parse start, local ISO 8601 with offset, to the second.
  std::string imported_at;
  std::string deck_id_text;
  std::string deck_fingerprint;
  Json deck = Json::object();         // LatestDeck
  Json games = Json::array();         // DetailedGame records, reconciled
  Json action_games = Json::array();  // ActionGame records
  Json zone_games = Json::array();    // ZoneGame records
  Json combat_games = Json::array();  // CombatReport records
  Json unresolved = Json::array();    // CardIdentityReport rows
  Json game_assignments = nullptr;    // game id -> DeckIdentity, or null
};

// One row of the zone_changes table: a card instance's move between zones,
// for a caller that holds its zone games in a form of its own.
struct ZoneChangeRow {
  std::int64_t line = 0;
  std::int64_t sequence = 0;
  std::int64_t instance_id = 0;
  std::int64_t arena_id = 0;  // 0 when the log names no card
  std::optional<std::string_view> card_name;
  std::optional<std::string_view> from_zone;
  std::optional<std::string_view> to_zone;
};

// Hands each zone change of the game with `game_id` to `store`, in event
// order; a game it does not know has none.
using ZoneChangeSource =
    std::function<void(const std::string& game_id, const std::function<void(const ZoneChangeRow&)>& store)>;

// The same input with its records borrowed from their owner: the parse
// keeps its stages' records for the stages after the import, so the import
// reads them where they are instead of holding a copy of every game.  A
// null record list reads as empty (a null deck as an empty map); every
// pointer must outlive the import.
struct SessionImportView {
  std::string source_filename;
  std::filesystem::path session_dir;
  std::string imported_at;
  std::string deck_id_text;
  std::string deck_fingerprint;
  const Json* deck = nullptr;
  const Json* games = nullptr;
  const Json* action_games = nullptr;
  const Json* zone_games = nullptr;
  const Json* combat_games = nullptr;
  const Json* unresolved = nullptr;
  const Json* game_assignments = nullptr;
  // When set, the zone changes come from here instead of zone_games.
  ZoneChangeSource zone_changes;
};

// The view of `input` and its own records.
SessionImportView session_import_view(const SessionImportInput& input);

// Imports the session parsed from `log` and returns the ImportResult:
// database, status ("imported" or "already_imported"), source_sha256,
// games_inserted, games_updated, action_evidence_refreshed (only when
// already imported) and automatic_export_game_ids.  Database errors and
// records that cannot be stored propagate after a full rollback.
Json import_session(const std::filesystem::path& db_path, const LogSnapshot& log, const SessionImportView& input);
Json import_session(const std::filesystem::path& db_path, const LogSnapshot& log, const SessionImportInput& input);

// The same import, started while the caller may still fail before the
// import is allowed to count: every row is written, then `may_store` (which
// may block until the caller knows) is asked before the commit, or before
// the schema is kept after a failure.  A new database waits for the answer
// before its file is created.  When `may_store` answers false the database
// is left as it was and nullopt comes back, whatever failed meanwhile;
// otherwise the result or the failure is import_session's.  Every pointer
// of `input` and `log` must stay unchanged until it returns.
std::optional<Json> import_session_held(const std::filesystem::path& db_path, const LogSnapshot& log,
                                        const SessionImportView& input, const std::function<bool()>& may_store);

// The same, reading the log at `source_log` (the archive copy) first; an
// unreadable log fails before the database is opened.
Json import_session(const std::filesystem::path& db_path, const std::filesystem::path& source_log,
                    const SessionImportInput& input);

// SHA-256 hex of a file's bytes, streamed.
std::string file_sha256(const std::filesystem::path& path);

// UnparsedLiveLog records (path, sha256, modified, new_completion_evidence)
// for Player-prev.log, then Player.log, in `log_folder`, each listed when
// its exact bytes were never imported and it holds completion evidence that
// no import stored.  Never fails on the database; a log that cannot be
// hashed fails with that error.
Json unparsed_live_logs(const std::filesystem::path& log_folder, const std::filesystem::path& db_path);

}  // namespace tovrin
