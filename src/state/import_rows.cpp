/*
 * Turns the JSON records of an imported session into rows of the game database, one group of
 * tables per function. Values pass through bind_value, or through helpers that turn them into text
 * or a whole number first, and a value that bind_value cannot store ends in a SessionImportError.
 * Decks come first: the id from ensure_deck feeds ensure_revision, store_session_deck_cards and
 * store_players, and the revision id feeds upsert_assignment. The functions that update the games
 * table expect the game's row to exist already. They share no state beyond the ImportStatements
 * they are handed, and none of them begins or commits a transaction.
 */
#include "state/import_rows.h"

#include <limits>
#include <utility>

#include "common/log_json.h"
#include "common/text.h"

namespace tovrin::import_rows {

namespace {

// Shared by both store_zone_changes overloads, which bind its eight parameters by position, so a
// change to the column order must be made in both. The category is a literal NULL and takes no
// parameter.
constexpr const char* INSERT_ZONE_CHANGE =
    "INSERT INTO zone_changes (game_pk, line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, "
    "category) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)";

// The card-id columns hold 0 for a missing id.
Json id_or_zero(const Json& value) { return json_truthy(value) ? value : Json(0); }

// Gives the value as a signed 64-bit number, or nullopt where bind_value would throw or bind
// another type. store_game_objects uses it so that an odd field costs one column and not the
// import.
std::optional<std::int64_t> object_number(const Json& value) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values. Without it 18446744073709551615 would reach the signed read below and come out as -1.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Orders the ways a deck was matched to a game, higher being stronger, for assignment_improves. A
// missing or unlisted method gets 1, the same as "session_active_deck", so it still beats
// "unknown_constructed".
int method_rank(const std::optional<std::string>& method) {
  if (method == "unknown_constructed") return 0;
  if (method == "session_active_deck") return 1;
  if (method == "commander") return 2;
  if (method == "course_event_registry") return 3;
  return 1;
}

// The second key of the comparison in assignment_improves. Case is ignored, and a missing or
// unlisted word ranks -1, below "low", so any listed confidence beats it when the methods tie.
int confidence_rank(const std::optional<std::string>& confidence) {
  if (!confidence) return -1;
  std::string word = lower(*confidence);
  if (word == "low") return 0;
  if (word == "medium") return 1;
  if (word == "high") return 2;
  return -1;
}

// Keeps null apart from text, so that the rank functions see a missing value as missing and not as
// some word.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return report_text(value);
}

}  // namespace

// One static null shared by all callers, so a reference to it stays valid after the call. The Side
// records in store_players hold such a reference.
const Json& null_json() {
  static const Json value = nullptr;
  return value;
}

// A copy, not a reference: callers pass temporaries as the fallback.
Json first_truthy(const Json& a, const Json& b) { return json_truthy(a) ? a : b; }

// The compact form used for stored JSON columns. Non-ASCII characters are written as escapes, and
// keys are sorted only on request, so that equal maps with differently ordered keys can give equal
// text.
std::string compact(const Json& value, bool sort_keys) {
  JsonWriteOptions options;
  options.compact = true;
  options.sort_keys = sort_keys;
  options.ensure_ascii = true;
  return write_json(value, options);
}

// Same escaping as compact() but without the compact layout. The combat event payloads are written
// this way, so swapping one function for the other changes the stored text.
std::string plain(const Json& value, bool sort_keys) {
  JsonWriteOptions options;
  options.sort_keys = sort_keys;
  options.ensure_ascii = true;
  return write_json(value, options);
}

// Anything but a map gives nullopt, which binds as NULL; an empty map still gives text.
std::optional<std::string> compact_map_sorted(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return compact(value, true);
}

// Anything but a list gives nullopt, so a missing list is stored as NULL while an empty one is
// stored as "[]". Element order is kept.
std::optional<std::string> compact_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  return compact(value, false);
}

