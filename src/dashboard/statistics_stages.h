// The parse's statistics stages, run after the database import: each
// rebuilds one database-wide report from the whole game database, writes
// it with its report pages under the deck logs root (with a fresh read of
// the settings, so a change made while the parse ran is seen), adds its
// summary key and keeps the report for the dashboard stage.
//
//   historical_statistics_stage: phase "rebuilding_historical_reports",
//     summary `historical_statistics` {tracked_games, tracked_decks,
//     reports}, kept as HISTORICAL_STATISTICS.
//   card_performance_stage: phase "rebuilding_card_performance", summary
//     `card_performance` {tracked_decks, reports}, kept as
//     CARD_PERFORMANCE; names card roles from the parse's card index.
//     Its report reads every stored game's card actions, the longest read
//     of the two: start_card_performance_stage, listed after the import
//     (once its due exports are recorded), starts that read on a thread of
//     its own beside the stages before it (the database and the card index
//     no longer change then).
//
// They live here because their pages are the dashboard layer's; the
// parse pipeline lists them.
#pragma once

#include "analysis/parse_command.h"

namespace tovrin {

inline constexpr KeptKey<Json> HISTORICAL_STATISTICS{"historical_statistics"};
inline constexpr KeptKey<Json> CARD_PERFORMANCE{"card_performance"};

void historical_statistics_stage(ParseContext& context);
void start_card_performance_stage(ParseContext& context);
void card_performance_stage(ParseContext& context);

}  // namespace tovrin
