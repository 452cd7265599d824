/*
 * Finds the games in an Arena log and reports them as JSON, CSV and Markdown. One pass over the
 * JSON lines gathers two things side by side: a record per match id and game number, filled from
 * `gameInfo` messages, and facts per match, filled from room events and the headers before them.
 * The two are joined only after the pass, because a room event can follow the messages of the
 * games it describes. The joined games are then sorted by start line, and each gets its outcome,
 * duration and message range. The report functions work from the finished records alone.
 */
#include "reconstruction/game_boundaries.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "common/csv.h"
#include "common/files.h"
#include "reconstruction/log_lines.h"

namespace tovrin {

namespace {

// Keeps an empty string as a value, unlike `non_empty_text`, and turns anything that isn't a
// string into no value.
std::optional<std::string> optional_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// An empty string counts as absent here, so ids and formats read through this can't be blank and
// can't overwrite a known value with nothing.
std::optional<std::string> non_empty_text(const Json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> time_or_null(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// What the room events tell about one match, built up over several of them. A later event replaces
// a field only when it carries a usable value, except that each completion event sets all three
// completion fields anew.
struct MatchFacts {
  std::optional<std::string> event_id;
  Json players = Json::array();
  std::optional<std::string> local_user_id;
  std::optional<std::size_t> completion_line;
  std::optional<std::string> completion_time;
  Json room_result_list;
};

// The last header seen that no room event has used yet. It holds its own copies of the header's
// text.
struct PendingHeader {
  std::string time_text;
  std::string user_id;
};

// Arena's log lines are large; only lines that can carry a room event or a
// game's `gameInfo` are parsed.
bool may_matter(LogWords words) {
  // This is only a cheap test on words, so a line that passes may still hold neither kind of data.
  // The handlers check the structure again after parsing.
  return words.holds(LogWord::ROOM_STATE_EVENT) ||
         (words.holds(LogWord::GRE_TO_CLIENT_EVENT) && words.holds(LogWord::GAME_INFO));
}

bool is_room_event(const Json& object) {
  const Json& event = json_member(object, "matchGameRoomStateChangedEvent");
  return !event.is_null() && !event.empty();
}

// Merges one room event into its match's facts and uses up the pending header, which supplies the
// local user id and the preferred completion time. An event without a match id changes no facts
// but still clears the header, so that a later event can't take it as its own.
void apply_room_event(const Json& object, std::size_t line, std::string_view last_time,
                      std::optional<PendingHeader>& pending, std::map<std::string, MatchFacts>& facts) {
  const Json& event = json_member(object, "matchGameRoomStateChangedEvent");
  const Json& info = json_member(event, "gameRoomInfo");
  const Json& config = json_member(info, "gameRoomConfig");
  std::optional<std::string> match_id = non_empty_text(json_member(config, "matchId"));
  // The room's own config is asked first; the final result is the second place that can name the
  // match.
  if (!match_id) match_id = non_empty_text(json_member(json_member(event, "finalMatchResult"), "matchId"));
  if (match_id) {
    MatchFacts& match = facts[*match_id];
    const Json& reserved = json_member(config, "reservedPlayers");
    if (reserved.is_array()) {
      for (const Json& entry : reserved) {
        // The first reserved player with a non-empty event id decides. If none has one, the event
        // id from an earlier event stays.
        if (auto event_id = non_empty_text(json_member(entry, "eventId"))) {
          match.event_id = event_id;
          break;
        }
      }
    }
    const Json& room_players = json_member(info, "players");
    // Reserved players are preferred to the room's player list. When both are missing or empty,
    // the players already known are kept, so a sparse later event doesn't erase them.
    if (reserved.is_array() && !reserved.empty()) {
      match.players = reserved;
    } else if (room_players.is_array() && !room_players.empty()) {
      match.players = room_players;
    }
    if (pending) match.local_user_id = pending->user_id;
    if (json_member(info, "stateType") == "MatchGameRoomStateType_MatchCompleted") {
      match.completion_line = line;
      // A header's time wins whenever a header is pending, even if its text is empty and gives no
      // time. `last_time` serves only events with no header.
      match.completion_time = pending ? time_or_null(pending->time_text) : time_or_null(last_time);
      // A pointer, so that it can move to the event's own final result when the room info has no
      // such object.
      const Json* final_result = &json_member(info, "finalMatchResult");
      if (!final_result->is_object()) final_result = &json_member(event, "finalMatchResult");
      match.room_result_list = json_member(*final_result, "resultList");
    }
  }
  // Whatever the event carried, the header that announced it is used up.
  pending.reset();
}

// Orders keys by match id, then by game number.
struct GameKeyLess {
  bool operator()(const std::pair<std::string, long long>& a, const std::pair<std::string, long long>& b) const {
    return a < b;
  }
};

// Overwrites winner, reason and source together, even with absent values, so the three always
// describe the same result entry.
void take_result(GameRecord& record, const Json& entry, GameResultSource source) {
  record.result_source = source;
  record.winning_team_id = log_whole_number(json_member(entry, "winningTeamId"));
  record.result_reason = optional_text(json_member(entry, "reason"));
}

// Folds one `gameInfo` into its game's record. Messages arrive in log order, so descriptive fields
// take the latest non-empty value, the start is fixed by the first Start message, and the end
// moves to the latest GameOver message.
void apply_game_info(GameRecord& record, const Json& info, std::size_t line, std::string_view last_time) {
  auto update = [](std::optional<std::string>& field, const Json& value) {
    if (auto text = non_empty_text(value)) field = std::move(text);
  };
  update(record.variant, json_member(info, "variant"));
  update(record.super_format, json_member(info, "superFormat"));
  update(record.game_type, json_member(info, "type"));
  update(record.match_win_condition, json_member(info, "matchWinCondition"));
  // Within one message the variant is the more specific name and wins over the super format. A
  // message with neither leaves the format as it was.
  if (auto variant = non_empty_text(json_member(info, "variant"))) {
    record.format = variant;
  } else if (auto super_format = non_empty_text(json_member(info, "superFormat"))) {
    record.format = super_format;
  }

  const Json& stage = json_member(info, "stage");
  if (stage == "GameStage_Start" && record.start_line == 0) {
    record.start_line = line;
    record.started_at_local = time_or_null(last_time);
    record.start_evidence = "GRE GameStateMessage gameInfo: stage=GameStage_Start, matchID=" + record.match_id +
                            ", gameNumber=" + std::to_string(record.game_number);
  } else if (stage == "GameStage_GameOver") {
    record.end_line = line;
    record.ended_at_local = time_or_null(last_time);
    const Json& match_state = json_member(info, "matchState");
    record.end_evidence = "GRE GameStateMessage gameInfo: stage=GameStage_GameOver, matchState=" +
                          (match_state.is_null() ? std::string("None") : report_text(match_state));
    record.status = "completed";
    // When no entry fits this game, a result taken from an earlier GameOver message stays, and a
    // game without any can still get one from the room's list in `join_match_facts`.
    if (auto entry = select_game_result(json_member(info, "results"), record.game_number)) {
      take_result(record, *entry, GameResultSource::game_over_message);
    }
  }
}

// Completes a record from its match's facts. Match-wide fields are copied, while result and end
// are filled in only where the game's own messages gave none. A null `match` leaves the record as
// it is.
void join_match_facts(GameRecord& record, const MatchFacts* match) {
  if (match == nullptr) return;
  record.event_id = match->event_id;
  record.local_user_id = match->local_user_id;
  const Json* local = nullptr;
  const Json* opponent = nullptr;
  // The first entry with the local user's id is the player and the first other entry is the
  // opponent; further ones are ignored.
  for (const Json& entry : match->players) {
    if (!entry.is_object()) continue;
    const Json& user = json_member(entry, "userId");
    bool is_local =
        record.local_user_id && user.is_string() && user.get_ref<const std::string&>() == *record.local_user_id;
    if (is_local) {
      if (local == nullptr) local = &entry;
    } else if (opponent == nullptr) {
      opponent = &entry;
    }
  }
  if (local != nullptr) {
    record.player_name = optional_text(json_member(*local, "playerName"));
    record.player_seat_id = log_whole_number(json_member(*local, "systemSeatId"));
    record.player_team_id = log_whole_number(json_member(*local, "teamId"));
  }
  if (opponent != nullptr) {
    record.opponent_name = optional_text(json_member(*opponent, "playerName"));
    record.opponent_seat_id = log_whole_number(json_member(*opponent, "systemSeatId"));
    record.opponent_team_id = log_whole_number(json_member(*opponent, "teamId"));
  }
  // The game's own GameOver result has priority. The room's list is used only when that gave no
  // winning team, and then replaces the reason as well.
  if (!record.winning_team_id) {
    if (auto entry = select_game_result(match->room_result_list, record.game_number)) {
      take_result(record, *entry, GameResultSource::room_result_list);
    }
  }
  // The separate status tells readers that the end is the match's completion line, not a GameOver
  // message of this game.
  if (!record.end_line && match->completion_line) {
    record.end_line = match->completion_line;
    record.ended_at_local = match->completion_time;
    record.end_evidence = "MatchGameRoomStateChangedEvent: stateType=MatchCompleted (GRE GameOver absent)";
    record.status = "completed_fallback";
  }
}

}  // namespace

// Builds the record for the reports. Absent optional values go through `optional_json`, but the
// two result keys are left out entirely when neither result source applies. `messages_end_line` is
// not reported.
Json GameRecord::to_json() const {
  Json record = Json::object();
  record["game_id"] = game_id;
  record["match_id"] = match_id;
  record["game_number"] = game_number;
  record["start_line"] = start_line;
  record["end_line"] = optional_json(end_line);
  record["started_at_local"] = optional_json(started_at_local);
  record["ended_at_local"] = optional_json(ended_at_local);
  record["start_evidence"] = start_evidence;
  record["end_evidence"] = optional_json(end_evidence);
  record["format"] = optional_json(format);
  record["variant"] = optional_json(variant);
  record["super_format"] = optional_json(super_format);
  record["game_type"] = optional_json(game_type);
  record["match_win_condition"] = optional_json(match_win_condition);
  record["status"] = status;
  // The result keys are added at one of two places, depending on whether the result came with the
  // game's own messages or with the room facts, so exactly one of the two calls can run for a
  // record.
  auto add_result = [&] {
    record["winning_team_id"] = optional_json(winning_team_id);
    record["result_reason"] = optional_json(result_reason);
  };
  if (result_source == GameResultSource::game_over_message) add_result();
  record["event_id"] = optional_json(event_id);
  record["local_user_id"] = optional_json(local_user_id);
  record["player_name"] = optional_json(player_name);
  record["opponent_name"] = optional_json(opponent_name);
  record["player_seat_id"] = optional_json(player_seat_id);
  record["opponent_seat_id"] = optional_json(opponent_seat_id);
  record["player_team_id"] = optional_json(player_team_id);
  record["opponent_team_id"] = optional_json(opponent_team_id);
  if (result_source == GameResultSource::room_result_list) add_result();
  record["outcome"] = outcome;
  record["duration_seconds"] = optional_json(duration_seconds);
  record["actual_game"] = actual_game;
  return record;
}

// Picks one game's entry from a result list that may also hold entries of other scopes. Only game
// entries are counted, so in a list of game, game, match, number 2 gives the second entry and
// number 3 gives nothing.
std::optional<Json> select_game_result(const Json& result_list, std::optional<long long> game_number) {
  if (!result_list.is_array()) return std::nullopt;
  std::vector<const Json*> games;
  for (const Json& entry : result_list) {
    if (entry.is_object() && json_member(entry, "scope") == "MatchScope_Game") games.push_back(&entry);
  }
  // The test for at least 1 must come before the cast, since a negative number would become a huge
  // unsigned one, and 0 would index before the first entry.
  if (game_number && *game_number >= 1 && static_cast<std::size_t>(*game_number) <= games.size()) {
    return *games[static_cast<std::size_t>(*game_number - 1)];
  }
  // A lone game entry is taken whatever the number, so game 2 with a list of one still gets that
  // entry.
  if (games.size() == 1) return *games.front();
  return std::nullopt;
}

// An empty reader has no `read` function, so detection runs without handing messages on.
std::vector<GameRecord> detect_games(const LogSnapshot& log) { return detect_games(log, GameInfoMessageReader{}); }

// Detects the games and, in the same pass, hands each usable game state message to `reader`, which
// saves parsing the log twice. The reader also sees messages of games that are dropped later for
// want of a Start message.
std::vector<GameRecord> detect_games(const LogSnapshot& log, const GameInfoMessageReader& reader) {
  std::map<std::string, MatchFacts> facts;
  // Maps to positions in `records`, not pointers, because the vector may move its elements as it
  // grows.
  std::map<std::pair<std::string, long long>, std::size_t, GameKeyLess> index;
  std::vector<GameRecord> records;
  std::optional<PendingHeader> pending;

  const auto& headers = log.match_headers();
  auto next_header = headers.begin();
  for_each_decoded_json_line(log, 1, std::nullopt, may_matter, [&](std::size_t line, Json& object) {
    // Headers are never JSON lines, so the ones before this line are all
    // that can be pending now; the last of them wins.
    while (next_header != headers.end() && next_header->line < line) {
      pending = PendingHeader{std::string(next_header->time_text), std::string(next_header->user_id)};
      ++next_header;
    }
    std::string_view last_time = log.time_text_at(line);
    // Must follow the header loop, so that the event sees the header that announced it.
    if (is_room_event(object)) apply_room_event(object, line, last_time, pending, facts);

    const Json& messages = json_member(json_member(object, "greToClientEvent"), "greToClientMessages");
    if (!messages.is_array()) return true;
    // Whether the reader takes this line's messages, asked at its first.
    std::optional<bool> reads_line;
    for (const Json& message : messages) {
      if (json_member(message, "type") != "GREMessageType_GameStateMessage") continue;
      const Json& state = json_member(message, "gameStateMessage");
      const Json& info = json_member(state, "gameInfo");
      if (!info.is_object()) continue;
      auto match_id = non_empty_text(json_member(info, "matchID"));
      auto game_number = log_whole_number(json_member(info, "gameNumber"));
      // Both parts form the game's key, so a message lacking either can't be assigned to a game.
      if (!match_id || !game_number) continue;
      if (reader.read) {
        // The answer is kept for the remaining messages of this line. A reader without
        // `reads_line` takes every line.
        if (!reads_line) reads_line = !reader.reads_line || reader.reads_line(log.json_words(line));
        if (*reads_line) reader.read(*match_id, *game_number, state, line);
      }
      auto key = std::make_pair(*match_id, *game_number);
      auto found = index.find(key);
      if (found == index.end()) {
        GameRecord record;
        record.match_id = *match_id;
        record.game_number = *game_number;
        record.game_id = *match_id + ":g" + std::to_string(*game_number);
        // The size before the push is the position the new record is about to get, so the entry
        // must be made first.
        found = index.emplace(key, records.size()).first;
        records.push_back(std::move(record));
      }
      apply_game_info(records[found->second], info, line, last_time);
    }
    return true;
  });

  std::vector<GameRecord> games;
  for (GameRecord& record : records) {
    if (record.start_line == 0) continue;  // its Start message is not in this log
    auto match = facts.find(record.match_id);
    // A match without any room event has no facts; its game is still reported, with those fields
    // absent.
    join_match_facts(record, match == facts.end() ? nullptr : &match->second);
    // The outcome keeps its initial value unless both teams are known. A winning team of 2 is a
    // win for a player on team 2 and a loss for one on team 1.
    if (record.winning_team_id && record.player_team_id) {
      record.outcome = *record.winning_team_id == *record.player_team_id ? "win" : "loss";
    }
    if (record.started_at_local && record.ended_at_local) {
      if (auto seconds = duration_seconds_between(*record.started_at_local, *record.ended_at_local)) {
        record.duration_seconds = *seconds;
      }
    }
    record.actual_game = true;
    // Moving is fine here because `records` isn't read again after this loop.
    games.push_back(std::move(record));
  }
  // Records were made in order of their first message, which needn't be the Start message, so they
  // are sorted by start line. The game number settles a shared line.
  std::stable_sort(games.begin(), games.end(), [](const GameRecord& a, const GameRecord& b) {
    if (a.start_line != b.start_line) return a.start_line < b.start_line;
    return a.game_number < b.game_number;
  });
  for (std::size_t i = 0; i < games.size(); ++i) {
    games[i].messages_end_line = games[i].end_line;
    if (!games[i].end_line && i + 1 < games.size() && games[i + 1].start_line > games[i].start_line) {
      games[i].messages_end_line = games[i + 1].start_line - 1;
    }
  }
  return games;
}

std::vector<GameRecord> detect_games(const std::filesystem::path& log_path) {
  return detect_games(LogSnapshot::open(log_path));
}

std::string game_boundary_csv(const std::vector<GameRecord>& games) {
  // Fixes the columns and their order. User, seat and team ids are in the JSON report but not
  // here.
  static const std::vector<std::string> fields = {
      "game_id",       "match_id", "game_number",  "started_at_local", "ended_at_local", "duration_seconds", "event_id",
      "format",        "variant",  "super_format", "game_type",        "player_name",    "opponent_name",    "outcome",
      "result_reason", "status",   "start_line",   "end_line",         "start_evidence", "end_evidence"};
  Json rows = Json::array();
  for (const GameRecord& game : games) rows.push_back(game.to_json());
  return write_csv(fields, rows);
}

std::string game_boundary_markdown(const std::vector<GameRecord>& games) {
  const std::string end = REPORT_TEXT_LINE_END;
  std::string text = "# Detected Games" + end + end;
  text += "| Game | Start | End | Format | Opponent | Result | Evidence |" + end;
  text += "|---|---|---|---|---|---|---|" + end;
  for (const GameRecord& game : games) {
    // Prefers the variant even where the format holds something else, and falls back to the format
    // when no variant was seen.
    const auto& shown_format = game.variant ? game.variant : game.format;
    // One cell per column of the header above, in the same order; a change to either needs the
    // other to follow.
    std::vector<std::string> cells = {"`" + game.game_id + "`",
                                      report_text(optional_json(game.started_at_local)),
                                      report_text(optional_json(game.ended_at_local)),
                                      report_text(optional_json(shown_format)),
                                      report_text(optional_json(game.opponent_name)),
                                      game.outcome,
                                      "start L" + std::to_string(game.start_line) + "; end L" +
                                          report_text(optional_json(game.end_line)) + " (" + game.status + ")"};
    std::string row = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) row += " | ";
      row += cells[i];
    }
    text += row + " |" + end;
  }
  return text;
}

// Writes the same games in three forms. The folder is created first, with any missing parents, and
// an existing one is fine. An empty list still gives all three files.
void write_game_report(const std::vector<GameRecord>& games, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  Json list = Json::array();
  for (const GameRecord& game : games) list.push_back(game.to_json());
  write_file(folder / "games.json", report_json(list));
  write_file(folder / "games.csv", game_boundary_csv(games));
  write_file(folder / "GAME_BOUNDARY_REPORT.md", game_boundary_markdown(games));
}

}  // namespace tovrin
