#include "state/session_import.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "common/files.h"
#include "common/hashing.h"
#include "common/log_json.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "platform/file_identity.h"
#include "reconstruction/completion_evidence.h"
#include "state/game_database.h"
#include "state/game_object_walk.h"
#include "state/import_rows.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {

// Another parse's import (a hand --log beside the desktop's parse) holds the
// write lock for as long as it stores its log; failing after the usual five
// seconds would lose this log's games, so the import waits its turn.
constexpr std::chrono::milliseconds IMPORT_LOCK_WAIT = std::chrono::minutes(5);

namespace fs = std::filesystem;
using namespace import_rows;

// A borrowed record list, or null when the caller has none.
const Json& records_of(const Json* records) { return records != nullptr ? *records : null_json(); }

// ---- Derived game fields ----------------------------------------------------

bool game_is_complete(const Json& game) {
  const Json& status = json_member(game, "status");
  const Json& outcome = json_member(game, "outcome");
  bool completed = status.is_string() && lower(status.get<std::string>()).starts_with("completed");
  bool decided = outcome == "win" || outcome == "loss";
  bool ended = json_truthy(json_member(game, "ended_at_local")) || json_truthy(json_member(game, "end_line"));
  return completed && decided && ended;
}

Json commander_names(const Json& commanders) {
  if (!commanders.is_array()) return nullptr;
  std::string joined;
  bool any = false;
  for (const Json& entry : commanders) {
    if (!json_truthy(entry)) continue;
    const Json& name = json_member(entry, "name");
    std::string text =
        json_truthy(name) ? report_text(name) : "Unresolved " + report_text(json_member(entry, "arena_id"));
    if (any) joined += " / ";
    joined += text;
    any = true;
  }
  return any ? Json(joined) : Json(nullptr);
}

struct HistoricalFields {
  Json format;
  Json local_went_first;
  Json local_mulligans;
  Json opening_hand_size;
  Json ending_type;
  Json local_commander;
  Json opponent_commander;
  Json max_turn;
};

HistoricalFields historical_fields(const Json& game, const Json& assignment, const Json& action_game) {
  HistoricalFields fields;
  fields.format = first_truthy(json_member(assignment, "format"), json_member(game, "format"));
  const Json& went_first = json_member(game, "player_went_first");
  fields.local_went_first = went_first.is_boolean() ? Json(went_first.get<bool>() ? 1 : 0) : Json(nullptr);
  fields.local_mulligans = json_member(game, "player_mulligans");
  fields.opening_hand_size = json_member(game, "player_opening_hand_size");
  fields.ending_type = json_member(game, "ending_type");
  fields.local_commander = commander_names(json_member(game, "player_commanders"));
  fields.opponent_commander = commander_names(json_member(game, "opponent_commanders"));
  std::optional<std::int64_t> highest;
  const Json& turns = json_member(action_game, "turns");
  if (turns.is_array()) {
    for (const Json& turn : turns) {
      const Json& number = json_member(turn, "turn_number");
      if (!number.is_number_integer()) continue;
      std::int64_t value = number.get<std::int64_t>();
      if (!highest || value > *highest) highest = value;
    }
  }
  fields.max_turn = highest ? Json(*highest) : Json(nullptr);
  return fields;
}

// Binds the eight historical fields to parameters first .. first + 7.
void bind_historical(Statement& statement, int first, const HistoricalFields& fields) {
  bind_value(statement, first, fields.format, "format");
  bind_value(statement, first + 1, fields.local_went_first, "player_went_first");
  bind_value(statement, first + 2, fields.local_mulligans, "player_mulligans");
  bind_value(statement, first + 3, fields.opening_hand_size, "player_opening_hand_size");
  bind_value(statement, first + 4, fields.ending_type, "ending_type");
  bind_value(statement, first + 5, fields.local_commander, "player_commanders");
  bind_value(statement, first + 6, fields.opponent_commander, "opponent_commanders");
  bind_value(statement, first + 7, fields.max_turn, "turns");
}

std::optional<std::string> final_life_totals_json(const Json& game, const Json& action_game) {
  const Json& replayed = json_member(action_game, "final_life_totals");
  if (replayed.is_object() && !replayed.empty()) return compact(replayed, true);
  return compact_map_sorted(json_member(game, "final_life_totals"));
}

