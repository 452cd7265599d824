// The AI Analysis Package Builder's vocabulary beside note_labels.h: the
// labels and help texts of package scopes, response styles and coaching
// goals, the topic labels, the warnings that stop a package request and
// the plain-text review of a request.  Plain functions and fixed tables;
// no state, no files, no widgets.  Used by the builder model, package
// creation and the builder window.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "packages/package_selection.h"

namespace tovrin {

struct LabelledChoice {
  std::string_view id;
  std::string_view label;
  std::string_view help;
};

// The eight package scopes in the builder's order; the first is its default.
inline constexpr std::array<LabelledChoice, 8> SCOPE_LABELS = {{
    {"current_session", "Latest Parsed Session", "All games for this deck from the most recently parsed Player.log."},
    {"most_recent", "Most Recent Game for This Deck", "The single most recent recorded game belonging to this deck."},
    {"selected", "Selected Games", "Only the individual games you select from the list below."},
    {"last_5", "Last 5 Games", "The five most recent games for this deck across parser sessions."},
    {"last_10", "Last 10 Games", "The ten most recent games for this deck across parser sessions."},
    {"last_20", "Last 20 Games", "The twenty most recent games for this deck across parser sessions."},
    {"complete_history", "Complete Deck History", "Every recorded tracked game for this deck."},
    {"date_range", "Custom Date Range", "Games for this deck whose recorded dates fall within the chosen range."},
}};

// Every response style; "direct" and "teaching" are not offered by the
// builder (BUILDER_STYLES gives its order).
inline constexpr std::array<LabelledChoice, 8> STYLE_LABELS = {{
    {"concise", "Quick and Concise", "A short review focused on the most important findings and recommended actions."},
    {"balanced", "Balanced", "A well-rounded coaching report suitable for most players."},
    {"detailed", "Detailed", "A thorough review with examples, explanations, uncertainty, and recommendations."},
    {"supportive", "Supportive", "Reinforces good habits while offering gentle, constructive review."},
    {"direct", "Direct", "An honest critical review emphasizing mistakes, alternatives, and improvement."},
    {"teaching", "Teaching", "Explains what happened, why it mattered, and how to apply the lesson later."},
    {"beginner_friendly", "Teaching and Beginner-Friendly",
     "Uses plain language, explains game concepts, and emphasizes transferable lessons."},
    {"competitive_technical", "Competitive and Technical",
     "A technical review emphasizing precise decisions, alternatives, combat math, and improvement priorities."},
}};
inline constexpr std::array<std::string_view, 6> BUILDER_STYLES = {
    "balanced", "concise", "detailed", "supportive", "competitive_technical", "beginner_friendly"};

// The five coaching goals and "custom", in check box order.
inline constexpr std::array<LabelledChoice, 6> GOAL_LABELS = {{
    {"general_game_review", "General Game Review",
     "A well-rounded review of what happened, important turning points, good decisions, questionable decisions, and "
     "the most useful next improvement."},
    {"improve_gameplay", "Improve My Gameplay",
     "Focus on sequencing, combat, resources, threats, mulligans, risk, missed opportunities, and alternative play "
     "lines."},
    {"tune_my_deck", "Tune My Deck",
     "Review card performance, mana development, matchups, underperforming cards, and possible deck changes."},
    {"teach_me", "Teach Me",
     "Explain rules, card roles, decision reasoning, alternative plays, transferable lessons, and reflection "
     "questions."},
    {"limited_gameplay_review", "Limited Gameplay Review",
     "Review Limited gameplay, combat tricks, racing, sideboarding, mulligans, combat, and resource decisions without "
     "providing draft-pick advice."},
    {"custom", "Custom", "Choose individual coaching topics under Advanced Options."},
}};

inline constexpr const char* CHOOSE_DECK_WARNING = "Choose a deck.";
inline constexpr const char* NO_SELECTED_GAMES_WARNING = "Selected Games is active, but no games are selected.";
inline constexpr const char* DATE_RANGE_WARNING = "Enter a valid From and To date using YYYY-MM-DD.";
inline constexpr const char* NO_TOPIC_WARNING = "Choose at least one coaching topic.";
inline constexpr const char* NO_GAMES_WARNING = "The selected scope contains no games.";
inline constexpr const char* NOTES_NOT_SELECTED_WARNING =
    "Player Notes are available for these games, but none are selected.";

// The entry of `table` with that id, or with that label; none when absent.
const LabelledChoice* choice_by_id(std::span<const LabelledChoice> table, std::string_view id);
const LabelledChoice* choice_by_label(std::span<const LabelledChoice> table, std::string_view label);
// The label of an id, else `fallback` (the id itself when empty).
std::string label_of(std::span<const LabelledChoice> table, std::string_view id);

// "missed_opportunities_or_possible_lethal" -> "Missed Opportunities Or
// Possible Lethal".
std::string topic_label(std::string_view topic);

// The warnings of a request (the map the builder assembles) in their fixed
// order; empty when it may go ahead.  `games`: the rows it selects.
// `notes_for_games`: the listed notes available for packages whose game is
// one of `games`; `selected_notes`: the selected notes the store still
// offers for packages.  Only the last warning is a question, not a block.
std::vector<std::string> package_warnings(const Json& request, const Json& games, std::size_t notes_for_games,
                                          std::size_t selected_notes);
bool is_blocking_warning(std::string_view warning);

struct PackageReviewInput {
  std::string deck_name;
  std::string scope;
  Json games = Json::array();
  Json notes = Json::array();
  std::vector<std::string> topics;
  std::string style;
  PackageContent content;
  std::vector<std::string> warnings;
  Json excluded_notes = Json::array();
  std::vector<std::string> coaching_goals;
  std::optional<bool> deck_list_available;  // none: not known
  std::vector<std::string> deck_list_warnings;
  std::optional<std::size_t> excluded_total;
};

// The plain-text review of a package request, line by line.
std::string package_review(const PackageReviewInput& input);

}  // namespace tovrin
