/*
 * Turns the game database, the review files and the notes into the JSON the dashboard holds for
 * each game. One pass over the games table gives a light row per game, its key at the same
 * position in a second list. A builder then takes one row and key, reads that game's actions, zone
 * changes and observations, and adds the replay, the turn presentations, the review, the notes and
 * the annotations. Its prepared statements and its cache of decoded card types change during a
 * build, so two threads must not use one builder at the same time.
 */
#include "dashboard/dashboard_games.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "analysis/evidence_support.h"
#include "analysis/game_quality.h"
#include "dashboard/replay.h"
#include "reconstruction/turn_presentation.h"
#include "state/game_database.h"
#include "state/game_days.h"
#include "state/note_store.h"
#include "state/preferences.h"
#include "state/settings.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Room for a game's columns and everything the dashboard adds to it.
constexpr std::size_t GAME_MEMBERS = 64;

bool has_column(Database& db, std::string_view table, std::string_view column) {
  Statement info = db.prepare("SELECT name FROM pragma_table_info(?1)");
  info.bind(1, table);
  while (info.step())
    if (info.column_text(0) == column) return true;
  return false;
}

// Entry i names column i + 1 of the SELECT in read_dashboard_game_rows, whose column 0 is game_pk.
// The two lists are matched by position alone: a column added or moved in one must be added or
// moved in the other, or values land under the wrong names without an error.
constexpr std::array<const char*, 27> GAME_COLUMNS = {"game_id",           "match_id",
                                                      "started_at",        "ended_at",
                                                      "opponent_name",     "outcome",
                                                      "event_id",          "format",
                                                      "local_went_first",  "local_mulligans",
                                                      "ending_type",       "result_reason",
                                                      "result_confidence", "action_evidence_schema",
                                                      "local_commander",   "opponent_commander",
                                                      "max_turn",          "base_deck_identifier",
                                                      "arena_profile_id",  "arena_profile_label",
                                                      "import_id",         "analysis_mode",
                                                      "completion_status", "session_game_number",
                                                      "revision_id",       "deck_revision_fingerprint",
                                                      "player_name"};

// Entry i names column i of the actions SELECT, so both must keep the same order; grp_id comes out
// as arena_id. The first 26 are written for every action, the next six, is_token to display_name,
// only when they are not null. The last one is reached by neither loop: column 32 holds JSON text
// and is decoded on its own, as is column 33 with the subtypes.
constexpr std::array<const char*, 33> ACTION_COLUMNS = {"sequence",
                                                        "turn_number",
                                                        "line",
                                                        "active_player",
                                                        "phase",
                                                        "phase_label",
                                                        "step",
                                                        "step_label",
                                                        "action_type",
                                                        "actor_name",
                                                        "instance_id",
                                                        "arena_id",
                                                        "card_name",
                                                        "target_instance_id",
                                                        "target_arena_id",
                                                        "target_name",
                                                        "amount",
                                                        "detail",
                                                        "combat_number",
                                                        "object_type",
                                                        "source_instance_id",
                                                        "source_arena_id",
                                                        "source_name",
                                                        "identity_basis",
                                                        "confidence",
                                                        "evidence",
                                                        "is_token",
                                                        "observed_power",
                                                        "observed_toughness",
                                                        "official_identity_status",
                                                        "display_identity_source",
                                                        "display_name",
                                                        "observed_card_types"};

// In the order of the zone changes SELECT, whose fourth column, grp_id, is given as arena_id.
constexpr std::array<const char*, 8> CHANGE_KEYS = {"line",      "sequence",  "instance_id", "arena_id",
                                                    "card_name", "from_zone", "to_zone",     "category"};

// A stored JSON text that repeats (the card types of actions) decoded once:
// the same text always decodes to the same value.
Json decoded_once(std::unordered_map<std::string, Json>& seen, const Json& text) {
  if (!text.is_string()) return decoded(text);
  // try_emplace leaves an existing entry alone, so a text is parsed only when it is first seen.
  // Text that does not parse is remembered too, as null. The caller gets a copy, so changing it
  // leaves the cached value as it was.
  auto [entry, added] = seen.try_emplace(text.get_ref<const std::string&>());
  if (added) entry->second = decoded(text);
  return entry->second;
}

// Without a usable `analysis_root` (missing, not a string or empty) the notes are looked for in
// the folder above the output root: for an output root of /data/logs that is /data.
fs::path notes_folder(const Json& settings, const fs::path& output_root) {
  const Json& root = json_member(settings, "analysis_root");
  const std::string text = root.is_string() ? root.get<std::string>() : std::string();
  if (text.empty()) return output_root.parent_path();
  return expand_home_folder(text);
}

}  // namespace