std::string natural_key(const Json& game, const std::string& sha256, std::size_t position) {
  if (json_truthy(json_member(game, "game_id"))) return report_text(json_member(game, "game_id"));
  if (json_truthy(json_member(game, "match_id"))) return report_text(json_member(game, "match_id"));
  return sha256 + ":" + std::to_string(position);
}

std::optional<std::string> game_id_of(const Json& record) {
  const Json& id = json_member(record, "game_id");
  if (!json_truthy(id)) return std::nullopt;
  return report_text(id);
}

// Records of one kind by game id; the first record of an id wins.
std::map<std::string, const Json*> by_game_id(const Json& records) {
  std::map<std::string, const Json*> index;
  if (!records.is_array()) return index;
  for (const Json& record : records)
    if (auto id = game_id_of(record)) index.emplace(*id, &record);
  return index;
}

const Json& lookup(const std::map<std::string, const Json*>& index, const std::optional<std::string>& id) {
  if (!id) return null_json();
  auto it = index.find(*id);
  return it == index.end() ? null_json() : *it->second;
}

// A whole number a column stores: an integer within 64 bits, an integral
// float or a decimal text; anything else is refused, naming `key`.
std::int64_t storable_whole_number(const Json& value, std::string_view key) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw SessionImportError("The value of " + std::string(key) + " is too large to be stored.");
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number))) return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t used = 0;
    try {
      std::int64_t number = std::stoll(text, &used, 10);
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  throw SessionImportError("The value of " + std::string(key) + " is not a whole number.");
}

// ---- Database steps -----------------------------------------------------------

// Binds the games columns after natural_key, in their order, to parameters
// first .. first + 20.
void bind_game_columns(Statement& statement, int first, const Json& game, std::int64_t import_id, std::int64_t deck_id,
                       const Json& assignment, const HistoricalFields& historical, bool complete,
                       const Json& action_game) {
  int index = first;
  bind_field(statement, index++, game, "match_id");
  bind_field(statement, index++, game, "game_id");
  statement.bind(index++, import_id);
  statement.bind(index++, deck_id);
  bind_field(statement, index++, game, "started_at_local");
  bind_field(statement, index++, game, "ended_at_local");
  for (const char* key : {"opponent_name", "outcome", "winner_name", "loser_name", "result_reason"})
    bind_field(statement, index++, game, key);
  bind_value(statement, index++, analysis_mode_of(assignment), "analysis_mode");
  bind_field(statement, index++, game, "event_id");
  bind_historical(statement, index, historical);
  index += 8;
  statement.bind(index++, complete ? "complete" : "incomplete");
  bind_text(statement, index++, final_life_totals_json(game, action_game));
  bind_text(statement, index++, compact_map_sorted(json_member(game, "detail_evidence")));
}

struct Prepared {
  std::string sha256;
  std::string evidence_text;
  std::map<std::string, const Json*> actions, zones, combats, game_records;
  const Json* games = nullptr;
};

const Json& assignment_of(const SessionImportView& input, const std::optional<std::string>& game_id) {
  const Json& assignments = records_of(input.game_assignments);
  if (!game_id || !assignments.is_object()) return null_json();
  auto it = assignments.find(*game_id);
  return it == assignments.end() ? null_json() : *it;
}

Json result_record(const fs::path& db_path, const char* status, const std::string& sha256, std::int64_t inserted,
                   std::int64_t updated, std::optional<std::int64_t> refreshed, const Json& export_ids) {
  Json result = Json::object();
  result["database"] = db_path.string();
  result["status"] = status;
  result["source_sha256"] = sha256;
  result["games_inserted"] = inserted;
  result["games_updated"] = updated;
  if (refreshed) result["action_evidence_refreshed"] = *refreshed;
  result["automatic_export_game_ids"] = export_ids;
  return result;
}

const Json& session_deck_of(const SessionImportView& input) {
  static const Json no_deck = Json::object();
  return input.deck != nullptr ? *input.deck : no_deck;
}

