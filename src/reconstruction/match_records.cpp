/*
 * Rebuilds the matches and the latest deck from a log snapshot and writes them out as JSON and
 * CSV. parse_matches pairs room events with the match header before them, lets record_room_event
 * merge the events of a match into one record, and has finish_record derive the remaining fields
 * once the log has been read. For the deck, find_latest_course_deck picks the raw object,
 * latest_deck_from turns it into card rows, and apply_overrides_to_deck can name rows the card
 * index could not. Overrides must be applied before write_outputs to show in the files.
 */
#include "reconstruction/match_records.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include "common/csv.h"
#include "common/files.h"
#include "common/log_json.h"
#include "common/worker_pool.h"
#include "reconstruction/log_lines.h"

namespace tovrin {
namespace {

constexpr std::string_view ROOM_EVENT_KEY = "matchGameRoomStateChangedEvent";
constexpr std::string_view STATE_PLAYING = "MatchGameRoomStateType_Playing";
constexpr std::string_view STATE_COMPLETED = "MatchGameRoomStateType_MatchCompleted";

const Json& empty_match_object() {
  static const Json EMPTY = Json::object();
  return EMPTY;
}

// A member that must be an object; anything else reads as empty.
const Json& object_member(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  return value.is_object() ? value : empty_match_object();
}

// Whether a value counts as present in the log's loose sense: not null,
// not false or zero, not an empty text, list or map.
bool present(const Json& value) {
  // By these rules 0, "", [] and {} are absent, while "0" and [0] are present.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<long long>() != 0;
    case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string:
      // nlohmann counts every text as one element, so ask the text itself.
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: return !value.empty();
  }
  return false;
}

// Text is used as it stands and other values as their JSON text, so the number 42 and the text
// "42" name the same match.
std::string id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return write_json(value, JsonWriteOptions{});
}

// The latest match header not yet consumed by a room event.
struct PendingMatchHeader {
  std::string time_text;
  std::string user_id;
};

// Merges one room event into its match's record; later events of the same match pass through here
// again. Event id and players are replaced only by non-empty values, so an event without them
// leaves the earlier ones in place, while local_user_id follows the latest header each time.
void record_room_event(Json& record, const Json& event, const PendingMatchHeader& header, std::size_t line) {
  const Json& room = object_member(event, "gameRoomInfo");
  const Json& config = object_member(room, "gameRoomConfig");
  const Json& reserved = json_member(config, "reservedPlayers");

  if (reserved.is_array()) {
    for (const Json& player : reserved) {
      const Json& event_id = json_member(player, "eventId");
      if (present(event_id)) {
        record["event_id"] = event_id;
        break;
      }
    }
  }
  if (reserved.is_array() && !reserved.empty()) {
    record["players"] = reserved;
  } else if (const Json& listed = json_member(room, "players"); listed.is_array() && !listed.empty()) {
    record["players"] = listed;
  }
  record["local_user_id"] = header.user_id;

  const Json& state = json_member(room, "stateType");
  // An event without a readable state has still contributed its players and event id above.
  if (!state.is_string()) return;
  if (state.get<std::string>() == STATE_PLAYING) {
    record["started_at_local"] = header.time_text;
    record["start_line"] = line;
  } else if (state.get<std::string>() == STATE_COMPLETED) {
    record["ended_at_local"] = header.time_text;
    record["end_line"] = line;
    const Json* final_result = &json_member(room, "finalMatchResult");
    // The result may sit in the room or on the event itself; the room's copy wins when it has any
    // content.
    if (!present(*final_result)) final_result = &json_member(event, "finalMatchResult");
    const Json& results = json_member(*final_result, "resultList");
    const Json* result = nullptr;
    if (results.is_array() && !results.empty()) {
      // The first entry with match scope wins, and without one the last entry is used. Entries for
      // game, game, match give the third; game, game gives the second.
      for (const Json& entry : results) {
        const Json& scope = json_member(entry, "scope");
        if (scope.is_string() && scope.get<std::string>() == "MatchScope_Match") {
          result = &entry;
          break;
        }
      }
      if (result == nullptr) result = &results.back();
    }
    record["winning_team_id"] = result == nullptr ? Json() : json_member(*result, "winningTeamId");
    record["result_reason"] = result == nullptr ? Json() : json_member(*result, "reason");
    record["completed_reason"] = json_member(*final_result, "matchCompletedReason");
  }
}

