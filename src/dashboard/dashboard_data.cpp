#include "dashboard/dashboard_data.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "analysis/evidence_support.h"
#include "analysis/game_quality.h"
#include "common/clock.h"
#include "state/note_times.h"
#include "common/files.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "common/unicode_text.h"
#include "dashboard/replay.h"
#include "reconstruction/turn_presentation.h"
#include "state/deck_folders.h"
#include "state/game_database.h"
#include "state/game_days.h"
#include "state/note_store.h"
#include "state/preferences.h"
#include "state/settings.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

constexpr std::array<const char*, 3> METHODOLOGY = {
    "Tracked games only; temporary and Limited events are excluded from long-term dashboard statistics.",
    "Coaching findings preserve confidence and uncertainty. Correlations do not prove causation.",
    "Dashboard data is regenerated after every successful parser run.",
};

// The index keys of a stored `games` row, in their stored order.
constexpr std::array<const char*, 24> STORED_GAME_KEYS = {
    "game_id",          "started_at",          "ended_at",          "opponent_name",
    "outcome",          "event_id",            "format",            "local_went_first",
    "local_mulligans",  "ending_type",         "local_commander",   "opponent_commander",
    "max_turn",         "deck_identifier",     "base_deck_identifier", "arena_profile_id",
    "arena_profile_label", "import_id",        "analysis_mode",     "completion_status",
    "session_game_number", "revision_id",      "deck_revision_fingerprint", "companion_path"};

constexpr const char* UNKNOWN_PROFILE_LABEL = "Unknown Arena Profile";

// An object with room for `members` keys.  Its members are a vector of
// pairs whose key is const, so a pair cannot be moved: each time a new key
// outgrows the vector every value in it is copied whole, and a game's
// actions and replay, or the data's list of every game, are large.
Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

// Room for a game's columns and everything the dashboard adds to it.
constexpr std::size_t GAME_MEMBERS = 64;
constexpr std::size_t DATA_MEMBERS = 16;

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