// Binds one record value.  A list or a map has no column form, so it is a
// record the database cannot store, and the whole import is undone.
void bind_value(Statement& statement, int index, const Json& value, std::string_view key) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: statement.bind(index, nullptr); return;
    case Json::value_t::boolean: statement.bind(index, std::int64_t{value.get<bool>() ? 1 : 0}); return;
    case Json::value_t::number_integer: statement.bind(index, value.get<std::int64_t>()); return;
    // Columns hold signed 64-bit integers, so 9223372036854775807 is the largest value accepted.
    // Anything above it throws, as the cast would otherwise store a negative number.
    case Json::value_t::number_unsigned: {
      std::uint64_t number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw SessionImportError("The value of " + std::string(key) + " is too large to be stored.");
      statement.bind(index, static_cast<std::int64_t>(number));
      return;
    }
    case Json::value_t::number_float: statement.bind(index, value.get<double>()); return;
    case Json::value_t::string: statement.bind(index, value.get_ref<const std::string&>()); return;
    default: throw SessionImportError("The value of " + std::string(key) + " is a list or a map and cannot be stored.");
  }
}

// The key serves twice, to look the value up in the record and to name it in the error text.
void bind_field(Statement& statement, int index, const Json& record, std::string_view key) {
  bind_value(statement, index, json_member(record, key), key);
}

void bind_text(Statement& statement, int index, const std::optional<std::string>& value) {
  statement.bind(index, value);
}

// A diagnostics value that is not a list gives nullopt, and entries that are not maps are dropped.
// For example [{"b":1,"a":2},"x"] is stored as [{"a":2,"b":1}], and a list without any map as
// "[]".
std::optional<std::string> integrity_diagnostics_json(const Json& action_game) {
  const Json& diagnostics = json_member(action_game, "integrity_diagnostics");
  if (!diagnostics.is_array()) return std::nullopt;
  Json maps = Json::array();
  for (const Json& entry : diagnostics)
    if (entry.is_object()) maps.push_back(entry);
  return compact(maps, true);
}

std::string action_evidence_version(const Json& action_game) {
  const Json& version = json_member(action_game, "action_evidence_schema");
  return json_truthy(version) ? report_text(version) : LEGACY_ACTION_EVIDENCE;
}

// Runs a query with one text parameter and returns the first column of its first row, or nullopt
// when no row matches. Callers that dereference the result directly rely on having just inserted
// the row or found it present.
std::optional<std::int64_t> single_int(ImportStatements& db, std::string_view sql, const std::string& key) {
  Statement& query = db.prepare(sql);
  query.bind(1, key);
  if (!query.step()) return std::nullopt;
  return query.column_optional_int64(0);
}

// Inserts the deck if its fingerprint is new, then reads the id back by fingerprint. The read is
// needed because an ignored insert yields no new row id. An existing deck keeps its stored
// identifier, even if another one is passed in.
std::int64_t ensure_deck(ImportStatements& db, const std::string& fingerprint, const std::string& identifier) {
  db.prepare("INSERT OR IGNORE INTO decks (fingerprint, identifier) VALUES (?, ?)")
      .bind_all(fingerprint, identifier)
      .run();
  return *single_int(db, "SELECT deck_id FROM decks WHERE fingerprint = ?", fingerprint);
}

// Works like ensure_deck, with the deck id and the fingerprint together as the key. When the
// insert is ignored, the stored date and deck JSON stay as first written. A new revision starts
// with empty added and removed lists.
std::int64_t ensure_revision(ImportStatements& db, std::int64_t deck_id, const std::string& fingerprint,
                             const std::string& revision_date, const std::string& deck_json) {
  db.prepare(
        "INSERT OR IGNORE INTO deck_revisions (deck_id, fingerprint, revision_date, deck_json, added_json, "
        "removed_json) VALUES (?, ?, ?, ?, '[]', '[]')")
      .bind_all(deck_id, fingerprint, revision_date, deck_json)
      .run();
  Statement& query = db.prepare("SELECT revision_id FROM deck_revisions WHERE deck_id = ? AND fingerprint = ?");
  query.bind_all(deck_id, fingerprint);
  query.step();
  return query.column_int64(0);
}