// Fills in what needs the whole record: both players, the outcome and the duration. It runs after
// the last event, since the players, the local user and the times may change until then.
void finish_record(Json& record) {
  // A copy: the keys added below may move the record's members in memory.
  const Json players = record["players"];
  const Json* local = nullptr;
  const Json* opponent = nullptr;
  if (players.is_array()) {
    for (const Json& player : players) {
      if (!player.is_object()) continue;
      // The first player whose userId equals the header's user is the local one, and the first
      // other is the opponent; further players are ignored. If nobody matches, the local fields
      // are null and the outcome is unknown.
      const bool is_local = json_member(player, "userId") == json_member(record, "local_user_id");
      if (is_local && local == nullptr) local = &player;
      if (!is_local && opponent == nullptr) opponent = &player;
    }
  }
  const Json player_name = local == nullptr ? Json() : json_member(*local, "playerName");
  const Json player_team = local == nullptr ? Json() : json_member(*local, "teamId");
  const Json player_seat = local == nullptr ? Json() : json_member(*local, "systemSeatId");
  record["player_name"] = player_name;
  record["player_team_id"] = player_team;
  record["player_seat_id"] = player_seat;
  record["opponent_name"] = opponent == nullptr ? Json() : json_member(*opponent, "playerName");
  record["opponent_team_id"] = opponent == nullptr ? Json() : json_member(*opponent, "teamId");

  const Json& winner = json_member(record, "winning_team_id");
  // Both sides are needed: a match with no winner recorded, such as one whose completion never
  // reached the log, is unknown rather than a loss.
  if (winner.is_null() || player_team.is_null()) {
    record["outcome"] = "unknown";
  } else {
    record["outcome"] = winner == player_team ? "win" : "loss";
  }

  Json duration;
  const Json& start = json_member(record, "started_at_local");
  const Json& end = json_member(record, "ended_at_local");
  if (start.is_string() && end.is_string()) {
    if (const auto seconds = duration_seconds_between(start.get<std::string>(), end.get<std::string>())) {
      duration = *seconds;
    }
  }
  record["duration_seconds"] = duration;
}

// One filled zone is enough. A deck object with both zones empty does not count, so it cannot hide
// an older real deck.
bool counting_course_deck(const Json& deck) {
  return deck.is_object() && (present(json_member(deck, "MainDeck")) || present(json_member(deck, "CommandZone")));
}

// CourseDeck, else courseDeck, of one object.
const Json& course_deck_of(const Json& object) {
  const Json& upper = json_member(object, "CourseDeck");
  return present(upper) ? upper : json_member(object, "courseDeck");
}

// Leaves last pointing at the final counting deck in walk order, or untouched when there is none.
// An object's own keys are tested before its children are entered, so a deck further down
// overrides one found at this level. The pointer leads into value and must not outlive it.
void walk_for_course_decks(const Json& value, const Json*& last) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if ((key == "CourseDeck" || key == "courseDeck") && counting_course_deck(child)) last = &child;
    }
    for (const auto& [key, child] : value.items()) walk_for_course_decks(child, last);
  } else if (value.is_array()) {
    for (const Json& item : value) walk_for_course_decks(item, last);
  }
}

