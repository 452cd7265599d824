// Match reviews: one coaching review per reconstructed game, with its
// mistakes, review opportunities, successful decisions, turning points and
// lessons.  Every finding carries its confidence, the log lines it rests on
// and what stays uncertain.  The language rule is fixed: a finding of
// "medium" or "high" confidence is a mistake, a "low" one only a review
// opportunity; only an attack that Arena recorded as lethal is definitive.
//
// Reads the ActionGame, CombatReport, CommanderGame and GameplayInsight
// records (their JSON form, matched by game_id); writes
// `match_reviews.json`, `MATCH_REVIEWS.md` and `coaching_summary.json`.
// The parse writes the reviews of all games into `coaching`, the per-deck
// routing a copy per tracked deck.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"

namespace tovrin {

// One MatchReview per action game, in input order.  A game without a
// matching combat report, commander game or insight uses an empty one.
Json build_match_reviews(const Json& action_games, const Json& combat_reports, const Json& commander_games,
                         const Json& gameplay_insights);

// The coaching totals: games, mistakes, review_opportunities,
// successful_decisions, lessons.
Json coaching_totals(const Json& match_reviews);

// Creates `folder` with its parents, writes the three files (replacing
// earlier ones) and returns the coaching totals.
Json write_match_reviews(const Json& match_reviews, const std::filesystem::path& folder);
std::string match_reviews_markdown(const Json& match_reviews);

}  // namespace tovrin
