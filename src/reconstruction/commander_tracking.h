// Commander tracking: every commander of every game followed through the
// zone replay's movements: when it entered the command zone, each cast
// with its commander tax and taxed cost, each resolution, each removal from
// the battlefield and each return to the command zone, with one merged
// timeline.  Who the commanders are comes only from the command-zone
// entries that game details found; the zone events are the evidence.
//
// Reads the DetailedGames, the ZoneGames and the card index (mana costs and
// values); writes `commander_tracking.json`, `commander_summary.json` and
// `COMMANDER_REPORT.md`.  The CommanderGames feed the coaching reviews,
// gameplay metrics, core statistics, routing and the flat games file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/card_index.h"
#include "reconstruction/game_details.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

// Zones a commander leaving the battlefield for counts as removed.
extern const std::vector<std::string_view> REMOVAL_DESTINATIONS;

// One commander of one side of a game.
struct CommanderTracker {
  std::string side;  // "player" or "opponent"
  std::optional<long long> seat_id;
  long long arena_id = 0;
  Json commander_name = nullptr;   // text or null
  Json base_mana_cost = nullptr;   // the record's mana_cost, or null
  Json base_mana_value = nullptr;  // the record's cmc, else mana_value, or null
  // Records in their documented key order.
  Json command_zone_entries = Json::array();
  Json casts = Json::array();
  Json resolutions = Json::array();
  Json removals = Json::array();
  Json command_zone_returns = Json::array();
  Json timeline = Json::array();
  std::optional<long long> first_resolved_turn;
  std::string confidence = "low";  // "high" with a name and matched events

  long long cast_count() const { return static_cast<long long>(casts.size()); }
  long long resolve_count() const { return static_cast<long long>(resolutions.size()); }
  long long removal_count() const { return static_cast<long long>(removals.size()); }
  long long recast_count() const { return cast_count() > 1 ? cast_count() - 1 : 0; }

  Json to_json() const;
};

struct CommanderGame {
  DetailedGame game;                                 // a copy; the input list is not changed
  std::vector<CommanderTracker> commander_tracking;  // player's commanders, then the opponent's

  // Every key of the DetailedGame, then `commander_tracking`.
  Json to_json() const;
};

struct CommanderSummaryRow {
  std::string game_id;
  std::optional<std::string> opponent_name;
  std::string outcome;
  long long cast_count = 0;
  std::optional<long long> first_resolved_turn;
  long long removal_count = 0;
  bool resolved = false;
};

struct CommanderSummary {
  std::string commander;
  long long games_tracked = 0;
  long long games_cast = 0;
  long long total_casts = 0;
  std::vector<long long> first_resolved_turns;
  long long total_removals = 0;
  long long wins_without_resolving = 0;
  std::vector<CommanderSummaryRow> games;

  Json to_json() const;
};

// One CommanderGame per DetailedGame, in the same order; a game without a
// ZoneGame of its game id gets trackers without events.
std::vector<CommanderGame> track_commanders(const std::vector<DetailedGame>& games,
                                            const std::vector<ZoneGame>& zone_games, const CardIndex& cards);

// The trackers of one game's commanders over its zone events (nullptr: no
// zone game).
std::vector<CommanderTracker> track_game_commanders(const DetailedGame& game, const ZoneGame* zone_game,
                                                    const CardIndex& cards);

// The player's side of the named commander over the games.
CommanderSummary commander_summary(const std::vector<CommanderGame>& games, const std::string& commander_name);

// Creates `folder` with its parents, writes the three reports and returns
// the summary.
CommanderSummary write_commander_reports(const std::vector<CommanderGame>& games, const std::filesystem::path& folder,
                                         const std::string& commander_name);

Json commander_games_json(const std::vector<CommanderGame>& games);
std::string commander_report_markdown(const CommanderSummary& summary);

// The mana cost with the commander tax in front ("{2}" before "{2}{R}"
// gives "{2}{2}{R}"); the cost itself without tax.
std::string taxed_mana_cost(const std::string& base_cost, long long tax);

}  // namespace tovrin