std::optional<long long> card_id_of(const Json& entry) {
  const Json& id = json_member(entry, "cardId");
  if (id.is_number_integer()) return id.get<long long>();
  if (id.is_string()) {
    try {
      std::size_t used = 0;
      const long long value = std::stoll(id.get<std::string>(), &used);
      // stoll stops at the first character it cannot use: "12x" gives 12 with used at 2 of 3
      // characters and is refused. Texts that do not start with a number, or whose number is out
      // of range, throw and end as nullopt too.
      if (used == id.get<std::string>().size()) return value;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// Entries without a readable card id are dropped. A card the index does not know keeps its row
// with null name, set and number, so that recompute_unresolved can list it and an override can
// name it later.
Json deck_rows(const Json& entries, const CardIndex& index) {
  Json rows = Json::array();
  if (!entries.is_array()) return rows;
  for (const Json& entry : entries) {
    const auto id = card_id_of(entry);
    if (!id) continue;
    const Json& quantity = json_member(entry, "quantity");
    const Json* record = index.find(*id);
    Json row = Json::object();
    row["arena_id"] = *id;
    row["quantity"] = quantity.is_number() ? quantity : Json(1);
    row["name"] = record == nullptr ? Json() : json_member(*record, "name");
    row["set"] = record == nullptr ? Json() : json_member(*record, "set");
    row["collector_number"] = record == nullptr ? Json() : json_member(*record, "collector_number");
    rows.push_back(std::move(row));
  }
  return rows;
}

// An empty text counts as no name; a value that is neither text nor null counts as one.
bool row_has_name(const Json& row) {
  const Json& name = json_member(row, "name");
  return name.is_string() ? !name.get<std::string>().empty() : !name.is_null();
}

// Has to run again after the rows' names change. The set sorts the ids and drops repeats, so card
// 7 unnamed in both zones is listed once.
void recompute_unresolved(LatestDeck& deck) {
  std::set<long long> ids;
  for (const Json* rows : {&deck.main_deck, &deck.command_zone}) {
    for (const Json& row : *rows) {
      if (!row_has_name(row)) ids.insert(row["arena_id"].get<long long>());
    }
  }
  deck.unresolved_ids.assign(ids.begin(), ids.end());
}

// Adds up copies, not rows: quantities 4, 2 and 1 give 7. A quantity that yields no whole number
// adds nothing.
long long quantity_sum(const Json& rows) {
  long long total = 0;
  for (const Json& row : rows) {
    const auto quantity = log_whole_number(json_member(row, "quantity"), LogFractions::truncated);
    if (quantity) total = add_log_numbers(total, *quantity);
  }
  return total;
}

}  // namespace

std::vector<MatchRecord> parse_matches(const LogSnapshot& log) {
  std::vector<MatchRecord> records;
  // Maps a match id to its position in records rather than to a pointer, because push_back may
  // move the records.
  std::unordered_map<std::string, std::size_t> by_id;
  std::optional<PendingMatchHeader> pending;

  // Headers and JSON lines are both indexed; walking the two lists in line
  // order visits exactly the lines the extraction cares about.
  const auto& headers = log.match_headers();
  const auto& json_lines = log.json_lines();
  std::size_t h = 0;
  std::size_t j = 0;
  while (h < headers.size() || j < json_lines.size()) {
    if (h < headers.size() && (j >= json_lines.size() || headers[h].line <= json_lines[j])) {
      pending = PendingMatchHeader{std::string(headers[h].time_text), std::string(headers[h].user_id)};
      ++h;
      continue;
    }
    const std::size_t line = json_lines[j++];
    if (!pending) continue;
    if (!log.json_words(line).holds(LogWord::ROOM_STATE_EVENT)) continue;
    const Json object = log.json(line);
    const Json& event = json_member(object, ROOM_EVENT_KEY);
    if (!present(event)) continue;
    const Json& room = object_member(event, "gameRoomInfo");
    Json match_id = json_member(object_member(room, "gameRoomConfig"), "matchId");
    if (!present(match_id)) match_id = json_member(object_member(event, "finalMatchResult"), "matchId");
    if (!present(match_id)) continue;

    const std::string key = id_text(match_id);
    // emplace leaves an existing entry alone; for a new id the stored position is the one the
    // push_back below fills.
    auto [it, created] = by_id.emplace(key, records.size());
    if (created) {
      Json record = Json::object();
      record["match_id"] = key;
      record["event_id"] = nullptr;
      record["players"] = Json::array();
      records.push_back(std::move(record));
    }
    record_room_event(records[it->second], event, *pending, line);
    // The header is used up, so the next room event needs a new one. Lines skipped above leave the
    // header waiting.
    pending.reset();
  }

  for (Json& record : records) finish_record(record);
  // By the time the start text names, not by its text: "10:03 PM" comes
  // after "9:58 PM".  A match without a start comes first; a start text that
  // cannot be read comes after the readable ones; equal keys keep their
  // order of first appearance.
  auto start_key = [](const Json& record) {
    const Json& start = json_member(record, "started_at_local");
    if (!start.is_string()) return std::make_tuple(0, 0LL, std::string());
    const std::string& text = start.get_ref<const std::string&>();
    if (const auto seconds = arena_time_seconds(text)) return std::make_tuple(1, *seconds, text);
    return std::make_tuple(2, 0LL, text);
  };
  std::stable_sort(records.begin(), records.end(),
                   [&start_key](const Json& a, const Json& b) { return start_key(a) < start_key(b); });
  return records;
}

// Opens the log for this one result; a caller that also wants the deck can open one LogSnapshot
// and pass it to both functions.
std::vector<MatchRecord> parse_matches(const std::filesystem::path& log_path) {
  return parse_matches(LogSnapshot::open(log_path));
}

LatestDeck extract_latest_deck(const std::filesystem::path& log_path, const CardIndex& index) {
  return extract_latest_deck(LogSnapshot::open(log_path), index);
}

LatestDeck& apply_overrides_to_deck(LatestDeck& deck, const std::filesystem::path& overrides_path) {
  return apply_overrides_to_deck(deck, load_overrides(overrides_path));
}

Json LatestDeck::to_json() const {
  Json out = Json::object();
  out["main_deck"] = main_deck;
  out["command_zone"] = command_zone;
  out["unresolved_ids"] = unresolved_ids;
  return out;
}

std::string LatestDeck::commander() const {
  for (const Json& row : command_zone) {
    const Json& name = json_member(row, "name");
    if (name.is_string() && !name.get<std::string>().empty()) return name.get<std::string>();
  }
  return {};
}

LatestDeck extract_latest_deck(const LogSnapshot& log, const CardIndex& index) {
  return latest_deck_from(find_latest_course_deck(log), index);
}

Json find_latest_course_deck(const LogSnapshot& log) {
  // Walked from the end, a window of lines at a time, each line searched,
  // decoded and judged on the workers: the first line from the end with a
  // counting deck of its own or under payloadObject holds the deck a walk
  // from the start would keep last, and the session's deck is nearly always
  // among the last lines.  A deck deeper inside a line counts only when no
  // line has one in those two places, so the latest such line is kept on
  // the way.
  constexpr std::size_t WINDOW_BYTES = 1u << 20;
  constexpr std::size_t WINDOW_LINES = 4096;
  struct LineDecks {
    Json shallow;  // the line's own deck, else its payloadObject's
    Json nested;   // the last one the nested walk finds
  };
  const std::vector<std::size_t>& lines = log.json_lines();
  JsonTextReader reader(log);
  std::vector<std::size_t> positions;
  std::vector<LineDecks> decks;
  Json nested;
  std::size_t next = lines.size();
  while (next > 0) {
    positions.clear();
    std::size_t bytes = 0;
    // Both limits are tested before a line is added, so a single line longer than WINDOW_BYTES
    // still gets read. Lines passed over by the word test use up neither limit.
    for (; next > 0 && positions.size() < WINDOW_LINES && bytes < WINDOW_BYTES; --next) {
      // A line without the key's letters holds no deck and is not read.
      if (!log.json_words(lines[next - 1]).holds(LogWord::OURSE_DECK)) continue;
      positions.push_back(next - 1);
      bytes += reader.text_bytes(next - 1);
    }
    const std::vector<LineText>& window = reader.read(positions);
    decks.assign(window.size(), LineDecks());
    // Each call writes only its own slot in decks, so the slots need no lock and keep the
    // latest-first order of positions, whichever worker finishes first.
    parallel_for(window.size(), [&](std::size_t i) {
      const std::string_view text = window[i].view();
      const std::optional<Json> decoded = parse_log_json_line(text);
      if (!decoded) return;
      const Json& object = *decoded;
      // Within one line the object's own deck wins over its payload's.
      if (const Json& own = course_deck_of(object); counting_course_deck(own)) {
        decks[i].shallow = own;
      } else if (const Json& payload = json_member(object, "payloadObject"); payload.is_object()) {
        if (const Json& deck = course_deck_of(payload); counting_course_deck(deck)) decks[i].shallow = deck;
      }
      const Json* last = nullptr;
      walk_for_course_decks(object, last);
      // Copied, because last points into decoded, which ends with this call.
      if (last != nullptr) decks[i].nested = *last;
    });
    // Slot 0 is the latest line of the window. The first shallow deck ends the whole search, and
    // older windows are not read. The first nested deck found is kept and not replaced by those
    // from older lines.
    for (LineDecks& line : decks) {
      if (!line.shallow.is_null()) return std::move(line.shallow);
      if (nested.is_null() && !line.nested.is_null()) nested = std::move(line.nested);
    }
  }
  return nested;
}

LatestDeck latest_deck_from(const Json& course_deck, const CardIndex& index) {
  LatestDeck deck;
  // A log without a deck gives a default LatestDeck, not an error.
  if (course_deck.is_null()) return deck;
  deck.main_deck = deck_rows(json_member(course_deck, "MainDeck"), index);
  deck.command_zone = deck_rows(json_member(course_deck, "CommandZone"), index);
  recompute_unresolved(deck);
  return deck;
}

LatestDeck& apply_overrides_to_deck(LatestDeck& deck, const CardOverrides& overrides) {
  for (Json* rows : {&deck.main_deck, &deck.command_zone}) {
    for (Json& row : *rows) {
      // Rows the index has named are left alone; an override only fills gaps. Overrides are looked
      // up by the id as decimal text, such as "123" for card 123.
      if (row_has_name(row)) continue;
      const auto it = overrides.find(std::to_string(row["arena_id"].get<long long>()));
      if (it == overrides.end()) continue;
      row["name"] = it->value("name", std::string());
      row["identity_source"] = "verified_mapping";
      row["identity_confidence"] = "High";
    }
  }
  recompute_unresolved(deck);
  return deck;
}

// Any outcome other than win or loss counts as unknown, so detected equals completed plus unknown:
// one win, one loss and one unknown match give 3 detected and 2 completed.
Json base_summary(const std::vector<MatchRecord>& matches, const LatestDeck& deck) {
  long long wins = 0, losses = 0, unknown = 0;
  for (const Json& match : matches) {
    const Json& outcome = json_member(match, "outcome");
    const std::string text = outcome.is_string() ? outcome.get<std::string>() : std::string();
    if (text == "win") ++wins;
    else if (text == "loss") ++losses;
    else ++unknown;
  }
  Json summary = Json::object();
  summary["matches_detected"] = matches.size();
  summary["completed_matches"] = wins + losses;
  summary["wins"] = wins;
  summary["losses"] = losses;
  summary["unknown"] = unknown;
  summary["latest_main_deck_cards"] = quantity_sum(deck.main_deck);
  summary["latest_command_zone_cards"] = quantity_sum(deck.command_zone);
  summary["unresolved_card_ids"] = deck.unresolved_ids;
  return summary;
}

// Writes four files into folder, creating it when needed, and returns the same summary that goes
// into summary.json.
Json write_outputs(const std::vector<MatchRecord>& matches, const LatestDeck& deck,
                   const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const Json list = Json(matches);
  write_file(folder / "matches.json", report_json(list));
  // The table holds a selection of the record's fields; the players list, team ids and line
  // numbers go to matches.json alone.
  static const std::vector<std::string> CSV_FIELDS = {
      "match_id",    "started_at_local", "ended_at_local", "duration_seconds", "event_id",
      "player_name", "player_seat_id",   "opponent_name",  "outcome",          "result_reason"};
  write_file(folder / "matches.csv", write_csv(CSV_FIELDS, list));
  write_file(folder / "latest_deck.json", report_json(deck.to_json()));
  Json summary = base_summary(matches, deck);
  write_file(folder / "summary.json", report_json(summary));
  return summary;
}

}  // namespace tovrin
