/*
 * Turns the state of the build request form into the input of a deck build request and keeps track
 * of its local review. form_preferences() folds the form's choices into a few text fields, and
 * build_request_input() adds them to the snapshot, path, format and texts. BuildRequestReview
 * passes that input to the preview function and holds the result until invalidate() drops it.
 * Checked choices are written in display order, so the order of clicking does not alter the
 * request.
 */
#include "desktop/zira_rezed/build_request_form.h"

#include <utility>

#include "common/text.h"
#include "deckworks/collection/deckworks_presentation.h"

namespace tovrin {

namespace {

// "Red" and "Blue" with ", " give "Red, Blue"; an empty list gives an empty string, which the
// callers store as no preference.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// The checked labels in the order the window shows them, whatever order
// they were checked in.
template <std::size_t N>
std::vector<std::string> in_display_order(const std::array<std::string_view, N>& choices,
                                          const std::vector<std::string>& checked) {
  std::vector<std::string> ordered;
  for (std::string_view choice : choices)
    for (const std::string& label : checked)
      if (label == choice) {
        ordered.emplace_back(choice);
        // Stops at the first match, so a label checked twice appears once. A label that is not
        // among the choices is dropped.
        break;
      }
  return ordered;
}

// Removes one line break at most: a text ending in two keeps the first.
std::string without_final_line_break(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

// All six keys are present even when nothing was chosen; an unset preference is an empty string,
// not a missing entry.
std::map<std::string, std::string, std::less<>> form_preferences(const BuildRequestForm& form) {
  std::map<std::string, std::string, std::less<>> preferences;
  preferences["preferred_colors"] = joined(in_display_order(COLOR_CHOICES, form.colors), ", ");

  // Archetypes A and B with pace Fast become "Archetype: A, B; Pace: Fast"; with only one of the
  // two set, the separator is left out.
  std::vector<std::string> pace_parts;
  std::vector<std::string> archetypes = in_display_order(ARCHETYPE_CHOICES, form.archetypes);
  if (!archetypes.empty()) pace_parts.push_back("Archetype: " + joined(archetypes, ", "));
  if (!form.pace.empty()) pace_parts.push_back("Pace: " + form.pace);
  preferences["archetype_or_pace"] = joined(pace_parts, "; ");

  preferences["complexity"] = form.complexity;
  preferences["rotation_tolerance"] = form.rotation_tolerance;

  std::vector<std::string> mechanics = in_display_order(MECHANIC_CHOICES, form.mechanics);
  const std::string creature_type = trimmed(form.creature_type);
  // The creature type is added after the ordering, which compares exact labels and would no longer
  // recognise the extended one. "Elf" adds ": Elf" to the typal label; without that mechanic
  // checked, the typed creature type is ignored.
  for (std::string& mechanic : mechanics)
    if (mechanic == TYPAL_MECHANIC && !creature_type.empty()) mechanic += ": " + creature_type;
  preferences["preferred_mechanics"] = joined(mechanics, ", ");

  std::vector<std::string> card_parts;
  // Trimmed first, so a field holding only spaces counts as empty and adds no heading.
  const std::string favorites = trimmed(form.favorite_cards);
  const std::string commander = trimmed(form.commander);
  if (!favorites.empty()) card_parts.push_back("Favorite cards: " + favorites);
  if (!commander.empty()) card_parts.push_back("Commander: " + commander);
  preferences["favorite_cards_or_commander"] = joined(card_parts, "; ");
  return preferences;
}

BuildRequestInput build_request_input(const BuildRequestForm& form, const Json& snapshot, std::string created_at_utc) {
  BuildRequestInput input;
  input.snapshot = snapshot;
  input.build_path = form.build_path;
  input.format_id = form.format_id;
  input.play_mode = form.play_mode;
  input.player_request_text = without_final_line_break(form.request_text);
  input.preferences = form_preferences(form);
  input.wildcard_budget = form.wildcard_budget;
  // The outer loop runs over the choices, which gives display order, and the break keeps a
  // repeated outcome from being added twice. Unknown values are dropped.
  for (const LabelledValue& outcome : OUTCOME_CHOICES)
    for (const std::string& checked : form.outcomes)
      if (checked == outcome.value) {
        input.requested_outcomes.emplace_back(outcome.value);
        break;
      }
  input.created_at_utc = std::move(created_at_utc);
  input.reference_text = without_final_line_break(form.reference_text);
  input.reference_source = form.reference_source;
  // A revision still held by the form is ignored on the other paths, so it cannot slip into a
  // request that does not improve a deck.
  if (form.build_path == "improve_existing_revision" && form.existing_revision) {
    input.existing_revision = form.existing_revision;
    input.existing_revision_id = member_text_or_empty(*form.existing_revision, "revision_id");
  }
  return input;
}

// The first value is for the reference deck, the second for the existing revision; on another path
// both are false.
PathEnabling enabling_for_path(std::string_view build_path) {
  return {build_path == "use_reference_deck", build_path == "improve_existing_revision"};
}

std::string review_path_label(std::string_view build_path) {
  if (build_path == "describe_deck") return "Describe a Deck";
  if (build_path == "use_reference_deck") return "Use a Decklist or Draft Pool";
  if (build_path == "improve_existing_revision") return "Improve a Saved Deck";
  // An unknown path is shown under its raw id, so the status never loses it.
  return std::string(build_path);
}

// Reads the finished request instead of the form, so the status shows what the preview really
// contains. Members of an unexpected type are skipped.
std::string build_request_review_status(const Json& request) {
  std::vector<std::string> outcomes;
  if (auto found = request.find("requested_outcomes"); found != request.end() && found->is_array())
    for (const Json& outcome : *found)
      if (outcome.is_string()) outcomes.push_back(outcome.get<std::string>());

  std::vector<std::string> budget;
  const Json* stored = nullptr;
  if (auto found = request.find("wildcard_budget"); found != request.end() && found->is_object()) stored = &*found;
  // Fixed order, with "Unknown" for a rarity that is missing or no integer. A budget of rare 4 and
  // mythic 0 reads "common=Unknown, uncommon=Unknown, rare=4, mythic=0", which keeps zero apart
  // from unknown.
  for (const char* rarity : {"common", "uncommon", "rare", "mythic"}) {
    std::string value = "Unknown";
    if (stored != nullptr)
      if (auto found = stored->find(rarity); found != stored->end() && found->is_number_integer())
        value = std::to_string(found->get<long long>());
    budget.push_back(std::string(rarity) + "=" + value);
  }

  return "Request reviewed locally.\nPath: " + review_path_label(member_text_or_empty(request, "build_path")) +
         " · Format: " + choice_label(FORMAT_CHOICES, member_text_or_empty(request, "format_id")) +
         " · Mode: " + choice_label(PLAY_MODE_CHOICES, member_text_or_empty(request, "play_mode")) +
         "\nOutcomes: " + joined(outcomes, ", ") + "\nWildcard budget: " + joined(budget, ", ") +
         "\nRequest ID: " + member_text_or_empty(request, "request_id") + "\nNothing has been saved or uploaded.";
}

// No value means the text field can stay as it is, which spares the caller a needless rewrite.
std::optional<std::string> BuildRequestReview::request_text_for_format(std::string_view current_text,
                                                                       std::string_view format_id) {
  RequestTextChange change = request_text_after_format_change(current_text, automatic_suggestion_, format_id);
  // Stored even when the text does not change, since the next format change is judged against this
  // suggestion.
  automatic_suggestion_ = std::move(change.automatic_suggestion);
  if (change.text == current_text) return std::nullopt;
  return std::move(change.text);
}

void BuildRequestReview::invalidate() {
  // Tested before the preview is dropped: the status is called outdated only if there was a
  // review, and otherwise keeps its text.
  if (preview_) status_ = REVIEW_OUTDATED_STATUS;
  preview_.reset();
}

// The old preview goes first, so if building the new one throws, no stale review is left behind.
// The returned reference is valid until the next review() or invalidate().
const DeckBuildRequestPreview& BuildRequestReview::review(const BuildRequestInput& input) {
  invalidate();
  preview_ = preview_deck_build_request(input);
  status_ = build_request_review_status(preview_->request);
  return *preview_;
}

}  // namespace tovrin
