// The record layer of the plan-aware debrief.  Proves, or refuses with a
// reason, that one completed game of the game database was played with
// exactly one saved deck revision (never guessing from a deck name); builds
// unsaved debrief records from explicit plan comparisons and player
// context, and amendments that replace one comparison; stores confirmed
// debriefs immutably under <data root>/Tovrin/data/deck_debriefs/<profile
// key>/<game key>/records/, with a current.json pointer that moves forward
// only from the record it names.  Reads the game database read-only (never
// creating it); classifies nothing itself and computes no adherence score.
// Called by the debrief packages, the answer import and the debrief window.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

class CardLookup;

// Every message is one sentence for the player.
class DeckDebriefError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view CURRENT_DEBRIEF_SCHEMA = "tovrin-current-plan-debrief/1";
inline constexpr std::string_view DEBRIEF_PREVIEW_SCHEMA = "tovrin-plan-aware-debrief-preview/1";
inline constexpr std::string_view DEBRIEF_AMENDMENT_PREVIEW_SCHEMA = "tovrin-plan-aware-debrief-amendment-preview/1";

inline constexpr std::array<std::string_view, 6> CLASSIFICATIONS = {
    "plan_executed_well",   "reasonable_adaptation",      "possible_missed_opportunity",
    "plan_never_available", "briefing_needs_improvement", "unknown"};

// The eight fields an answer supplies for one comparison.
inline constexpr std::array<std::string_view, 8> COMPARISON_INPUT_FIELDS = {
    "plan_item_id",     "classification",   "match_evidence_refs", "explanation",
    "alternative_line", "player_note_refs", "confidence",          "limitations"};

// The closed formats of a returned debrief, single-game and multi-game: the
// package's response contract states them and the answer import holds an
// answer to them.
inline constexpr std::array<std::string_view, 7> FIELDS = {"plan_comparisons",
                                                           "causal_summary",
                                                           "next_game_focus",
                                                           "deck_change_suggestions",
                                                           "briefing_change_suggestions",
                                                           "sample_size_statement",
                                                           "response_warnings"};
inline constexpr std::array<std::string_view, 8> MULTI_FIELDS = {"game_reviews",
                                                                 "combined_summary",
                                                                 "sideboard_summary",
                                                                 "overall_recommendations",
                                                                 "deck_change_suggestions",
                                                                 "briefing_change_suggestions",
                                                                 "sample_size_statement",
                                                                 "response_warnings"};
inline constexpr std::array<std::string_view, 5> GAME_REVIEW_FIELDS = {"game_id", "summary", "plan_comparisons",
                                                                       "causal_summary", "next_game_focus"};
inline constexpr std::array<std::string_view, 3> SIDEBOARD_FIELDS = {"summary", "recommendations", "limitations"};
inline constexpr std::array<std::string_view, 5> SIDEBOARD_RECOMMENDATION_FIELDS = {"cards_in", "cards_out", "reason",
                                                                                    "evidence_refs", "confidence"};

// The association reasons, in the order they are tested.
inline constexpr std::string_view REASON_PROFILE_NOT_BINDABLE = "selected_profile_identity_is_not_database_bindable";
inline constexpr std::string_view REASON_GAME_NOT_FOUND = "completed_game_not_found";
inline constexpr std::string_view REASON_GAME_AMBIGUOUS = "completed_game_identity_is_ambiguous";
inline constexpr std::string_view REASON_GAME_NOT_COMPLETE = "game_is_not_complete";
inline constexpr std::string_view REASON_PROFILE_MISMATCH = "game_profile_does_not_match_selected_revision";
inline constexpr std::string_view REASON_NO_ASSIGNED_REVISION = "game_has_no_assigned_deck_revision";
inline constexpr std::string_view REASON_DECK_INVALID = "assigned_game_deck_is_invalid";
inline constexpr std::string_view REASON_PRINTING_MATCH = "completed_game_profile_and_persisted_deck_match_exactly";
inline constexpr std::string_view REASON_LOGICAL_MATCH = "completed_game_profile_and_logical_deck_match_exactly";
inline constexpr std::string_view REASON_DECK_MISMATCH = "completed_game_deck_does_not_exactly_match_selected_revision";

// The proof, or the refusal with its reason, that a game used the revision.
struct GameRevisionAssociation {
  std::string state;  // "exact" or "unknown"
  std::string reason;
  std::string game_id;
  std::string revision_id;
  std::string briefing_id;
  // Set when exactly one game row was found and it names a schema.
  std::optional<std::string> match_evidence_version;
  // Exact results only.
  std::optional<std::string> identity_comparison;  // "arena_printing_id" or "trusted_logical_card_id"
  bool printing_variants_normalized = false;       // logical matches
  Json assignment_method;                          // as stored (null when none)
  Json assignment_confidence;
  std::optional<std::string> card_lookup_sha256;

