// The deck-build request: what the player entered in the build request
// window turned into an unsaved, reviewable tovrin.deck_build_request
// record and, on the reference path, an unresolved tovrin.reference_deck
// record holding the pasted text as it is.  Nothing is written and nothing
// leaves the machine.  A blank wildcard count stays Unknown (null), never
// zero; a pasted deck is kept as text with no claim about its cards.  The
// build request window previews; the package, the Limited pool import and
// the workflow record take the preview.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

// Every message is one sentence the window shows unchanged.
class DeckRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The selectable formats; each has exactly one format profile in deck_facts.
inline constexpr std::array<std::string_view, 9> FORMAT_IDS = {
    "standard", "alchemy", "explorer", "historic", "timeless", "brawl", "standard_brawl", "draft", "sealed"};
inline constexpr std::array<std::string_view, 2> LIMITED_FORMAT_IDS = {"draft", "sealed"};
inline constexpr std::array<std::string_view, 6> PREFERENCE_KEYS = {
    "preferred_colors",   "archetype_or_pace",   "complexity",
    "rotation_tolerance", "preferred_mechanics", "favorite_cards_or_commander"};

bool is_limited_format(std::string_view format_id);

struct BuildRequestInput {
  // The confirmed tovrin.normalized_collection_snapshot of the profile.
  Json snapshot;
  std::string build_path;
  std::string format_id;
  std::string play_mode;
  std::string player_request_text;
  // Only PREFERENCE_KEYS are read.
  std::map<std::string, std::string, std::less<>> preferences;
  // Rarity -> the text typed; a missing rarity counts as blank.
  std::map<std::string, std::string, std::less<>> wildcard_budget;
  std::vector<std::string> requested_outcomes;
  std::string created_at_utc;  // "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> reference_text;
  std::optional<std::string> reference_source;
  std::optional<std::string> existing_revision_id;
  std::optional<Json> existing_revision;  // a tovrin.selected_deck_revision record
  IdFactory new_id;                       // empty: version-4 UUIDs
};

struct DeckBuildRequestPreview {
  Json request;                        // tovrin.deck_build_request
  std::optional<Json> reference_deck;  // tovrin.reference_deck, unresolved
  std::optional<Json> existing_revision;
  bool persisted = false;
  bool automatic_upload = false;
};

// Checks the input in the order the window's player meets the questions and
// builds the records.  Throws DeckRequestError; a reference record that
// breaks its contract throws ContractValidationError unchanged.
DeckBuildRequestPreview preview_deck_build_request(const BuildRequestInput& input);

// The four rarities in WILDCARD_RARITIES order, each a whole number of at
// least 0 or null for Unknown.  Throws DeckRequestError for the first rarity
// that is neither blank nor such a number.
Json parse_wildcard_budget(const std::map<std::string, std::string, std::less<>>& raw_budget);

}  // namespace tovrin
