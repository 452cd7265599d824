/*
 * Answers the Game Explorer's two questions from a database opened read-only: one page of games
 * that match a set of filters, and the full record of a single game. For the list, request
 * parameters become a GameQuery, game_conditions turns that into SQL text with its bound values,
 * and query_games uses both twice, to count and then to fetch. game_detail instead looks up one id
 * and gathers its actions, zone changes and local player before the replay is built. Rows become
 * JSON objects keyed by column name, so a name in a SELECT is also a name in the answer.
 */
#include "dashboard/game_explorer.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/game_quality.h"
#include "common/text.h"
#include "common/unicode_text.h"
#include "dashboard/replay.h"
#include "reconstruction/turn_presentation.h"
#include "state/game_database.h"
#include "state/game_days.h"
#include "state/sqlite.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// The sort words: each key names constant SQL, so nothing from the request
// ever becomes query text.
struct SortColumn {
  std::string_view key;
  std::string_view expression;  // empty: the normalised day
};
// The expressions rely on the aliases g for games and d for decks, which the FROM clause in
// query_games sets up.
constexpr SortColumn SORT_COLUMNS[] = {
    {"date", ""},
    {"result", "g.outcome"},
    {"opponent", "g.opponent_name"},
    {"commander", "g.opponent_commander"},
    {"deck", "d.identifier"},
    {"turns", "g.max_turn"},
};
constexpr std::string_view OTHER_SORT = "g.started_at";

const std::string& game_day() {
  static const std::string day = normalised_day_sql("g.started_at");
  return day;
}

std::string sort_expression(const std::string& key) {
  for (const SortColumn& column : SORT_COLUMNS) {
    if (column.key == key) return column.expression.empty() ? game_day() : std::string(column.expression);
  }
  // An unknown sort word is not an error: it orders by the stored start time as it stands, not by
  // the normalised day that "date" uses.
  return std::string(OTHER_SORT);
}

// Full Unicode case folding inside the query: SQLite's lower() and LIKE fold
// ASCII only, so "émile" would never find "Émile".
void fold_function(sqlite3_context* context, int, sqlite3_value** values) {
  // NULL folds to an empty text, so a game without an opponent name simply fails to match that
  // column instead of making the comparison NULL.
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_text(context, "", 0, SQLITE_STATIC);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  // The byte count is asked for after the text, because sqlite3_value_text may convert the value
  // and so change its length.
  const int size = sqlite3_value_bytes(values[0]);
  const std::string folded = case_folded(std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(size)));
  // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because `folded` is destroyed
  // when this function returns.
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

