// The rows the session import writes for each game, and the statement cache
// and value binding they share: the deck and its cards, the players and the
// profile, the action evidence (turns, card actions, life changes,
// battlefield observations), zone changes, combat events, game objects and
// the result, each replaced whole for its game.  Runs inside the import's
// write transaction (state/session_import.cpp, its only caller); a value the
// database cannot store throws SessionImportError, which undoes the import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "state/game_object_walk.h"
#include "state/session_import.h"
#include "state/sqlite.h"

namespace tovrin::import_rows {

// The import's statements, each prepared on first use and reused after it:
// a log of many games runs the same few dozen statements for every game and
// every row.  Only constant SQL text is prepared, and it names its
// statement.  A statement handed out is reset with its bindings cleared, so
// a query left on a row never leaks a value into its next use.  The cache
// goes before the transaction commits, finalizing every statement.
class ImportStatements {
 public:
  explicit ImportStatements(Database& db) : db_(db) {}

  Statement& prepare(std::string_view sql) {
    const auto found = statements_.find(sql);
    if (found != statements_.end()) {
      found->second.reset();
      found->second.clear_bindings();
      return found->second;
    }
    return statements_.emplace(sql, db_.prepare(sql)).first->second;
  }

  std::int64_t last_insert_rowid() const { return db_.last_insert_rowid(); }
  int changes() const { return db_.changes(); }

 private:
  Database& db_;
  std::unordered_map<std::string_view, Statement> statements_;
};

// A null value to hand out by reference.
const Json& null_json();

// A copy, not a reference: callers pass temporaries as the fallback.
Json first_truthy(const Json& a, const Json& b);

// The JSON texts the columns store: ASCII only, compact or plain, with
// sorted keys where asked; the optional forms are none for a value of
// another kind.
std::string compact(const Json& value, bool sort_keys);
std::string plain(const Json& value, bool sort_keys);
std::optional<std::string> compact_map_sorted(const Json& value);
std::optional<std::string> compact_list(const Json& value);

// Binds one record value.  A list or a map has no column form, so it is a
// record the database cannot store, and the whole import is undone.
void bind_value(Statement& statement, int index, const Json& value, std::string_view key);
void bind_field(Statement& statement, int index, const Json& record, std::string_view key);
void bind_text(Statement& statement, int index, const std::optional<std::string>& value);

// The stored forms of an action game's integrity diagnostics and of its
// evidence version (LEGACY_ACTION_EVIDENCE when it names none).
std::optional<std::string> integrity_diagnostics_json(const Json& action_game);
std::string action_evidence_version(const Json& action_game);

// The first column of the first row of `sql` with `key` bound, if any.
std::optional<std::int64_t> single_int(ImportStatements& db, std::string_view sql, const std::string& key);

// The deck of `fingerprint` and its revision, made when missing.
std::int64_t ensure_deck(ImportStatements& db, const std::string& fingerprint, const std::string& identifier);
std::int64_t ensure_revision(ImportStatements& db, std::int64_t deck_id, const std::string& fingerprint,
                             const std::string& revision_date, const std::string& deck_json);
void store_session_deck_cards(ImportStatements& db, std::int64_t deck_id, const Json& deck);

// The game's row of the results table, replaced whole.
void insert_game_result(ImportStatements& db, std::int64_t game_pk, const Json& game);
// Result refresh of a stored game; 1 when its games row changed.
int refresh_result(ImportStatements& db, std::int64_t game_pk, const Json& game);

void replace_action_evidence(ImportStatements& db, std::int64_t game_pk, const Json& action_game);
void store_players(ImportStatements& db, std::int64_t game_pk, const Json& game, std::int64_t deck_id,
                   const Json& assignment, const std::string& imported_at);
void store_zone_changes(ImportStatements& db, std::int64_t game_pk, const Json& zone_game);
void store_zone_changes(ImportStatements& db, std::int64_t game_pk, const ZoneChangeSource& source,
                        const std::string& game_id);
void store_combat_events(ImportStatements& db, std::int64_t game_pk, const Json& combat_report);
void store_game_objects(ImportStatements& db, std::int64_t game_pk, const ObjectsByInstance& objects);
// Whether `assignment` names a deck other than the stored game's by a
// better method or confidence, or the stored deck is unknown.
bool assignment_improves(ImportStatements& db, std::int64_t game_pk, const Json& assignment);
void upsert_assignment(ImportStatements& db, std::int64_t game_pk, std::int64_t revision_id, const Json& assignment,
                       const Json& game);
// The assignment's analysis mode, "tracked" when it names none.
const Json& analysis_mode_of(const Json& assignment);

// Every row a game owns besides its games row.
void delete_game_children(ImportStatements& db, std::int64_t game_pk);

}  // namespace tovrin::import_rows
