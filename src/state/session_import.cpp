#include "state/session_import.h"

#include <simdjson.h>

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
#include "state/sqlite.h"

namespace tovrin {
namespace {

// Another parse's import (a hand --log beside the desktop's parse) holds the
// write lock for as long as it stores its log; failing after the usual five
// seconds would lose this log's games, so the import waits its turn.
constexpr std::chrono::milliseconds IMPORT_LOCK_WAIT = std::chrono::minutes(5);

namespace fs = std::filesystem;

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

const Json& null_json() {
  static const Json value = nullptr;
  return value;
}

// A borrowed record list, or null when the caller has none.
const Json& records_of(const Json* records) { return records != nullptr ? *records : null_json(); }

// A copy, not a reference: callers pass temporaries as the fallback.
Json first_truthy(const Json& a, const Json& b) { return json_truthy(a) ? a : b; }

std::string compact(const Json& value, bool sort_keys) {
  JsonWriteOptions options;
  options.compact = true;
  options.sort_keys = sort_keys;
  options.ensure_ascii = true;
  return write_json(value, options);
}

std::string plain(const Json& value, bool sort_keys) {
  JsonWriteOptions options;
  options.sort_keys = sort_keys;
  options.ensure_ascii = true;
  return write_json(value, options);
}

std::optional<std::string> compact_map_sorted(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return compact(value, true);
}

std::optional<std::string> compact_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  return compact(value, false);
}

// Binds one record value.  A list or a map has no column form, so it is a
// record the database cannot store, and the whole import is undone.
void bind_value(Statement& statement, int index, const Json& value, std::string_view key) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      statement.bind(index, nullptr);
      return;
    case Json::value_t::boolean:
      statement.bind(index, std::int64_t{value.get<bool>() ? 1 : 0});
      return;
    case Json::value_t::number_integer:
      statement.bind(index, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned: {
      std::uint64_t number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw SessionImportError("The value of " + std::string(key) + " is too large to be stored.");
      statement.bind(index, static_cast<std::int64_t>(number));
      return;
    }
    case Json::value_t::number_float:
      statement.bind(index, value.get<double>());
      return;
    case Json::value_t::string:
      statement.bind(index, value.get_ref<const std::string&>());
      return;
    default:
      throw SessionImportError("The value of " + std::string(key) + " is a list or a map and cannot be stored.");
  }
}

void bind_field(Statement& statement, int index, const Json& record, std::string_view key) {
  bind_value(statement, index, json_member(record, key), key);
}

void bind_text(Statement& statement, int index, const std::optional<std::string>& value) {
  statement.bind(index, value);
}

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

// The card-id columns hold 0 for a missing id.
Json id_or_zero(const Json& value) { return json_truthy(value) ? value : Json(0); }

// ---- Game-object walk -------------------------------------------------------

struct LineRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// The lines of each game: from its start line to its end line; a game
// without an end runs to the line before the next game starts (or the end
// of the log), so that it never takes another game's objects.
std::vector<std::optional<LineRange>> game_line_ranges(const Json& games, std::size_t line_count) {
  std::vector<std::optional<LineRange>> ranges;
  std::vector<std::size_t> starts;
  for (const Json& game : games) {
    const Json& start = json_member(game, "start_line");
    if (start.is_number_integer() && start.get<std::int64_t>() > 0)
      starts.push_back(static_cast<std::size_t>(start.get<std::int64_t>()));
  }
  std::sort(starts.begin(), starts.end());
  for (const Json& game : games) {
    const Json& start = json_member(game, "start_line");
    if (!start.is_number_integer() || start.get<std::int64_t>() <= 0) {
      ranges.emplace_back();
      continue;
    }
    LineRange range;
    range.first = static_cast<std::size_t>(start.get<std::int64_t>());
    const Json& end = json_member(game, "end_line");
    if (end.is_number_integer() && end.get<std::int64_t>() >= static_cast<std::int64_t>(range.first)) {
      range.last = static_cast<std::size_t>(end.get<std::int64_t>());
    } else {
      auto next = std::upper_bound(starts.begin(), starts.end(), range.first);
      range.last = next == starts.end() ? line_count : *next - 1;
    }
    range.last = std::min(range.last, line_count);
    ranges.emplace_back(range);
  }
  return ranges;
}