Database open_for_reading(const fs::path& db_path) {
  Database db = Database::open_read_only(db_path);
  // The function belongs to this one connection, so a query that uses tovrin_fold must run on a
  // Database opened here.
  const int rc =
      sqlite3_create_function_v2(db.handle(), "tovrin_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, fold_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw SqliteError("Could not prepare the game database for reading.", rc);
  return db;
}

// Lets a query adapt to the database it finds: naming a column that the table lacks would make the
// whole statement fail to prepare.
bool explorer_has_column(Database& db, std::string_view table, std::string_view column) {
  Statement statement = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  statement.bind_all(table, column);
  return statement.step();
}

// Keeps SQLite's own type for each value rather than the declared column type, so one column can
// give a number in one row and null in another. Blobs are passed on as text.
Json column_value(const Statement& statement, int index) {
  switch (statement.column_type(index)) {
    case SqliteType::integer: return statement.column_int64(index);
    case SqliteType::real: return statement.column_double(index);
    case SqliteType::text:
    case SqliteType::blob: return statement.column_text(index);
    case SqliteType::null: break;
  }
  return nullptr;
}

// Every column of the current row, keyed by its name, in select order.
Json row_json(const Statement& statement) {
  Json row = Json::object();
  for (int i = 0; i < statement.column_count(); ++i) row[statement.column_name(i)] = column_value(statement, i);
  return row;
}

// A value bound to one "?" of the condition text.
using Value = std::variant<std::string, std::int64_t>;

// The values must stand in the same order as the "?" marks in the SQL, since they are bound by
// position alone. A condition with several marks passes its first value to add and appends the
// others directly afterwards. add always writes a leading " AND ", so the first condition has to
// be assigned to `sql` itself.
struct Conditions {
  std::string sql;
  std::vector<Value> values;

  void add(const std::string& condition) { sql += " AND " + condition; }
  void add(const std::string& condition, Value value) {
    add(condition);
    values.push_back(std::move(value));
  }
};

void bind_values(Statement& statement, const std::vector<Value>& values) {
  // Parameters are numbered from 1, unlike result columns, hence the increment before each bind.
  int index = 0;
  for (const Value& value : values) std::visit([&](const auto& v) { statement.bind(++index, v); }, value);
}

// "Profile_<n>__<base>" or "Profile_Unknown__<base>": the identifier the
// dashboard shows when its games span several Arena profiles.
struct ScopedDeck {
  std::optional<std::int64_t> profile_id;
  std::string base;
};
// Splits at the first "__" after the prefix: "Profile_3__Elves" gives profile 3 and base "Elves",
// and "Profile_3__A__B" gives base "A__B". "Unknown" leaves profile_id empty. A text of another
// shape, such as one with no base or a profile that is not digits, gives nullopt and is then
// matched as an ordinary deck identifier.
std::optional<ScopedDeck> parse_scoped_deck(const std::string& deck) {
  constexpr std::string_view prefix = "Profile_";
  if (deck.rfind(prefix, 0) != 0) return std::nullopt;
  const std::size_t separator = deck.find("__", prefix.size());
  if (separator == std::string::npos || separator + 2 >= deck.size()) return std::nullopt;
  const std::string profile = deck.substr(prefix.size(), separator - prefix.size());
  ScopedDeck scoped;
  scoped.base = deck.substr(separator + 2);
  if (profile == "Unknown") return scoped;
  // Eighteen digits always fit in 64 bits, so the stoll below cannot go out of range.
  if (profile.empty() || profile.size() > 18 ||
      !std::all_of(profile.begin(), profile.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  scoped.profile_id = std::stoll(profile);
  return scoped;
}

// Builds the WHERE text shared by the count and the page of games. Empty filters add nothing, and
// an unknown quality word or a history other than "recent" adds no limit either. Request text
// reaches the query only as bound values.
Conditions game_conditions(Database& db, const GameQuery& query) {
  Conditions conditions;
  conditions.sql = "g.analysis_mode = 'tracked'";
  if (explorer_has_column(db, "games", "completion_status")) conditions.add(completed_game_condition());
  if (!query.search.empty()) {
    // The search is folded the same way as the columns, so both sides of LIKE are comparable. The
    // pattern is appended three times, once for each "?" in the condition.
    const std::string pattern = "%" + case_folded(query.search) + "%";
    conditions.add(
        "(tovrin_fold(g.opponent_name) LIKE ? OR tovrin_fold(g.opponent_commander) LIKE ? OR "
        "tovrin_fold(g.game_id) LIKE ?)");
    conditions.values.insert(conditions.values.end(), 3, pattern);
  }
  if (!query.deck.empty()) {
    if (const std::optional<ScopedDeck> scoped = parse_scoped_deck(query.deck)) {
      if (scoped->profile_id) {
        // A scoped name may itself be a stored identifier, so it is tried whole as well as split.
        // For "Profile_3__Elves" a game matches if its deck has that exact name, or if its deck is
        // "Elves" and its profile is 3.
        conditions.add("(d.identifier = ? OR (d.identifier = ? AND g.arena_profile_id = ?))", query.deck);
        conditions.values.emplace_back(scoped->base);
        conditions.values.emplace_back(*scoped->profile_id);
      } else {
        conditions.add("(d.identifier = ? OR (d.identifier = ? AND g.arena_profile_id IS NULL))", query.deck);
        conditions.values.emplace_back(scoped->base);
      }
    } else {
      conditions.add("d.identifier = ?", query.deck);
    }
  }
  if (!query.result.empty()) conditions.add("g.outcome = ?", query.result);
  if (!query.format.empty()) conditions.add("g.format = ?", query.format);
  // A missing turn count is treated as 0, which keeps such a game out of "blowout" but inside
  // "insufficient_evidence". The groups may overlap in turns: a game of 2 turns is an early
  // concession if its ending type contains "concession" in whatever letter case, and otherwise a
  // blowout.
  if (query.quality == "early_concession") {
    conditions.add("COALESCE(g.max_turn, 0) <= 2 AND instr(lower(COALESCE(g.ending_type, '')), 'concession') > 0");
  } else if (query.quality == "long_attrition") {
    conditions.add("COALESCE(g.max_turn, 0) >= 18");
  } else if (query.quality == "blowout") {
    conditions.add(
        "COALESCE(g.max_turn, 0) BETWEEN 1 AND 4 AND instr(lower(COALESCE(g.ending_type, '')), 'concession') = 0");
  } else if (query.quality == "insufficient_evidence") {
    conditions.add("COALESCE(g.max_turn, 0) = 0");
  }
  if (!query.date_from.empty()) conditions.add("date(" + game_day() + ") >= date(?)", query.date_from);
  if (!query.date_to.empty()) conditions.add("date(" + game_day() + ") <= date(?)", query.date_to);
  if (query.history == "recent") {
    // The months are bound as a date modifier, for example "-6 months", counted back from today in
    // local time.
    conditions.add("date(" + game_day() + ") >= date('now', 'localtime', ?)",
                   "-" + std::to_string(query.recent_months) + " months");
  }
  return conditions;
}

// Code points, not bytes; invalid UTF-8 has already become U+FFFD.
std::string cut(const std::string& text, std::size_t characters) {
  std::u32string points = utf8_code_points(text);
  if (points.size() <= characters) return text;
  points.resize(characters);
  return utf8_text(points);
}

// A parameter that is present but empty stays empty and does not take the fallback. An empty
// "history" therefore lifts the "recent" window, while leaving it out keeps it. Longer text is
// shortened, not refused.
std::string text_parameter(const std::map<std::string, std::string>& parameters, const std::string& name,
                           std::size_t characters, const std::string& fallback = "") {
  const auto found = parameters.find(name);
  if (found == parameters.end()) return fallback;
  return cut(found->second, characters);
}

std::int64_t number_parameter(const std::map<std::string, std::string>& parameters, const std::string& name,
                              std::int64_t fallback) {
  const auto found = parameters.find(name);
  if (found == parameters.end()) return fallback;
  return whole_number_parameter(found->second, name);
}

// SQLite's dates end at the year 9999; a longer window is "every game".
constexpr std::int64_t MAX_RECENT_MONTHS = 12 * 5000;

}  // namespace

// Accepts surrounding space and one sign, then digits only; an empty text or a lone sign throws.
// Numbers too large for 64 bits stop at the maximum instead of failing, so a huge page number can
// still be held to the last page.
std::int64_t whole_number_parameter(std::string_view text, std::string_view name) {
  const std::string value = trimmed(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  if (i == value.size()) throw GameExplorerError("The parameter " + std::string(name) + " is not a whole number.");
  std::int64_t number = 0;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') throw GameExplorerError("The parameter " + std::string(name) + " is not a whole number.");
    const int digit = c - '0';
    // The test comes before the multiplication because signed overflow is undefined. Once the
    // maximum is reached, further digits leave it there, and negating it is still in range.
    number = number > (max - digit) / 10 ? max : number * 10 + digit;
  }
  return negative ? -number : number;
}

GameQuery game_query_from_parameters(const std::map<std::string, std::string>& parameters) {
  GameQuery query;
  query.page = number_parameter(parameters, "page", 1);
  query.page_size = number_parameter(parameters, "page_size", DEFAULT_PAGE_SIZE);
  query.search = text_parameter(parameters, "search", 200);
  query.deck = text_parameter(parameters, "deck", 120);
  query.result = text_parameter(parameters, "result", 20);
  query.format = text_parameter(parameters, "format", 80);
  query.date_from = text_parameter(parameters, "date_from", 10);
  query.date_to = text_parameter(parameters, "date_to", 10);
  query.quality = text_parameter(parameters, "quality", 40);
  query.history = text_parameter(parameters, "history", 20, "recent");
  query.recent_months = number_parameter(parameters, "recent_months", 6);
  query.sort = text_parameter(parameters, "sort", 20, "date");
  query.direction = text_parameter(parameters, "direction", 4, "desc");
  return query;
}

Json query_games(const fs::path& db_path, const GameQuery& query) {
  const std::int64_t size =
      std::find(std::begin(PAGE_SIZES), std::end(PAGE_SIZES), query.page_size) != std::end(PAGE_SIZES)
          ? query.page_size
          : DEFAULT_PAGE_SIZE;
  GameQuery bounded = query;
  // Zero and negative windows become 1, because game_conditions puts a minus sign before the
  // number and "--3 months" would not be a valid modifier.
  bounded.recent_months = std::clamp<std::int64_t>(query.recent_months, 1, MAX_RECENT_MONTHS);
  const std::string direction = lower(query.direction) == "asc" ? "ASC" : "DESC";

  Database db = open_for_reading(db_path);
  const Conditions conditions = game_conditions(db, bounded);
  const std::string from = " FROM games g JOIN decks d ON d.deck_id = g.deck_id WHERE " + conditions.sql;

  Statement count = db.prepare("SELECT COUNT(*)" + from);
  bind_values(count, conditions.values);
  const std::int64_t total = count.step() ? count.column_int64(0) : 0;
  // Rounds up, so 51 games at 10 a page would make 6 pages; no games still make one empty page. A
  // request for page 9 would then be held to 6, giving offset 50.
  const std::int64_t page_count = std::max<std::int64_t>(1, (total + size - 1) / size);
  const std::int64_t page = std::clamp<std::int64_t>(query.page, 1, page_count);

  // game_pk breaks ties between games with equal sort values, such as those of the same day.
  // Without it their order could differ between requests and a game might show on two pages or on
  // none.
  Statement select = db.prepare(
      "SELECT g.game_id, g.started_at, g.opponent_name, g.outcome, g.event_id, g.format, g.local_went_first, "
      "g.local_mulligans, g.ending_type, g.local_commander, g.opponent_commander, g.max_turn, "
      "d.identifier AS deck_identifier, g.import_id" +
      from + " ORDER BY " + sort_expression(query.sort) + " " + direction + ", g.game_pk " + direction +
      " LIMIT ? OFFSET ?");
  std::vector<Value> values = conditions.values;
  values.emplace_back(size);
  values.emplace_back((page - 1) * size);
  bind_values(select, values);
  Json games = Json::array();
  while (select.step()) games.push_back(row_json(select));
  db.close();

  // The quality is worked out from the columns selected above, so dropping one from that list can
  // change what classify_game has to go on.
  for (Json& game : games) game["game_quality"] = classify_game(game);
  Json result = Json::object();
  result["games"] = std::move(games);
  result["page"] = page;
  result["page_size"] = size;
  result["page_count"] = page_count;
  result["total"] = total;
  return result;
}

// Applies none of the list's conditions, so a game that is filtered out there, for instance by its
// analysis mode, can still be opened by its id. Gives nullopt when no game with a matching deck
// row has that id.
std::optional<Json> game_detail(const fs::path& db_path, std::string_view game_id) {
  Database db = open_for_reading(db_path);
  Statement game_row = db.prepare(
      "SELECT g.*, d.identifier AS deck_identifier FROM games g JOIN decks d ON d.deck_id = g.deck_id "
      "WHERE g.game_id = ? ORDER BY g.game_pk LIMIT 1");
  game_row.bind(1, game_id);
  if (!game_row.step()) return std::nullopt;
  Json game = row_json(game_row);
  // The internal key is needed for the three queries below but is taken out of the answer.
  const std::int64_t game_pk = game_row.column_int64("game_pk");
  game.erase("game_pk");

  Statement actions = db.prepare(
      "SELECT sequence, turn_number, line, active_player, phase, phase_label, step, step_label, action_type, "
      "actor_name, instance_id, card_name, target_instance_id, target_name, amount, confidence, evidence "
      "FROM card_actions WHERE game_pk = ? ORDER BY sequence");
  actions.bind(1, game_pk);
  game["actions"] = Json::array();
  while (actions.step()) game["actions"].push_back(row_json(actions));

  // Rows without a line or sequence sort as if these were 0.
  Statement zones = db.prepare(
      "SELECT line, sequence, instance_id, grp_id, card_name, from_zone, to_zone, category FROM zone_changes "
      "WHERE game_pk = ? ORDER BY COALESCE(line, 0), COALESCE(sequence, 0)");
  zones.bind(1, game_pk);
  game["zone_changes"] = Json::array();
  while (zones.step()) game["zone_changes"].push_back(row_json(zones));

  // The local player's name tells the replay whose life each change moves.
  Statement player = db.prepare(
      "SELECT pl.player_name FROM game_players gp JOIN players pl ON pl.player_id = gp.player_id "
      "WHERE gp.game_pk = ? AND gp.role = 'local' ORDER BY gp.rowid LIMIT 1");
  player.bind(1, game_pk);
  game["player_name"] = player.step() ? row_json(player)["player_name"] : Json();
  db.close();

  // Comes after the actions, zone changes and player name are in place, since this step and the
  // replay both work from the assembled game and not from the database, which is closed by now.
  attach_turn_presentations(game);
  game["replay"] = build_replay(game, game["actions"], game["zone_changes"], Json::array());
  return game;
}

}  // namespace tovrin
