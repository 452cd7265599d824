// Card performance: how the cards of every tracked deck did in the local
// player's hands over all tracked, complete games of the game database
// (drawn, played, on which of the player's own turns, the deck's record
// when drawn or played, battlefield arrivals and observed exits), the
// cards well below the deck's baseline (replacement review candidates)
// and how pairs of cards did together.  Every number is an observed count
// or a ratio of counts; the report labels comparisons as correlations.
//
// Reads the game database read-only, one game at a time (its card actions
// and battlefield arrivals through the indexes that start with game_pk),
// so that only counts per card and pair stay in memory, never the stored
// games; names card roles from the parse's card index.  Writes
// each deck's card_performance.json, CARD_PERFORMANCE.md and (through the
// page writer it is given, the dashboard's card page) CARD_PERFORMANCE.html
// into `Historical Statistics/Card Performance` of the deck's folder, and
// the index into `<deck logs root>/_Historical/Card Performance/`.  Called
// by the parse's statistics stage; the dashboard data reads the report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/historical_statistics.h"
#include "common/json.h"
#include "reconstruction/card_index.h"

namespace tovrin {

inline constexpr int REPLACEMENT_MINIMUM_GAMES = 10;
inline constexpr int PAIR_MINIMUM_GAMES = 2;

// The roles of a card from its name and its card record (null when the
// index has none): land, haste_enabler, token_engine, wide_board_payoff,
// sliver_lord, goblin, sliver, krenko_commander; ascending.
std::vector<std::string> card_roles(const std::string& name, const Json& record);

// The player's own turn number of game turn `turn`: ceil(turn/2) on the
// play, floor(turn/2) on the draw, the game turn itself when unknown.
long long player_turn(long long turn, const std::optional<long long>& went_first);

// The CardPerformanceReport: scope, decks (by identifier, ascending) and
// deck_count.
Json build_card_performance(const std::filesystem::path& database_path, const CardIndex& cards,
                            int replacement_minimum = REPLACEMENT_MINIMUM_GAMES, int pair_minimum = PAIR_MINIMUM_GAMES);

// Writes every deck's files and the combined index; returns the index
// entries {deck_identifier, cards, replacement_candidates, synergy_pairs,
// path}.
Json write_card_performance(const Json& report, const std::filesystem::path& deck_logs_root, const Json& settings,
                            const DeckPageWriter& page_writer = {});

// CARD_PERFORMANCE.md of one deck card report.
std::string card_markdown(const Json& deck_report);

}  // namespace tovrin