// Writes the cards of both deck sections, and those of the command zone a second time into
// commanders. Rows are only added or replaced here, never deleted. Both inserts name no columns,
// so the bind order must follow the column order of the tables.
void store_session_deck_cards(ImportStatements& db, std::int64_t deck_id, const Json& deck) {
  Statement& card = db.prepare("INSERT OR REPLACE INTO deck_cards VALUES (?, ?, ?, ?, ?)");
  Statement& commander = db.prepare("INSERT OR REPLACE INTO commanders VALUES (?, ?, ?, ?)");
  for (const char* section : {"main_deck", "command_zone"}) {
    const Json& rows = json_member(deck, section);
    if (!rows.is_array()) continue;
    for (const Json& row : rows) {
      const Json& arena_id = json_member(row, "arena_id");
      // Rows without a positive whole-number id are passed over, so one bad card does not stop the
      // rest of the deck.
      if (!arena_id.is_number_integer() || arena_id.get<std::int64_t>() <= 0) continue;
      // A row without a usable quantity counts as one copy. The result is held by value because
      // the fallback is a temporary.
      const Json quantity = first_truthy(json_member(row, "quantity"), Json(1));
      card.bind(1, deck_id).bind(2, section);
      bind_value(card, 3, arena_id, "arena_id");
      bind_field(card, 4, row, "name");
      bind_value(card, 5, quantity, "quantity");
      card.run();
      // The section is a plain character pointer, so it is wrapped in a string_view to compare the
      // text and not the address.
      if (std::string_view(section) == "command_zone") {
        commander.bind(1, deck_id);
        bind_value(commander, 2, arena_id, "arena_id");
        bind_field(commander, 3, row, "name");
        bind_value(commander, 4, quantity, "quantity");
        commander.run();
      }
    }
  }
}

// The game's row of the results table, replaced whole.
void insert_game_result(ImportStatements& db, std::int64_t game_pk, const Json& game) {
  Statement& result = db.prepare("INSERT OR REPLACE INTO game_results VALUES (?, ?, ?, ?, ?, ?)");
  result.bind(1, game_pk);
  bind_field(result, 2, game, "outcome");
  bind_field(result, 3, game, "winner_name");
  bind_field(result, 4, game, "loser_name");
  bind_field(result, 5, game, "result_confidence");
  bind_field(result, 6, game, "result_reason");
  result.run();
}

// Result refresh of a stored game; 1 when its games row changed.
int refresh_result(ImportStatements& db, std::int64_t game_pk, const Json& game) {
  // IS NOT treats NULL as an ordinary value, so NULL against NULL counts as equal and NULL against
  // "win" as different; with <> neither would match. The condition matters because SQLite counts
  // every row an UPDATE matches as changed, even when it writes the same values.
  Statement& update = db.prepare(
      "UPDATE games SET outcome = ?1, winner_name = ?2, loser_name = ?3, result_reason = ?4 WHERE game_pk = ?5 "
      "AND (outcome IS NOT ?1 OR winner_name IS NOT ?2 OR loser_name IS NOT ?3 OR result_reason IS NOT ?4)");
  bind_field(update, 1, game, "outcome");
  bind_field(update, 2, game, "winner_name");
  bind_field(update, 3, game, "loser_name");
  bind_field(update, 4, game, "result_reason");
  update.bind(5, game_pk);
  update.run();
  // Must be read before insert_game_result runs, since that insert would replace the change count.
  // The results row is then rewritten whether or not the games row changed.
  int changed = db.changes() > 0 ? 1 : 0;
  insert_game_result(db, game_pk, game);
  return changed;
}

