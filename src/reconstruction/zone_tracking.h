// Zone tracking: every movement of a card instance (cards, tokens,
// abilities) into, out of or between the seven major zones, replayed once
// per game from Arena's game-state messages with the card identity known
// at that moment.  Queued game-state messages are links of the same diff
// chain and are replayed too (a state id only once).  Arena's undo and
// restore messages wind the replay back to the state they name, so moves
// of a discarded branch never show; only the states that a rollback names
// are ever copied for that.
//
// Reads the parse's log snapshot (one game's line range at a time) and the
// card index; writes `zone_tracking.json`, `zone_changes.csv`,
// `ZONE_TRACKING_REPORT.md` and the readable trace `KRENKO_DEBUG_TRACE.md`.
// The ZoneGame list feeds commander tracking, the gameplay insights,
// routing and the import.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/written_texts.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// Arena zone types and the zone words of the events, in table order.
extern const std::vector<std::pair<std::string_view, std::string_view>> MAJOR_ZONE_TYPES;
// The zone word of an Arena zone type, or nullptr for any other type.
const char* major_zone_word(std::string_view zone_type);

struct ZoneEvent {
  long long sequence = 0;
  std::size_t line = 0;
  std::optional<std::string> timestamp_local;
  std::optional<long long> turn_number;
  std::optional<long long> active_seat_id;
  long long instance_id = 0;
  Json owner_seat_id = nullptr;  // the object's value as held, or null
  Json controller_seat_id = nullptr;
  Json object_type = nullptr;  // text or null
  std::optional<long long> arena_id;
  Json card_name = nullptr;  // text or null
  bool resolved = false;
  std::string identity_source = "unresolved";  // "arena_id", "parent_instance", "unresolved"
  std::optional<std::string> from_zone;
  std::optional<std::string> to_zone;
  std::optional<long long> from_zone_id;
  std::optional<long long> to_zone_id;
  std::string
      reason;  // "game_object_zone_update", "object_identity_changed", "zone_membership_update", "instance_deleted"
  bool identity_change = false;
  bool is_token = false;
  Json parent_instance_id = nullptr;

  // The 21 keys in their documented order.
  Json to_json() const;
};

struct ZoneGame {
  std::string game_id;
  std::string match_id;
  long long game_number = 0;
  std::optional<std::string> player_name;
  std::optional<std::string> opponent_name;
  std::optional<long long> player_seat_id;
  std::optional<long long> opponent_seat_id;
  std::vector<ZoneEvent> events;
  Json integrity_diagnostics = Json::array();
  long long unique_instances_seen = 0;
  long long resolved_event_count = 0;
  long long unresolved_event_count = 0;
  std::map<std::string, long long> zone_event_counts;  // to-zone word ("deleted" for none) -> events
  Json final_objects = Json::array();
  // Instance id -> indices into `events`, in event order.
  std::map<long long, std::vector<std::size_t>> instance_history;

  std::size_t event_count() const { return events.size(); }
  Json to_json() const;
};

struct GameStateMessage;

// The zone replay of one game fed one message at a time, in log order (the
// messages for_each_game_state_message selects with ZONE_MESSAGE_TYPES),
// for a caller that walks a game's messages once for several replays.
// `rollback_targets` are the game's rollback_target_state_ids.
class ZoneGameReplay {
 public:
  ZoneGameReplay(const CardIndex& cards, const GameRecord& game, std::set<long long> rollback_targets);
  ZoneGameReplay(ZoneGameReplay&&) noexcept;
  ~ZoneGameReplay();

  void apply(const GameStateMessage& message);
  // The game as replayed; called once, after the last message.
  ZoneGame finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> replay_;
};

// The zone replay of one detected game over its messages.
ZoneGame track_zones_of_game(const LogSnapshot& log, const CardIndex& cards, const GameRecord& game);

// One ZoneGame per detected game, in the order given.
std::vector<ZoneGame> track_game_zones(const LogSnapshot& log, const CardIndex& cards,
                                       const std::vector<GameRecord>& games);
// The same over detect_games of the snapshot, and over a log file.
std::vector<ZoneGame> track_game_zones(const LogSnapshot& log, const CardIndex& cards);
std::vector<ZoneGame> track_game_zones(const std::filesystem::path& log_path, const CardIndex& cards);

// Creates `folder` with its parents and writes the four reports; the trace
// is of the game with `debug_game_id`, else of the first game, and is not
// written without games.
void write_zone_reports(const std::vector<ZoneGame>& games, const std::filesystem::path& folder,
                        const std::optional<std::string>& debug_game_id = std::nullopt);
// The same reports as separate writers (each writes its own files), for a
// caller that runs them side by side; `folder` is created here and the
// games must outlive the writers.  `record_texts`, when given, holds
// report_json_list_item of each game's record: zone_tracking.json is joined
// from them, their scratch file goes once it is written (unless the caller
// holds them too), and `written_texts` (when given,
// outliving the writers and read only after they ran) then tells where
// each stands in it; otherwise the writer makes each game's record in turn.
std::vector<std::function<void()>> zone_report_writers(const std::vector<ZoneGame>& games,
                                                       const std::filesystem::path& folder,
                                                       const std::optional<std::string>& debug_game_id = std::nullopt,
                                                       std::shared_ptr<const SpilledTexts> record_texts = nullptr,
                                                       WrittenTexts* written_texts = nullptr);

// The report texts (for callers that route them).
Json zone_games_json(const std::vector<ZoneGame>& games);
std::string zone_changes_csv(const std::vector<ZoneGame>& games);
std::string zone_tracking_markdown(const std::vector<ZoneGame>& games);
std::string zone_trace_markdown(const ZoneGame& game);

// Each game by its id, the first of an id where several share one.
std::unordered_map<std::string, const ZoneGame*> zone_games_by_id(const std::vector<ZoneGame>& games);

// The parse's summary counts: events and instances seen over all games.
long long total_zone_events(const std::vector<ZoneGame>& games);
long long total_zone_instances_seen(const std::vector<ZoneGame>& games);

}  // namespace tovrin
