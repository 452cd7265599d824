// The rules every deck-building record keeps before it is stored, packaged,
// compared or trusted: the error type, the vocabularies, the value checks
// with their exact problem texts, the envelope that all eight record kinds
// start with, the sub-records several kinds share, and the walk that refuses
// private or credential-bearing keys.  Reads one record (any JSON value) and
// writes nothing; every failure is one ContractValidationError whose message
// reads "<JSON path>: <problem>", for the first rule broken.
// record_contracts.h (the eight kinds, validate_contract) and
// profile_lineage.h build on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

class ContractValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using FieldNames = std::span<const std::string_view>;

inline constexpr std::string_view SCHEMA_ID_COLLECTION_SNAPSHOT = "tovrin.normalized_collection_snapshot";
inline constexpr std::string_view SCHEMA_ID_DECK_BUILD_REQUEST = "tovrin.deck_build_request";
inline constexpr std::string_view SCHEMA_ID_REFERENCE_DECK = "tovrin.reference_deck";
inline constexpr std::string_view SCHEMA_ID_AI_DECK_PROPOSAL = "tovrin.ai_deck_proposal";
inline constexpr std::string_view SCHEMA_ID_DECK_VALIDATION_RESULT = "tovrin.deck_validation_result";
inline constexpr std::string_view SCHEMA_ID_SELECTED_DECK_REVISION = "tovrin.selected_deck_revision";
inline constexpr std::string_view SCHEMA_ID_DECK_BRIEFING = "tovrin.deck_briefing";
inline constexpr std::string_view SCHEMA_ID_PLAN_AWARE_DEBRIEF = "tovrin.plan_aware_debrief";

inline constexpr std::array<std::string_view, 8> SCHEMA_IDS = {
    SCHEMA_ID_COLLECTION_SNAPSHOT, SCHEMA_ID_DECK_BUILD_REQUEST,     SCHEMA_ID_REFERENCE_DECK,
    SCHEMA_ID_AI_DECK_PROPOSAL,    SCHEMA_ID_DECK_VALIDATION_RESULT, SCHEMA_ID_SELECTED_DECK_REVISION,
    SCHEMA_ID_DECK_BRIEFING,       SCHEMA_ID_PLAN_AWARE_DEBRIEF};

inline constexpr std::string_view SCHEMA_VERSION = "1.0";

inline constexpr std::array<std::string_view, 5> VALIDATION_STATES = {"valid", "valid_with_warnings", "invalid",
                                                                      "unknown", "superseded"};
inline constexpr std::array<std::string_view, 7> EVIDENCE_LABELS = {
    "observed_locally", "catalog_fact", "calculated", "heuristic", "player_input", "ai_interpretation", "unknown"};
inline constexpr std::array<std::string_view, 5> IDENTITY_STATES = {"exact", "ambiguous", "name_only", "unresolved",
                                                                    "logical_only"};
// In the order the zones are checked and written.
inline constexpr std::array<std::string_view, 4> DECK_ZONES = {"commanders", "companions", "mainboard", "sideboard"};
inline constexpr std::array<std::string_view, 4> CONFIDENCE_WORDS = {"low", "medium", "high", "unknown"};
inline constexpr std::array<std::string_view, 3> MESSAGE_SEVERITIES = {"info", "warning", "error"};
inline constexpr std::array<std::string_view, 16> PLAN_ITEM_CATEGORIES = {
    "common_mistake", "early_game", "game_plan",        "interaction",      "keep_pattern", "late_game",
    "mid_game",       "mulligan",   "mulligan_pattern", "protect_resource", "recovery",     "sequencing",
    "sideboard",      "upgrade",    "watch_for",        "win_condition"};
inline constexpr std::array<std::string_view, 3> PLAN_ITEM_PRIORITIES = {"core", "important", "situational"};
// Matched inside any key, whatever its letter case; values are never looked at.
inline constexpr std::array<std::string_view, 12> FORBIDDEN_KEY_FRAGMENTS = {
    "password",     "auth_token",    "credential",    "raw_memory",    "memory_dump",   "access_token",
    "payment_card", "arena_account", "email_address", "opponent_name", "refresh_token", "windows_username"};

// The fields of each shared shape, in the order they are written.
inline constexpr std::array<std::string_view, 10> ENVELOPE_FIELDS = {
    "schema_id",  "schema_version",    "record_id",  "created_at_utc",   "tovrin_version",
    "profile_id", "source_record_ids", "provenance", "validation_state", "validation_messages"};
inline constexpr std::array<std::string_view, 3> VALIDATION_MESSAGE_FIELDS = {"code", "message", "severity"};
inline constexpr std::array<std::string_view, 1> VALIDATION_MESSAGE_OPTIONAL_FIELDS = {"field"};
inline constexpr std::array<std::string_view, 7> CARD_REF_FIELDS = {
    "arena_id", "canonical_name", "logical_card_id", "printing_id", "set_code", "collector_number", "identity_state"};
inline constexpr std::array<std::string_view, 3> ZONE_ENTRY_FIELDS = {"card_ref", "quantity", "entry_provenance"};
inline constexpr std::array<std::string_view, 2> HASH_RECORD_FIELDS = {"algorithm", "value"};
inline constexpr std::array<std::string_view, 6> EVIDENCE_FACT_FIELDS = {"fact_id",     "label",      "statement",
                                                                         "source_refs", "confidence", "unknown_reason"};