// Runs inside the caller's write transaction.
Json import_again(ImportStatements& db, const fs::path& db_path, std::int64_t import_id, const Prepared& prepared,
                  const SessionImportView& input) {
  db.prepare("UPDATE imports SET completion_evidence_json = ? WHERE import_id = ? AND completion_evidence_json IS NULL")
      .bind_all(prepared.evidence_text, import_id)
      .run();
  std::int64_t updated = 0;
  for (const Json& game : *prepared.games) {
    std::optional<std::string> game_id = game_id_of(game);
    if (!game_id) continue;
    const Json& action_game = lookup(prepared.actions, game_id);
    HistoricalFields historical = historical_fields(game, assignment_of(input, game_id), action_game);
    // An older view of a game never overwrites the complete one stored:
    // this log may be a prefix of the one that finished the game.
    const bool complete = game_is_complete(game);
    Statement& update = db.prepare(
        "UPDATE games SET format = ?, local_went_first = ?, local_mulligans = ?, opening_hand_size = ?, "
        "ending_type = ?, local_commander = ?, opponent_commander = ?, max_turn = ?, result_reason = ?, "
        "final_life_totals_json = ?, detail_evidence_json = ?, integrity_diagnostics_json = ? WHERE game_id = ? "
        "AND (? OR completion_status IS NOT 'complete')");
    bind_historical(update, 1, historical);
    bind_field(update, 9, game, "result_reason");
    bind_text(update, 10, final_life_totals_json(game, action_game));
    bind_text(update, 11, compact_map_sorted(json_member(game, "detail_evidence")));
    bind_text(update, 12, integrity_diagnostics_json(action_game));
    update.bind(13, *game_id);
    update.bind(14, complete ? 1 : 0);
    update.run();
    updated += db.changes();
    if (complete) {
      if (auto game_pk = single_int(db, "SELECT game_pk FROM games WHERE game_id = ? ORDER BY game_pk", *game_id))
        updated += refresh_result(db, *game_pk, game);
    }
  }
  std::int64_t refreshed = 0;
  if (const Json& action_games = records_of(input.action_games); action_games.is_array()) {
    for (const Json& action_game : action_games) {
      std::optional<std::string> game_id = game_id_of(action_game);
      if (!game_id) continue;
      Statement& query = db.prepare(
          "SELECT game_pk, action_evidence_schema, completion_status FROM games WHERE game_id = ? AND import_id = ? "
          "ORDER BY game_pk");
      query.bind_all(*game_id, import_id);
      if (!query.step()) continue;
      std::int64_t game_pk = query.column_int64(0);
      std::optional<std::string> stored = query.column_optional_text(1);
      const bool stored_complete = query.column_optional_text(2) == "complete";
      query.reset();
      if (stored == action_evidence_version(action_game)) continue;
      if (stored_complete && !game_is_complete(lookup(prepared.game_records, game_id))) continue;
      replace_action_evidence(db, game_pk, action_game);
      ++refreshed;
    }
  }
  return result_record(db_path, "already_imported", prepared.sha256, 0, updated + refreshed, refreshed, Json::array());
}

// One game of the log as the import stores it: its records, the deck and
// revision it is assigned to, and its derived fields.
struct GameToStore {
  const Json& game;
  std::optional<std::string> game_id;
  const Json& assignment;
  const Json& action_game;
  std::int64_t deck_id = 0;
  std::int64_t revision_id = 0;
  HistoricalFields historical;
  bool complete = false;
};

// What the import did, for its result record.
struct ImportCounts {
  std::int64_t inserted = 0;
  std::int64_t updated = 0;
  Json export_ids = Json::array();
};

std::int64_t insert_import(ImportStatements& db, const LogSnapshot& log, const Prepared& prepared,
                           const SessionImportView& input) {
  std::string filename = input.source_filename.empty() ? log.path().filename().string() : input.source_filename;
  db.prepare(
        "INSERT INTO imports (source_sha256, source_filename, imported_at, session_directory, "
        "completion_evidence_json) VALUES (?, ?, ?, ?, ?)")
      .bind_all(prepared.sha256, filename, input.imported_at, input.session_dir.string(), prepared.evidence_text)
      .run();
  return db.last_insert_rowid();
}

