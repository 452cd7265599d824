// Deck selection: one locally passing proposal becomes the player's deck.
// The preview turns the chosen proposal into a tovrin.selected_deck_revision
// ("ready_to_build") and finalises the AI's briefing draft into a
// tovrin.deck_briefing, in memory, fingerprinted by one SHA-256; the
// confirmation takes that SHA-256 and the revision id the player reviewed
// back, checks that nothing changed and that the deck's current revision is
// still the one the preview was built on, writes both records once and then
// moves the deck's pointer.  The listing reads back the verified current
// revision and briefing of every deck of a profile.
//
// Lives in <data root>/Tovrin/data/decks/<folder key of the profile id>/
// <deck id>/: revisions/<revision id>.json and briefings/<briefing id>.json
// (canonical JSON bytes, written once, never replaced) and current.json
// (the pointer, replaced atomically).  Every revision stays: an improvement
// is a child of the current revision and the older pair remains.
//
// The review window previews and confirms; the hub, the build request
// window, the briefing viewer and the debrief side work from the listing.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

// Every message is a complete sentence the windows show unchanged.
class DeckSelectionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view CURRENT_SELECTED_DECK_SCHEMA = "tovrin-current-selected-deck/1";
inline constexpr std::string_view DECK_SELECTION_PREVIEW_SCHEMA = "tovrin-deck-selection-preview/1";
inline constexpr std::string_view BRIEFING_APPLICABILITY_SCHEMA = "tovrin-briefing-applicability/1";
inline constexpr std::string_view CURRENT_SELECTED_DECK_FILE = "current.json";

// The pointer's keys, in the order it is built (written sorted).
inline constexpr std::array<std::string_view, 7> CURRENT_SELECTED_DECK_FIELDS = {
    "schema", "profile_id", "deck_id", "revision_id", "revision_sha256", "briefing_id", "briefing_sha256"};

// Ceilings of the stored files: a revision holds at most a few hundred card
// entries and a briefing a few hundred plan items.
inline constexpr std::uintmax_t MAX_DECK_RECORD_BYTES = 16u * 1024u * 1024u;
inline constexpr std::uintmax_t MAX_DECK_POINTER_BYTES = 64u * 1024u;

// The unsaved result of the selection review.  `selection_sha256` is the
// SHA-256 of the canonical JSON bytes of {"revision", "briefing"}.
struct DeckSelectionPreview {
  std::string schema = std::string(DECK_SELECTION_PREVIEW_SCHEMA);
  Json revision;  // tovrin.selected_deck_revision
  Json briefing;  // tovrin.deck_briefing
  std::string selection_sha256;
  bool persisted = false;
};

// One saved deck's current revision with its briefing, verified against
// the deck's pointer.
struct RevisionBriefingPair {
  Json revision;  // tovrin.selected_deck_revision
  Json briefing;  // tovrin.deck_briefing
};

// The decks of one profile that could be offered, newest first, and one
// warning sentence per deck that could not.
struct CurrentDeckRevisions {
  std::vector<RevisionBriefingPair> pairs;
  std::vector<std::string> warnings;
};

struct DeckSelectionInput {
  Json proposal_set;  // tovrin.ai_deck_proposal
  Json validation;    // the selected proposal's tovrin.deck_validation_result
  Json request;       // tovrin.deck_build_request
  std::string selected_proposal_id;
  // The texts a briefing may cite as definitions: the card-fact keys of the
  // package's facts.
  std::set<std::string, std::less<>> allowed_definition_refs;
  std::string selected_at_utc;  // "YYYY-MM-DDTHH:MM:SSZ"
  // Only for the build path "improve_existing_revision".
  std::optional<Json> existing_revision;
  // Drawn in this order: the deck id (new decks only), the revision id, the
  // briefing id, one per plan item.  Empty: version-4 UUIDs.
  IdFactory new_id;
};

// Whether a briefing governs a target revision; changes nothing.
struct BriefingApplicability {
  std::string schema = std::string(BRIEFING_APPLICABILITY_SCHEMA);
  std::string state;  // "current", "stale" or "unknown"
  std::string briefing_id;
  std::string briefing_revision_id;
  std::string target_revision_id;
  std::string reason;
  bool records_modified = false;

  Json to_json() const;
};

// Builds the revision and the finalised briefing; writes nothing.  Throws
// DeckSelectionError; an existing revision that breaks its contract throws
// ContractValidationError unchanged.
DeckSelectionPreview preview_deck_selection(const DeckSelectionInput& input);

// Writes the reviewed pair and moves the deck's pointer to it; returns the
// revision file's path.  Throws DeckSelectionError; an input/output failure
// of the pointer's replacement throws FileWriteError unchanged (the records
// then stay and the pointer names the old revision; confirming the same
// preview again completes it).
std::filesystem::path confirm_deck_selection(const DeckSelectionPreview& preview,
                                             const std::filesystem::path& data_root,
                                             std::string_view confirmed_selection_sha256,
                                             std::string_view confirmed_revision_id);

// The verified current pair of every deck of `profile_id`; a deck that
// fails any check is left out with a warning.  Never throws for a deck's
// files.
CurrentDeckRevisions list_current_deck_revisions(const std::filesystem::path& data_root, std::string_view profile_id);

// Throws DeckSelectionError for records that are invalid, of different
// profiles, or whose briefing and revision do not name each other.
BriefingApplicability assess_briefing_applicability(const Json& briefing, const Json& briefing_revision,
                                                    const Json& target_revision);

// <data root>/Tovrin/data/decks/<folder key of profile_id>.
std::filesystem::path deck_profile_folder(const std::filesystem::path& data_root, std::string_view profile_id);

// The SHA-256 hex of the canonical JSON bytes of {"revision", "briefing"}.
std::string selection_sha256(const Json& revision, const Json& briefing);

}  // namespace tovrin
