// The texts of the plan-aware debrief window, as functions of what it
// holds: the classification labels, the coaching and technical texts of a
// single-game and a multi-game import result, the status lines and
// messages, the player context an explanation becomes, the amendment
// dialog's comparison labels and version reason, and the request text the
// build request window receives for suggested deck changes.  Pure
// functions over records, no toolkit; they take missing or odd values
// without failing.  Used by the debrief window (deck_debrief_window.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tovrin {

// One returned single-game debrief as the review dialog shows it.
struct SingleDebriefView {
  std::string received_sha256;
  std::vector<std::string> response_warnings;
  Json debrief;  // the tovrin.plan_aware_debrief record of the preview
};

// One returned multi-game debrief as the review dialog shows it.
struct MultiDebriefView {
  std::string batch_id;
  std::string received_sha256;
  std::vector<std::string> game_ids;
  std::vector<std::string> game_summaries;
  std::vector<Json> debriefs;  // one record per game, in the games' order
  std::string combined_summary;
  Json sideboard_summary = Json::object();  // summary, recommendations, limitations
  std::vector<std::string> overall_recommendations;
  std::vector<std::string> response_warnings;
  std::string sample_size_statement;
};

// "What worked", ... for the six classifications; the classification
// itself for any other text.
std::string coaching_heading(std::string_view classification);
// The classification with underscores as spaces, each word capitalised.
std::string formal_label(std::string_view classification);

std::string single_coaching_text(const SingleDebriefView& result);
std::string single_technical_text(const SingleDebriefView& result);
// `game_labels` pairs a listed game's id with its label; a game not listed
// gets the debrief game label of its id alone.
std::string multi_coaching_text(const MultiDebriefView& result,
                                const std::vector<std::pair<std::string, std::string>>& game_labels);
std::string multi_technical_text(const MultiDebriefView& result);

// The status line after a refresh: listed games, with the note about other
// decks when any association of the list was refused.
std::string debrief_listing_status(std::size_t listed, bool any_refused);

// The player context of a package: one item {text, related_refs:
// "game:<id>" per game} when the trimmed explanation is non-empty, else
// an empty list.
Json debrief_player_context(std::string_view explanation, const std::vector<std::string>& game_ids);

// "AI review package saved for <n> game(s):", the label lines, an empty
// line and the ZIP path.
std::string package_saved_status(const std::vector<std::string>& labels, std::string_view zip_path);
// The "AI Review Package Saved" message.
std::string package_saved_message(const std::vector<std::string>& labels);
// The "AI Text Copied" message.
std::string debrief_text_copied_message(bool several_games, std::string_view text_path);
// The "Large AI Text" question for a text above 250,000 UTF-8 bytes; none
// when it is copied without asking.
std::optional<std::string> large_debrief_text_question(std::string_view text);

// The review status after a save.  With suggestions and no ready
// collection it says how to revalidate them, since the improvement stays
// disabled.
std::string single_debrief_saved_status(std::string_view game_id, bool suggestions_waiting_for_collection);
std::string multi_debrief_saved_status(std::size_t games, bool suggestions_waiting_for_collection);
inline constexpr std::string_view REVALIDATION_NEEDS_COLLECTION =
    "Save a reviewed collection in Zira Rezed to revalidate these suggestions.";

// The request text that hands the suggestions to the build request window.
std::string improvement_request_text(const Json& suggestions);

// "<formal label> — <explanation>" per comparison: white space runs as one
// space, explanations past 92 characters cut to 89 and "...", a label that
// repeats an earlier one followed by " (<1-based position>)".
std::vector<std::string> amendment_comparison_labels(const Json& comparisons);
// The version reason of an amendment.
std::string amendment_reason(std::string_view prior_classification, std::string_view new_classification);
// The five status lines of a ready amendment preview.
std::string amendment_preview_status(std::string_view prior_classification, std::string_view new_classification,
                                     std::string_view reason);

// The buttons of the window, through its sequence: a refresh enables only
// the package; a saved package the import; a saved single-game debrief the
// amendment and, with suggestions and a ready collection, the improvement;
// a multi-game one only the improvement.  Any change of the selection or
// the explanation drops the package, the import and the improvement.
struct DebriefButtons {
  bool create = true;
  bool import = false;
  bool improve = false;
  bool amend = false;

  void refreshed() { *this = DebriefButtons{}; }
  void review_invalidated() {
    create = true;
    import = false;
    improve = false;
  }
  void selection_changed(bool has_current_debrief) {
    review_invalidated();
    amend = has_current_debrief;
  }
  void package_replaced() { import = false; }
  void package_saved() { import = true; }
  void single_saved(bool has_suggestions, bool collection_ready) {
    amend = true;
    improve = has_suggestions && collection_ready;
  }
  void multi_saved(bool has_suggestions, bool collection_ready) { improve = has_suggestions && collection_ready; }
  bool operator==(const DebriefButtons&) const = default;
};

}  // namespace tovrin
