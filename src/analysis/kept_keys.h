// The values the reconstruction and analysis stages keep for the stages
// after them (parse_stages.cpp, session_outputs.h, the analyses and the
// database import), each named with its type.  A stage whose input was
// never kept works on an empty list, so a stage list without that stage
// still writes complete, empty reports; the values go when their last
// reader has run (the release stages of parse_stages.cpp).
#pragma once

#include <vector>

#include "analysis/kept_values.h"
#include "common/json.h"
#include "common/written_texts.h"
#include "reconstruction/card_identity_report.h"
#include "reconstruction/commander_tracking.h"
#include "reconstruction/course_decks.h"
#include "reconstruction/game_boundaries.h"
#include "reconstruction/game_details.h"
#include "reconstruction/zone_tracking.h"

namespace tovrin {

// The games of the log and their details (the game-boundary stage); the
// details take the turn replay's life totals before their reports.
inline constexpr KeptKey<std::vector<GameRecord>> GAME_RECORDS{"game_records"};
inline constexpr KeptKey<std::vector<DetailedGame>> DETAILED_GAMES{"detailed_games"};
// Every game's zone movements.  No record form is kept: a game's record
// holds every event twice, and the readers take the events and game ids
// from the ZoneGames.
inline constexpr KeptKey<std::vector<ZoneGame>> ZONE_GAMES{"zone_games"};
// The turn replay's action records, without their turn presentations when
// the replay kept their texts.
inline constexpr KeptKey<Json> ACTION_GAMES{"action_games"};
// report_json_list_item of each zone and action record as their reports
// wrote them, in record order, for the routing, which lists some again.
// Filled on the writers' threads; read only after the frame has waited for
// them at the end of the reconstruction.
inline constexpr KeptKey<WrittenTexts> ZONE_GAME_TEXTS{"zone_games:texts"};
inline constexpr KeptKey<WrittenTexts> ACTION_GAME_TEXTS{"action_games:texts"};
// Commander play, with its record form built once for its many readers.
inline constexpr KeptKey<std::vector<CommanderGame>> COMMANDER_GAMES{"commander_games"};
inline constexpr KeptKey<Json> COMMANDER_GAME_RECORDS{"commander_games:records"};
inline constexpr KeptKey<CommanderSummary> COMMANDER_SUMMARY{"commander_summary"};
// The analyses' reports, JSON lists (the totals are objects).
inline constexpr KeptKey<Json> COMBAT_REPORTS{"combat_reports"};
inline constexpr KeptKey<Json> GAMEPLAY_INSIGHTS{"gameplay_insights"};
inline constexpr KeptKey<Json> GAMEPLAY_METRICS{"gameplay_metrics"};
inline constexpr KeptKey<Json> INTERACTION_REPORTS{"interaction_reports"};
inline constexpr KeptKey<Json> INTERACTION_TOTALS{"interaction_totals"};
inline constexpr KeptKey<Json> MATCH_REVIEWS{"match_reviews"};
inline constexpr KeptKey<Json> COACHING_TOTALS{"coaching_totals"};
// The settings file as the deck assignment or the routing first read it
// (kept_settings in session_outputs.h).
inline constexpr KeptKey<Json> SETTINGS{"settings"};
// The deck of every game, its groups, and game id -> DeckIdentity record.
inline constexpr KeptKey<std::vector<AssignedGame>> ASSIGNED_GAMES{"assigned_games"};
inline constexpr KeptKey<DeckGroups> DECK_GROUPS{"deck_groups"};
inline constexpr KeptKey<Json> DECK_IDENTITIES{"deck_identities"};
// The cards the card index alone does not name.
inline constexpr KeptKey<CardIdentityReport> CARD_IDENTITY_REPORT{"card_identity_report"};
// The database import's result, as the summary's `database_import`.
inline constexpr KeptKey<Json> DATABASE_IMPORT{"database_import"};

}  // namespace tovrin