// A game assigned to a deck of its own takes that deck and revision, and
// fills the revision's deck when it was stored empty; else the session's.
void assign_game_deck(ImportStatements& db, GameToStore& entry, const SessionImportView& input) {
  const Json& assignment = entry.assignment;
  if (!json_truthy(json_member(assignment, "deck_identifier")) ||
      !json_truthy(json_member(assignment, "deck_fingerprint"))) {
    return;
  }
  std::string fingerprint = report_text(json_member(assignment, "deck_fingerprint"));
  const Json& assigned_deck = json_member(assignment, "deck");
  std::string deck_json = assigned_deck.is_null() ? "{}" : plain(assigned_deck, true);
  entry.deck_id = ensure_deck(db, fingerprint, report_text(json_member(assignment, "deck_identifier")));
  entry.revision_id = ensure_revision(db, entry.deck_id, fingerprint, input.imported_at, deck_json);
  if (json_truthy(assigned_deck)) {
    db.prepare(
          "UPDATE deck_revisions SET deck_json = ? WHERE revision_id = ? AND (deck_json IN ('{}', 'null', '') "
          "OR deck_json IS NULL)")
        .bind_all(deck_json, entry.revision_id)
        .run();
  }
}

// A complete game is never lowered or rebuilt: it moves to this import
// only when this import brings it complete too, and takes only what can
// improve it.  An incomplete view (an older prefix of the log) changes
// nothing of its result, evidence or ending, and leaves it with the import
// that holds its whole.
void improve_complete_game(ImportStatements& db, std::int64_t game_pk, const std::optional<std::string>& stored_version,
                           const GameToStore& entry, std::int64_t import_id, ImportCounts& counts) {
  const Json& game = entry.game;
  if (entry.complete) {
    db.prepare("UPDATE games SET import_id = ? WHERE game_pk = ?").bind_all(import_id, game_pk).run();
    counts.updated += refresh_result(db, game_pk, game);
  }
  if (assignment_improves(db, game_pk, entry.assignment)) {
    Statement& update =
        db.prepare("UPDATE games SET deck_id = ?, analysis_mode = ?, event_id = ?, format = ? WHERE game_pk = ?");
    update.bind(1, entry.deck_id);
    bind_value(update, 2, analysis_mode_of(entry.assignment), "analysis_mode");
    bind_field(update, 3, game, "event_id");
    bind_value(update, 4, entry.historical.format, "format");
    update.bind(5, game_pk);
    update.run();
    upsert_assignment(db, game_pk, entry.revision_id, entry.assignment, game);
    ++counts.updated;
  }
  if (entry.complete && stored_version != action_evidence_version(entry.action_game)) {
    Statement& update = db.prepare(
        "UPDATE games SET outcome = ?, winner_name = ?, loser_name = ?, result_reason = ?, format = ?, "
        "local_went_first = ?, local_mulligans = ?, opening_hand_size = ?, ending_type = ?, "
        "local_commander = ?, opponent_commander = ?, max_turn = ?, final_life_totals_json = ?, "
        "detail_evidence_json = ? WHERE game_pk = ?");
    bind_field(update, 1, game, "outcome");
    bind_field(update, 2, game, "winner_name");
    bind_field(update, 3, game, "loser_name");
    bind_field(update, 4, game, "result_reason");
    bind_historical(update, 5, entry.historical);
    bind_text(update, 13, final_life_totals_json(game, entry.action_game));
    bind_text(update, 14, compact_map_sorted(json_member(game, "detail_evidence")));
    update.bind(15, game_pk);
    update.run();
    replace_action_evidence(db, game_pk, entry.action_game);
    insert_game_result(db, game_pk, game);
    ++counts.updated;
  }
}