// Stored JSON text decoded; null for empty or unreadable text, which must
// never stop the build.
Json decoded(const Json& text) {
  if (!text.is_string() || text.get_ref<const std::string&>().empty()) return nullptr;
  try {
    return parse_json_untrusted(text.get_ref<const std::string&>());
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string text_of(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string blanks_for_underscores(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Appends a row to the list its key collects, creating the list.
template <typename Map, typename Key>
void append_row(Map& lists, const Key& key, Json row) {
  Json& list = lists[key];
  if (list.is_null()) list = Json::array();
  list.push_back(std::move(row));
}

bool has_column(Database& db, std::string_view table, std::string_view column) {
  Statement info = db.prepare("SELECT name FROM pragma_table_info(?1)");
  info.bind(1, table);
  while (info.step())
    if (info.column_text(0) == column) return true;
  return false;
}

struct StoredRows {
  bool separate_profiles = false;
  Json games = Json::array();
  std::vector<std::int64_t> game_keys;
  std::unordered_map<std::int64_t, Json> actions, zone_changes, observations;
  std::map<std::string, Json> revisions;  // by base deck identifier, oldest first
  std::map<std::string, std::map<std::string, Json>> deck_cards;  // identifier -> section -> rows
  Json profiles = Json::array();
};

constexpr std::array<const char*, 27> GAME_COLUMNS = {
    "game_id",        "match_id",          "started_at",        "ended_at",
    "opponent_name",  "outcome",           "event_id",          "format",
    "local_went_first", "local_mulligans", "ending_type",       "result_reason",
    "result_confidence", "action_evidence_schema", "local_commander", "opponent_commander",
    "max_turn",       "base_deck_identifier", "arena_profile_id", "arena_profile_label",
    "import_id",      "analysis_mode",     "completion_status", "session_game_number",
    "revision_id",    "deck_revision_fingerprint", "player_name"};

constexpr std::array<const char*, 33> ACTION_COLUMNS = {
    "sequence",      "turn_number",     "line",          "active_player",      "phase",
    "phase_label",   "step",            "step_label",    "action_type",        "actor_name",
    "instance_id",   "arena_id",        "card_name",     "target_instance_id", "target_arena_id",
    "target_name",   "amount",          "detail",        "combat_number",      "object_type",
    "source_instance_id", "source_arena_id", "source_name", "identity_basis",  "confidence",
    "evidence",      "is_token",        "observed_power", "observed_toughness", "official_identity_status",
    "display_identity_source", "display_name", "observed_card_types"};

// The rows below name each of their keys once, so their members are
// appended without looking for the key (append_member).

void read_games(Database& db, StoredRows& rows) {
  {
    Statement profiles = db.prepare("SELECT COUNT(DISTINCT arena_profile_id) FROM games WHERE arena_profile_id IS NOT NULL");
    rows.separate_profiles = profiles.step() && profiles.column_int64(0) > 1;
  }
  const std::string session_number =
      has_column(db, "games", "player_session_game_number") ? "g.player_session_game_number" : "NULL";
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
      "WHERE g.analysis_mode IN ('tracked', 'archive_only') AND " + completed_game_condition() +
      " ORDER BY " + normalised_day_sql("g.started_at") + " DESC, g.game_pk DESC");
  while (games.step()) {
    Json game = object_with_room(GAME_MEMBERS);
    for (std::size_t i = 0; i < GAME_COLUMNS.size(); ++i) append_member(game, GAME_COLUMNS[i], column_json(games, int(i) + 1));
    const int json_base = int(GAME_COLUMNS.size()) + 1;
    if (Json life = decoded(column_json(games, json_base)); life.is_object()) game["final_life_totals"] = life;
    if (Json detail = decoded(column_json(games, json_base + 1)); detail.is_object()) game["detail_evidence"] = detail;
    Json diagnostics = Json::array();
    if (Json list = decoded(column_json(games, json_base + 2)); list.is_array())
      for (Json& item : list)
        if (item.is_object()) diagnostics.push_back(std::move(item));
    game["integrity_diagnostics"] = std::move(diagnostics);
    rows.game_keys.push_back(games.column_int64(0));
    rows.games.push_back(std::move(game));
  }
}

using GameRows = std::unordered_map<std::int64_t, Json>;

// The per-game tables are the largest reads; each is read in two halves of
// its games, on connections of their own.  A game's rows all fall in one
// half, in their order; a row without a game falls where its key 0 does.
constexpr std::size_t HALVES = 2;
const char* const HALF_FILTER = " WHERE (COALESCE(game_pk, 0) & 1) = ?1 ";

// Stored JSON texts that repeat (the card types of actions) decoded once
// each: the same text always decodes to the same value.
class RepeatedTexts {
 public:
  Json decoded_text(const Json& text) {
    if (!text.is_string()) return decoded(text);
    auto [entry, added] = seen_.try_emplace(text.get_ref<const std::string&>());
    if (added) entry->second = decoded(text);
    return entry->second;
  }

 private:
  std::unordered_map<std::string, Json> seen_;
};

void read_actions(Database& db, GameRows& rows, std::size_t half) {
  Statement actions = db.prepare(
      "SELECT game_pk, sequence, turn_number, line, active_player, phase, phase_label, step, step_label, action_type, "
      "actor_name, instance_id, grp_id, card_name, target_instance_id, target_grp_id, target_name, amount, detail, "
      "combat_number, object_type, source_instance_id, source_grp_id, source_name, identity_basis, confidence, "
      "evidence, is_token, observed_power, observed_toughness, official_identity_status, display_identity_source, "
      "display_name, observed_card_types_json, observed_subtypes_json FROM card_actions" +
      std::string(HALF_FILTER) + "ORDER BY game_pk, sequence");
  actions.bind(1, static_cast<std::int64_t>(half));
  RepeatedTexts texts;
  constexpr std::size_t ALWAYS = 26;  // the columns every row carries, null or not
  constexpr std::size_t IS_TOKEN = 26;
  while (actions.step()) {
    Json row = object_with_room(ACTION_COLUMNS.size() + 1);  // the subtypes too
    for (std::size_t i = 0; i < ALWAYS; ++i) append_member(row, ACTION_COLUMNS[i], column_json(actions, int(i) + 1));
    for (std::size_t i = ALWAYS; i + 1 < ACTION_COLUMNS.size(); ++i) {
      if (actions.is_null(int(i) + 1)) continue;
      Json value = column_json(actions, int(i) + 1);
      append_member(row, ACTION_COLUMNS[i], i == IS_TOKEN ? Json(value != 0) : std::move(value));
    }
    if (Json types = texts.decoded_text(column_json(actions, 33)); types.is_array()) row["observed_card_types"] = types;
    if (Json subtypes = texts.decoded_text(column_json(actions, 34)); subtypes.is_array())
      row["observed_subtypes"] = subtypes;
    append_row(rows, actions.column_int64(0), std::move(row));
  }
}

void read_zone_changes(Database& db, GameRows& rows) {
  Statement changes = db.prepare(
      "SELECT game_pk, line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, category FROM zone_changes "
      "ORDER BY game_pk, COALESCE(line, 0), COALESCE(sequence, 0)");
  constexpr std::array<const char*, 8> CHANGE_KEYS = {"line",      "sequence",  "instance_id", "arena_id",
                                                      "card_name", "from_zone", "to_zone",     "category"};
  while (changes.step()) {
    Json row = object_with_room(CHANGE_KEYS.size());
    for (std::size_t i = 0; i < CHANGE_KEYS.size(); ++i) append_member(row, CHANGE_KEYS[i], column_json(changes, int(i) + 1));
    append_row(rows, changes.column_int64(0), std::move(row));
  }
}

void read_observations(Database& db, GameRows& rows, std::size_t half) {
  Statement observations = db.prepare(
      "SELECT game_pk, turn_number, line, instance_id, payload_json FROM battlefield_observations" +
      std::string(HALF_FILTER) + "ORDER BY game_pk, turn_number, line, observation_pk");
  observations.bind(1, static_cast<std::int64_t>(half));
  while (observations.step()) {
    Json row = {{"turn_number", column_json(observations, 1)},
                {"line", column_json(observations, 2)},
                {"instance_id", column_json(observations, 3)}};
    if (Json payload = decoded(column_json(observations, 4)); payload.is_object())
      for (auto& [key, value] : payload.items()) row[key] = std::move(value);
    append_row(rows, observations.column_int64(0), std::move(row));
  }
}

void read_decks(Database& db, StoredRows& rows) {
  Statement revisions = db.prepare(
      "SELECT d.identifier, r.revision_id, r.fingerprint, r.revision_date, r.deck_json FROM deck_revisions r "
      "JOIN decks d ON d.deck_id = r.deck_id ORDER BY r.revision_date, r.revision_id");
  while (revisions.step()) {
    Json deck = decoded(column_json(revisions, 4));
    Json row = {{"revision_id", column_json(revisions, 1)},
                {"fingerprint", column_json(revisions, 2)},
                {"revision_date", column_json(revisions, 3)},
                {"deck", deck.is_object() ? deck : Json::object()}};
    append_row(rows.revisions, revisions.column_text(0), std::move(row));
  }

  Statement cards = db.prepare(
      "SELECT d.identifier, c.section, c.grp_id, c.card_name, c.quantity FROM deck_cards c "
      "JOIN decks d ON d.deck_id = c.deck_id ORDER BY d.identifier, c.section, c.card_name");
  while (cards.step()) {
    append_row(rows.deck_cards[cards.column_text(0)], cards.column_text(1),
               Json{{"arena_id", column_json(cards, 2)}, {"name", column_json(cards, 3)}, {"quantity", column_json(cards, 4)}});
  }

  Statement profiles = db.prepare("SELECT profile_id, friendly_label, player_name FROM arena_profiles ORDER BY profile_id");
  while (profiles.step())
    rows.profiles.push_back(Json{{"profile_id", column_json(profiles, 0)},
                                 {"friendly_label", column_json(profiles, 1)},
                                 {"player_name", column_json(profiles, 2)}});
}


bool has_cards(const Json& deck, const char* section) {
  const Json& cards = json_member(deck, section);
  return cards.is_array() && !cards.empty();
}

// Revisions by base identifier, with the card table standing in for a
// deck whose revisions hold no cards.
void add_fallback_revisions(StoredRows& rows) {
  for (const auto& [identifier, sections] : rows.deck_cards) {
    Json& list = rows.revisions[identifier];
    if (list.is_null()) list = Json::array();
    const bool carded = std::any_of(list.begin(), list.end(), [](const Json& revision) {
      return has_cards(revision["deck"], "main_deck") || has_cards(revision["deck"], "command_zone");
    });
    if (carded) continue;
    Json deck = Json::object();
    for (const auto& [section, cards] : sections) deck[section] = cards;
    list.push_back(Json{{"revision_id", nullptr},
                        {"fingerprint", nullptr},
                        {"revision_date", nullptr},
                        {"source", "database_deck_cards_fallback"},
                        {"deck", std::move(deck)}});
  }
}

Json revisions_of(const StoredRows& rows, const std::string& base) {
  auto found = rows.revisions.find(base);
  return found == rows.revisions.end() ? Json::array() : found->second;
}

// The newest file wins: files are read oldest first and each row replaces
// any earlier one of its game.
std::unordered_map<std::string, Json> read_match_reviews(const fs::path& output_root) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code error;
  // Directory links are not followed: the `latest` links repeat folders,
  // and a link loop would never end.
  fs::recursive_directory_iterator walk(output_root, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
    if (walk->path().filename() != "match_reviews.json") continue;
    std::error_code status_error;
    if (!fs::is_regular_file(walk->symlink_status(status_error))) continue;
    const auto modified = fs::last_write_time(walk->path(), status_error);
    if (!status_error) files.emplace_back(modified, walk->path());
  }
  std::sort(files.begin(), files.end());
  std::unordered_map<std::string, Json> reviews;
  for (const auto& [modified, path] : files) {
    Json list;
    try {
      list = read_json_file(path.string());
    } catch (const std::exception&) {
      continue;
    }
    if (!list.is_array()) continue;
    for (Json& review : list)
      if (const std::string id = id_text(json_member(review, "game_id")); !id.empty() && review.is_object())
        reviews[id] = std::move(review);
  }
  return reviews;
}

fs::path notes_folder(const Json& settings, const fs::path& output_root) {
  const Json& root = json_member(settings, "analysis_root");
  const std::string text = root.is_string() ? root.get<std::string>() : std::string();
  if (text.empty()) return output_root.parent_path();
  return expand_home_folder(text);
}

std::unordered_map<std::string, Json> read_notes(const Json& settings, const fs::path& output_root) {
  std::unordered_map<std::string, Json> by_game;
  const NoteStore store(notes_folder(settings, output_root) / NOTES_FILE_NAME);
  for (PlayerNote& note : store.list()) {
    const std::string id = id_text(json_member(note, "game_id"));
    if (id.empty()) continue;
    append_row(by_game, id, std::move(note));
  }
  return by_game;
}

Json sorted_strings(std::set<std::string> values) {
  Json list = Json::array();
  for (const std::string& value : values) list.push_back(value);
  return list;
}

Json top_cards(const Json& card_report) {
  std::vector<const Json*> cards;
  const Json& rows = json_member(card_report, "individual_cards");
  if (rows.is_array())
    for (const Json& row : rows) cards.push_back(&row);
  auto count = [](const Json* row, const char* key) { return json_whole_number(json_member(*row, key)).value_or(0); };
  std::stable_sort(cards.begin(), cards.end(), [&](const Json* a, const Json* b) {
    if (count(a, "games_drawn") != count(b, "games_drawn")) return count(a, "games_drawn") > count(b, "games_drawn");
    if (count(a, "games_played") != count(b, "games_played"))
      return count(a, "games_played") > count(b, "games_played");
    return text_of(*a, "card_name") < text_of(*b, "card_name");
  });
  Json top = Json::array();
  for (std::size_t i = 0; i < cards.size() && i < 12; ++i) top.push_back(*cards[i]);
  return top;
}

std::set<std::string> deck_colors(const Json& revisions) {
  std::set<std::string> colors;
  for (const Json& revision : revisions)
    for (const char* section : {"command_zone", "main_deck"}) {
      const Json& cards = json_member(json_member(revision, "deck"), section);
      if (!cards.is_array()) continue;
      for (const Json& card : cards) {
        const Json* list = &json_member(card, "color_identity");
        if (!list->is_array()) list = &json_member(card, "colors");
        if (!list->is_array()) continue;
        for (const Json& color : *list)
          if (color.is_string() && !color.get<std::string>().empty()) colors.insert(color.get<std::string>());
      }
    }
  return colors;
}

std::string joined(const Json& list) {
  std::string text;
  for (const Json& value : list) text += (text.empty() ? "" : " ") + value.get<std::string>();
  return text;
}

Json dashboard_deck(const std::string& identifier, const Json& history, const Json& card_reports,
                    const StoredRows& rows, const Json& tracked, const fs::path& output_root, const Json& settings) {
  std::string base = text_of(history, "base_deck_identifier");
  if (base.empty()) base = identifier;
  std::string label = text_of(history, "arena_profile_label");
  if (label.empty()) label = UNKNOWN_PROFILE_LABEL;
  std::string name = text_of(display_names(settings), identifier);
  if (trimmed(name).empty()) name = blanks_for_underscores(base);
  const std::string plain_name = name;
  if (rows.profiles.size() > 1) name += " \u2014 " + label;

  Json commander = nullptr;
  std::set<std::string> formats;
  for (const Json& game : tracked) {
    if (text_of(game, "deck_identifier") != identifier) continue;
    if (commander.is_null() && !text_of(game, "local_commander").empty()) commander = json_member(game, "local_commander");
    if (const std::string format = text_of(game, "format"); !format.empty()) formats.insert(format);
  }
  const Json revisions = revisions_of(rows, base);
  const Json format_list = sorted_strings(formats);
  const Json color_list = sorted_strings(deck_colors(revisions));
  const Json& card_report = json_member(card_reports, identifier);
  const Json& candidates = json_member(json_member(card_report, "replacement_analysis"), "candidates");

  std::string search;
  for (const std::string& term : {identifier, base, plain_name, label, commander.is_string() ? commander.get<std::string>() : "",
                                  joined(format_list), joined(color_list)})
    if (!term.empty()) search += (search.empty() ? "" : " ") + term;

  const fs::path folder = deck_report_root(output_root, identifier, settings) / "Historical Statistics";
  Json deck = Json::object();
  deck["identifier"] = identifier;
  deck["base_deck_identifier"] = base;
  deck["arena_profile_id"] = json_member(history, "arena_profile_id");
  deck["arena_profile_label"] = label;
  deck["display_name"] = name;
  deck["overall"] = json_member(history, "overall");
  deck["recent"] = json_member(history, "recent");
  deck["trend"] = json_member(history, "win_rate_trend");
  deck["matchups"] = json_member(history, "matchup_history");
  deck["events"] = json_member(history, "event_history");
  deck["improvement"] = json_member(history, "player_improvement");
  deck["top_cards"] = top_cards(card_report);
  deck["replacement_candidates"] = candidates.is_array() ? candidates : Json::array();
  deck["deck_revisions"] = revisions;
  deck["commander"] = commander;
  deck["formats"] = format_list;
  deck["colors"] = color_list;
  deck["search_terms"] = lower(search);
  deck["report_links"] = {{"historical", "../reports/" + identifier + "/historical.html"},
                          {"card_performance", "../reports/" + identifier + "/card-performance.html"}};
  deck["report_sources"] = {
      {"historical", (folder / "HISTORICAL_STATISTICS.html").string()},
      {"card_performance", (folder / "Card Performance" / "CARD_PERFORMANCE.html").string()}};
  return deck;
}

// A game cut to the index keys of a stored `games` row, in their order.
Json stored_game_row(const Json& game) {
  Json row = Json::object();
  for (const char* field : STORED_GAME_KEYS)
    if (game.contains(field)) row[field] = json_member(game, field);
  return row;
}

Json limited_events(const Json& games, const StoredRows& rows) {
  std::vector<std::string> order;
  std::map<std::string, Json> events;
  for (const Json& game : games) {
    if (text_of(game, "analysis_mode") != "archive_only") continue;
    std::string key = text_of(game, "event_id");
    for (const char* fallback : {"format", "deck_identifier"})
      if (key.empty()) key = text_of(game, fallback);
    if (key.empty()) key = "Limited Event";
    auto [entry, created] = events.try_emplace(key);
    if (created) {
      order.push_back(key);
      Json& event = entry->second;
      event["identifier"] = json_member(game, "deck_identifier");
      event["event_id"] = key;
      event["display_name"] = blanks_for_underscores(key);
      event["format"] = json_member(game, "format");
      event["deck_revisions"] = revisions_of(rows, text_of(game, "base_deck_identifier"));
      event["games"] = Json::array();
    }
    entry->second["games"].push_back(stored_game_row(game));
  }
  Json list = Json::array();
  for (const std::string& key : order) list.push_back(std::move(events[key]));
  return list;
}

// The presentations attach_turn_presentations gives a game, built without
// touching the game, so that its replay can be built beside them.
Json turn_presentations_of(const Json& game) {
  const Json& actions = json_member(game, "actions");
  const Json& name = json_member(game, "player_name");
  std::optional<std::string> player;
  if (name.is_string() && !name.get_ref<const std::string&>().empty()) player = name.get<std::string>();
  return build_turn_presentations(actions.is_array() ? actions : Json::array(), player);
}

// The recorded start time, or the earliest time when it cannot be read.
long long recorded_start(const std::string& text) { return recorded_wall_time(text).value_or(LLONG_MIN); }

bool is_direct_challenge(const Json& game) {
  const std::string text = case_folded(text_of(game, "event_id") + " " + text_of(game, "format"));
  return text.find("directgame") != std::string::npos || text.find("directchallenge") != std::string::npos ||
         text.find("direct challenge") != std::string::npos;
}

// The game id without a trailing ":g<digits>", or empty when it has none.
std::string match_of_game_id(const std::string& id) {
  const std::size_t colon = id.rfind(':');
  if (colon == std::string::npos || colon + 2 >= id.size() + 0 || (id[colon + 1] != 'g' && id[colon + 1] != 'G'))
    return {};
  if (colon + 2 == id.size()) return {};
  for (std::size_t i = colon + 2; i < id.size(); ++i)
    if (id[i] < '0' || id[i] > '9') return {};
  return id.substr(0, colon);
}

std::string match_key(const Json& game) {
  if (std::string match = text_of(game, "match_id"); !match.empty()) return "match\x1f" + match;
  if (std::string match = match_of_game_id(text_of(game, "game_id")); !match.empty()) return "game\x1f" + match;
  // The day of the parsed start: the text's first ten characters would
  // split "3/4/2025 9:05:12 PM" inside the hour.
  const std::string start = text_of(game, "started_at");
  const long long when = recorded_start(start);
  const std::string day = when == LLONG_MIN ? start.substr(0, std::min<std::size_t>(start.size(), 10)) : wall_date_text(when);
  return "triple\x1f" + json_member(game, "import_id").dump() + "\x1f" + text_of(game, "opponent_name") + "\x1f" + day;
}

}  // namespace

Json challenge_package_events(const Json& games) {
  struct Group {
    Json identifier;
    std::vector<const Json*> games;
  };
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  if (games.is_array())
    for (const Json& game : games) {
      if (!game.is_object() || !is_direct_challenge(game)) continue;
      const std::string key = id_text(json_member(game, "deck_identifier")) + "\x1e" + match_key(game);
      auto [entry, created] = groups.try_emplace(key);
      if (created) {
        order.push_back(key);
        entry->second.identifier = json_member(game, "deck_identifier");
      }
      entry->second.games.push_back(&game);
    }
  std::vector<std::pair<long long, Json>> events;
  for (const std::string& key : order) {
    Group& group = groups[key];
    std::stable_sort(group.games.begin(), group.games.end(), [](const Json* a, const Json* b) {
      const long long ta = recorded_start(text_of(*a, "started_at")), tb = recorded_start(text_of(*b, "started_at"));
      if (ta != tb) return ta < tb;
      return text_of(*a, "game_id") < text_of(*b, "game_id");
    });
    const Json& first = *group.games.front();
    const std::string start = text_of(first, "started_at");
    const std::size_t count = group.games.size();
    Json ids = Json::array(), rows = Json::array();
    for (const Json* game : group.games) {
      if (!text_of(*game, "game_id").empty()) ids.push_back(json_member(*game, "game_id"));
      rows.push_back(*game);
    }
    Json event = Json::object();
    event["identifier"] = group.identifier;
    event["display_name"] = (start.empty() ? std::string("Date unknown") : start) + " \u00b7 " + std::to_string(count) +
                            (count == 1 ? " game" : " games");
    event["format"] = json_member(first, "format");
    event["game_ids"] = std::move(ids);
    event["games"] = std::move(rows);
    event["selection_kind"] = "direct_challenge_match";
    events.emplace_back(recorded_start(start), std::move(event));
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json list = Json::array();
  for (auto& [when, event] : events) list.push_back(std::move(event));
  return list;
}

struct DashboardGames::Built {
  StoredRows rows;
  fs::path output_root;
  Json settings;
};

DashboardGames::DashboardGames(DashboardGames&&) noexcept = default;
DashboardGames& DashboardGames::operator=(DashboardGames&&) noexcept = default;
DashboardGames::~DashboardGames() = default;

DashboardGames::DashboardGames(const fs::path& db_path, const fs::path& output_root, const Json& settings)
    : built_(std::make_unique<Built>()) {
  built_->output_root = output_root;
  built_->settings = settings;
  StoredRows& rows = built_->rows;
  // Each table is read on a connection of its own, beside the review
  // files and the notes, on the workers: none of them waits for another.
  // Every table read is its own snapshot, as the statements of one
  // connection outside a transaction are.
  std::array<GameRows, HALVES> action_halves, observation_halves;
  // In the order the reads had on one connection, so that a database that
  // fails several of them reports the same failure.
  const std::vector<std::function<void(Database&)>> table_reads = {
      [&](Database& db) { read_games(db, rows); },
      [&](Database& db) { read_actions(db, action_halves[0], 0); },
      [&](Database& db) { read_actions(db, action_halves[1], 1); },
      [&](Database& db) { read_zone_changes(db, rows.zone_changes); },
      [&](Database& db) { read_observations(db, observation_halves[0], 0); },
      [&](Database& db) { read_observations(db, observation_halves[1], 1); },
      [&](Database& db) { read_decks(db, rows); },
  };
  std::unordered_map<std::string, Json> reviews, notes;
  parallel_for(table_reads.size() + 2, [&](std::size_t index) {
    if (index < table_reads.size()) {
      Database db = Database::open_read_only(db_path);
      table_reads[index](db);
    } else if (index == table_reads.size()) {
      reviews = read_match_reviews(output_root);
    } else {
      notes = read_notes(settings, output_root);
    }
  });
  for (std::size_t half = 0; half < HALVES; ++half) {
    rows.actions.merge(action_halves[half]);
    rows.observations.merge(observation_halves[half]);
  }
  add_fallback_revisions(rows);

  Json& games = rows.games;
  struct Evidence {
    Json actions, zone_changes, observations;
  };
  std::vector<Evidence> evidence(games.size());
  for (std::size_t i = 0; i < games.size(); ++i) {
    const std::int64_t key = rows.game_keys[i];
    auto take = [key](std::unordered_map<std::int64_t, Json>& by_game) {
      auto found = by_game.find(key);
      if (found == by_game.end()) return Json::array();
      Json list = std::move(found->second);
      by_game.erase(found);
      return list;
    };
    evidence[i] = {take(rows.actions), take(rows.zone_changes), take(rows.observations)};
  }
  for (std::size_t i = 0; i < games.size(); ++i) {
    Json& game = games[i];
    const Json& profile = game["arena_profile_id"];
    const Json& base = game["base_deck_identifier"];
    game["deck_identifier"] = scoped_deck_identifier(
        profile.is_number_integer() ? std::optional<std::int64_t>(profile.get<std::int64_t>()) : std::nullopt,
        base.is_string() ? std::optional<std::string>(base.get<std::string>()) : std::nullopt,
        rows.separate_profiles);
    game["actions"] = std::move(evidence[i].actions);
  }
  // Each game is built from its own rows alone, so the games are built on
  // the workers, each in its own slot.  A game's replay and its turn
  // presentations read only its rows and are the largest pieces, so they
  // are built apart, the largest games first: the largest game alone
  // would otherwise hold up the step.
  std::vector<Json> replays(games.size()), presentations(games.size());
  std::vector<std::size_t> by_size(games.size());
  for (std::size_t i = 0; i < games.size(); ++i) by_size[i] = i;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [&](std::size_t a, std::size_t b) { return games[a]["actions"].size() > games[b]["actions"].size(); });
  parallel_for(2 * games.size(), [&](std::size_t task) {
    const std::size_t i = by_size[task / 2];
    const Json& game = games[i];
    if (task % 2 == 0) {
      replays[i] = build_replay(game, json_member(game, "actions"), evidence[i].zone_changes, evidence[i].observations);
      evidence[i] = {};
    } else {
      presentations[i] = turn_presentations_of(game);
    }
  });
  parallel_for(games.size(), [&](std::size_t i) {
    Json& game = games[i];
    game["replay"] = std::move(replays[i]);
    game["turn_presentation_schema"] = TURN_PRESENTATION_SCHEMA;
    game["turn_presentations"] = std::move(presentations[i]);
    const std::string id = id_text(game["game_id"]);
    auto review = reviews.find(id);
    game["coaching"] = review == reviews.end() ? Json::object() : review->second;
    auto attached = notes.find(id);
    game["player_notes"] = attached == notes.end() ? Json::array() : attached->second;
    // The annotations take a list; the game is moved in and out of one.
    Json one = Json::array();
    one.push_back(std::move(game));
    annotate_game_quality(annotate_coaching_games(one));
    game = std::move(one[0]);
  });
}

Json DashboardGames::finish(const Json& historical, const Json& card_performance) && {
  const std::unique_ptr<Built> built = std::move(built_);
  StoredRows& rows = built->rows;
  Json& games = rows.games;
  const fs::path& output_root = built->output_root;
  const Json& settings = built->settings;
  // The tracked games are moved into a list of their own while the decks
  // and themes read them, and back, so that no game is ever held twice.
  std::vector<std::size_t> tracked_at;
  for (std::size_t i = 0; i < games.size(); ++i)
    if (text_of(games[i], "analysis_mode") == "tracked") tracked_at.push_back(i);
  Json limited = limited_events(games, rows);
  Json package_events = challenge_package_events(games);
  Json tracked = Json::array();
  for (std::size_t i : tracked_at) tracked.push_back(std::move(games[i]));

  Json decks = Json::array();
  const Json& histories = json_member(historical, "decks");
  const Json& card_reports = json_member(card_performance, "decks");
  if (histories.is_object())
    for (const auto& [identifier, history] : histories.items())
      decks.push_back(dashboard_deck(identifier, history, card_reports, rows, tracked, output_root, settings));
  Json themes = session_themes(tracked);
  for (std::size_t k = 0; k < tracked_at.size(); ++k) games[tracked_at[k]] = std::move(tracked[k]);

  Json data = object_with_room(DATA_MEMBERS);
  data["title"] = "Tovrin Dashboard";
  data["overall"] = json_member(historical, "all_tracked_decks");
  data["arena_profiles"] = std::move(rows.profiles);
  data["profile_scope_default"] = "separate";
  data["decks"] = std::move(decks);
  data["games"] = Json::array();
  for (std::size_t i : tracked_at) data["games"].push_back(stored_game_row(games[i]));
  data["coaching_games"] = std::move(games);
  data["limited_events"] = std::move(limited);
  data["package_events"] = std::move(package_events);
  data["session_themes"] = std::move(themes);
  data["methodology"] = Json::array();
  for (const char* text : METHODOLOGY) data["methodology"].push_back(text);
  return data;
}

Json build_dashboard_data(const fs::path& db_path, const Json& historical, const Json& card_performance,
                          const fs::path& output_root, const Json& settings) {
  return DashboardGames(db_path, output_root, settings).finish(historical, card_performance);
}

namespace {

Json stored_game_rows(const Json& games) {
  Json rows = Json::array();
  for (const Json& game : games) rows.push_back(stored_game_row(game));
  return rows;
}

Json stored_limited_events(const Json& limited) {
  Json events = Json::array();
  for (const Json& event : limited) {
    Json row = Json::object();
    for (const auto& [field, item] : event.items())
      if (field != "games") row[field] = item;
    Json ids = Json::array();
    for (const Json& game : json_member(event, "games"))
      if (!text_of(game, "game_id").empty()) ids.push_back(json_member(game, "game_id"));
    row["game_ids"] = std::move(ids);
    events.push_back(std::move(row));
  }
  return events;
}

// The two keys the stored form replaces; null for a key kept as built.
Json stored_replacement(const std::string& key, const Json& value) {
  if (key == "games" && value.is_array()) return stored_game_rows(value);
  if (key == "limited_events" && value.is_array()) return stored_limited_events(value);
  return Json();
}

}  // namespace

Json dashboard_stored_form(const Json& data) {
  Json stored = Json::object();
  for (const auto& [key, value] : data.items()) {
    Json replaced = stored_replacement(key, value);
    stored[key] = replaced.is_null() ? value : std::move(replaced);
  }
  return stored;
}

void write_dashboard_stored_text(const Json& data, const ContentSink& append) {
  // Written key by key, the games a few at a time: the stored form of a
  // large database is a second copy of every game's evidence that need not
  // exist in memory.  The games' members are written on the workers, each
  // into its own slot, and appended in their order.
  JsonWriteOptions options;
  options.compact = true;
  const std::size_t batch = 16 * worker_count();
  append("{");
  bool first = true;
  for (const auto& [key, value] : data.items()) {
    if (!first) append(",");
    first = false;
    append(write_json(Json(key), options));
    append(":");
    const Json replaced = stored_replacement(key, value);
    const Json& stored = replaced.is_null() ? value : replaced;
    // Only the games in full are worth the workers.
    if (key != "coaching_games" || !stored.is_array() || stored.size() < 2) {
      append(write_json(stored, options));
      continue;
    }
    append("[");
    for (std::size_t from = 0; from < stored.size(); from += batch) {
      const std::size_t count = std::min(batch, stored.size() - from);
      // Each member of a game is a piece of its own ("key":value), so that
      // the largest game does not hold up the batch: a compact object is
      // its members joined by commas in braces.
      struct Piece {
        const Json* value;
        const std::string* key;  // null: the whole game
      };
      std::vector<Piece> pieces;
      std::vector<std::size_t> first_piece(count + 1);
      for (std::size_t i = 0; i < count; ++i) {
        first_piece[i] = pieces.size();
        const Json& game = stored[from + i];
        if (!game.is_object() || game.empty()) {
          pieces.push_back({&game, nullptr});
          continue;
        }
        for (const auto& member : game.get_ref<const Json::object_t&>()) pieces.push_back({&member.second, &member.first});
      }
      first_piece[count] = pieces.size();
      const std::vector<std::string> texts = parallel_map<std::string>(pieces.size(), [&](std::size_t k) {
        const Piece& piece = pieces[k];
        if (piece.key == nullptr) return write_json(*piece.value, options);
        return write_json(Json(*piece.key), options) + ":" + write_json(*piece.value, options);
      });
      for (std::size_t i = 0; i < count; ++i) {
        if (from + i > 0) append(",");
        const Json& game = stored[from + i];
        if (!game.is_object() || game.empty()) {
          append(texts[first_piece[i]]);
          continue;
        }
        append("{");
        for (std::size_t k = first_piece[i]; k < first_piece[i + 1]; ++k) {
          if (k > first_piece[i]) append(",");
          append(texts[k]);
        }
        append("}");
      }
    }
    append("]");
  }
  append("}");
}

std::string dashboard_stored_text(const Json& data) {
  std::string text;
  write_dashboard_stored_text(data, [&text](std::string_view piece) { text += piece; });
  return text;
}

fs::path write_dashboard_data(const Json& data, const fs::path& deck_logs_root) {
  const fs::path folder = deck_logs_root / DASHBOARD_FOLDER;
  fs::create_directories(folder);
  const fs::path target = folder / DASHBOARD_DATA_FILE;
  atomic_replace_streamed(target, [&data](const ContentSink& append) { write_dashboard_stored_text(data, append); });
  return target;
}

}  // namespace tovrin
