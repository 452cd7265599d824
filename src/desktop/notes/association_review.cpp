/*
 * Turns candidate and conflict records into the texts a player reads before settling a note, and
 * picks the candidates that match a search. The functions keep no state and show nothing
 * themselves. Missing or mistyped members become fallback words, so an incomplete record still
 * gives a readable line. One test, is_safe_candidate, decides both the mark on a row and the count
 * in the summary, which keeps the two in step.
 */
#include "desktop/notes/association_review.h"

#include "common/unicode_text.h"

namespace tovrin {
namespace {

// A text member, or `fallback` when it is absent or empty.
std::string text_or(const Json& record, const char* key, const std::string& fallback) {
  const Json& value = json_member(record, key);
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  return fallback;
}

// A count shown as a number, or "Unknown" for none and 0.
std::string count_or_unknown(const Json& value) {
  // An integer 0 fails here and is no string either, so it falls through to "Unknown", as the text
  // "0" does.
  if (value.is_number_integer() && value.get<long long>() != 0) return std::to_string(value.get<long long>());
  if (value.is_string() && !value.get<std::string>().empty() && value.get<std::string>() != "0")
    return value.get<std::string>();
  return "Unknown";
}

std::string result_of(const Json& game) { return capitalized_words(text_or(game, "outcome", "Unknown")); }

}  // namespace

bool is_safe_candidate(const Json& candidate) {
  const Json& eligible = json_member(candidate, "eligible");
  const Json& clues = json_member(candidate, "clue_count");
  // Eligible must be the JSON value true; a text "true" does not count. One clue is too few and
  // two are enough, which matches the wording in candidates_summary.
  return eligible == Json(true) && clues.is_number_integer() && clues.get<long long>() > 1;
}

std::string candidate_row_text(const Json& candidate) {
  const Json& game = json_member(candidate, "game");
  const std::string number = count_or_unknown(json_member(game, "session_game_number"));
  std::string row = text_or(game, "started_at", "Date unknown") + " · " +
                    (number == "Unknown" ? std::string("Session Game unknown") : "Session Game " + number) + " · " +
                    result_of(game) + " vs " + text_or(game, "opponent_name", "Unknown opponent") + " · " +
                    text_or(game, "opponent_commander", "Unknown commander");
  const Json& minutes = json_member(candidate, "time_difference_minutes");
  // The time part is left out when no whole number is given, but 0 is shown, as "Note 0 minutes".
  // With 1 and no time_relation it reads "Note 1 minute from the game".
  if (minutes.is_number_integer()) {
    const long long m = minutes.get<long long>();
    row += " · Note " + std::to_string(m) + (m == 1 ? " minute " : " minutes ") +
           text_or(candidate, "time_relation", "from the game");
  }
  const Json& clues = json_member(candidate, "clue_count");
  row += " · " + std::to_string(clues.is_number_integer() ? clues.get<long long>() : 0) + " matching clues";
  if (!is_safe_candidate(candidate)) row += " · Manual review";
  return row;
}

std::string candidate_details(const Json& candidate) {
  const Json& game = json_member(candidate, "game");
  std::string reasons;
  for (const Json& reason : json_member(candidate, "reasons")) {
    if (!reason.is_string()) continue;
    // The comma depends on what has been collected so far, not on the position, so skipped entries
    // leave no stray separator.
    reasons += (reasons.empty() ? "" : ", ") + reason.get<std::string>();
  }
  return "Date: " + text_or(game, "started_at", "Unknown") +
         "   Session Game: " + count_or_unknown(json_member(game, "session_game_number")) +
         "   Deck: " + text_or(game, "deck_identifier", "Unknown") + "   Result: " + result_of(game) +
         "\nOpponent: " + text_or(game, "opponent_name", "Unknown") +
         "   Commander: " + text_or(game, "opponent_commander", "Unknown") +
         "   Turns: " + count_or_unknown(json_member(game, "max_turn")) + "\nWhy suggested: " + reasons;
}

// Returns positions in the full candidates array, in ascending order, because the dialog uses them
// to get from a list row back to its record. Anything but an array gives an empty result.
std::vector<std::size_t> shown_candidates(const Json& candidates, std::string_view term) {
  // Stripped and folded once, before the loop; each game's text is folded the same way below, so
  // letter case does not affect a match.
  const std::u32string folded_term = folded_code_points(strip_white_space(term));
  std::vector<std::size_t> shown;
  if (!candidates.is_array()) return shown;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (folded_term.empty()) {
      shown.push_back(i);
      continue;
    }
    const Json& game = json_member(candidates[i], "game");
    std::string joined;
    bool first = true;
    for (const char* key :
         {"started_at", "opponent_name", "opponent_commander", "deck_identifier", "event_id", "format", "outcome"}) {
      // The blank is added even when the next member is missing. Since the members form one text,
      // a term can match across two neighbours, such as the end of the opponent's name and the
      // start of the commander's.
      if (!first) joined += ' ';
      first = false;
      const Json& value = json_member(game, key);
      if (value.is_string()) joined += value.get<std::string>();
    }
    if (folded_code_points(joined).find(folded_term) != std::u32string::npos) shown.push_back(i);
  }
  return shown;
}

std::string candidates_summary(const Json& candidates, const std::vector<std::size_t>& shown, bool other_recent) {
  // Comes before the split on other_recent, so a search that matches nothing gets this text in
  // both modes.
  if (shown.empty())
    return "No safe suggestions are currently shown. If parsing is complete, select Show Other Recent Games for manual "
           "review, or keep the note unresolved.";
  const std::string n = std::to_string(shown.size());
  if (other_recent) {
    std::size_t review = 0;
    // Counts the rows marked "Manual review": with five shown and two of them safe, the line says
    // 5 shown and 3 requiring review.
    for (std::size_t index : shown) review += is_safe_candidate(candidates[index]) ? 0 : 1;
    return n + " recent game(s) shown; " + std::to_string(review) +
           " require manual review. Deck or context conflicts must be reviewed and explicitly confirmed.";
  }
  return n +
         " possible game(s) shown. Games with fewer than two matching clues are omitted. Suggestions are clues, "
         "not automatic conclusions.";
}

std::string conflicts_question(const Json& conflicts) {
  std::string text = "The selected game conflicts with saved association context:\n\n";
  for (const Json& conflict : conflicts) {
    // Texts are used as they are, because dump() would put them in quotes; null becomes empty, and
    // other values such as the number 7 are written as JSON.
    auto part = [&](const char* key) {
      const Json& value = json_member(conflict, key);
      return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
    };
    text += "- " + part("field") + ": " + part("current") + "  ->  " + part("proposed") + " (" + part("source") + ")\n";
  }
  return text + "\nOverride these conflicts and continue?";
}

std::string association_question(const Json& candidate) {
  // Repeats the row text, so the player confirms the same words that were selected in the list.
  return "Associate this note with:\n\n" + candidate_row_text(candidate) +
         "\n\nThis is a player-confirmed association.";
}

// Quotes the whole note without shortening it; only its white space is collapsed, so a note of
// many lines reads as one paragraph.
std::string delete_question(std::string_view note_text) {
  return "No reliable game association was selected. Delete this Player Note?\n\n" + collapse_white_space(note_text) +
         "\n\nThis removes only the note. It does not delete any game and cannot be undone.";
}

}  // namespace tovrin
