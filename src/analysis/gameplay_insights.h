// Gameplay insights of each game: the player's engines (known engine cards
// and cards whose rules text makes tokens, cards, mana or combat value),
// an estimate of every combat's damage with the effects that raised or
// prevented it, the primary win condition with its attribution, opposing
// damage-redirection locks, a per-turn board threat score for both sides
// and the opposing cards that turned the game.  What the log shows is kept
// apart from what is inferred, and every inference names its confidence.
//
// Reads the games' action records, their combat reports, the card index
// and the zone games (ZoneGames or their records), all matched by game_id;
// writes `gameplay_insights.json` and `GAMEPLAY_INSIGHTS.md`.  The insights
// feed the match reviews and per-deck routing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/json.h"
#include "reconstruction/action_records.h"
#include "reconstruction/card_index.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

// One GameplayInsight per game, in input order.  A game without a combat
// report or zone game uses an empty one; `cards` and `zone_games` may be
// null.
Json analyze_gameplay(const Json& action_games, const Json& combat_reports, const CardIndex* cards,
                      const Json* zone_games);
// The same with the zone games as replayed, their events read as they are.
Json analyze_gameplay(const Json& action_games, const Json& combat_reports, const CardIndex* cards,
                      const std::vector<ZoneGame>& zone_games);
Json analyze_gameplay(const std::vector<ActionGame>& action_games, const Json& combat_reports, const CardIndex* cards,
                      const std::vector<ZoneGame>* zone_games);

// Creates `folder` with its parents and writes both files.
void write_gameplay_insights(const Json& insights, const std::filesystem::path& folder);
std::string gameplay_insights_markdown(const Json& insights);

// The parse stage: the insights of the kept ACTION_GAMES with the kept
// COMBAT_REPORTS and ZONE_GAMES into `gameplay-insights`, kept as
// GAMEPLAY_INSIGHTS; adds `gameplay_insights_games`.
void gameplay_insights_stage(ParseContext& context);

// True when one ability (line) of the rules text grants `keyword`
// ("indestructible", "hexproof") to a group of the controller's creatures,
// artifacts or permanents.
bool grants_group_keyword(const std::string& rules_text, const std::string& keyword);

}  // namespace tovrin