// Swaps out everything derived from a game's action report: turns, actions, life changes,
// battlefield observations and the two evidence columns of the games row. Old rows go first, so a
// list that is absent from the new report leaves its table empty for this game. Zone changes and
// combat events are not touched.
void replace_action_evidence(ImportStatements& db, std::int64_t game_pk, const Json& action_game) {
  for (const char* sql :
       {"DELETE FROM turns WHERE game_pk = ?", "DELETE FROM card_actions WHERE game_pk = ?",
        "DELETE FROM life_changes WHERE game_pk = ?", "DELETE FROM battlefield_observations WHERE game_pk = ?"})
    db.prepare(sql).bind(1, game_pk).run();

  const Json& turns = json_member(action_game, "turns");
  if (turns.is_array()) {
    Statement& insert =
        db.prepare("INSERT OR IGNORE INTO turns (game_pk, turn_number, active_player) VALUES (?, ?, ?)");
    for (const Json& turn : turns) {
      insert.bind(1, game_pk);
      bind_field(insert, 2, turn, "turn_number");
      bind_field(insert, 3, turn, "active_player");
      insert.run();
    }
  }

  const Json& actions = json_member(action_game, "actions");
  if (actions.is_array()) {
    Statement& insert = db.prepare(
        "INSERT OR REPLACE INTO card_actions (game_pk, sequence, turn_number, line, active_player, phase, "
        "phase_label, step, step_label, action_type, actor_name, instance_id, grp_id, card_name, "
        "target_instance_id, target_grp_id, target_name, amount, detail, combat_number, object_type, "
        "source_instance_id, source_grp_id, source_name, identity_basis, confidence, evidence, is_token, "
        "observed_card_types_json, observed_subtypes_json, observed_power, observed_toughness, "
        "official_identity_status, display_identity_source, display_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Statement& life = db.prepare(
        "INSERT INTO life_changes (game_pk, turn_number, sequence, player_name, source_grp_id, source_name, "
        "amount) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const Json& action : actions) {
      insert.bind(1, game_pk);
      // The index must walk the parameters in the column order of the insert. The first loop fills
      // 2 to 12, so arena_id lands on 13, the grp_id column, and display_name ends on 35. A new
      // column needs its bind at the matching place.
      int index = 2;
      for (const char* key : {"sequence", "turn_number", "line", "active_player", "phase", "phase_label", "step",
                              "step_label", "action_type", "actor_name", "instance_id"})
        bind_field(insert, index++, action, key);
      bind_value(insert, index++, id_or_zero(json_member(action, "arena_id")), "arena_id");
      bind_field(insert, index++, action, "card_name");
      bind_field(insert, index++, action, "target_instance_id");
      bind_value(insert, index++, id_or_zero(json_member(action, "target_arena_id")), "target_arena_id");
      for (const char* key : {"target_name", "amount", "detail", "combat_number", "object_type", "source_instance_id"})
        bind_field(insert, index++, action, key);
      bind_value(insert, index++, id_or_zero(json_member(action, "source_arena_id")), "source_arena_id");
      for (const char* key : {"source_name", "identity_basis", "confidence", "evidence"})
        bind_field(insert, index++, action, key);
      const Json& is_token = json_member(action, "is_token");
      // Three states are kept: null stays NULL for not known, and any other value becomes 1 or 0.
      bind_value(insert, index++, is_token.is_null() ? Json(nullptr) : Json(json_truthy(is_token) ? 1 : 0), "is_token");
      bind_text(insert, index++, compact_list(json_member(action, "observed_card_types")));
      bind_text(insert, index++, compact_list(json_member(action, "observed_subtypes")));
      for (const char* key : {"observed_power", "observed_toughness", "official_identity_status",
                              "display_identity_source", "display_name"})
        bind_field(insert, index++, action, key);
      insert.run();

      // A life change is stored twice, as an action above and as a row here. The names shift on
      // the way: the action's target becomes the player, and its own card becomes the source.
      if (json_member(action, "action_type") == "life_change") {
        life.bind(1, game_pk);
        bind_field(life, 2, action, "turn_number");
        bind_field(life, 3, action, "sequence");
        bind_field(life, 4, action, "target_name");
        bind_value(life, 5, id_or_zero(json_member(action, "arena_id")), "arena_id");
        bind_field(life, 6, action, "card_name");
        bind_field(life, 7, action, "amount");
        life.run();
      }
    }
  }

  // Runs even when the report has no actions, so the schema mark and diagnostics on the games row
  // match the evidence just written.
  Statement& version =
      db.prepare("UPDATE games SET action_evidence_schema = ?, integrity_diagnostics_json = ? WHERE game_pk = ?");
  version.bind(1, action_evidence_version(action_game));
  bind_text(version, 2, integrity_diagnostics_json(action_game));
  version.bind(3, game_pk);
  version.run();

  const Json& observations = json_member(action_game, "battlefield_observations");
  if (observations.is_array()) {
    Statement& insert = db.prepare(
        "INSERT OR REPLACE INTO battlefield_observations (game_pk, turn_number, line, instance_id, payload_json) "
        "VALUES (?, ?, ?, ?, ?)");
    for (const Json& observation : observations) {
      insert.bind(1, game_pk);
      bind_field(insert, 2, observation, "turn_number");
      bind_field(insert, 3, observation, "line");
      bind_field(insert, 4, observation, "instance_id");
      // The whole observation is kept as JSON; the columns before it only repeat the fields used
      // to find it.
      insert.bind(5, compact(observation, false));
      insert.run();
    }
  }
}