  bool exact() const { return state == "exact"; }
};

// The association as a record: state, reason, game_id, revision_id,
// briefing_id, match_evidence_version, then for exact results
// identity_comparison, assignment_method, assignment_confidence and, for
// logical matches, printing_variants_normalized and card_lookup_sha256
// (when the lookup has a digest).
Json association_json(const GameRevisionAssociation& association);

// One listed game with its proof; the text columns as stored.
struct CompletedGameAssociationRow {
  std::string game_id;
  std::optional<std::string> match_id;
  std::optional<std::string> started_at;
  std::optional<std::string> outcome;
  std::optional<std::string> format;
  std::optional<std::string> ending_type;
  GameRevisionAssociation association;
};

// The row's stored columns as a record: game_id, match_id, started_at,
// outcome, format and ending_type, null where the database has none.  The
// debrief window's game labels read it; the developer tool prints it with
// the association beside.
Json completed_game_row_json(const CompletedGameAssociationRow& row);

// `revision` is a tovrin.selected_deck_revision and `briefing` its
// tovrin.deck_briefing (a saved pair of the deck selection).  The database
// is opened read-only only: a missing one is an error, never created.
GameRevisionAssociation resolve_completed_game_revision(const std::filesystem::path& db_path, std::string_view game_id,
                                                        const Json& revision, const Json& briefing,
                                                        const CardLookup* card_lookup = nullptr);

// Newest stored game first; refused associations are listed, not dropped.
// `limit` is a JSON value so that a truth value is refused as the player's
// window could send it; it must be a whole number from 1 to 500.
std::vector<CompletedGameAssociationRow> list_completed_game_revision_associations(
    const std::filesystem::path& db_path, const Json& revision, const Json& briefing, const Json& limit = 100,
    const CardLookup* card_lookup = nullptr);

// The unsaved wrapper of a debrief record.  `prior_debrief` only for an
// amendment.
struct DebriefPreview {
  std::string schema;
  Json debrief;
  std::optional<Json> prior_debrief;
  bool persisted = false;
};

struct DebriefPreviewInput {
  Json revision;
  Json briefing;
  std::string game_id;
  std::string match_evidence_version;
  std::string association_state = "exact";
  Json comparisons = Json::array();     // each exactly COMPARISON_INPUT_FIELDS
  Json player_context = Json::array();  // PlayerContextItem list: exactly text and related_refs
  Json causal_summary = Json::object();
  Json next_game_focus = Json::array();  // EvidenceFact lists
  Json deck_change_suggestions = Json::array();
  Json briefing_change_suggestions = Json::array();
  std::string sample_size_statement;
  std::string created_at_utc;  // ISO 8601 ending in "Z"
  IdFactory id_factory;
};

// Builds and checks the record; writes nothing.  Ids are drawn in this
// order: the debrief, each context entry, each comparison.
DebriefPreview preview_plan_aware_debrief(const DebriefPreviewInput& input);

struct DebriefAmendmentInput {
  Json prior;  // the current tovrin.plan_aware_debrief
  std::string comparison_id;
  Json replacement;         // exactly COMPARISON_INPUT_FIELDS, same plan item
  Json player_explanation;  // one PlayerContextItem
  std::string amendment_reason;
  std::string created_at_utc;
  IdFactory id_factory;
};

// A new record that replaces one comparison of `prior`; writes nothing.
DebriefPreview amend_debrief_comparison(const DebriefAmendmentInput& input);

// <data root>/Tovrin/data/deck_debriefs/<profile key>/<game key>.
std::filesystem::path debrief_game_folder(const std::filesystem::path& data_root, std::string_view profile_id,
                                          std::string_view game_id);

// The game's current record, verified against its pointer; none when the
// game has no current.json.
std::optional<Json> load_current_debrief(const std::filesystem::path& data_root, std::string_view profile_id,
                                         std::string_view game_id);

// Saves the reviewed record and moves the pointer to it; returns the
// record's path.  A first debrief only while the game has none, else only
// an amendment of the current record.  Repeating a confirmation that
// stopped between the record and the pointer completes it.
std::filesystem::path confirm_debrief(const DebriefPreview& preview, const std::filesystem::path& data_root,
                                      std::string_view confirmed_debrief_id);

// Shared with the packages and the answer import: the contract and the
// reciprocal lineage of a revision and its briefing.  Throws DeckDebriefError
// "<contract_sentence>: <contract message>" or the lineage sentence.
void check_revision_briefing(const Json& revision, const Json& briefing, std::string_view contract_sentence,
                             bool require_same_profile = false);

// The time rule of every debrief stamp: ends in "Z" and parses.
bool is_utc_z_time(std::string_view text);

}  // namespace tovrin
