/*
 * Looks up labels in fixed tables and words a package request for the player. package_warnings
 * collects what stands in the way of a request, while package_review lays the request out as lines
 * of text. The review works out no request warnings itself; it prints the ones passed in its
 * input. JSON strings of the wrong type read as empty and lists of the wrong type as having no
 * entries, so an incomplete request still gets its warnings and its review.
 */
#include "desktop/ai_package/builder_labels.h"

#include <algorithm>

#include "common/unicode_text.h"
#include "desktop/notes/note_labels.h"
#include "state/note_store.h"

namespace tovrin {
namespace {

// A value of another type reads as empty, so a numeric deck_identifier counts as no deck chosen.
std::string text_member(const Json& record, std::string_view key) {
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Underscores become spaces first, so that each part of the id is a word of its own to capitalise.
std::string spaced_capitalised(std::string_view id) {
  std::string spaced(id);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return capitalized_words(spaced);
}

bool has_ids(const Json& list) { return list.is_array() && !list.empty(); }

}  // namespace

// The result points into the caller's table and is valid only as long as that table. The first
// match wins.
const LabelledChoice* choice_by_id(std::span<const LabelledChoice> table, std::string_view id) {
  for (const LabelledChoice& choice : table)
    if (choice.id == id) return &choice;
  return nullptr;
}

const LabelledChoice* choice_by_label(std::span<const LabelledChoice> table, std::string_view label) {
  for (const LabelledChoice& choice : table)
    if (choice.label == label) return &choice;
  return nullptr;
}

std::string label_of(std::span<const LabelledChoice> table, std::string_view id) {
  const LabelledChoice* choice = choice_by_id(table, id);
  // An id the table does not know is shown as it stands.
  return std::string(choice ? choice->label : id);
}

std::string topic_label(std::string_view topic) { return spaced_capitalised(topic); }

// The checks are independent, so several warnings can come back together. An empty request without
// games yields the deck and the topic warning, but not the one about an empty scope, which needs a
// chosen deck.
std::vector<std::string> package_warnings(const Json& request, const Json& games, std::size_t notes_for_games,
                                          std::size_t selected_notes) {
  std::vector<std::string> warnings;
  const std::string deck = text_member(request, "deck_identifier");
  const std::string scope = text_member(request, "scope");
  if (deck.empty()) warnings.emplace_back(CHOOSE_DECK_WARNING);
  if (scope == "selected" && !has_ids(json_member(request, "selected_game_ids")))
    warnings.emplace_back(NO_SELECTED_GAMES_WARNING);
  if (scope == "date_range" &&
      !(valid_iso_date(text_member(request, "date_from")) && valid_iso_date(text_member(request, "date_to"))))
    warnings.emplace_back(DATE_RANGE_WARNING);
  if (!has_ids(json_member(request, "topics"))) warnings.emplace_back(NO_TOPIC_WARNING);
  const bool no_games = !games.is_array() || games.empty();
  if (!deck.empty() && no_games) warnings.emplace_back(NO_GAMES_WARNING);
  // Only notes that would have gone into this package, had the player
  // selected them, make the question worth asking.
  if (selected_notes == 0 && notes_for_games > 0) warnings.emplace_back(NOTES_NOT_SELECTED_WARNING);
  return warnings;
}

// Compares the text itself, so the constant's wording is also its identity. Any other text blocks,
// including one this code does not know.
bool is_blocking_warning(std::string_view warning) { return warning != NOTES_NOT_SELECTED_WARNING; }

// Collects every line first and joins them at the end; an empty string in the list becomes the
// blank line between sections.
std::string package_review(const PackageReviewInput& input) {
  std::vector<std::string> lines = {"AI Coaching Package Review", "", "Deck", input.deck_name};

  // Anything but an array counts as no games, which also keeps the loop below from indexing it.
  const std::size_t game_count = input.games.is_array() ? input.games.size() : 0;
  lines.insert(lines.end(),
               {"", "Games", std::to_string(game_count) + " games — " + label_of(SCOPE_LABELS, input.scope)});
  for (std::size_t i = 0; i < game_count; ++i) {
    const Json& game = input.games[i];
    const auto number = positive_whole_number(json_member(game, "session_game_number"));
    // A game without a usable session number is numbered by its position, counted from 1.
    lines.push_back("• " + game_label(game, number.value_or(static_cast<std::int64_t>(i + 1))));
  }

  std::size_t assigned = 0, unassigned = 0;
  // Kept apart because the heading with the counts comes before the notes, and the counts are
  // known only after the loop.
  std::vector<std::string> note_lines;
  if (input.notes.is_array())
    for (const Json& note : input.notes) {
      const bool attached = !id_text(json_member(note, "game_id")).empty();
      // The conditional yields the counter itself, not a copy, so the chosen one is incremented.
      ++(attached ? assigned : unassigned);
      const std::string text = text_member(note, "text");
      // The length is counted in code points, not bytes: an "é" stored as one code point takes two
      // bytes but counts as 1.
      note_lines.push_back("• " + std::string(attached ? "" : "UNASSIGNED — ") +
                           note_type_text(text_member(note, "note_type")) + " — " + text + " (" +
                           std::to_string(utf8_code_points(text).size()) + " characters)");
    }
  lines.insert(lines.end(), {"", "Player Notes",
                             std::to_string(assigned + unassigned) + " selected — " + std::to_string(assigned) +
                                 " assigned, " + std::to_string(unassigned) + " unassigned"});
  lines.insert(lines.end(), note_lines.begin(), note_lines.end());

  const std::size_t shown = input.excluded_notes.is_array() ? input.excluded_notes.size() : 0;
  // The total may exceed the rows passed in: a total of 12 with 3 rows reads "12 excluded total; 3
  // shown". Without a total, the number of rows serves for both.
  lines.insert(lines.end(), {"", "Excluded Player Notes",
                             std::to_string(input.excluded_total.value_or(shown)) + " excluded total; " +
                                 std::to_string(shown) + " shown from the selected game date(s)"});
  for (std::size_t i = 0; i < shown; ++i) {
    const Json& note = input.excluded_notes[i];
    lines.push_back("• " + note_type_text(text_member(note, "note_type")) + " — " + text_member(note, "text"));
  }

  if (!input.coaching_goals.empty()) {
    lines.insert(lines.end(), {"", "Coaching Goals"});
    for (const std::string& goal : input.coaching_goals) {
      const LabelledChoice* choice = choice_by_id(GOAL_LABELS, goal);
      // Unlike label_of, an unknown goal is shown as capitalised words rather than as its raw id.
      lines.push_back("• " + (choice ? std::string(choice->label) : spaced_capitalised(goal)));
    }
  }
  lines.insert(lines.end(), {"", "Coaching Topics"});
  for (const std::string& topic : input.topics) lines.push_back("• " + topic_label(topic));
  lines.insert(lines.end(), {"", "Response Style", label_of(STYLE_LABELS, input.style)});

  const PackageContent& content = input.content;
  lines.insert(lines.end(), {"", "Privacy",
                             content.anonymize_opponents
                                 ? "Opponent names will be hidden before sharing."
                                 : "Opponent names will be included for private review. Review or hide them before "
                                   "sharing this package publicly."});

  // Decides both the Player Notes entry and the PLAYER_NOTES.json entry, so the two lists agree.
  const bool with_notes = assigned + unassigned > 0;
  lines.insert(lines.end(), {"", "Included Data", "• Game summaries"});
  if (content.include_action_timelines) lines.emplace_back("• Action timelines");
  if (content.include_replay) lines.emplace_back("• Replay data");
  if (with_notes) lines.emplace_back("• Player Notes");
  // Only an explicit false reports the list as unavailable. An empty optional does not equal
  // false, so an unknown state shows the plain entry.
  if (content.include_deck_list)
    lines.emplace_back(input.deck_list_available == false
                           ? "• Deck list requested — verified matching revision unavailable"
                           : "• Deck list");

  lines.insert(lines.end(),
               {"", "Files", "• ANALYSIS_REQUEST.md", "• manifest.json", "• ai_coaching_package.json", "• README.txt"});
  if (with_notes) lines.emplace_back("• PLAYER_NOTES.json");
  if (content.include_deck_list) lines.insert(lines.end(), {"• DECK_LIST.txt", "• DECK_LIST.json"});
  lines.insert(lines.end(), {"", "No information will be uploaded automatically."});

  // Assigned notes alone add no such section; it speaks only of notes without a game.
  if (unassigned > 0)
    lines.insert(lines.end(), {"", "Warnings",
                               "• " + std::to_string(unassigned) +
                                   " unassigned note(s) will be exported with instructions preventing attribution to a "
                                   "specific game."});
  if (!input.deck_list_warnings.empty()) {
    lines.insert(lines.end(), {"", "Deck List Notice"});
    for (const std::string& warning : input.deck_list_warnings) lines.push_back("• " + warning);
  }
  if (!input.warnings.empty()) {
    lines.insert(lines.end(), {"", "Action Required"});
    for (const std::string& warning : input.warnings) lines.push_back("• " + warning);
  }

  std::string review;
  // The line break goes before each line but the first, so the review does not end with one.
  for (std::size_t i = 0; i < lines.size(); ++i) review += (i ? "\n" : "") + lines[i];
  return review;
}

}  // namespace tovrin