// Links the local player and the opponent to the game, then gives a local player with a user id a
// profile, sets it on the games row and ties the deck to it.
void store_players(ImportStatements& db, std::int64_t game_pk, const Json& game, std::int64_t deck_id,
                   const Json& assignment, const std::string& imported_at) {
  struct Side {
    const Json& name;
    const Json& user_id;
    const Json& seat;
    const char* role;
  };
  // The opponent has no user id here and is therefore identified by name alone.
  const Side sides[] = {
      {json_member(game, "player_name"), json_member(game, "local_user_id"), json_member(game, "player_seat_id"),
       "local"},
      {json_member(game, "opponent_name"), null_json(), json_member(game, "opponent_seat_id"), "opponent"},
  };
  for (const Side& side : sides) {
    // A side with neither a name nor a user id would have nothing to be keyed by, so it gets no
    // row.
    if (!json_truthy(side.name) && !json_truthy(side.user_id)) continue;
    // The prefix marks keys made from a name, so that they stay apart from real user ids: an
    // opponent called Goblin becomes "name:Goblin". Opponents with the same name in different
    // games share that key.
    std::string arena_user_id =
        json_truthy(side.user_id) ? report_text(side.user_id) : "name:" + report_text(side.name);
    Statement& player =
        db.prepare("INSERT OR IGNORE INTO players (arena_user_id, player_name, seat_id) VALUES (?, ?, ?)");
    player.bind(1, arena_user_id);
    bind_value(player, 2, side.name, "player_name");
    bind_value(player, 3, side.seat, "seat_id");
    player.run();
    // Read back by key because the insert may have been ignored, in which case the stored name and
    // seat stay as they were.
    std::int64_t player_id = *single_int(db, "SELECT player_id FROM players WHERE arena_user_id = ?", arena_user_id);
    db.prepare("INSERT OR IGNORE INTO game_players VALUES (?, ?, ?)").bind_all(game_pk, player_id, side.role).run();

    // Only the local side with a real user id goes on to a profile; a name key is not enough.
    if (std::string_view(side.role) != "local" || !json_truthy(side.user_id)) continue;
    Statement& profile = db.prepare(
        "INSERT OR IGNORE INTO arena_profiles (arena_user_id, friendly_label, player_name, created_at) "
        "VALUES (?, ?, ?, ?)");
    profile.bind(1, arena_user_id);
    bind_value(profile, 2, first_truthy(side.name, Json("Arena Profile")), "player_name");
    bind_value(profile, 3, side.name, "player_name");
    profile.bind(4, imported_at);
    profile.run();
    std::int64_t profile_id =
        *single_int(db, "SELECT profile_id FROM arena_profiles WHERE arena_user_id = ?", arena_user_id);
    db.prepare("UPDATE games SET arena_profile_id = ? WHERE game_pk = ?").bind_all(profile_id, game_pk).run();
    const Json& arena_deck = json_member(assignment, "deck_id");
    std::string arena_deck_id = arena_deck.is_null() ? "" : report_text(arena_deck);
    db.prepare("INSERT OR IGNORE INTO profile_decks (profile_id, deck_id, arena_deck_id) VALUES (?, ?, ?)")
        .bind_all(profile_id, deck_id, arena_deck_id)
        .run();
  }
}

