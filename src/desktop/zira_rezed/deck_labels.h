// The player-facing labels the Zira Rezed windows share: the format and
// play-mode labels of a deck, the label of a saved deck revision and the
// unique labels of a list of them, and the label and match key of a
// completed game offered for a debrief.  Labels are for recognition only:
// the windows keep the exact records behind them.  Pure functions over
// stored records; they take missing, empty or odd values without failing.
// Used by the Zira Rezed hub, the saved briefing viewer, the build request
// window and the debrief window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace date {
class time_zone;
}

namespace tovrin {

// "Standard", "Standard Brawl", ... for the nine format ids; any other id
// capitalised word by word, "Unknown Format" when blank.
std::string format_label(std::string_view format_id);

// "Best-of-One", "Best-of-Three", "Not Applicable"; any other mode
// capitalised, "Unknown Mode" when blank.
std::string play_mode_label(std::string_view play_mode);

// The first "# " heading of the briefing's readable text, trimmed, else
// "Saved deck".
std::string saved_briefing_title(const Json& briefing);

// "<title> · <format label>", then " · Saved <time>" when the revision has
// a selected_at_utc (else a created_at_utc), shown in `zone` (the device's
// when null).
std::string saved_revision_choice_label(const Json& revision, const Json& briefing,
                                        const date::time_zone* zone = nullptr);

// The labels made unique in order: a label already taken gets " (2)", or
// the first free number from 2.
std::vector<std::string> unique_labels(const std::vector<std::string>& labels);

// The unique choice labels of revision pairs (anything with Json members
// `revision` and `briefing`), in the pairs' order, each with the index of
// its pair.
template <typename Pair>
std::vector<std::pair<std::string, std::size_t>> saved_revision_choices(const std::vector<Pair>& pairs,
                                                                        const date::time_zone* zone = nullptr) {
  std::vector<std::string> labels;
  labels.reserve(pairs.size());
  for (const Pair& pair : pairs) labels.push_back(saved_revision_choice_label(pair.revision, pair.briefing, zone));
  std::vector<std::pair<std::string, std::size_t>> choices;
  std::vector<std::string> unique = unique_labels(labels);
  for (std::size_t i = 0; i < unique.size(); ++i) choices.emplace_back(std::move(unique[i]), i);
  return choices;
}

// A completed game row (started_at, game_id "<match id>:g<n>", match_id,
// outcome) as "March 7, 2026 at 9:05 PM · Match Game 2 · Win": the start
// as written, never converted to another zone; its text itself when it
// reads as no known stamp, "Date unknown" when empty; no game part without
// a ":g<digits>" ending; "Result Unknown" without an outcome.  The game id
// itself is never shown.
std::string debrief_game_label(const Json& row);

// The row's match_id trimmed, else the game id before its last ":g" when
// digits follow it, else none.
std::optional<std::string> debrief_match_key(const Json& row);

}  // namespace tovrin