inline constexpr std::array<std::string_view, 1> EVIDENCE_FACT_OPTIONAL_FIELDS = {"value"};
inline constexpr std::array<std::string_view, 10> PLAN_ITEM_FIELDS = {
    "plan_item_id",      "category", "guidance",       "rationale",       "conditions",
    "related_card_refs", "priority", "evidence_label", "definition_refs", "confidence"};

// ---- Paths and failures ----------------------------------------------------

// "$.holdings" + "card_ref" -> "$.holdings.card_ref"; the key as written.
std::string member_path(std::string_view path, std::string_view key);
// "$.holdings" + 3 -> "$.holdings[3]".
std::string element_path(std::string_view path, std::size_t index);
[[noreturn]] void fail_contract(std::string_view path, std::string_view problem);
// "['a', 'b']": the items in code-point order, each in single quotes.
std::string quoted_list(FieldNames items);

// ---- Value checks at `path` (each raises with the table's problem text) -----

void check_object(const Json& value, std::string_view path);
void check_array(const Json& value, std::string_view path);
// A string holding at least one character outside Unicode White_Space.
const std::string& check_text(const Json& value, std::string_view path);
void check_nullable_text(const Json& value, std::string_view path);
// A JSON integer that fits 64 bits and is at least `minimum`; never a float
// or a boolean.
void check_whole_number(const Json& value, std::string_view path, std::int64_t minimum);
const std::string& check_one_of(const Json& value, std::string_view path, FieldNames allowed);
// Text, then the hyphenated 8-4-4-4-12 form of any version.
const std::string& check_uuid(const Json& value, std::string_view path);
void check_nullable_uuid(const Json& value, std::string_view path);
// Text, then "Z" last, then YYYY-MM-DDTHH:MM:SS with 0 to 6 fraction digits
// naming a real date and time.
void check_utc_time(const Json& value, std::string_view path);
// A list of texts; with `unique`, then "duplicate values" at the list.
void check_text_list(const Json& value, std::string_view path, bool unique);
// A list whose every element passes `check` at its own path.
void check_list_of(const Json& value, std::string_view path, void (*check)(const Json&, std::string_view));
// Required keys all present (else "missing fields [...]"), then no key
// outside `required` and `optional` ("unsupported fields [...]").
void check_closed(const Json& object, std::string_view path, FieldNames required, FieldNames optional = {});

// Whether two elements of `list` are equal JSON values, at any depth and
// without recursion; objects compare member by member in order.
bool has_duplicate_values(const Json& list);

// ---- Shared sub-records ------------------------------------------------------

void check_validation_message(const Json& value, std::string_view path);
// A list of ValidationMessage.
void check_validation_messages(const Json& value, std::string_view path);
void check_card_ref(const Json& value, std::string_view path);
void check_deck_zones(const Json& value, std::string_view path);
void check_hash_record(const Json& value, std::string_view path);
void check_evidence_fact(const Json& value, std::string_view path);
// A list of EvidenceFact.
void check_evidence_facts(const Json& value, std::string_view path);
void check_plan_item(const Json& value, std::string_view path);

// ---- The envelope -----------------------------------------------------------

// The ten envelope fields' values (an absent one is read as null and fails
// its own check), then the forbidden-key walk over the whole record.  The
// presence of the envelope fields is the kind's closed check.
void check_contract_envelope(const Json& record, std::optional<std::string_view> expected_schema_id);

// Every key at any depth, depth first in key order, without recursion, so
// no nesting can exhaust the stack.
void check_forbidden_keys(const Json& record);

// A member of an object being checked, with the path of its members: the
// kinds read their fields through it so each field's name is written once.
class ContractObject {
 public:
  ContractObject(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

  // The member, null when absent.
  const Json& operator[](std::string_view key) const { return json_member(object_, key); }
  std::string path_of(std::string_view key) const { return member_path(path_, key); }
  const std::string& path() const { return path_; }
  [[noreturn]] void fail(std::string_view key, std::string_view problem) const { fail_contract(path_of(key), problem); }

  void closed(FieldNames required, FieldNames optional = {}) const { check_closed(object_, path_, required, optional); }
  void object(std::string_view key) const { check_object((*this)[key], path_of(key)); }
  void array(std::string_view key) const { check_array((*this)[key], path_of(key)); }
  const std::string& text(std::string_view key) const { return check_text((*this)[key], path_of(key)); }
  void nullable_text(std::string_view key) const { check_nullable_text((*this)[key], path_of(key)); }
  void whole_number(std::string_view key, std::int64_t minimum) const {
    check_whole_number((*this)[key], path_of(key), minimum);
  }
  const std::string& one_of(std::string_view key, FieldNames allowed) const {
    return check_one_of((*this)[key], path_of(key), allowed);
  }
  const std::string& uuid(std::string_view key) const { return check_uuid((*this)[key], path_of(key)); }
  void nullable_uuid(std::string_view key) const { check_nullable_uuid((*this)[key], path_of(key)); }
  void utc_time(std::string_view key) const { check_utc_time((*this)[key], path_of(key)); }
  void text_list(std::string_view key, bool unique) const { check_text_list((*this)[key], path_of(key), unique); }
  void list_of(std::string_view key, void (*check)(const Json&, std::string_view)) const {
    check_list_of((*this)[key], path_of(key), check);
  }
  // Runs `check(value, path)` on the member, e.g. check_card_ref.
  void sub_record(std::string_view key, void (*check)(const Json&, std::string_view)) const {
    check((*this)[key], path_of(key));
  }

 private:
  const Json& object_;
  std::string path_;
};

}  // namespace tovrin