std::optional<std::int64_t> element_whole_number(simdjson::dom::element value) {
  using simdjson::dom::element_type;
  if (value.type() == element_type::INT64) return std::int64_t(value);
  if (value.type() == element_type::UINT64) {
    std::uint64_t number = std::uint64_t(value);
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

using ObjectsByInstance = std::map<std::int64_t, std::string>;
using FoundObject = std::pair<std::int64_t, simdjson::dom::element>;

// Every map in `element` (itself included) whose instanceId and grpId are
// whole numbers, with its instance id, in document order (a map before the
// maps inside it).
void collect_objects(simdjson::dom::element element, std::vector<FoundObject>& found) {
  using simdjson::dom::element_type;
  if (element.type() == element_type::OBJECT) {
    const simdjson::dom::object object(element);
    std::optional<std::int64_t> instance_id;
    bool has_grp_id = false;
    for (const auto member : object) {
      if (member.key == "instanceId") instance_id = element_whole_number(member.value);
      else if (member.key == "grpId") has_grp_id = element_whole_number(member.value).has_value();
    }
    if (instance_id && has_grp_id) found.emplace_back(*instance_id, element);
    for (const auto member : object) collect_objects(member.value, found);
  } else if (element.type() == element_type::ARRAY) {
    const simdjson::dom::array array(element);
    for (const auto item : array) collect_objects(item, found);
  }
}

// The bytes a game's walk reads before it hands them back.
constexpr std::uint64_t READ_BACK_BYTES = 256 * 1024;

// Per game, every map of its lines whose instanceId and grpId are whole
// numbers, the last one of each instance id winning.  A game's lines are
// read from its last one back, so that each instance's map is written out
// once, at its last appearance, instead of at every state the log repeats
// it in.  Each game reads its own lines with a parser of its own, so the
// games are walked on the workers; a line that two games' ranges share is
// read for each of them.
std::vector<ObjectsByInstance> walk_game_objects(const LogSnapshot& log, const Json& games) {
  const std::vector<std::optional<LineRange>> ranges = game_line_ranges(games, log.line_count());
  const std::vector<std::size_t>& lines = log.json_lines();
  return parallel_map<ObjectsByInstance>(ranges.size(), [&](std::size_t game) {
    ObjectsByInstance objects;
    if (!ranges[game]) return objects;
    const auto first = std::lower_bound(lines.begin(), lines.end(), ranges[game]->first);
    auto line = std::upper_bound(first, lines.end(), ranges[game]->last);
    simdjson::dom::parser parser;
    std::vector<FoundObject> found;
    // The bytes from here to the range's end are read: they go back a
    // quarter megabyte at a time, so a worker holds little of its game's
    // lines resident.
    const std::string_view bytes = log.bytes();
    std::optional<std::uint64_t> read_from;
    while (line != first) {
      --line;
      const LineText line_text = log.json_text(*line);
      const std::string_view text = line_text;
      if (text.data() >= bytes.data() && text.data() < bytes.data() + bytes.size()) {
        const auto after = static_cast<std::uint64_t>(text.data() + text.size() - bytes.data());
        if (!read_from) {
          read_from = after;
        } else if (*read_from > after + READ_BACK_BYTES) {
          log.release_resident_pages(after, *read_from);
          read_from = after;
        }
      }
      if (text.find("instanceId") == std::string_view::npos) continue;
      simdjson::dom::element root;
      if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) continue;
      found.clear();
      collect_objects(root, found);
      for (auto object = found.rbegin(); object != found.rend(); ++object) {
        auto [slot, fresh] = objects.try_emplace(object->first);
        if (fresh) slot->second = simdjson::minify(object->second);
      }
    }
    // Each game's lines are read once here.
    log.release_resident_lines(ranges[game]->first, ranges[game]->last);
    return objects;
  });
}

// ---- Database steps -----------------------------------------------------------

std::optional<std::int64_t> single_int(ImportStatements& db, std::string_view sql, const std::string& key) {
  Statement& query = db.prepare(sql);
  query.bind(1, key);
  if (!query.step()) return std::nullopt;
  return query.column_optional_int64(0);
}

std::int64_t ensure_deck(ImportStatements& db, const std::string& fingerprint, const std::string& identifier) {
  db.prepare("INSERT OR IGNORE INTO decks (fingerprint, identifier) VALUES (?, ?)").bind_all(fingerprint, identifier).run();
  return *single_int(db, "SELECT deck_id FROM decks WHERE fingerprint = ?", fingerprint);
}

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

void store_session_deck_cards(ImportStatements& db, std::int64_t deck_id, const Json& deck) {
  Statement& card = db.prepare("INSERT OR REPLACE INTO deck_cards VALUES (?, ?, ?, ?, ?)");
  Statement& commander = db.prepare("INSERT OR REPLACE INTO commanders VALUES (?, ?, ?, ?)");
  for (const char* section : {"main_deck", "command_zone"}) {
    const Json& rows = json_member(deck, section);
    if (!rows.is_array()) continue;
    for (const Json& row : rows) {
      const Json& arena_id = json_member(row, "arena_id");
      if (!arena_id.is_number_integer() || arena_id.get<std::int64_t>() <= 0) continue;
      const Json quantity = first_truthy(json_member(row, "quantity"), Json(1));
      card.bind(1, deck_id).bind(2, section);
      bind_value(card, 3, arena_id, "arena_id");
      bind_field(card, 4, row, "name");
      bind_value(card, 5, quantity, "quantity");
      card.run();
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
  Statement& update = db.prepare(
      "UPDATE games SET outcome = ?1, winner_name = ?2, loser_name = ?3, result_reason = ?4 WHERE game_pk = ?5 "
      "AND (outcome IS NOT ?1 OR winner_name IS NOT ?2 OR loser_name IS NOT ?3 OR result_reason IS NOT ?4)");
  bind_field(update, 1, game, "outcome");
  bind_field(update, 2, game, "winner_name");
  bind_field(update, 3, game, "loser_name");
  bind_field(update, 4, game, "result_reason");
  update.bind(5, game_pk);
  update.run();
  int changed = db.changes() > 0 ? 1 : 0;
  insert_game_result(db, game_pk, game);
  return changed;
}

void replace_action_evidence(ImportStatements& db, std::int64_t game_pk, const Json& action_game) {
  for (const char* sql : {"DELETE FROM turns WHERE game_pk = ?", "DELETE FROM card_actions WHERE game_pk = ?",
                          "DELETE FROM life_changes WHERE game_pk = ?",
                          "DELETE FROM battlefield_observations WHERE game_pk = ?"})
    db.prepare(sql).bind(1, game_pk).run();

  const Json& turns = json_member(action_game, "turns");
  if (turns.is_array()) {
    Statement& insert = db.prepare("INSERT OR IGNORE INTO turns (game_pk, turn_number, active_player) VALUES (?, ?, ?)");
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
      bind_value(insert, index++, is_token.is_null() ? Json(nullptr) : Json(json_truthy(is_token) ? 1 : 0), "is_token");
      bind_text(insert, index++, compact_list(json_member(action, "observed_card_types")));
      bind_text(insert, index++, compact_list(json_member(action, "observed_subtypes")));
      for (const char* key : {"observed_power", "observed_toughness", "official_identity_status",
                              "display_identity_source", "display_name"})
        bind_field(insert, index++, action, key);
      insert.run();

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
      insert.bind(5, compact(observation, false));
      insert.run();
    }
  }
}

int method_rank(const std::optional<std::string>& method) {
  if (method == "unknown_constructed") return 0;
  if (method == "session_active_deck") return 1;
  if (method == "commander") return 2;
  if (method == "course_event_registry") return 3;
  return 1;
}

int confidence_rank(const std::optional<std::string>& confidence) {
  if (!confidence) return -1;
  std::string word = lower(*confidence);
  if (word == "low") return 0;
  if (word == "medium") return 1;
  if (word == "high") return 2;
  return -1;
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return report_text(value);
}

bool assignment_improves(ImportStatements& db, std::int64_t game_pk, const Json& assignment) {
  if (!json_truthy(json_member(assignment, "deck_identifier")) ||
      !json_truthy(json_member(assignment, "deck_fingerprint")))
    return false;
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
  std::pair incoming{method_rank(optional_text(json_member(assignment, "assignment_method"))),
                     confidence_rank(optional_text(json_member(assignment, "confidence")))};
  std::pair stored{method_rank(stored_method), confidence_rank(stored_confidence)};
  bool stored_unknown = !stored_identifier || stored_identifier->empty() || stored_identifier->starts_with("Unknown_");
  bool differs = stored_identifier != identifier || stored_fingerprint != fingerprint;
  return (incoming > stored || stored_unknown) && differs;
}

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

const Json& analysis_mode_of(const Json& assignment) {
  static const Json tracked = "tracked";
  return json_truthy(json_member(assignment, "analysis_mode")) ? json_member(assignment, "analysis_mode") : tracked;
}

// Binds the games columns after natural_key, in their order, to parameters
// first .. first + 20.
void bind_game_columns(Statement& statement, int first, const Json& game, std::int64_t import_id,
                       std::int64_t deck_id, const Json& assignment, const HistoricalFields& historical,
                       bool complete, const Json& action_game) {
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

void store_players(ImportStatements& db, std::int64_t game_pk, const Json& game, std::int64_t deck_id,
                   const Json& assignment, const std::string& imported_at) {
  struct Side {
    const Json& name;
    const Json& user_id;
    const Json& seat;
    const char* role;
  };
  const Side sides[] = {
      {json_member(game, "player_name"), json_member(game, "local_user_id"), json_member(game, "player_seat_id"), "local"},
      {json_member(game, "opponent_name"), null_json(), json_member(game, "opponent_seat_id"), "opponent"},
  };
  for (const Side& side : sides) {
    if (!json_truthy(side.name) && !json_truthy(side.user_id)) continue;
    std::string arena_user_id =
        json_truthy(side.user_id) ? report_text(side.user_id) : "name:" + report_text(side.name);
    Statement& player = db.prepare("INSERT OR IGNORE INTO players (arena_user_id, player_name, seat_id) VALUES (?, ?, ?)");
    player.bind(1, arena_user_id);
    bind_value(player, 2, side.name, "player_name");
    bind_value(player, 3, side.seat, "seat_id");
    player.run();
    std::int64_t player_id = *single_int(db, "SELECT player_id FROM players WHERE arena_user_id = ?", arena_user_id);
    db.prepare("INSERT OR IGNORE INTO game_players VALUES (?, ?, ?)").bind_all(game_pk, player_id, side.role).run();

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

constexpr const char* INSERT_ZONE_CHANGE =
    "INSERT INTO zone_changes (game_pk, line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, "
    "category) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)";

void store_zone_changes(ImportStatements& db, std::int64_t game_pk, const Json& zone_game) {
  const Json& events = json_member(zone_game, "events").is_array() ? json_member(zone_game, "events") : json_member(zone_game, "zone_events");
  if (!events.is_array()) return;
  Statement& insert = db.prepare(INSERT_ZONE_CHANGE);
  for (const Json& event : events) {
    insert.bind(1, game_pk);
    bind_field(insert, 2, event, "line");
    bind_field(insert, 3, event, "sequence");
    bind_field(insert, 4, event, "instance_id");
    const Json& arena_id = json_member(event, "arena_id");
    const Json& grp_id = json_member(event, "grp_id");
    bind_value(insert, 5, !arena_id.is_null() ? arena_id : !grp_id.is_null() ? grp_id : Json(0), "arena_id");
    bind_field(insert, 6, event, "card_name");
    bind_field(insert, 7, event, "from_zone");
    bind_field(insert, 8, event, "to_zone");
    insert.run();
  }
}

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

std::optional<std::int64_t> object_number(const Json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

void store_game_objects(ImportStatements& db, std::int64_t game_pk, const ObjectsByInstance& objects) {
  Statement& insert = db.prepare(
      "INSERT OR IGNORE INTO game_objects (game_pk, instance_id, grp_id, overlay_grp_id, name, zone_id, "
      "controller_seat_id, owner_seat_id, object_json) VALUES (?, ?, ?, ?, NULL, ?, ?, ?, ?)");
  for (const auto& [instance_id, text] : objects) {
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

void delete_game_children(ImportStatements& db, std::int64_t game_pk) {
  for (const char* sql :
       {"DELETE FROM game_players WHERE game_pk = ?", "DELETE FROM turns WHERE game_pk = ?",
        "DELETE FROM game_objects WHERE game_pk = ?", "DELETE FROM card_actions WHERE game_pk = ?",
        "DELETE FROM zone_changes WHERE game_pk = ?", "DELETE FROM combat_events WHERE game_pk = ?",
        "DELETE FROM life_changes WHERE game_pk = ?", "DELETE FROM battlefield_observations WHERE game_pk = ?",
        "DELETE FROM game_results WHERE game_pk = ?", "DELETE FROM game_deck_assignments WHERE game_pk = ?"})
    db.prepare(sql).bind(1, game_pk).run();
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
  return result_record(db_path, "already_imported", prepared.sha256, 0, updated + refreshed, refreshed,
                       Json::array());
}

// Runs inside the caller's write transaction.
Json import_new(ImportStatements& db, const fs::path& db_path, const LogSnapshot& log, const Prepared& prepared,
                const SessionImportView& input, const std::vector<ObjectsByInstance>& objects) {
  const Json& games = *prepared.games;
  std::string filename = input.source_filename.empty() ? log.path().filename().string() : input.source_filename;
  db.prepare(
        "INSERT INTO imports (source_sha256, source_filename, imported_at, session_directory, "
        "completion_evidence_json) VALUES (?, ?, ?, ?, ?)")
      .bind_all(prepared.sha256, filename, input.imported_at, input.session_dir.string(), prepared.evidence_text)
      .run();
  std::int64_t import_id = db.last_insert_rowid();

  std::int64_t session_deck = ensure_deck(db, input.deck_fingerprint, input.deck_id_text);
  std::int64_t session_revision =
      ensure_revision(db, session_deck, input.deck_fingerprint, input.imported_at, plain(session_deck_of(input), true));
  store_session_deck_cards(db, session_deck, session_deck_of(input));

  std::int64_t inserted = 0, updated = 0;
  Json export_ids = Json::array();
  std::size_t position = 0;
  for (const Json& game : games) {
    ++position;
    std::optional<std::string> game_id = game_id_of(game);
    const Json& assignment = assignment_of(input, game_id);
    const Json& action_game = lookup(prepared.actions, game_id);

    std::int64_t deck_id = session_deck, revision_id = session_revision;
    if (json_truthy(json_member(assignment, "deck_identifier")) &&
        json_truthy(json_member(assignment, "deck_fingerprint"))) {
      std::string fingerprint = report_text(json_member(assignment, "deck_fingerprint"));
      const Json& assigned_deck = json_member(assignment, "deck");
      std::string deck_json = assigned_deck.is_null() ? "{}" : plain(assigned_deck, true);
      deck_id = ensure_deck(db, fingerprint, report_text(json_member(assignment, "deck_identifier")));
      revision_id = ensure_revision(db, deck_id, fingerprint, input.imported_at, deck_json);
      if (json_truthy(assigned_deck)) {
        db.prepare(
              "UPDATE deck_revisions SET deck_json = ? WHERE revision_id = ? AND (deck_json IN ('{}', 'null', '') "
              "OR deck_json IS NULL)")
            .bind_all(deck_json, revision_id)
            .run();
      }
    }

    HistoricalFields historical = historical_fields(game, assignment, action_game);
    bool complete = game_is_complete(game);
    std::string key = natural_key(game, prepared.sha256, position);

    Statement& stored = db.prepare("SELECT game_pk, completion_status, action_evidence_schema FROM games WHERE natural_key = ?");
    stored.bind(1, key);
    std::int64_t game_pk = 0;
    if (!stored.step()) {
      Statement& insert = db.prepare(
          "INSERT INTO games (natural_key, match_id, game_id, import_id, deck_id, started_at, ended_at, "
          "opponent_name, outcome, winner_name, loser_name, result_reason, analysis_mode, event_id, format, "
          "local_went_first, local_mulligans, opening_hand_size, ending_type, local_commander, "
          "opponent_commander, max_turn, completion_status, final_life_totals_json, detail_evidence_json) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      insert.bind(1, key);
      bind_game_columns(insert, 2, game, import_id, deck_id, assignment, historical, complete, action_game);
      insert.run();
      game_pk = db.last_insert_rowid();
      ++inserted;
      if (complete && game_id) export_ids.push_back(*game_id);
    } else {
      game_pk = stored.column_int64(0);
      bool stored_incomplete = stored.column_optional_text(1) == "incomplete";
      std::optional<std::string> stored_version = stored.column_optional_text(2);
      stored.reset();
      if (!stored_incomplete) {
        // A complete game is never lowered or rebuilt: it moves to this
        // import only when this import brings it complete too, and takes
        // only what can improve it.  An incomplete view (an older prefix of
        // the log) changes nothing of its result, evidence or ending, and
        // leaves it with the import that holds its whole.
        if (complete) {
          db.prepare("UPDATE games SET import_id = ? WHERE game_pk = ?").bind_all(import_id, game_pk).run();
          updated += refresh_result(db, game_pk, game);
        }
        if (assignment_improves(db, game_pk, assignment)) {
          Statement& update =
              db.prepare("UPDATE games SET deck_id = ?, analysis_mode = ?, event_id = ?, format = ? WHERE game_pk = ?");
          update.bind(1, deck_id);
          bind_value(update, 2, analysis_mode_of(assignment), "analysis_mode");
          bind_field(update, 3, game, "event_id");
          bind_value(update, 4, historical.format, "format");
          update.bind(5, game_pk);
          update.run();
          upsert_assignment(db, game_pk, revision_id, assignment, game);
          ++updated;
        }
        if (complete && stored_version != action_evidence_version(action_game)) {
          Statement& update = db.prepare(
              "UPDATE games SET outcome = ?, winner_name = ?, loser_name = ?, result_reason = ?, format = ?, "
              "local_went_first = ?, local_mulligans = ?, opening_hand_size = ?, ending_type = ?, "
              "local_commander = ?, opponent_commander = ?, max_turn = ?, final_life_totals_json = ?, "
              "detail_evidence_json = ? WHERE game_pk = ?");
          bind_field(update, 1, game, "outcome");
          bind_field(update, 2, game, "winner_name");
          bind_field(update, 3, game, "loser_name");
          bind_field(update, 4, game, "result_reason");
          bind_historical(update, 5, historical);
          bind_text(update, 13, final_life_totals_json(game, action_game));
          bind_text(update, 14, compact_map_sorted(json_member(game, "detail_evidence")));
          update.bind(15, game_pk);
          update.run();
          replace_action_evidence(db, game_pk, action_game);
          insert_game_result(db, game_pk, game);
          ++updated;
        }
        continue;
      }
      if (!complete) continue;
      delete_game_children(db, game_pk);
      Statement& overwrite = db.prepare(
          "UPDATE games SET match_id = ?, game_id = ?, import_id = ?, deck_id = ?, started_at = ?, ended_at = ?, "
          "opponent_name = ?, outcome = ?, winner_name = ?, loser_name = ?, result_reason = ?, analysis_mode = ?, "
          "event_id = ?, format = ?, local_went_first = ?, local_mulligans = ?, opening_hand_size = ?, "
          "ending_type = ?, local_commander = ?, opponent_commander = ?, max_turn = ?, completion_status = ?, "
          "final_life_totals_json = ?, detail_evidence_json = ? WHERE game_pk = ?");
      bind_game_columns(overwrite, 1, game, import_id, deck_id, assignment, historical, complete, action_game);
      overwrite.bind(25, game_pk);
      overwrite.run();
      ++updated;
      if (game_id) export_ids.push_back(*game_id);
    }

    upsert_assignment(db, game_pk, revision_id, assignment, game);
    store_players(db, game_pk, game, deck_id, assignment, input.imported_at);
    replace_action_evidence(db, game_pk, action_game);
    if (!input.zone_changes) {
      store_zone_changes(db, game_pk, lookup(prepared.zones, game_id));
    } else if (game_id) {
      store_zone_changes(db, game_pk, input.zone_changes, *game_id);
    }
    store_combat_events(db, game_pk, lookup(prepared.combats, game_id));
    insert_game_result(db, game_pk, game);
    store_game_objects(db, game_pk, objects[position - 1]);
  }

  if (const Json& unresolved = records_of(input.unresolved); unresolved.is_array()) {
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
  return result_record(db_path, "imported", prepared.sha256, inserted, updated, std::nullopt, export_ids);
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
  std::string_view tail = bytes.size() > COMPLETION_TAIL_BYTES ? bytes.substr(bytes.size() - COMPLETION_TAIL_BYTES) : bytes;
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

std::optional<Json> import_session_held(const fs::path& db_path, const LogSnapshot& log,
                                        const SessionImportView& input, const std::function<bool()>& may_store) {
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