// The games row of `entry` under its natural key: inserted when new,
// overwritten when the stored one was incomplete and this one is complete.
// Returns the row's key when the game's evidence rows are to be written
// anew, none when the stored game stays as it is.
std::optional<std::int64_t> store_game_row(ImportStatements& db, const std::string& key, const GameToStore& entry,
                                           std::int64_t import_id, ImportCounts& counts) {
  Statement& stored =
      db.prepare("SELECT game_pk, completion_status, action_evidence_schema FROM games WHERE natural_key = ?");
  stored.bind(1, key);
  if (!stored.step()) {
    Statement& insert = db.prepare(
        "INSERT INTO games (natural_key, match_id, game_id, import_id, deck_id, started_at, ended_at, "
        "opponent_name, outcome, winner_name, loser_name, result_reason, analysis_mode, event_id, format, "
        "local_went_first, local_mulligans, opening_hand_size, ending_type, local_commander, "
        "opponent_commander, max_turn, completion_status, final_life_totals_json, detail_evidence_json) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, key);
    bind_game_columns(insert, 2, entry.game, import_id, entry.deck_id, entry.assignment, entry.historical,
                      entry.complete, entry.action_game);
    insert.run();
    ++counts.inserted;
    if (entry.complete && entry.game_id) counts.export_ids.push_back(*entry.game_id);
    return db.last_insert_rowid();
  }
  const std::int64_t game_pk = stored.column_int64(0);
  const bool stored_incomplete = stored.column_optional_text(1) == "incomplete";
  const std::optional<std::string> stored_version = stored.column_optional_text(2);
  stored.reset();
  if (!stored_incomplete) {
    improve_complete_game(db, game_pk, stored_version, entry, import_id, counts);
    return std::nullopt;
  }
  if (!entry.complete) return std::nullopt;
  delete_game_children(db, game_pk);
  Statement& overwrite = db.prepare(
      "UPDATE games SET match_id = ?, game_id = ?, import_id = ?, deck_id = ?, started_at = ?, ended_at = ?, "
      "opponent_name = ?, outcome = ?, winner_name = ?, loser_name = ?, result_reason = ?, analysis_mode = ?, "
      "event_id = ?, format = ?, local_went_first = ?, local_mulligans = ?, opening_hand_size = ?, "
      "ending_type = ?, local_commander = ?, opponent_commander = ?, max_turn = ?, completion_status = ?, "
      "final_life_totals_json = ?, detail_evidence_json = ? WHERE game_pk = ?");
  bind_game_columns(overwrite, 1, entry.game, import_id, entry.deck_id, entry.assignment, entry.historical,
                    entry.complete, entry.action_game);
  overwrite.bind(25, game_pk);
  overwrite.run();
  ++counts.updated;
  if (entry.game_id) counts.export_ids.push_back(*entry.game_id);
  return game_pk;
}

// The rows a stored game owns: its assignment, players, action evidence,
// zone changes, combat events, result and objects.
void store_game_evidence(ImportStatements& db, std::int64_t game_pk, const GameToStore& entry, const Prepared& prepared,
                         const SessionImportView& input, const ObjectsByInstance& objects) {
  upsert_assignment(db, game_pk, entry.revision_id, entry.assignment, entry.game);
  store_players(db, game_pk, entry.game, entry.deck_id, entry.assignment, input.imported_at);
  replace_action_evidence(db, game_pk, entry.action_game);
  if (!input.zone_changes) {
    store_zone_changes(db, game_pk, lookup(prepared.zones, entry.game_id));
  } else if (entry.game_id) {
    store_zone_changes(db, game_pk, input.zone_changes, *entry.game_id);
  }
  store_combat_events(db, game_pk, lookup(prepared.combats, entry.game_id));
  insert_game_result(db, game_pk, entry.game);
  store_game_objects(db, game_pk, objects);
}

void store_unresolved_cards(ImportStatements& db, std::int64_t import_id, const SessionImportView& input) {
  const Json& unresolved = records_of(input.unresolved);
  if (!unresolved.is_array()) return;
  Statement& insert = db.prepare(
      "INSERT OR REPLACE INTO unresolved_cards (import_id, grp_id, resolved_as, confidence, reason, "
      "metadata_json) VALUES (?, ?, ?, ?, ?, ?)");
  for (const Json& row : unresolved) {
    insert.bind(1, import_id).bind(2, storable_whole_number(json_member(row, "grpId"), "grpId"));
    bind_field(insert, 3, row, "resolved_as");
    bind_field(insert, 4, row, "confidence");
    bind_field(insert, 5, row, "reason");
    const Json& metadata = json_member(row, "metadata");
    insert.bind(6, plain(metadata.is_null() ? Json::object() : metadata, false));
    insert.run();
  }
}

// Runs inside the caller's write transaction.
Json import_new(ImportStatements& db, const fs::path& db_path, const LogSnapshot& log, const Prepared& prepared,
                const SessionImportView& input, const std::vector<ObjectsByInstance>& objects) {
  const std::int64_t import_id = insert_import(db, log, prepared, input);
  std::int64_t session_deck = ensure_deck(db, input.deck_fingerprint, input.deck_id_text);
  std::int64_t session_revision =
      ensure_revision(db, session_deck, input.deck_fingerprint, input.imported_at, plain(session_deck_of(input), true));
  store_session_deck_cards(db, session_deck, session_deck_of(input));

  ImportCounts counts;
  std::size_t position = 0;
  for (const Json& game : *prepared.games) {
    ++position;
    std::optional<std::string> game_id = game_id_of(game);
    const Json& assignment = assignment_of(input, game_id);
    const Json& action_game = lookup(prepared.actions, game_id);
    GameToStore entry{game, game_id, assignment, action_game, session_deck, session_revision, {}, false};
    assign_game_deck(db, entry, input);
    entry.historical = historical_fields(game, assignment, action_game);
    entry.complete = game_is_complete(game);
    const std::string key = natural_key(game, prepared.sha256, position);
    if (const auto game_pk = store_game_row(db, key, entry, import_id, counts)) {
      store_game_evidence(db, *game_pk, entry, prepared, input, objects[position - 1]);
    }
  }
  store_unresolved_cards(db, import_id, input);
  return result_record(db_path, "imported", prepared.sha256, counts.inserted, counts.updated, std::nullopt,
                       counts.export_ids);
}

// Whether the file already holds an import of this log, read without the
// write lock: a new file, or one whose schema predates the imports, holds
// none.  Only decides whether the log is walked before the lock is taken;
// the answer under the lock is the one that counts.
bool import_stored_before_lock(Database& db, const std::string& sha256) {
  try {
    Statement table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'imports'");
    if (!table.step()) return false;
    Statement query = db.prepare("SELECT 1 FROM imports WHERE source_sha256 = ?");
    query.bind(1, sha256);
    return query.step();
  } catch (const SqliteError&) {
    return false;
  }
}

// Commits the schema alone after a failed import.  Only the import's own
// failure is reported, so a failure here leaves the file as the rollback
// did.
void keep_schema(Database& db, const fs::path& db_path) {
  try {
    Transaction schema(db);
    upgrade_game_database(db, db_path);
    schema.commit();
  } catch (const std::exception&) {
  }
}

// The folder itself when it exists, else its nearest ancestor that does:
// a file made there can be linked into the folder once it is created,
// since a folder made below another lies on the same file system.
fs::path nearest_existing_folder(const fs::path& folder) {
  fs::path found = folder.empty() ? fs::path(".") : folder;
  std::error_code error;
  while (!fs::is_directory(found, error) && found.has_relative_path()) {
    const fs::path parent = found.parent_path();
    found = parent.empty() ? fs::path(".") : parent;
  }
  return found;
}

// A new game database filled under a name of its own before the import
// may store: the whole import, commit and sync included, runs while the
// stages before the import stage still run, and storing is then only
// linking the file to the database's name.  Nothing else opens the file,
// so its rollback journal is kept in memory; the file is synced at the
// commit as the database's own would be.  The file has the pages the
// import would have given the database's own file.  A file not published
// is removed.
class NewDatabase {
 public:
  NewDatabase(const NewDatabase&) = delete;
  NewDatabase& operator=(const NewDatabase&) = delete;
  NewDatabase(NewDatabase&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())), result_(std::move(other.result_)) {}
  ~NewDatabase() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
  }

  // The database built for `db_path`, or nullopt when it could not be
  // (the file could not be made, or the import failed): the import then
  // runs on the database's own file, which reports the failure as it
  // always did.
  static std::optional<NewDatabase> build(const fs::path& db_path, const LogSnapshot& log, const Prepared& prepared,
                                          const SessionImportView& input,
                                          const std::vector<ObjectsByInstance>& objects) {
    NewDatabase built(temporary_sibling(nearest_existing_folder(db_path.parent_path()) / db_path.filename()));
    try {
      Database db = Database::open(built.path_);
      db.execute("PRAGMA foreign_keys = ON");
      db.execute("PRAGMA journal_mode = MEMORY");
      db.execute("PRAGMA synchronous = FULL");
      Transaction write(db);
      upgrade_game_database(db, db_path);
      {
        ImportStatements statements(db);
        built.result_ = import_new(statements, db_path, log, prepared, input, objects);
      }
      write.commit();
    } catch (...) {
      return std::nullopt;
    }
    return built;
  }

  // Links the file to `db_path` (creating its folders) and syncs the
  // folders whose entries changed; the import's result, or nullopt when a
  // database of that name appeared meanwhile or the link failed, with
  // nothing changed but the folders made.
  std::optional<Json> publish(const fs::path& db_path) {
    const fs::path folder = db_path.parent_path();
    const fs::path existing = nearest_existing_folder(folder);
    std::error_code error;
    if (!folder.empty()) fs::create_directories(folder, error);
    if (!error) fs::create_hard_link(path_, db_path, error);
    if (error) return std::nullopt;
    fs::remove(path_, error);
    path_.clear();
    // The database's entry, the entries of the folders made for it, and the
    // temporary's removal, which is in the first folder that existed.
    for (fs::path synced = folder.empty() ? fs::path(".") : folder;; synced = synced.parent_path()) {
      sync_directory(synced);
      if (synced == existing || !synced.has_relative_path()) break;
    }
    return std::move(result_);
  }

 private:
  explicit NewDatabase(fs::path path) : path_(std::move(path)) {}

  fs::path path_;
  Json result_;
};

