// Game boundaries and results: every game of a log, found from the
// `gameInfo` of Arena's game-state messages, dated from its first to its
// last message, with its end (GameOver message or the room's completion),
// its winner from Arena's cumulative result lists and the match facts of
// the room events (event, players, local player).
//
// Reads the log's snapshot; writes `games.json`, `games.csv` and
// `GAME_BOUNDARY_REPORT.md`.  Called by the parse command for its count and
// report files, and again by game details, zone tracking and turn
// reconstruction, which build on the records.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/host_system.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// Where a game's winner came from; it decides where the two result keys
// stand in the written record.
enum class GameResultSource { none, game_over_message, room_result_list };

struct GameRecord {
  std::string game_id;  // "<match id>:g<game number>"
  std::string match_id;
  long long game_number = 0;
  std::size_t start_line = 0;
  std::optional<std::size_t> end_line;
  // The last line that can hold this game's messages: its end line; for a
  // game that never ended (a disconnect) the line before the next game's
  // start, since the client plays one game at a time; none for the last.
  // Not part of the written record.
  std::optional<std::size_t> messages_end_line;
  std::optional<std::string> started_at_local;
  std::optional<std::string> ended_at_local;
  std::string start_evidence;
  std::optional<std::string> end_evidence;
  std::optional<std::string> format;
  std::optional<std::string> variant;
  std::optional<std::string> super_format;
  std::optional<std::string> game_type;
  std::optional<std::string> match_win_condition;
  std::string status = "detected";  // "detected", "completed", "completed_fallback"
  GameResultSource result_source = GameResultSource::none;
  std::optional<long long> winning_team_id;  // meaningful only with a result source
  std::optional<std::string> result_reason;
  std::optional<std::string> event_id;
  std::optional<std::string> local_user_id;
  std::optional<std::string> player_name;
  std::optional<std::string> opponent_name;
  std::optional<long long> player_seat_id;
  std::optional<long long> opponent_seat_id;
  std::optional<long long> player_team_id;
  std::optional<long long> opponent_team_id;
  std::string outcome = "unknown";  // "win", "loss", "unknown"
  std::optional<long long> duration_seconds;
  bool actual_game = true;

  bool has_result() const { return result_source != GameResultSource::none; }
  bool is_completed() const { return status.rfind("completed", 0) == 0; }

  // The record's keys in their documented order; `winning_team_id` and
  // `result_reason` stand after `status` for a GameOver result, after
  // `opponent_team_id` for a room result, and are absent without one.
  Json to_json() const;
};

// The result entry of game `game_number` in one of Arena's result lists, or
// nullopt.  A list holds one "MatchScope_Game" entry per game ended so far
// (game n's is the n-th); older logs hold only the game that just ended.
std::optional<Json> select_game_result(const Json& result_list, std::optional<long long> game_number);

// Every game with a Start message, ordered by start line, then game number.
std::vector<GameRecord> detect_games(const LogSnapshot& log);

// A reader of the game-state messages that name their game in a gameInfo,
// fed by the pass that finds the games (which decodes those lines anyway):
// `read` gets each GREMessageType_GameStateMessage with a match id and a
// game number, with its gameStateMessage and line, in log order, on the
// lines whose words pass `reads_line`.
struct GameInfoMessageReader {
  std::function<bool(LogWords words)> reads_line;
  std::function<void(const std::string& match_id, long long game_number, const Json& state, std::size_t line)> read;
};
std::vector<GameRecord> detect_games(const LogSnapshot& log, const GameInfoMessageReader& reader);
// The same over a log file read once here.
std::vector<GameRecord> detect_games(const std::filesystem::path& log_path);

// Creates `folder` when needed and writes the three boundary reports.
void write_game_report(const std::vector<GameRecord>& games, const std::filesystem::path& folder);

// The text of the boundary reports (for callers that route them).
std::string game_boundary_csv(const std::vector<GameRecord>& games);
std::string game_boundary_markdown(const std::vector<GameRecord>& games);

// Line end of the Markdown and text reports: the platform's own.
inline constexpr const char* REPORT_TEXT_LINE_END = platform::TEXT_LINE_END;

}  // namespace tovrin
