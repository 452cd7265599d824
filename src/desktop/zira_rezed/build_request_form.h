// The build request window's form without its widgets: the choices it
// offers (labels and the values they stand for), the form's answers turned
// into a BuildRequestInput, which controls each build path enables, and the
// review state (the last reviewed preview, the automatic request text, and
// the six-line status the window shows).  Changing the build path or the
// format discards the reviewed preview; every other answer leaves it, so
// "Continue to AI Package" carries the request that was last reviewed.
// Used by the build request window; its tests drive it without a display.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"

namespace tovrin {

struct LabelledValue {
  std::string_view label;
  std::string_view value;
};

inline constexpr std::array<LabelledValue, 3> BUILD_PATH_CHOICES = {{
    {"Describe a deck", "describe_deck"},
    {"Use a Decklist or Draft Pool", "use_reference_deck"},
    {"Improve an exact saved revision", "improve_existing_revision"},
}};
inline constexpr std::array<LabelledValue, 9> FORMAT_CHOICES = {{
    {"Standard", "standard"},
    {"Alchemy", "alchemy"},
    {"Explorer", "explorer"},
    {"Historic", "historic"},
    {"Timeless", "timeless"},
    {"Brawl", "brawl"},
    {"Standard Brawl", "standard_brawl"},
    {"Draft", "draft"},
    {"Sealed", "sealed"},
}};
inline constexpr std::array<LabelledValue, 3> PLAY_MODE_CHOICES = {{
    {"Best-of-One", "best_of_one"},
    {"Best-of-Three", "best_of_three"},
    {"Not Applicable", "not_applicable"},
}};
// In the order the request lists them; the first two start checked.
inline constexpr std::array<LabelledValue, 3> OUTCOME_CHOICES = {{
    {"No crafts required", "no_crafts"},
    {"Best improvement within budget", "within_budget"},
    {"More ambitious upgrade path", "ambitious_upgrade"},
}};
inline constexpr std::array<std::string_view, 2> DEFAULT_OUTCOMES = {"no_crafts", "within_budget"};

inline constexpr std::array<std::string_view, 6> COLOR_CHOICES = {"White", "Blue",  "Black",
                                                                  "Red",   "Green", "Colorless"};
inline constexpr std::array<std::string_view, 6> ARCHETYPE_CHOICES = {"Aggro", "Midrange", "Control",
                                                                      "Combo", "Tempo",    "Ramp"};
inline constexpr std::array<std::string_view, 3> PACE_CHOICES = {"Fast", "Balanced", "Patient"};
inline constexpr std::array<std::string_view, 3> COMPLEXITY_CHOICES = {"Straightforward", "Moderate", "Intricate"};
inline constexpr std::array<std::string_view, 3> ROTATION_CHOICES = {"Rotation-proof", "Standard-safe",
                                                                     "Any legal cards"};
inline constexpr std::array<std::string_view, 10> MECHANIC_CHOICES = {
    "Artifacts", "Enchantments", "Graveyard", "Counters", "Tokens",
    "Sacrifice", "Lifegain",     "Spells",    "Landfall", "Typal / Tribal"};
inline constexpr std::string_view TYPAL_MECHANIC = "Typal / Tribal";

// The label of `value` in `choices`, or the value itself when none has it.
template <std::size_t N>
std::string choice_label(const std::array<LabelledValue, N>& choices, std::string_view value) {
  for (const LabelledValue& choice : choices)
    if (choice.value == value) return std::string(choice.label);
  return std::string(value);
}

// What the player has entered.  Check-box groups hold the checked labels;
// the exclusive groups (pace, complexity, rotation) at most one, empty for
// none.
struct BuildRequestForm {
  std::string build_path = "describe_deck";
  std::string format_id = "standard";
  std::string play_mode = "best_of_one";
  std::string request_text;
  std::vector<std::string> colors;
  std::vector<std::string> archetypes;
  std::string pace;
  std::string complexity;
  std::string rotation_tolerance;
  std::vector<std::string> mechanics;
  std::string creature_type;
  std::string favorite_cards;
  std::string commander;
  std::map<std::string, std::string, std::less<>> wildcard_budget;  // rarity -> text as typed
  std::vector<std::string> outcomes{DEFAULT_OUTCOMES.begin(), DEFAULT_OUTCOMES.end()};
  std::string reference_source;
  std::string reference_text;
  // The saved tovrin.selected_deck_revision chosen for the improve path.
  std::optional<Json> existing_revision;
};

// The six preference texts; a group with nothing chosen gives "".
std::map<std::string, std::string, std::less<>> form_preferences(const BuildRequestForm& form);

// The request builder's input for the form, created at `created_at_utc`.
BuildRequestInput build_request_input(const BuildRequestForm& form, const Json& snapshot, std::string created_at_utc);

struct PathEnabling {
  bool reference_editable = false;  // source entry and pasted deck box
  bool revision_selectable = false;
};
PathEnabling enabling_for_path(std::string_view build_path);

// "Describe a Deck", "Use a Decklist or Draft Pool", "Improve a Saved Deck".
std::string review_path_label(std::string_view build_path);

inline constexpr std::string_view INITIAL_REQUEST_STATUS =
    "No request preview has been created. Nothing has been saved or uploaded.";

inline constexpr std::string_view REVIEW_OUTDATED_STATUS =
    "The request changed after its review. Review it again before continuing. Nothing has been saved or uploaded.";

// The six lines shown after a successful review of `request` (a
// tovrin.deck_build_request record).
std::string build_request_review_status(const Json& request);

// The window's review state.
class BuildRequestReview {
 public:
  const std::optional<DeckBuildRequestPreview>& preview() const { return preview_; }
  bool can_continue() const { return preview_.has_value(); }
  const std::string& status() const { return status_; }

  // The build path or the format changed, or a review was refused: the
  // reviewed request no longer stands, and a status that described it says
  // so (REVIEW_OUTDATED_STATUS).
  void invalidate();

  // The request text after a format change: the new text when the box
  // should show another one, none when it keeps its content.
  std::optional<std::string> request_text_for_format(std::string_view current_text, std::string_view format_id);

  // Reviews the input.  On the builder's refusal the preview is discarded
  // and the error passes on (DeckRequestError, or ContractValidationError
  // for a reference record that breaks its contract).
  const DeckBuildRequestPreview& review(const BuildRequestInput& input);

 private:
  std::optional<DeckBuildRequestPreview> preview_;
  std::optional<std::string> automatic_suggestion_;
  std::string status_{INITIAL_REQUEST_STATUS};
};

}  // namespace tovrin