// Goes by the type of the stored value, not the declared type of the column, so a flag stored as 1
// comes out as the number 1 and not as true. A null gives a JSON null, which keeps the member
// present in rows that write every column.
Json column_json(const Statement& row, int index) {
  switch (row.column_type(index)) {
    case SqliteType::integer: return row.column_int64(index);
    case SqliteType::real: return row.column_double(index);
    case SqliteType::text:
    case SqliteType::blob: return row.column_text(index);
    case SqliteType::null: break;
  }
  return nullptr;
}

// A missing value, an empty text, a text that does not parse and the text `null` all give null.
// Callers therefore test the result for the shape they need, object or array, and one bad column
// costs its own member, not the whole game.
Json decoded(const Json& text) {
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return nullptr;
  try {
    return parse_json_untrusted(text.get_ref<const std::string&>());
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Its members are a vector of pairs whose key is const, so a pair cannot be
// moved: each time a new key outgrows the vector every value in it is
// copied whole, and a game's actions and replay are large.
Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// The rows below name each of their keys once, so their members are
// appended without looking for the key (append_member).

DashboardGameRows read_dashboard_game_rows(Database& db) {
  DashboardGameRows rows;
  {
    // Counts over the whole games table, not just the games listed below. Profile ids 1, 1 and 2
    // count as 2, so the profiles are kept separate; a single profile, or none at all, gives 1 or
    // 0 and they are not.
    Statement profiles =
        db.prepare("SELECT COUNT(DISTINCT arena_profile_id) FROM games WHERE arena_profile_id IS NOT NULL");
    rows.separate_profiles = profiles.step() && profiles.column_int64(0) > 1;
  }
  // Where the table lacks this column a literal NULL takes its place, so the query still prepares
  // and the columns after it keep their positions.
  const std::string session_number =
      has_column(db, "games", "player_session_game_number") ? "g.player_session_game_number" : "NULL";
  // The left joins keep a game that has no deck, revision, profile or result; those columns are
  // then null. Games whose start sorts alike are ordered by game_pk, which makes the order the
  // same on every read.
  Statement games = db.prepare(
      "SELECT g.game_pk, g.game_id, g.match_id, g.started_at, g.ended_at, g.opponent_name, g.outcome, g.event_id, "
      "g.format, g.local_went_first, g.local_mulligans, g.ending_type, g.result_reason, r.confidence, "
      "g.action_evidence_schema, g.local_commander, g.opponent_commander, g.max_turn, d.identifier, "
      "g.arena_profile_id, p.friendly_label, g.import_id, g.analysis_mode, g.completion_status, " +
      session_number +
      ", a.revision_id, v.fingerprint, "
      "(SELECT pl.player_name FROM game_players gp JOIN players pl ON pl.player_id = gp.player_id "
      " WHERE gp.game_pk = g.game_pk AND gp.role = 'local' ORDER BY gp.rowid LIMIT 1), "
      "g.final_life_totals_json, g.detail_evidence_json, g.integrity_diagnostics_json "
      "FROM games g LEFT JOIN decks d ON d.deck_id = g.deck_id "
      "LEFT JOIN game_deck_assignments a ON a.game_pk = g.game_pk "
      "LEFT JOIN deck_revisions v ON v.revision_id = a.revision_id "
      "LEFT JOIN arena_profiles p ON p.profile_id = g.arena_profile_id "
      "LEFT JOIN game_results r ON r.game_pk = g.game_pk "
      "WHERE g.analysis_mode IN ('tracked', 'archive_only') AND " +
      completed_game_condition() + " ORDER BY " + normalised_day_sql("g.started_at") + " DESC, g.game_pk DESC");
  while (games.step()) {
    Json game = object_with_room(GAME_MEMBERS);
    for (std::size_t i = 0; i < GAME_COLUMNS.size(); ++i)
      append_member(game, GAME_COLUMNS[i], column_json(games, int(i) + 1));
    // 27 named columns after game_pk put the JSON texts at 28 (life totals), 29 (detail evidence)
    // and 30 (diagnostics).
    const int json_base = int(GAME_COLUMNS.size()) + 1;
    // The life totals and the detail evidence are left out when they are not objects, so readers
    // must allow for their absence. The diagnostics below are always a list, empty at worst.
    if (Json life = decoded(column_json(games, json_base)); life.is_object()) game["final_life_totals"] = life;
    if (Json detail = decoded(column_json(games, json_base + 1)); detail.is_object()) game["detail_evidence"] = detail;
    Json diagnostics = Json::array();
    if (Json list = decoded(column_json(games, json_base + 2)); list.is_array())
      for (Json& item : list)
        if (item.is_object()) diagnostics.push_back(std::move(item));
    game["integrity_diagnostics"] = std::move(diagnostics);
    // Pushed together with its row: game_keys[i] must stay the key of games[i], because the row
    // itself does not carry game_pk.
    rows.game_keys.push_back(games.column_int64(0));
    rows.games.push_back(std::move(game));
  }
  for (Json& game : rows.games) {
    // These refer into the game's own members, and adding a member may move them. The assignment
    // below evaluates its right side first, so both are read before `deck_identifier` is added.
    const Json& profile = game["arena_profile_id"];
    const Json& base = game["base_deck_identifier"];
    game["deck_identifier"] = scoped_deck_identifier(
        profile.is_number_integer() ? std::optional<std::int64_t>(profile.get<std::int64_t>()) : std::nullopt,
        base.is_string() ? std::optional<std::string>(base.get<std::string>()) : std::nullopt, rows.separate_profiles);
  }
  return rows;
}

// Each game's rows are read through the index on its game key, so a game
// costs its own rows, not the table's.
DashboardGameBuilder::DashboardGameBuilder(const fs::path& db_path)
    : db_(Database::open_read_only(db_path)),
      actions_(db_.prepare(
          "SELECT sequence, turn_number, line, active_player, phase, phase_label, step, step_label, action_type, "
          "actor_name, instance_id, grp_id, card_name, target_instance_id, target_grp_id, target_name, amount, "
          "detail, combat_number, object_type, source_instance_id, source_grp_id, source_name, identity_basis, "
          "confidence, evidence, is_token, observed_power, observed_toughness, official_identity_status, "
          "display_identity_source, display_name, observed_card_types_json, observed_subtypes_json "
          "FROM card_actions WHERE game_pk = ?1 ORDER BY sequence")),
      zone_changes_(db_.prepare(
          "SELECT line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, category FROM zone_changes "
          "WHERE game_pk = ?1 ORDER BY COALESCE(line, 0), COALESCE(sequence, 0), zone_change_pk")),
      observations_(db_.prepare(
          "SELECT turn_number, line, instance_id, payload_json FROM battlefield_observations WHERE game_pk = ?1 "
          "ORDER BY turn_number, line, observation_pk")) {}

// SQLite refuses to bind a statement that has been stepped and not reset, so the reset comes
// first; it also clears whatever an earlier build left half read.
Json DashboardGameBuilder::actions_of(std::int64_t game_pk) {
  actions_.reset();
  actions_.bind(1, game_pk);
  constexpr std::size_t ALWAYS = 26;  // the columns every row carries, null or not
  // The same number as ALWAYS because is_token is the first of the columns that may be left out.
  constexpr std::size_t IS_TOKEN = 26;
  Json list = Json::array();
  while (actions_.step()) {
    Json row = object_with_room(ACTION_COLUMNS.size() + 1);  // the subtypes too
    for (std::size_t i = 0; i < ALWAYS; ++i) append_member(row, ACTION_COLUMNS[i], column_json(actions_, int(i)));
    for (std::size_t i = ALWAYS; i + 1 < ACTION_COLUMNS.size(); ++i) {
      // A null here means no member at all, unlike the first 26 columns, where it is written as
      // null.
      if (actions_.is_null(int(i))) continue;
      Json value = column_json(actions_, int(i));
      // The stored number becomes a boolean: 0 gives false, 1 gives true. The null case has
      // already been skipped, so an unknown flag is absent and not false.
      append_member(row, ACTION_COLUMNS[i], i == IS_TOKEN ? Json(value != 0) : std::move(value));
    }
    // Types and subtypes share one cache, which is sound because it is keyed by the text alone. It
    // lasts from game to game as long as the builder does.
    if (Json types = decoded_once(card_types_, column_json(actions_, 32)); types.is_array())
      row["observed_card_types"] = types;
    if (Json subtypes = decoded_once(card_types_, column_json(actions_, 33)); subtypes.is_array())
      row["observed_subtypes"] = subtypes;
    list.push_back(std::move(row));
  }
  return list;
}

// Every key is written, null or not. In the query's order a change without a line or sequence
// counts as 0 there, and equal places fall back to the row's key.
Json DashboardGameBuilder::zone_changes_of(std::int64_t game_pk) {
  zone_changes_.reset();
  zone_changes_.bind(1, game_pk);
  Json list = Json::array();
  while (zone_changes_.step()) {
    Json row = object_with_room(CHANGE_KEYS.size());
    for (std::size_t i = 0; i < CHANGE_KEYS.size(); ++i)
      append_member(row, CHANGE_KEYS[i], column_json(zone_changes_, int(i)));
    list.push_back(std::move(row));
  }
  return list;
}

Json DashboardGameBuilder::observations_of(std::int64_t game_pk) {
  observations_.reset();
  observations_.bind(1, game_pk);
  Json list = Json::array();
  while (observations_.step()) {
    Json row = {{"turn_number", column_json(observations_, 0)},
                {"line", column_json(observations_, 1)},
                {"instance_id", column_json(observations_, 2)}};
    // The payload's members are laid over the three columns: a payload with its own `turn_number`
    // replaces the column's value. A payload that is not an object adds nothing, and the
    // observation still counts with its columns.
    if (Json payload = decoded(column_json(observations_, 3)); payload.is_object())
      for (auto& [key, value] : payload.items()) row[key] = std::move(value);
    list.push_back(std::move(row));
  }
  return list;
}

// Takes the row by value and returns it completed. The actions must be in place first, since both
// the replay and the turn presentations are made from them; the review and the notes are added
// before the annotations run over the game.
Json DashboardGameBuilder::build(std::int64_t game_pk, Json game, const Json& review, const Json& notes) {
  game["actions"] = actions_of(game_pk);
  Json replay = build_replay(game, game["actions"], zone_changes_of(game_pk), observations_of(game_pk));
  Json presentations = turn_presentations_of(game);
  game["replay"] = std::move(replay);
  game["turn_presentation_schema"] = TURN_PRESENTATION_SCHEMA;
  game["turn_presentations"] = std::move(presentations);
  game["coaching"] = review.is_object() ? review : Json::object();
  game["player_notes"] = notes.is_array() ? notes : Json::array();
  // The annotations take a list; the game is moved in and out of one.
  Json one = Json::array();
  one.push_back(std::move(game));
  annotate_game_quality(annotate_coaching_games(one));
  // The annotations work on the list's own element, so the finished game is taken from there;
  // without the move this would copy the whole game.
  return std::move(one[0]);
}

// Gives the newest review of each game by its id. Nothing here throws for a folder that cannot be
// opened or a file that cannot be read: the first ends the walk with what was found so far, the
// second is skipped.
std::unordered_map<std::string, Json> read_match_reviews(const fs::path& output_root) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code error;
  // Directory links are not followed: the `latest` links repeat folders,
  // and a link loop would never end.
  fs::recursive_directory_iterator walk(output_root, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
    if (walk->path().filename() != "match_reviews.json") continue;
    std::error_code status_error;
    // symlink_status looks at the entry itself, so a link named match_reviews.json is passed over
    // as well as a folder of that name.
    if (!fs::is_regular_file(walk->symlink_status(status_error))) continue;
    const auto modified = fs::last_write_time(walk->path(), status_error);
    if (!status_error) files.emplace_back(modified, walk->path());
  }
  // Files are read oldest first and each row replaces any earlier one of
  // its game.
  std::sort(files.begin(), files.end());
  std::unordered_map<std::string, Json> reviews;
  // The sort goes by time and then by path, so of two files with the same time the later path
  // wins. If a game is in files of Monday and Tuesday, Tuesday's row is the one left.
  for (const auto& [modified, path] : files) {
    Json list;
    try {
      list = read_json_file(path.string());
    } catch (const std::exception&) {
      continue;
    }
    // Within one file a later row of the same game also replaces an earlier one. Rows without a
    // game id, or that are not objects, are dropped.
    if (!list.is_array()) continue;
    for (Json& review : list)
      if (const std::string id = id_text(json_member(review, "game_id")); !id.empty() && review.is_object())
        reviews[id] = std::move(review);
  }
  return reviews;
}

// Groups the notes by game, keeping the order in which the store lists them. Notes without a game
// id are left out, and a game without notes has no entry.
std::unordered_map<std::string, Json> read_game_notes(const Json& settings, const fs::path& output_root) {
  std::unordered_map<std::string, Json> by_game;
  const NoteStore store(notes_folder(settings, output_root) / NOTES_FILE_NAME);
  for (PlayerNote& note : store.list()) {
    const std::string id = id_text(json_member(note, "game_id"));
    if (id.empty()) continue;
    Json& list = by_game[id];
    // A new map entry starts as null; it is made a list here so that each entry returned is an
    // array.
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(note));
  }
  return by_game;
}

// Needs `actions` to be filled in already: a game row alone gives the presentations of an empty
// list. An empty or missing player name is passed on as no player, not as a player with an empty
// name.
Json turn_presentations_of(const Json& game) {
  const Json& actions = json_member(game, "actions");
  const Json& name = json_member(game, "player_name");
  std::optional<std::string> player;
  if (name.is_string() && !name.get_ref<const std::string&>().empty()) player = name.get<std::string>();
  return build_turn_presentations(actions.is_array() ? actions : Json::array(), player);
}

}  // namespace tovrin