std::string sorted_evidence_text(const CompletionTokens& tokens) {
  Json list = Json::array();
  for (const CompletionToken& token : tokens) list.push_back(token);  // a std::set is sorted
  return plain_json(list);
}

}  // namespace

std::string file_sha256(const fs::path& path) { return sha256_file_hex(path); }

SessionImportView session_import_view(const SessionImportInput& input) {
  SessionImportView view;
  view.source_filename = input.source_filename;
  view.session_dir = input.session_dir;
  view.imported_at = input.imported_at;
  view.deck_id_text = input.deck_id_text;
  view.deck_fingerprint = input.deck_fingerprint;
  view.deck = &input.deck;
  view.games = &input.games;
  view.action_games = &input.action_games;
  view.zone_games = &input.zone_games;
  view.combat_games = &input.combat_games;
  view.unresolved = &input.unresolved;
  view.game_assignments = &input.game_assignments;
  return view;
}

namespace {

// import_session, with the commit (or the schema kept after a failure)
// held until `may_store` allows it when one is given: nullopt when it does
// not, with nothing of the import left in the database.
std::optional<Json> import_with(const fs::path& db_path, const LogSnapshot& log, const SessionImportView& input,
                                const std::function<bool()>& may_store) {
  Prepared prepared;
  std::string_view bytes = log.bytes();
  // The identity and the completion evidence come from the bytes that were
  // parsed, not from the file on disk, which Arena may have extended since.
  prepared.sha256 = log.sha256();
  CompletionTokens tokens;
  std::string_view tail =
      bytes.size() > COMPLETION_TAIL_BYTES ? bytes.substr(bytes.size() - COMPLETION_TAIL_BYTES) : bytes;
  collect_completion_tokens(tail, 0, tokens);
  // The tail is read once: its pages go now, not with the stages'.
  log.release_resident_pages(bytes.size() - tail.size(), bytes.size());
  prepared.evidence_text = sorted_evidence_text(tokens);
  static const Json no_games = Json::array();
  prepared.games = records_of(input.games).is_array() ? input.games : &no_games;
  prepared.game_records = by_game_id(*prepared.games);
  prepared.actions = by_game_id(records_of(input.action_games));
  if (!input.zone_changes) prepared.zones = by_game_id(records_of(input.zone_games));
  prepared.combats = by_game_id(records_of(input.combat_games));

  std::optional<std::vector<ObjectsByInstance>> objects;
  bool held = static_cast<bool>(may_store);
  std::error_code missing;
  if (held && !fs::exists(db_path, missing)) {
    // Opening the database creates its file (and folder), so a new one is
    // built under a name of its own while the answer is awaited and gets
    // the database's name only once the import may store: an import that
    // may not store anything leaves no file behind.  When it could not be
    // built, or a database appeared meanwhile, the import runs as for any
    // database.
    objects = walk_game_objects(log, *prepared.games);
    std::optional<NewDatabase> built = NewDatabase::build(db_path, log, prepared, input, *objects);
    if (!may_store()) return std::nullopt;
    held = false;
    if (built)
      if (std::optional<Json> result = built->publish(db_path)) return result;
  }
  Database db = open_game_database(db_path, IMPORT_LOCK_WAIT);
  if (!objects && !import_stored_before_lock(db, prepared.sha256)) {
    // The log is read before the write lock is taken, so that readers and
    // the notes window wait only for the writes themselves.
    objects = walk_game_objects(log, *prepared.games);
  }
  // The schema comes up in the import's own transaction, so that a new
  // file is created and filled by one commit.  The hash is looked up again
  // under the write lock: another parse of the same log may have stored it
  // since, and this one then only refreshes.
  Json result;
  bool upgraded = false;
  try {
    Transaction write(db);
    upgrade_game_database(db, db_path);
    upgraded = true;
    {
      ImportStatements statements(db);
      if (const std::optional<std::int64_t> import_id =
              single_int(statements, "SELECT import_id FROM imports WHERE source_sha256 = ?", prepared.sha256)) {
        result = import_again(statements, db_path, *import_id, prepared, input);
      } else {
        if (!objects) objects = walk_game_objects(log, *prepared.games);
        result = import_new(statements, db_path, log, prepared, input, *objects);
      }
    }
    // The transaction's rollback leaves the file as it was.
    if (held && !may_store()) return std::nullopt;
    held = false;
    write.commit();
  } catch (...) {
    // An import that may store nothing reports nothing either: whatever
    // denied it is the failure that counts.
    if (held && !may_store()) return std::nullopt;
    // The import's rows are gone; the schema stays, as when it had a commit
    // of its own, so that a reader of a file whose first import failed
    // finds its tables, empty.
    if (upgraded) keep_schema(db, db_path);
    throw;
  }
  return result;
}

}  // namespace

