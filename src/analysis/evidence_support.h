// Evidence support: how strongly the replay evidence backs each coaching
// item, stated as a documented score from 1 to 100 with a band (never a win
// probability); the reconciliation of a game's Player Notes with that
// evidence (notes that flag a decision become review items, and a claim
// that two fixed tests can decide is marked contradicted or supported by a
// calculation); questionable decisions; session themes, which are
// correlations across games of one outcome; and, for packages, the parser's
// turning points beside the player's own notes.
//
// Reads game maps as the dashboard data and the package builder hold them
// (player_name, opponent_name, outcome, game_id, actions, replay,
// player_notes, coaching).  Annotation changes the given maps in place;
// the other operations return new lists.  Reads and writes no files and
// keeps no state.  Called by the dashboard data builder and the AI
// analysis package builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

inline constexpr const char* SCORING_METHOD = "tovrin_evidence_v1";
inline constexpr const char* SCORE_MEANING = "Evidence support, not win probability or proof of strategic correctness.";

struct EvidenceOptions {
  int direct_events = 0;
  std::string identity_confidence = "medium";
  bool complete_turn = true;
  bool board_state = false;
  bool hidden_information = false;
  int assumptions = 0;
  Json supporting_evidence = Json::array();
  Json conflicting_evidence = Json::array();
  Json limitations = Json::array();
};

// The EvidenceRecord of one item: evidence_class, support_score (null for
// player-authored items and for items with nothing to rest on),
// support_band, supporting_evidence, conflicting_evidence, limitations,
// scoring_method, score_meaning.  A class outside observed, inferred,
// speculative and player_authored counts as inferred.
Json evidence_record(const std::string& evidence_class, const EvidenceOptions& options = {});

// The band of a score: insufficient_evidence (none), confirmed (90+),
// strongly_supported (75+), moderately_supported (50+), low_confidence
// (25+), else speculative.
std::string support_band(std::optional<int> score);

// Gives every coaching item its evidence (an item that has one keeps it),
// rebuilds the Player Note review and context items and the questionable
// decisions, per game in place; returns the same list.  Annotating again
// gives the same maps.
Json& annotate_coaching_games(Json& games);

// The themes that recur in at least two games of one outcome, wins first;
// none with fewer than three games.
Json session_themes(const Json& games);
// The same over each game's outcome and theme_categories, for a caller that
// keeps those rather than the games.
struct ThemeGame {
  std::string outcome;
  std::vector<std::string> categories;
};
Json session_themes(const std::vector<ThemeGame>& games);
// The categories of one game's coaching that count towards a theme, each
// once, in the order they are counted.
std::vector<std::string> theme_categories(const Json& game);

// Per game with notes: its detected turning points beside the notes on it
// (notes without a game id belong to every game).  Without any notes the
// single "no_player_notes" entry.
Json compare_perspectives(const Json& games, const Json& notes);

// Helpers of every builder of coaching items.  An amount in its shortest
// form (3, not 3.0; 2.5 as it is).
std::string number_text(double value);
// The list under `key`, made an empty list when it is absent or no list.
Json& list_member(Json& object, const char* key);
// Removes the items of one category, so that a rebuild adds them afresh.
void drop_category(Json& list, std::string_view category);

}  // namespace tovrin