// Accepts the event list under either of two keys. "events" wins whenever it is a list, even an
// empty one, and "zone_events" is read only otherwise.
void store_zone_changes(ImportStatements& db, std::int64_t game_pk, const Json& zone_game) {
  const Json& events = json_member(zone_game, "events").is_array() ? json_member(zone_game, "events")
                                                                   : json_member(zone_game, "zone_events");
  if (!events.is_array()) return;
  Statement& insert = db.prepare(INSERT_ZONE_CHANGE);
  for (const Json& event : events) {
    insert.bind(1, game_pk);
    bind_field(insert, 2, event, "line");
    bind_field(insert, 3, event, "sequence");
    bind_field(insert, 4, event, "instance_id");
    const Json& arena_id = json_member(event, "arena_id");
    const Json& grp_id = json_member(event, "grp_id");
    // Only null moves on to the next choice, so an arena_id of 0 is stored as 0 without looking at
    // grp_id. With both null the column gets 0.
    bind_value(insert, 5, !arena_id.is_null() ? arena_id : !grp_id.is_null() ? grp_id : Json(0), "arena_id");
    bind_field(insert, 6, event, "card_name");
    bind_field(insert, 7, event, "from_zone");
    bind_field(insert, 8, event, "to_zone");
    insert.run();
  }
}

// Takes the rows from a callback source instead of a JSON list, writing each one as it arrives.
// The lambda refers to locals of this function, so the source may call it only before returning.
void store_zone_changes(ImportStatements& db, std::int64_t game_pk, const ZoneChangeSource& source,
                        const std::string& game_id) {
  Statement& insert = db.prepare(INSERT_ZONE_CHANGE);
  source(game_id, [&](const ZoneChangeRow& change) {
    insert.bind_all(game_pk, change.line, change.sequence, change.instance_id, change.arena_id, change.card_name,
                    change.from_zone, change.to_zone);
    insert.run();
  });
}

