// The allow-list projections: every game, deck, deck revision, Player Note
// and card definition that leaves the machine in a package is rebuilt here
// key by key from fixed lists of keys.  A projection copies only the keys
// its list names, descends into nested records by their own lists, drops
// every other key without a word, and shares no value with its source.  It
// never renames a key or changes a value: replacing opponent names,
// removing the player's identity and rebuilding turn presentations are the
// callers' work.
//
// Two copying rules: a listed key is copied whenever the source has it,
// null included (the present-key rule), except in revision cards, card
// faces and card definitions, which copy only non-null values.  A list
// element that is not a map is dropped wherever a list of records is
// projected.  No projection fails.
//
// The replay zones kept are the replay's own seven (REPLAY_ZONES), in the
// source's order.
//
// Beside them, strip_note_items keeps the player's Local Only notes (and
// every coaching item built from one) out of whatever leaves the machine.
//
// Pure functions, but for project_owned_game, which moves out of a game
// instead of copying it; called by the automatic coaching exports (the
// only callers of project_owned_game), the AI Analysis Package builder and
// the plan-aware debrief packages.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "dashboard/replay.h"

namespace tovrin {

inline constexpr std::array<std::string_view, 35> GAME_FIELDS = {"action_evidence_schema",
                                                                 "actions",
                                                                 "analysis_mode",
                                                                 "arena_profile_id",
                                                                 "arena_profile_label",
                                                                 "base_deck_identifier",
                                                                 "coaching",
                                                                 "deck_identifier",
                                                                 "deck_revision_fingerprint",
                                                                 "detail_evidence",
                                                                 "ending_type",
                                                                 "event_id",
                                                                 "final_life_totals",
                                                                 "format",
                                                                 "game_id",
                                                                 "game_quality",
                                                                 "import_id",
                                                                 "integrity_diagnostics",
                                                                 "local_commander",
                                                                 "local_commander_arena_id",
                                                                 "local_mulligans",
                                                                 "local_went_first",
                                                                 "max_turn",
                                                                 "opponent_commander",
                                                                 "opponent_commander_arena_id",
                                                                 "opponent_name",
                                                                 "outcome",
                                                                 "player_name",
                                                                 "player_notes",
                                                                 "replay",
                                                                 "result_confidence",
                                                                 "result_reason",
                                                                 "revision_id",
                                                                 "session_game_number",
                                                                 "started_at"};

inline constexpr std::array<std::string_view, 37> ACTION_FIELDS = {"action_type",
                                                                   "active_player",
                                                                   "active_seat_id",
                                                                   "actor_name",
                                                                   "actor_seat_id",
                                                                   "amount",
                                                                   "arena_id",
                                                                   "card_name",
                                                                   "combat_number",
                                                                   "confidence",
                                                                   "detail",
                                                                   "display_identity_source",
                                                                   "display_name",
                                                                   "evidence",
                                                                   "identity_basis",
                                                                   "instance_id",
                                                                   "is_token",
                                                                   "line",
                                                                   "object_type",
                                                                   "observed_card_types",
                                                                   "observed_power",
                                                                   "observed_subtypes",
                                                                   "observed_toughness",
                                                                   "official_identity_status",
                                                                   "phase",
                                                                   "phase_label",
                                                                   "sequence",
                                                                   "source_arena_id",
                                                                   "source_instance_id",
                                                                   "source_name",
                                                                   "step",
                                                                   "step_label",
                                                                   "target_arena_id",
                                                                   "target_instance_id",
                                                                   "target_name",
                                                                   "timestamp_local",
                                                                   "turn_number"};

inline constexpr std::array<std::string_view, 24> REPLAY_OBJECT_FIELDS = {"active_modifiers",
                                                                          "arena_id",
                                                                          "base_power",
                                                                          "base_toughness",
                                                                          "card_name",
                                                                          "confidence",
                                                                          "controller",
                                                                          "counters",
                                                                          "display_identity_source",
                                                                          "display_name",
                                                                          "effective_power",
                                                                          "effective_toughness",
                                                                          "instance_id",
                                                                          "is_token",
                                                                          "keyword_changes",
                                                                          "modifier_application",
                                                                          "observed_card_types",
                                                                          "observed_power",
                                                                          "observed_subtypes",
                                                                          "observed_toughness",
                                                                          "official_identity_status",
                                                                          "owner",
                                                                          "value_provenance",
                                                                          "zone"};

inline constexpr std::array<std::string_view, 8> INTEGRITY_DIAGNOSTIC_FIELDS = {"classification",
                                                                                "evidence_class",
                                                                                "game_state_id",
                                                                                "limitation",
                                                                                "line",
                                                                                "missing_predecessor_state_id",
                                                                                "replacement_state_id",
                                                                                "rollback_target_state_id"};

inline constexpr std::array<std::string_view, 22> NOTE_FIELDS = {"ai_attribution_instruction",
                                                                 "arena_profile_id",
                                                                 "associated_after_parse",
                                                                 "association_confidence",
                                                                 "association_hint",
                                                                 "association_method",
                                                                 "association_status",
                                                                 "created_at",
                                                                 "deck_identifier",
                                                                 "deck_identity_status",
                                                                 "evidence_status",
                                                                 "game_context",
                                                                 "game_id",
                                                                 "include_in_export",
                                                                 "note_id",
                                                                 "note_type",
                                                                 "session_game_number",
                                                                 "source",
                                                                 "text",
                                                                 "timestamp",
                                                                 "turn_number",
                                                                 "updated_at"};

inline constexpr std::array<std::string_view, 12> NOTE_CONTEXT_FIELDS = {"arena_profile_id",
                                                                         "arena_profile_label",
                                                                         "deck_identifier",
                                                                         "deck_revision_fingerprint",
                                                                         "event_id",
                                                                         "format",
                                                                         "game_id",
                                                                         "opponent_name",
                                                                         "outcome",
                                                                         "revision_id",
                                                                         "session_game_number",
                                                                         "started_at"};

// Ordered.
inline constexpr std::array<std::string_view, 7> COACHING_SECTIONS = {
    "turning_points", "mistakes", "review_opportunities", "successful_decisions", "questionable_decisions",
    "player_context", "lessons"};

inline constexpr std::array<std::string_view, 29> COACHING_ITEM_FIELDS = {"alternative",
                                                                          "answer_assessment",
                                                                          "assessment",
                                                                          "basis",
                                                                          "card",
                                                                          "category",
                                                                          "classification",
                                                                          "commander_context",
                                                                          "confidence",
                                                                          "decision_category",
                                                                          "direct_observation",
                                                                          "evidence",
                                                                          "evidence_class",
                                                                          "evidence_lines",
                                                                          "evidence_relationship",
                                                                          "inferred_strategic_impact",
                                                                          "lesson",
                                                                          "line",
                                                                          "missed_lethal_status",
                                                                          "note_id",
                                                                          "observed",
                                                                          "phase",
                                                                          "player_feedback",
                                                                          "player_note_text",
                                                                          "potential_result",
                                                                          "review_language",
                                                                          "title",
                                                                          "turn_number",
                                                                          "uncertainty"};

inline constexpr std::array<std::string_view, 8> EVIDENCE_FIELDS = {
    "conflicting_evidence", "evidence_class", "limitations",   "score_meaning",
    "scoring_method",       "support_band",   "support_score", "supporting_evidence"};

// Ordered.
inline constexpr std::array<std::string_view, 6> GAME_SUMMARY_FIELDS = {
    "player", "opponent", "result", "turns", "primary_win_condition", "win_condition_attribution"};
inline constexpr std::array<std::string_view, 2> METHODOLOGY_FIELDS = {"missed_lethal", "language"};

inline constexpr std::array<std::string_view, 9> GAME_QUALITY_FIELDS = {
    "card_performance_weight", "classification",     "coaching_eligibility", "confidence", "evidence",
    "matchup_weight",          "replay_recommended", "strategic_weight",     "uncertainty"};

inline constexpr std::array<std::string_view, 17> DECK_FIELDS = {"colors",
                                                                 "commander",
                                                                 "deck_revisions",
                                                                 "display_name",
                                                                 "events",
                                                                 "format",
                                                                 "formats",
                                                                 "identifier",
                                                                 "improvement",
                                                                 "limited_gameplay",
                                                                 "matchups",
                                                                 "overall",
                                                                 "recent",
                                                                 "replacement_candidates",
                                                                 "selected_game_scope",
                                                                 "top_cards",
                                                                 "trend"};

inline constexpr std::array<std::string_view, 5> REVISION_FIELDS = {"deck", "fingerprint", "revision_date",
                                                                    "revision_id", "source"};

// Ordered: the sections of a course deck.
inline constexpr std::array<std::string_view, 4> DECK_SECTION_FIELDS = {"command_zone", "main_deck", "sideboard",
                                                                        "companions"};

inline constexpr std::array<std::string_view, 17> CARD_FIELDS = {
    "arena_id", "collector_number", "defense", "faces",      "keywords", "layout", "loyalty", "mana_cost",
    "name",     "oracle_text",      "power",   "provenance", "quantity", "set",    "source",  "toughness",
    "type_line"};

inline constexpr std::array<std::string_view, 11> CARD_FACE_FIELDS = {
    "color_indicator", "colors", "defense",   "keywords", "loyalty", "mana_cost", "name",
    "oracle_text",     "power",  "toughness", "type_line"};

// Ordered: a card definition's own keys.
inline constexpr std::array<std::string_view, 13> CARD_DEFINITION_FIELDS = {
    "name",    "mana_cost", "type_line", "oracle_text", "keywords", "power",           "toughness",
    "loyalty", "defense",   "layout",    "source",      "set",      "collector_number"};

// A game (a DashboardGame) with its actions, replay, Player Notes,
// integrity diagnostics, coaching and game quality.  `actions` is always
// written; the other nested records only when the source has them in a
// usable form.  Unlisted keys keep their source order.
Json project_game(const Json& game);

// The same projection of a game the caller gives up, built by moving its
// values instead of copying them: what is left of `game` is only fit to be
// let go.
Json project_owned_game(Json&& game);

// Whether the projection of `game` holds its actions exactly as the game
// does: a list whose every element is a map of keys all in ACTION_FIELDS
// (a listed key is kept whatever its value, in the source's order; a list
// element that is not a map is dropped, and a list that is absent or of
// another kind is projected as none).
bool projection_keeps_actions(const Json& game);

// A deck entry of the dashboard data with its revisions (always written).
Json project_deck(const Json& deck);

// A deck revision; `deck` is always written, with only its non-empty
// sections in command_zone, main_deck, sideboard, companions order.
Json project_revision(const Json& revision);

// A Player Note with its game context.
Json project_note(const Json& note);

// A PublicCardDefinition: `arena_id` (the id given, not the card's own),
// the card-definition keys present with a value, `faces` when the card has
// any, and `definition_provenance` {source, lookup_source_sha256,
// lookup_updated_at} from the card and the lookup's metadata.
Json project_card_definition(long long arena_id, const Json& card, const Json& lookup_metadata);

// The note ids (as text) of a game's Player Notes that the player lets
// into packages.
std::set<std::string> exportable_note_ids(const Json& game);

// Removes from a game (projected or not) every Player Note, and every item
// of its coaching sections that carries a `note_id`, whose note id is not
// in `allowed`: Local Only notes and the review, context and questionable
// items built from them never leave the machine.  Returns the same map.
Json& strip_note_items(Json& game, const std::set<std::string>& allowed);

// strip_note_items with the game's own exportable notes allowed: what every
// package does to a game before it leaves the machine.
Json& strip_local_only_notes(Json& game);

}  // namespace tovrin
