// Game details: what each detected game's `gameInfo` messages say directly
// (commanders in each command zone, mulligans, life totals, who played
// first, opening hands, the game's own result) and what follows from them
// (winner and loser, kind of ending, deck labels, result and commander
// confidence, with the lines they rest on).  Nothing is inferred from deck
// colours, names or remembered matches: what the log does not show stays
// null, "unknown" or "low".
//
// Reads the log's snapshot and the card index; after the turn replay the
// parse reconciles the details with the replay's rollback-aware life
// totals, then writes `game_details.json`, `game_details.csv` and
// `GAME_DETAIL_REPORT.md`.  The DetailedGame is the game record of deck
// assignment, commander tracking, core statistics and the import.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// One distinct card of a seat's command zone.
struct CommanderEntry {
  long long arena_id = 0;
  Json name;  // from the card index record; null without one
  Json set;
  Json collector_number;
  bool resolved = false;  // the record exists and has a non-empty name

  Json to_json() const;
};

struct DetailEvidence {
  std::optional<std::size_t> commander_line;
  std::optional<std::size_t> first_player_line;
  std::vector<std::size_t> mulligan_lines;  // sorted, distinct
  std::optional<std::size_t> opening_hand_line;
  std::optional<std::size_t> result_line;

  Json to_json() const;
};

struct DetailedGame {
  // The boundary record, with player_seat_id and opponent_seat_id replaced
  // by the seats the details worked out.
  GameRecord game;
  std::string player_deck_label;
  std::string opponent_deck_label;
  std::string player_deck_confidence;    // "high" or "low"
  std::string opponent_deck_confidence;  // "commander_only" or "low"
  std::optional<long long> first_player_seat_id;
  std::optional<std::string> first_player_name;
  std::optional<bool> player_went_first;
  std::vector<CommanderEntry> player_commanders;
  std::vector<CommanderEntry> opponent_commanders;
  std::optional<long long> player_mulligans;
  std::optional<long long> opponent_mulligans;
  std::optional<long long> player_opening_hand_size;
  std::optional<long long> opponent_opening_hand_size;
  std::optional<std::string> winner_name;
  std::optional<std::string> loser_name;
  std::optional<long long> winner_seat_id;
  std::optional<long long> loser_seat_id;
  std::string ending_type = "unknown";
  Json final_life_totals = Json::object();   // seat text -> life total, in seat order
  std::string result_confidence = "low";     // "high", "medium", "low"
  std::string commander_confidence = "low";  // "high", "low"
  bool needs_review = true;
  DetailEvidence detail_evidence;

  // All keys of the boundary record in their order, then the detail keys.
  Json to_json() const;
};

// "<name> / <name>" of the entries, "Unresolved <id>" for an entry without a
// name, "Unknown" for none.
std::string commander_names(const std::vector<CommanderEntry>& commanders);

// The game-state messages of a log read one at a time, in log order, for
// the details of the games they name: the pass that finds the games hands
// them over too, so the details need no pass over the log of their own.
// Card records are looked up only when the details are made, so the
// messages can be read while the card index is still loading.
class GameDetailReader {
 public:
  GameDetailReader();
  GameDetailReader(GameDetailReader&&) noexcept;
  GameDetailReader& operator=(GameDetailReader&&) noexcept;
  ~GameDetailReader();

  // Whether the details read a line of this JSON text at all (the line
  // filter of identify_game_details).
  static bool may_hold_detail(LogWords words);
  // One GREMessageType_GameStateMessage of game (`match_id`,
  // `game_number`): its gameStateMessage `state`, on log line `line`.
  void read(const std::string& match_id, long long game_number, const Json& state, std::size_t line);
  // This reader as detect_games takes it; it must outlive that pass.
  GameInfoMessageReader message_reader();
  // identify_game_details of `games` over the messages read.
  std::vector<DetailedGame> details(const std::vector<GameRecord>& games, const CardIndex& cards) const;

 private:
  struct States;
  std::unique_ptr<States> states_;
};

// One DetailedGame per detected game, in detection order.
std::vector<DetailedGame> identify_game_details(const LogSnapshot& log, const CardIndex& cards);
// The same with the games already detected on this snapshot.
std::vector<DetailedGame> identify_game_details(const LogSnapshot& log, const CardIndex& cards,
                                                const std::vector<GameRecord>& games);
std::vector<DetailedGame> identify_game_details(const std::filesystem::path& log_path, const CardIndex& cards);

// The replay's final life totals of a game id (a map of seat text to life
// total), or nullptr when the replay has no game of that id.
using FinalLifeTotalsLookup = std::function<const Json*(const std::string& game_id)>;

// Takes the replay's final life totals in place of the raw last values
// (they honour Arena's rollbacks) and, for a game lost by the game's rules
// with the loser at or below 0 life, sets the ending to "life_total_loss".
// An ending is never changed the other way.
void reconcile_game_details_with_action_evidence(std::vector<DetailedGame>& games,
                                                 const FinalLifeTotalsLookup& final_life_totals_of);
// The same with the action games given as a list of records, each with
// `game_id` and `final_life_totals`.
void reconcile_game_details_with_action_evidence(std::vector<DetailedGame>& games, const Json& action_games);

// Creates `folder` when needed and writes the three detail reports.
void write_game_detail_report(const std::vector<DetailedGame>& games, const std::filesystem::path& folder);

std::string game_detail_csv(const std::vector<DetailedGame>& games);
std::string game_detail_markdown(const std::vector<DetailedGame>& games);

}  // namespace tovrin
