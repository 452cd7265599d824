// What an AI Analysis Package covers: the request the package builder
// window sends (AnalysisPackageRequest), the vocabularies the window and
// the package share (coaching topics, styles, goals), the choice of games
// for a scope, the check that every chosen Player Note fits the selection,
// and the overall grade that opens the directive.
//
// Pure functions over dashboard game rows and note maps; reads and writes
// no files.  Called by the package builder window (to list, count and
// check before building) and by build_package.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

inline constexpr std::array<std::string_view, 41> TOPICS = {
    "overall_session_review",
    "game_by_game_review",
    "result_and_key_outcome",
    "win_loss_explanation",
    "turning_points_and_threats",
    "most_important_lesson",
    "successful_decisions",
    "confirmed_mistakes",
    "questionable_decisions",
    "gentle_review_opportunities",
    "primary_improvement_priority",
    "sequencing_and_timing",
    "combat_decisions",
    "combat_and_lethal_calculations",
    "resource_management",
    "threat_assessment",
    "threat_prioritization",
    "missed_opportunities_or_possible_lethal",
    "alternative_play_lines",
    "commander_usage",
    "card_performance",
    "underperforming_cards",
    "matchup_patterns",
    "matchup_strategy",
    "mana_development",
    "player_notes_integration",
    "player_improvement_trends",
    "long_term_trends",
    "rules_interactions",
    "card_role_explanations",
    "decision_rationale",
    "transferable_lessons",
    "reflection_questions",
    "recurring_strategic_weaknesses",
    "deck_change_recommendations",
    "mulligan_decisions",
    "risk_assessment",
    "limited_gameplay_review",
    "combat_trick_timing",
    "racing_decisions",
    "sideboarding",
};

inline constexpr std::array<std::string_view, 8> STYLES = {
    "concise", "balanced", "detailed",          "supportive",
    "direct",  "teaching", "beginner_friendly", "competitive_technical"};
inline constexpr std::string_view DEFAULT_STYLE = "detailed";

struct CoachingGoal {
  std::string_view id;
  std::vector<std::string_view> topics;
};
// The five goals with their topics; "custom" is accepted besides them.
const std::vector<CoachingGoal>& coaching_goals();
inline constexpr std::string_view CUSTOM_GOAL = "custom";

bool is_topic(std::string_view id);
bool is_style(std::string_view id);
// One of the five goals or "custom".
bool is_goal(std::string_view id);

// The content switches of a request, at their defaults.
struct PackageContent {
  bool anonymize_opponents = false;
  bool include_player_notes = false;
  bool include_action_timelines = true;
  bool include_replay = true;
  bool exclude_unresolved_objects = false;
  bool include_deck_list = false;
  bool include_observed_opponent_cards = false;
};

// The request the window sends, read from its map.  Absent fields keep the
// documented defaults; `scope` stays unset when absent (the choice of
// games then takes "current_session", the manifest records null).
struct AnalysisPackageRequest {
  std::string deck_identifier;
  std::optional<std::string> scope;
  std::optional<std::vector<std::string>> eligible_game_ids;
  std::string selection_kind = "deck";
  std::optional<std::string> selection_label;
  std::vector<std::string> selected_game_ids;
  // Present, even empty, means exactly these notes.
  std::optional<std::vector<std::string>> selected_note_ids;
  std::vector<std::string> excluded_note_ids;
  std::optional<std::string> date_from, date_to;
  std::vector<std::string> coaching_goals;
  std::vector<std::string> topics;
  std::optional<std::string> style;
  bool one_game_at_a_time = false;
  PackageContent content;
  std::string handoff_kind = "zip";

  // Throws PackageRequestError when the map has no deck_identifier (or it
  // is not a text) or is not a map; wrongly typed optional fields count as
  // absent.
  static AnalysisPackageRequest from_json(const Json& request);
};

// A request that cannot be built at all.
class PackageRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The union of the goals' topics in TOPICS order; unknown goals add nothing.
std::vector<std::string> topics_for_goals(const std::vector<std::string>& goals);

struct GameSelection {
  std::string deck_identifier;
  std::string scope = "current_session";
  std::vector<std::string> selected_game_ids;
  std::optional<std::string> date_from, date_to;
  std::optional<std::vector<std::string>> eligible_game_ids;
};

// The rows of `games` that the selection covers, in selection order.
// Without eligible ids the deck's rows are ordered oldest first; with them,
// in the order of the ids, and "most_recent" and "last_<n>" still take the
// latest games by start time (a Limited event gives its ids newest first).
Json select_games(const Json& games, const GameSelection& selection);

struct NoteAssociationIssue {
  std::string note_id;
  std::string text;
  std::optional<std::string> game_id;
  std::string reason;  // game_not_selected, not_explicitly_unassigned, conflicting_session_game_numbers

  Json to_json() const;
};

// The chosen notes that do not fit the selected games.  `reference_notes`
// (default: the chosen notes) give the Session Game numbers recorded per
// game; a game with two different numbers makes its notes conflicting.
std::vector<NoteAssociationIssue> note_association_issues(const Json& chosen_notes,
                                                          const std::set<std::string>& selected_game_ids,
                                                          const Json* reference_notes = nullptr);

// Chosen notes that must be resolved before a package is built; nothing
// has been written when it is raised.
class PackageAssociationError : public std::invalid_argument {
 public:
  explicit PackageAssociationError(std::vector<NoteAssociationIssue> issues);
  const std::vector<NoteAssociationIssue>& issues() const { return issues_; }

 private:
  std::vector<NoteAssociationIssue> issues_;
};

// {overall_grade, summary, games, record, basis} of the package's games.
Json package_session_summary(const Json& games);

// The wins and losses of game rows, by their outcome.
struct WinLossRecord {
  long long games = 0, wins = 0, losses = 0;
};
WinLossRecord win_loss_record(const Json& games);
// "<wins>–<losses>".
std::string win_loss_text(const WinLossRecord& record);

}  // namespace tovrin
