// The contracts of the eight deck-building record kinds and
// validate_contract, the one check every such record passes before it is
// stored, packaged, compared or trusted (and every answer of the outside AI
// on its way in).  Reads one record, writes nothing, never changes the
// record.  Deck building calls validate_contract on each record it builds,
// loads, imports or confirms, with the expected kind pinned, and turns a
// ContractValidationError into its own message.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "state/contract_envelope.h"

namespace tovrin {

// Each kind's own fields, in the order they are written; a record holds
// exactly these and ENVELOPE_FIELDS.
inline constexpr std::array<std::string_view, 10> COLLECTION_SNAPSHOT_FIELDS = {
    "snapshot_id",           "captured_at_utc", "acquisition_method",    "source_artifact",     "arena_data_version",
    "card_database_version", "holdings",        "normalization_summary", "plausibility_checks", "replaces_snapshot_id"};
inline constexpr std::array<std::string_view, 8> HOLDING_FIELDS = {"card_ref",
                                                                   "exact_printing_quantity",
                                                                   "logical_usable_quantity",
                                                                   "collectibility",
                                                                   "normalization_action",
                                                                   "source_refs",
                                                                   "evidence_label",
                                                                   "warnings"};
inline constexpr std::array<std::string_view, 13> DECK_BUILD_REQUEST_FIELDS = {
    "request_id",           "snapshot_id",       "build_path",        "format_id",          "play_mode",
    "player_request_text",  "preferences",       "wildcard_budget",   "requested_outcomes", "reference_deck_id",
    "existing_revision_id", "history_inclusion", "sharing_preview_id"};
inline constexpr std::array<std::string_view, 3> BUILD_PATHS = {"describe_deck", "use_reference_deck",
                                                                "improve_existing_revision"};
inline constexpr std::array<std::string_view, 3> PLAY_MODES = {"best_of_one", "best_of_three", "not_applicable"};
// The outcomes a request may ask for, in the order they are offered.
inline constexpr std::array<std::string_view, 3> REQUESTED_OUTCOMES = {"no_crafts", "within_budget",
                                                                       "ambitious_upgrade"};
// Checked in this order.
inline constexpr std::array<std::string_view, 4> WILDCARD_RARITIES = {"common", "uncommon", "rare", "mythic"};
inline constexpr std::array<std::string_view, 10> REFERENCE_DECK_FIELDS = {
    "reference_deck_id",  "original_text",     "import_format",  "source_description",  "source_url",
    "source_observed_at", "claimed_format_id", "resolved_zones", "resolution_messages", "content_hash"};
inline constexpr std::array<std::string_view, 6> AI_DECK_PROPOSAL_FIELDS = {
    "proposal_set_id", "request_id", "ai_provider_label", "raw_response_hash", "proposals", "response_warnings"};
inline constexpr std::array<std::string_view, 12> DECK_PROPOSAL_ENTRY_FIELDS = {"proposal_id",
                                                                                "outcome_type",
                                                                                "title",
                                                                                "format_claim",
                                                                                "strategy_summary",
                                                                                "zones",
                                                                                "preference_fit_explanation",
                                                                                "craft_claims",
                                                                                "substitution_claims",
                                                                                "assumptions",
                                                                                "uncertainties",
                                                                                "briefing_draft"};
inline constexpr std::array<std::string_view, 16> DECK_VALIDATION_RESULT_FIELDS = {"validation_id",
                                                                                   "subject_type",
                                                                                   "subject_id",
                                                                                   "snapshot_id",
                                                                                   "format_id",
                                                                                   "legality_source",
                                                                                   "card_definition_source",
                                                                                   "identity_result",
                                                                                   "ownership_result",
                                                                                   "wildcard_result",
                                                                                   "construction_result",
                                                                                   "legality_result",
                                                                                   "briefing_consistency_result",
                                                                                   "overall_result",
                                                                                   "blocking_findings",
                                                                                   "non_blocking_findings"};
inline constexpr std::array<std::string_view, 13> SELECTED_DECK_REVISION_FIELDS = {
    "revision_id",        "deck_id",         "snapshot_id",       "validation_id", "briefing_id",
    "parent_revision_id", "origin_type",     "origin_record_ids", "zones",         "format_id",
    "play_mode",          "selection_state", "selected_at_utc"};
inline constexpr std::array<std::string_view, 11> DECK_BRIEFING_FIELDS = {
    "briefing_id",     "revision_id", "briefing_version", "status",      "readable_markdown", "readable_hash",
    "quick_reference", "sections",    "plan_items",       "assumptions", "definition_refs"};
inline constexpr std::array<std::string_view, 8> QUICK_REFERENCE_FIELDS = {
    "readable_markdown",  "mulligan_rule", "opening_priority", "protected_resource",
    "recovery_or_finish", "readable_hash", "plan_item_refs",   "conditional_decisions"};
inline constexpr std::array<std::string_view, 13> PLAN_AWARE_DEBRIEF_FIELDS = {"debrief_id",
                                                                               "revision_id",
                                                                               "briefing_id",
                                                                               "game_id",
                                                                               "match_evidence_version",
                                                                               "association_state",
                                                                               "player_context",
                                                                               "plan_comparisons",
                                                                               "causal_summary",
                                                                               "next_game_focus",
                                                                               "deck_change_suggestions",
                                                                               "briefing_change_suggestions",
                                                                               "sample_size_statement"};
inline constexpr std::array<std::string_view, 6> DEBRIEF_CONTEXT_ENTRY_FIELDS = {
    "context_id", "text", "captured_at_utc", "related_refs", "timing", "evidence_label"};
inline constexpr std::array<std::string_view, 9> PLAN_COMPARISON_FIELDS = {
    "comparison_id",    "plan_item_id",     "classification", "match_evidence_refs", "explanation",
    "alternative_line", "player_note_refs", "confidence",     "limitations"};

// The overall results that let a deck be built.
inline constexpr std::array<std::string_view, 2> PASSING_OVERALL_RESULTS = {"pass_buildable_now", "pass_within_budget"};

// One record kind: its schema id, its own fields and the check that runs
// after the envelope (beginning with the closed check of the whole record).
struct ContractKindValidator {
  std::string_view schema_id;
  FieldNames fields;
  void (*validate)(const Json& record);
};

// One validator per entry of SCHEMA_IDS, in that order.
extern const std::array<ContractKindValidator, 8> VALIDATORS;

// The validator of `schema_id`; null for a text outside SCHEMA_IDS.
const ContractKindValidator* find_kind_validator(std::string_view schema_id);

// Checks the envelope (with the forbidden-key walk), then the record's kind;
// returns `record` itself, untouched, or raises ContractValidationError and
// nothing else.  Pin `expected_schema_id` whenever the caller knows the kind.
const Json& validate_contract(const Json& record, std::optional<std::string_view> expected_schema_id = std::nullopt);

}  // namespace tovrin