void store_combat_events(ImportStatements& db, std::int64_t game_pk, const Json& combat_report) {
  const Json& events = json_member(combat_report, "combat_events");
  if (!events.is_array()) return;
  Statement& insert = db.prepare(
      "INSERT INTO combat_events (game_pk, turn_number, sequence, event_type, attacker, blocker, amount, "
      "payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // The sequence is the event's place in the list, starting at 1; a sequence inside the entry is
  // not used for the column.
  std::int64_t number = 0;
  for (const Json& entry : events) {
    insert.bind(1, game_pk);
    bind_field(insert, 2, entry, "turn_number");
    insert.bind(3, ++number);
    bind_value(insert, 4, first_truthy(json_member(entry, "event_type"), json_member(entry, "type")), "event_type");
    bind_field(insert, 5, entry, "attacker_name");
    bind_field(insert, 6, entry, "blocker_name");
    bind_field(insert, 7, entry, "amount");
    insert.bind(8, plain(entry, false));
    insert.run();
  }
}

// Stores what walk_game_objects found, one row per instance id. Each text is parsed again to fill
// the id columns and then written back through compact(), which escapes non-ASCII characters.
void store_game_objects(ImportStatements& db, std::int64_t game_pk, const ObjectsByInstance& objects) {
  Statement& insert = db.prepare(
      "INSERT OR IGNORE INTO game_objects (game_pk, instance_id, grp_id, overlay_grp_id, name, zone_id, "
      "controller_seat_id, owner_seat_id, object_json) VALUES (?, ?, ?, ?, NULL, ?, ?, ?, ?)");
  for (const auto& [instance_id, text] : objects) {
    // An object that does not parse, is not a map or has no positive grpId is skipped, and the
    // others are still stored.
    std::optional<Json> object = parse_log_json_line(text);
    if (!object || !object->is_object()) continue;
    std::optional<std::int64_t> grp_id = object_number(json_member(*object, "grpId"));
    if (!grp_id || *grp_id <= 0) continue;
    insert.bind(1, game_pk).bind(2, instance_id).bind(3, *grp_id);
    // Only whole numbers go into the id columns; whatever else Arena wrote
    // stays in the object's JSON, so an odd value never fails the import.
    for (auto [index, key] : {std::pair{4, "overlayGrpId"}, {5, "zoneId"}, {6, "controllerSeatId"}, {7, "ownerSeatId"}})
      insert.bind(index, object_number(json_member(*object, key)));
    insert.bind(8, compact(*object, false));
    insert.run();
  }
}

// Clears every per-game table this code writes, but leaves the games row, players, profiles and
// decks, which other games may share. A new table keyed by game_pk needs its delete here as well.
void delete_game_children(ImportStatements& db, std::int64_t game_pk) {
  for (const char* sql :
       {"DELETE FROM game_players WHERE game_pk = ?", "DELETE FROM turns WHERE game_pk = ?",
        "DELETE FROM game_objects WHERE game_pk = ?", "DELETE FROM card_actions WHERE game_pk = ?",
        "DELETE FROM zone_changes WHERE game_pk = ?", "DELETE FROM combat_events WHERE game_pk = ?",
        "DELETE FROM life_changes WHERE game_pk = ?", "DELETE FROM battlefield_observations WHERE game_pk = ?",
        "DELETE FROM game_results WHERE game_pk = ?", "DELETE FROM game_deck_assignments WHERE game_pk = ?"})
    db.prepare(sql).bind(1, game_pk).run();
}

// Decides whether a new deck assignment should replace the stored one. It writes nothing. An
// assignment without both an identifier and a fingerprint never improves on anything, and neither
// does one for a game that is not stored.
bool assignment_improves(ImportStatements& db, std::int64_t game_pk, const Json& assignment) {
  if (!json_truthy(json_member(assignment, "deck_identifier")) ||
      !json_truthy(json_member(assignment, "deck_fingerprint")))
    return false;
  // The left joins keep the game's row when it has no assignment, deck or revision yet; those
  // columns then read as NULL.
  Statement& query = db.prepare(
      "SELECT a.confidence, a.assignment_method, d.identifier, r.fingerprint FROM games g "
      "LEFT JOIN game_deck_assignments a ON a.game_pk = g.game_pk LEFT JOIN decks d ON d.deck_id = g.deck_id "
      "LEFT JOIN deck_revisions r ON r.revision_id = a.revision_id WHERE g.game_pk = ?");
  query.bind(1, game_pk);
  if (!query.step()) return false;
  std::optional<std::string> stored_confidence = query.column_optional_text(0);
  std::optional<std::string> stored_method = query.column_optional_text(1);
  std::optional<std::string> stored_identifier = query.column_optional_text(2);
  std::optional<std::string> stored_fingerprint = query.column_optional_text(3);

  std::string identifier = report_text(json_member(assignment, "deck_identifier"));
  std::string fingerprint = report_text(json_member(assignment, "deck_fingerprint"));
  // Pairs compare by method first and by confidence only on a tie. An incoming "commander" with
  // "low" is (2, 0) and beats a stored "session_active_deck" with "high", which is (1, 2). A game
  // without an assignment counts as (1, -1).
  std::pair incoming{method_rank(optional_text(json_member(assignment, "assignment_method"))),
                     confidence_rank(optional_text(json_member(assignment, "confidence")))};
  std::pair stored{method_rank(stored_method), confidence_rank(stored_confidence)};
  // A deck that is missing or only a placeholder may be replaced by an assignment of any rank.
  bool stored_unknown = !stored_identifier || stored_identifier->empty() || stored_identifier->starts_with("Unknown_");
  bool differs = stored_identifier != identifier || stored_fingerprint != fingerprint;
  // The same identifier and fingerprint are never an improvement, even at a higher rank, so
  // importing the same deck again does not count as a change.
  return (incoming > stored || stored_unknown) && differs;
}

// Replaces the game's assignment whole. A missing method or confidence is filled with
// "session_active_deck" and "medium", which assignment_improves later ranks as (1, 1).
void upsert_assignment(ImportStatements& db, std::int64_t game_pk, std::int64_t revision_id, const Json& assignment,
                       const Json& game) {
  Statement& upsert = db.prepare(
      "INSERT OR REPLACE INTO game_deck_assignments (game_pk, revision_id, assignment_method, confidence, event_id) "
      "VALUES (?, ?, ?, ?, ?)");
  upsert.bind_all(game_pk, revision_id);
  bind_value(upsert, 3, first_truthy(json_member(assignment, "assignment_method"), Json("session_active_deck")),
             "assignment_method");
  bind_value(upsert, 4, first_truthy(json_member(assignment, "confidence"), Json("medium")), "confidence");
  bind_field(upsert, 5, game, "event_id");
  upsert.run();
}

// Returns a reference, either into the assignment or to the static default, so the assignment must
// outlive the use of the result.
const Json& analysis_mode_of(const Json& assignment) {
  static const Json tracked = "tracked";
  return json_truthy(json_member(assignment, "analysis_mode")) ? json_member(assignment, "analysis_mode") : tracked;
}

}  // namespace tovrin::import_rows