Json import_session(const fs::path& db_path, const LogSnapshot& log, const SessionImportView& input) {
  return *import_with(db_path, log, input, {});
}

std::optional<Json> import_session_held(const fs::path& db_path, const LogSnapshot& log, const SessionImportView& input,
                                        const std::function<bool()>& may_store) {
  return import_with(db_path, log, input, may_store);
}

Json import_session(const fs::path& db_path, const LogSnapshot& log, const SessionImportInput& input) {
  return import_session(db_path, log, session_import_view(input));
}

Json import_session(const fs::path& db_path, const fs::path& source_log, const SessionImportInput& input) {
  LogSnapshot log = LogSnapshot::open(source_log);
  return import_session(db_path, log, input);
}

Json unparsed_live_logs(const fs::path& log_folder, const fs::path& db_path) {
  std::set<std::string> imported, known;
  std::error_code error;
  if (fs::exists(db_path, error)) {
    try {
      Database db = Database::open_read_only(db_path, ReadOnlyKind::read_only);
      Statement hashes = db.prepare("SELECT source_sha256 FROM imports");
      while (hashes.step()) imported.insert(hashes.column_text(0));
      Statement has_column =
          db.prepare("SELECT 1 FROM pragma_table_info('imports') WHERE name = 'completion_evidence_json'");
      if (has_column.step()) {
        Statement evidence =
            db.prepare("SELECT completion_evidence_json FROM imports WHERE completion_evidence_json IS NOT NULL");
        while (evidence.step()) {
          Json list;
          try {
            list = parse_json_untrusted(evidence.column_text(0));
          } catch (const JsonError&) {
            continue;
          }
          if (!list.is_array()) continue;
          for (const Json& token : list) known.insert(report_text(token));
        }
      }
    } catch (const SqliteError&) {
      // The preflight only advises; what was read so far stands.
    }
  }

  Json result = Json::array();
  for (const char* name : {"Player-prev.log", "Player.log"}) {
    fs::path path = log_folder / name;
    if (!fs::is_regular_file(path, error)) continue;
    std::string sha256 = file_sha256(path);
    if (imported.contains(sha256)) continue;
    Json fresh = Json::array();
    for (const CompletionToken& token : completion_evidence({path}))
      if (!known.contains(token)) fresh.push_back(token);
    if (fresh.empty()) continue;
    platform::FileIdentity identity = platform::file_identity(path);
    Json entry = Json::object();
    entry["path"] = path.string();
    entry["sha256"] = sha256;
    entry["modified"] = static_cast<double>(identity.mtime_ns) / 1e9;
    entry["new_completion_evidence"] = fresh;
    result.push_back(entry);
  }
  return result;
}

}  // namespace tovrin
