/*
 * Checks the validator for single records by damaging a valid fixture and comparing the exact
 * message it raises. Three tables hold the cases, for envelope rules, shared sub-records and the
 * rules of each kind, and run_cases applies each mutation to a fresh record. Where a record has
 * two faults, the expected message also fixes which rule is checked first. The remaining tests
 * cover the returned reference, pinned schemas, repeated keys, very deep nesting and random
 * damage. KINDS, SCHEMA_IDS and VALIDATORS are matched by index, so their orders must agree.
 */
#include "state/record_contracts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>

#include "state/contract_fixtures.h"

namespace tovrin {
namespace {

using namespace contract_fixtures;

using Mutation = std::function<void(Json&)>;

// Paths use JSON Pointer syntax: "/holdings/0/card_ref" means the first holding's card_ref. A
// non-empty path without a leading slash makes the constructor throw.
Json::json_pointer pointer(const std::string& path) { return Json::json_pointer(path); }

// Value and path are captured by copy, because the mutation runs long after the arguments are
// gone. In braces, the JSON library reads a list made up of pairs that start with a string as an
// object, so {{"quantity", 1}} is an object while {"x", "x"} is an array; Json::array removes the
// doubt.
Mutation set(const std::string& path, Json value) {
  // Writing through a pointer creates a missing object member, which is how "/zeta" adds an
  // unsupported field as easily as "/profile_id" replaces a present one.
  return [path, value](Json& record) { record[pointer(path)] = value; };
}

// Meant for object members: the last path part is erased as a key, which the JSON library refuses
// on an array. A key that is already absent is left without an error.
Mutation drop(const std::string& path) {
  return [path](Json& record) {
    // For "/quick_reference/mulligan_rule" the parent is "/quick_reference" and the key
    // "mulligan_rule". For a top-level path such as "/snapshot_id" the parent is the empty
    // pointer, which is the record itself.
    const auto at = pointer(path);
    record[at.parent_pointer()].erase(at.back());
  };
}

// Serves two purposes: to plant two faults and see which is reported, or to make two changes that
// are valid only together, such as a null arena_id with a name_only identity.
Mutation both(Mutation first, Mutation second) {
  return [first, second](Json& record) {
    // The second mutation sees the result of the first, so a pair that touches the same part
    // depends on this order.
    first(record);
    second(record);
  };
}

// Returns a new record by value, so a caller may damage it freely. The last return takes whatever
// name the tests above it did not match, which for the names in KINDS is only "debrief".
Json valid_record(const std::string& kind) {
  if (kind == "snapshot") return collection_snapshot();
  if (kind == "request") return deck_build_request();
  if (kind == "reference") return reference_deck();
  if (kind == "proposal") return ai_deck_proposal();
  if (kind == "validation") return deck_validation_result();
  if (kind == "revision") return selected_deck_revision();
  if (kind == "briefing") return deck_briefing();
  return plan_aware_debrief();
}

// The position in this list is also used to index SCHEMA_IDS and VALIDATORS, so a new kind has to
// be inserted at the same place in all three.
const std::vector<std::string> KINDS = {"snapshot",   "request",  "reference", "proposal",
                                        "validation", "revision", "briefing",  "debrief"};

// The message validate_contract raises, or "" when the record passes.
std::string outcome(const Json& record, std::optional<std::string_view> expected = std::nullopt) {
  // Exceptions of other types are deliberately not turned into text: a type error from the JSON
  // library would fail the test instead of passing for a contract message.
  try {
    validate_contract(record, expected);
    return "";
  } catch (const ContractValidationError& error) {
    return error.what();
  }
}

struct Case {
  // One of the names in KINDS; it picks the fixture that the mutation starts from.
  std::string kind;
  // Changes the record in place and may even replace it as a whole, as the cases that turn it into
  // an array or a string do.
  Mutation mutate;
  std::string message;  // "" when the changed record still passes
};

// Messages list the permitted values in sorted order. This list is shared by the label of an
// evidence fact and the evidence_label of a holding, so a new label changes both sets of
// expectations here.
const std::string LABELS =
    "['ai_interpretation', 'calculated', 'catalog_fact', 'heuristic', 'observed_locally', 'player_input', "
    "'unknown']";
// Only the tail of the message: each case puts the full path in front, with the offending key in
// the spelling the record uses.
const std::string FORBIDDEN = "forbidden private or credential-bearing field";
std::string upper_case(std::string text) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF, and plain char may be signed. Digits pass through unchanged, so a hex digest keeps its
  // value.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Has the 64 hexadecimal characters the format needs, with capital letters, to show that the
// format check takes either case. A digest compared with real text is stricter, as the briefing
// cases show.
const std::string UPPER_HASH = "4A9B6F0B3C5D2E1F00112233445566778899AABBCCDDEEFF0011223344556677";

// The pairs of faults fix the order of checks. Dropping provenance and adding zeta reports
// provenance, so the envelope's own rules come before the closed field check. Dropping holdings
// and adding zeta reports the missing field, so absence comes before surplus. A top-level
// refresh_token is reported as forbidden and not as unsupported, so the forbidden-key walk also
// runs before the closed check. Field names within one message are sorted: alpha before zeta.
const std::vector<Case>& envelope_cases() {
  static const std::vector<Case> cases = {
      {"snapshot", [](Json& r) { r = Json::array({r}); }, "$: expected object"},
      {"snapshot", [](Json& r) { r = "record"; }, "$: expected object"},
      {"snapshot", drop("/schema_id"), "$.schema_id: expected non-empty string"},
      {"snapshot", set("/schema_id", "tovrin.deck"), "$.schema_id: unsupported deck-building schema"},
      {"snapshot", set("/schema_version", 1.0), "$.schema_version: unsupported version; expected 1.0"},
      {"snapshot", set("/schema_version", "1.0.0"), "$.schema_version: unsupported version; expected 1.0"},
      {"snapshot", drop("/schema_version"), "$.schema_version: unsupported version; expected 1.0"},
      {"snapshot", set("/record_id", " \u00a0"), "$.record_id: expected non-empty string"},
      {"snapshot", set("/record_id", "11111111111141118111111111111111"), "$.record_id: expected UUID"},
      {"snapshot", set("/record_id", "{11111111-1111-4111-8111-111111111111}"), "$.record_id: expected UUID"},
      {"snapshot", set("/record_id", "urn:uuid:11111111-1111-4111-8111-111111111111"), "$.record_id: expected UUID"},
      {"snapshot", set("/created_at_utc", "2026-03-22T12:32:00+00:00"),
       "$.created_at_utc: timestamp must use UTC Z suffix"},
      {"snapshot", set("/created_at_utc", "2026-02-29T12:32:00Z"), "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", "2026-03-22T24:00:00Z"), "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", "2026-03-22T12:32:60Z"), "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", "2026-03-22 12:32:00Z"), "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", "2026-03-22T12:32:00.1234567Z"),
       "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", "2026-03-22T12:32:00.Z"), "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", "yesterdayZ"), "$.created_at_utc: invalid ISO 8601 timestamp"},
      {"snapshot", set("/created_at_utc", 1774182720), "$.created_at_utc: expected non-empty string"},
      {"snapshot", set("/created_at_utc", "2024-02-29T23:59:59.5Z"), ""},
      {"snapshot", set("/tovrin_version", "2.0"), "$.tovrin_version: expected major.minor.patch"},
      {"snapshot", set("/tovrin_version", "v2.0.2"), "$.tovrin_version: expected major.minor.patch"},
      {"snapshot", set("/tovrin_version", "2.0.2-beta"), "$.tovrin_version: expected major.minor.patch"},
      {"snapshot", set("/tovrin_version", "2..2"), "$.tovrin_version: expected major.minor.patch"},
      {"snapshot", set("/tovrin_version", 2), "$.tovrin_version: expected non-empty string"},
      {"snapshot", set("/profile_id", "\t"), "$.profile_id: expected non-empty string"},
      {"snapshot", set("/profile_id", Json::array({"p"})), "$.profile_id: expected non-empty string"},
      {"snapshot", set("/source_record_ids", OTHER_ID), "$.source_record_ids: expected array"},
      {"snapshot", set("/source_record_ids", {"x", "x"}), "$.source_record_ids: duplicate record reference"},
      {"snapshot", set("/source_record_ids", Json::array({{{"id", 1}}, {{"id", 1}}})),
       "$.source_record_ids: duplicate record reference"},
      {"snapshot", set("/source_record_ids", Json::array({1, 1.0})), "$.source_record_ids: duplicate record reference"},
      {"snapshot", set("/source_record_ids", Json::array({{{"id", 1}}, {{"id", 2}}})),
       "$.source_record_ids[0]: expected non-empty string"},
      {"snapshot", set("/source_record_ids", {OTHER_ID, "nope"}), "$.source_record_ids[1]: expected UUID"},
      // Any version and either letter case read as a UUID.
      {"snapshot", set("/source_record_ids", {"BBBBBBBB-BBBB-1BBB-CBBB-BBBBBBBBBBBB"}), ""},
      {"snapshot", set("/provenance", Json::array()), "$.provenance: expected object"},
      {"snapshot", set("/validation_state", "ok"),
       "$.validation_state: expected one of ['invalid', 'superseded', 'unknown', 'valid', 'valid_with_warnings']"},
      {"snapshot", set("/validation_state", Json::array({"valid"})),
       "$.validation_state: expected one of ['invalid', 'superseded', 'unknown', 'valid', 'valid_with_warnings']"},
      {"snapshot", set("/validation_messages", Json::object()), "$.validation_messages: expected array"},
      {"snapshot", set("/validation_messages/0", "warning"), "$.validation_messages[0]: expected object"},
      {"snapshot", drop("/validation_messages/0/code"), "$.validation_messages[0]: missing fields ['code']"},
      {"snapshot", set("/validation_messages/0/hint", "x"), "$.validation_messages[0]: unsupported fields ['hint']"},
      {"snapshot", set("/validation_messages/0/severity", "fatal"),
       "$.validation_messages[0].severity: expected one of ['error', 'info', 'warning']"},
      {"snapshot", both(set("/validation_messages/0/code", ""), set("/validation_messages/0/severity", "fatal")),
       "$.validation_messages[0].code: expected non-empty string"},
      {"snapshot", set("/validation_messages/0/message", 3),
       "$.validation_messages[0].message: expected non-empty string"},
      {"snapshot", set("/validation_messages/0/field", ""),
       "$.validation_messages[0].field: expected non-empty string"},
      {"snapshot", drop("/validation_messages/0/field"), ""},
      // The forbidden-key walk: keys in any letter case, at any depth, lists
      // included; values are never inspected.
      {"snapshot", set("/provenance/a", {{"b", {{"Opponent_Name", "x"}}}}),
       "$.provenance.a.b.Opponent_Name: " + FORBIDDEN},
      {"snapshot", set("/provenance/list", Json::array({{{"x", Json::array({{{"user_PASSWORD_hash", 1}}})}}})),
       "$.provenance.list[0].x[0].user_PASSWORD_hash: " + FORBIDDEN},
      {"snapshot", set("/holdings/1/warnings/0", {{"windows_username", "x"}}),
       "$.holdings[1].warnings[0].windows_username: " + FORBIDDEN},
      {"snapshot", set("/refresh_token", "x"), "$.refresh_token: " + FORBIDDEN},
      {"snapshot", set("/provenance/access_to\u212Aen", 1), "$.provenance.access_to\u212Aen: " + FORBIDDEN},
      {"snapshot", set("/provenance/emailaddress", "opponent_name password credential"), ""},
      // Presence of the envelope and kind fields is the kind's closed check.
      {"snapshot", both(drop("/snapshot_id"), drop("/holdings")), "$: missing fields ['holdings', 'snapshot_id']"},
      {"reference", drop("/profile_id"), "$: missing fields ['profile_id']"},
      {"snapshot", both(drop("/provenance"), set("/zeta", 1)), "$.provenance: expected object"},
      {"snapshot", both(drop("/holdings"), set("/zeta", 1)), "$: missing fields ['holdings']"},
      {"snapshot", both(set("/zeta", 1), set("/alpha", 2)), "$: unsupported fields ['alpha', 'zeta']"},
  };
  // The table is a function-local static, so the reference stays good after the call, and the
  // strings it joins, such as FORBIDDEN, are ready before the first test asks for it.
  return cases;
}

// These rules belong to parts that several kinds embed, so each is tried through one host record
// and the message path shows where it sits. Conditional pairs are tested from both sides: an exact
// identity needs an arena_id, while name_only may have null; an unknown label needs an
// unknown_reason, while a known label must not have one.
const std::vector<Case>& sub_record_cases() {
  // The integer rule looks at the JSON type, not just the value: 68500.0, 1e3 and true are refused
  // for arena_id. The upper edge is the unsigned 64-bit range: 18446744073709551615 passes, but
  // one more no longer fits, is parsed as a floating-point number and fails.
  static const std::vector<Case> cases = {
      // CardRef
      {"snapshot", set("/holdings/0/card_ref", Json::array()), "$.holdings[0].card_ref: expected object"},
      {"snapshot", drop("/holdings/0/card_ref/set_code"), "$.holdings[0].card_ref: missing fields ['set_code']"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", 0), "$.holdings[0].card_ref.arena_id: expected integer >= 1"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", 68500.0),
       "$.holdings[0].card_ref.arena_id: expected integer >= 1"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", Json::parse("1e3")),
       "$.holdings[0].card_ref.arena_id: expected integer >= 1"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", Json::parse("18446744073709551616")),
       "$.holdings[0].card_ref.arena_id: expected integer >= 1"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", true),
       "$.holdings[0].card_ref.arena_id: expected integer >= 1"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", "68500"),
       "$.holdings[0].card_ref.arena_id: expected integer >= 1"},
      {"snapshot", set("/holdings/0/card_ref/arena_id", Json::parse("18446744073709551615")), ""},
      {"snapshot", set("/holdings/0/card_ref/arena_id", nullptr),
       "$.holdings[0].card_ref: exact identity requires arena_id"},
      {"snapshot",
       both(set("/holdings/0/card_ref/arena_id", nullptr), set("/holdings/0/card_ref/identity_state", "name_only")),
       ""},
      {"snapshot", set("/holdings/0/card_ref/canonical_name", "\u2003\u3000"),
       "$.holdings[0].card_ref.canonical_name: expected non-empty string"},
      {"snapshot", set("/holdings/0/card_ref/collector_number", ""),
       "$.holdings[0].card_ref.collector_number: expected non-empty string"},
      {"snapshot", set("/holdings/0/card_ref/identity_state", "EXACT"),
       "$.holdings[0].card_ref.identity_state: expected one of ['ambiguous', 'exact', 'logical_only', 'name_only', "
       "'unresolved']"},
      // DeckZones
      {"reference", drop("/resolved_zones/sideboard"), "$.resolved_zones: missing fields ['sideboard']"},
      {"reference", set("/resolved_zones/maybeboard", Json::array()),
       "$.resolved_zones: unsupported fields ['maybeboard']"},
      {"reference", set("/resolved_zones/mainboard", Json::object()), "$.resolved_zones.mainboard: expected array"},
      {"reference", set("/resolved_zones/mainboard/0", 4), "$.resolved_zones.mainboard[0]: expected object"},
      {"reference", set("/resolved_zones/mainboard/0/quantity", 0),
       "$.resolved_zones.mainboard[0].quantity: expected integer >= 1"},
      {"reference", set("/resolved_zones/mainboard/0/entry_provenance", nullptr),
       "$.resolved_zones.mainboard[0].entry_provenance: expected object"},
      {"reference", set("/resolved_zones/mainboard/0/card_ref/identity_state", "lost"),
       "$.resolved_zones.mainboard[0].card_ref.identity_state: expected one of ['ambiguous', 'exact', "
       "'logical_only', 'name_only', 'unresolved']"},
      // HashRecord
      {"reference", set("/content_hash/algorithm", "SHA256"), "$.content_hash.algorithm: only sha256 is supported"},
      {"reference", set("/content_hash/value", std::string(63, 'a')),
       "$.content_hash.value: expected 64 hexadecimal characters"},
      {"reference", set("/content_hash/value", std::string(63, 'a') + "g"),
       "$.content_hash.value: expected 64 hexadecimal characters"},
      {"reference", set("/content_hash/value", 7), "$.content_hash.value: expected non-empty string"},
      {"reference", set("/content_hash/value", UPPER_HASH), ""},
      {"reference", set("/content_hash/salt", "x"), "$.content_hash: unsupported fields ['salt']"},
      // EvidenceFact
      {"proposal", set("/proposals/0/craft_claims", Json::object()), "$.proposals[0].craft_claims: expected array"},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/unknown_reason", "no data"),
       "$.proposals[0].preference_fit_explanation[0].unknown_reason: permitted only for unknown evidence"},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/label", "unknown"),
       "$.proposals[0].preference_fit_explanation[0].unknown_reason: expected non-empty string"},
      {"proposal",
       both(set("/proposals/0/preference_fit_explanation/0/label", "unknown"),
            set("/proposals/0/preference_fit_explanation/0/unknown_reason", "no data")),
       ""},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/label", "guess"),
       "$.proposals[0].preference_fit_explanation[0].label: expected one of " + LABELS},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/source_refs", {"a", "a"}),
       "$.proposals[0].preference_fit_explanation[0].source_refs: duplicate values"},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/source_refs", Json::array({"a", ""})),
       "$.proposals[0].preference_fit_explanation[0].source_refs[1]: expected non-empty string"},
      {"proposal", drop("/proposals/0/preference_fit_explanation/0/value"), ""},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/values", 1),
       "$.proposals[0].preference_fit_explanation[0]: unsupported fields ['values']"},
      {"proposal", set("/proposals/0/preference_fit_explanation/0/confidence", "sure"),
       "$.proposals[0].preference_fit_explanation[0].confidence: expected one of ['high', 'low', 'medium', "
       "'unknown']"},
      // PlanItem
      {"briefing", set("/plan_items/0/category", "opening"),
       "$.plan_items[0].category: expected one of ['common_mistake', 'early_game', 'game_plan', 'interaction', "
       "'keep_pattern', 'late_game', 'mid_game', 'mulligan', 'mulligan_pattern', 'protect_resource', 'recovery', "
       "'sequencing', 'sideboard', 'upgrade', 'watch_for', 'win_condition']"},
      {"briefing", set("/plan_items/0/conditions", Json::array({Json::object()})),
       "$.plan_items[0].conditions[0]: expected non-empty string"},
      {"briefing", set("/plan_items/0/related_card_refs/0/arena_id", nullptr),
       "$.plan_items[0].related_card_refs[0]: exact identity requires arena_id"},
      {"briefing", set("/plan_items/0/priority", "low"),
       "$.plan_items[0].priority: expected one of ['core', 'important', 'situational']"},
      {"briefing", set("/plan_items/1/definition_refs", {"d", "d"}),
       "$.plan_items[1].definition_refs: duplicate values"},
      {"briefing", drop("/plan_items/0/rationale"), "$.plan_items[0]: missing fields ['rationale']"},
  };
  return cases;
}

// Besides field formats, these cases cover rules that tie fields together. A build path decides
// which id is required: use_reference_deck needs reference_deck_id, and the fixture's path forbids
// it. A parent revision must also appear in source_record_ids, so setting it alone fails and
// adding it to the list passes. An invalid snapshot is acceptable on its own but may not replace
// another one.
const std::vector<Case>& kind_cases() {
  // Where several budget amounts are wrong, the order of the rule decides and not the order of the
  // mutations: with rare at -1 and uncommon at 1.5, uncommon is reported. Two holdings whose
  // printing_id is null still clash as duplicates. The briefing hashes must equal the digest of
  // the text exactly, so an edited text fails, and so does the right digest in capitals.
  static const std::vector<Case> cases = {
      // Collection snapshot
      {"snapshot", set("/profile_id", nullptr), "$.profile_id: collection snapshot requires explicit profile"},
      {"snapshot", set("/snapshot_id", OTHER_ID), "$.snapshot_id: must equal record_id"},
      {"snapshot", set("/captured_at_utc", "2026-03-22T12:32:05"), "$.captured_at_utc: timestamp must use UTC Z suffix"},
      {"snapshot", set("/acquisition_method", "screen_scrape"),
       "$.acquisition_method: expected one of ['arena_direct_snapshot', 'file_import']"},
      {"snapshot", set("/source_artifact", Json::object()), "$.source_artifact: provenance may not be empty"},
      {"snapshot", set("/source_artifact", "collection.csv"), "$.source_artifact: expected object"},
      {"snapshot", set("/arena_data_version", ""), "$.arena_data_version: expected non-empty string"},
      {"snapshot", set("/holdings", Json::object()), "$.holdings: expected array"},
      {"snapshot", set("/holdings/0/exact_printing_quantity", -1),
       "$.holdings[0].exact_printing_quantity: expected integer >= 0"},
      {"snapshot", set("/holdings/1/logical_usable_quantity", 0.5),
       "$.holdings[1].logical_usable_quantity: expected integer >= 0"},
      {"snapshot", set("/holdings/0/collectibility", "rare"),
       "$.holdings[0].collectibility: expected one of ['basic_land_art_grant', 'collectible', "
       "'mirrored_rebalanced_record', 'non_collectible', 'token', 'unknown']"},
      {"snapshot", set("/holdings/0/normalization_action", "keep"),
       "$.holdings[0].normalization_action: expected one of ['exclude', 'include', 'manual_review', 'pool']"},
      {"snapshot", set("/holdings/0/source_refs", Json::array({" "})), "$.holdings[0].source_refs[0]: expected non-empty string"},
      {"snapshot", set("/holdings/0/evidence_label", "seen"), "$.holdings[0].evidence_label: expected one of " + LABELS},
      {"snapshot", set("/holdings/0/warnings/0", Json::object()),
       "$.holdings[0].warnings[0]: missing fields ['code', 'message', 'severity']"},
      {"snapshot", set("/holdings/1/card_ref/printing_id", "m19-152"), "$.holdings[1]: duplicate exact holding identity"},
      {"snapshot", both(set("/holdings/0/card_ref/printing_id", nullptr), set("/holdings/1/card_ref/printing_id", nullptr)),
       "$.holdings[1]: duplicate exact holding identity"},
      {"snapshot", set("/normalization_summary", Json::array()), "$.normalization_summary: expected object"},
      {"snapshot", set("/plausibility_checks", Json::object()), "$.plausibility_checks: expected array"},
      {"snapshot", set("/replaces_snapshot_id", "last"), "$.replaces_snapshot_id: expected UUID"},
      {"snapshot", both(set("/validation_state", "invalid"), set("/replaces_snapshot_id", OTHER_ID)),
       "$.replaces_snapshot_id: invalid or unknown snapshot cannot replace last-known-good state"},
      {"snapshot", set("/validation_state", "invalid"), ""},
      {"snapshot", both(set("/validation_state", "valid_with_warnings"), set("/replaces_snapshot_id", OTHER_ID)), ""},
      // Deck-build request
      {"request", set("/profile_id", nullptr), "$.profile_id: build request requires explicit profile"},
      {"request", set("/request_id", OTHER_ID), "$.request_id: must equal record_id"},
      {"request", set("/snapshot_id", "snapshot"), "$.snapshot_id: expected UUID"},
      {"request", set("/play_mode", Json::array({"best_of_one"})),
       "$.play_mode: expected one of ['best_of_one', 'best_of_three', 'not_applicable']"},
      {"request", set("/player_request_text", "\n"), "$.player_request_text: expected non-empty string"},
      {"request", set("/preferences", nullptr), "$.preferences: expected object"},
      {"request", set("/wildcard_budget", Json::array()), "$.wildcard_budget: expected object"},
      {"request", set("/wildcard_budget/mythic", -1), "$.wildcard_budget.mythic: expected integer >= 0"},
      {"request", drop("/wildcard_budget/mythic"), "$.wildcard_budget: missing fields ['mythic']"},
      {"request", both(set("/wildcard_budget/rare", -1), set("/wildcard_budget/uncommon", 1.5)),
       "$.wildcard_budget.uncommon: expected integer >= 0"},
      {"request", set("/requested_outcomes", Json::array()), "$.requested_outcomes: requires unique requested outcome(s)"},
      {"request", set("/requested_outcomes", {"no_crafts", "no_crafts"}),
       "$.requested_outcomes: requires unique requested outcome(s)"},
      {"request", set("/requested_outcomes", "no_crafts"), "$.requested_outcomes: expected array"},
      {"request", set("/requested_outcomes", Json::array({"no_crafts", Json::array({"maximal"})})),
       "$.requested_outcomes[1]: expected one of ['ambitious_upgrade', 'no_crafts', 'within_budget']"},
      {"request", set("/reference_deck_id", REFERENCE_DECK_ID), "$.reference_deck_id: not permitted for this build path"},
      {"request", set("/build_path", "use_reference_deck"), "$.reference_deck_id: required for use_reference_deck"},
      {"request", both(set("/build_path", "use_reference_deck"), set("/reference_deck_id", REFERENCE_DECK_ID)), ""},
      {"request", set("/build_path", "improve_existing_revision"),
       "$.existing_revision_id: required for improve_existing_revision"},
      {"request", set("/existing_revision_id", REVISION_ID), "$.existing_revision_id: not permitted for this build path"},
      {"request", set("/reference_deck_id", "deck"), "$.reference_deck_id: expected UUID"},
      {"request", set("/history_inclusion", Json::array()), "$.history_inclusion: expected object"},
      {"request", set("/source_record_ids", {SNAPSHOT_ID}), "$.source_record_ids: must reference snapshot and sharing preview"},
      // Reference deck
      {"reference", set("/reference_deck_id", OTHER_ID), "$.reference_deck_id: must equal record_id"},
      {"reference", set("/original_text", ""), "$.original_text: expected non-empty string"},
      {"reference", set("/source_url", " "), "$.source_url: expected non-empty string"},
      {"reference", set("/source_observed_at", "not a time"), ""},
      {"reference", set("/resolution_messages", Json::array({Json::object()})),
       "$.resolution_messages[0]: missing fields ['code', 'message', 'severity']"},
      {"reference", set("/profile_id", nullptr), ""},
      // AI deck proposal
      {"proposal", set("/proposal_set_id", OTHER_ID), "$.proposal_set_id: must equal record_id"},
      {"proposal", set("/ai_provider_label", ""), "$.ai_provider_label: expected non-empty string"},
      {"proposal", set("/raw_response_hash/algorithm", "md5"), "$.raw_response_hash.algorithm: only sha256 is supported"},
      {"proposal", set("/proposals", Json::array()), "$.proposals: at least one proposal is required"},
      {"proposal", [](Json& r) { r["proposals"].push_back(r["proposals"][0]); },
       "$.proposals[1].proposal_id: duplicate proposal_id"},
      {"proposal", set("/proposals/0/outcome_type", "best"),
       "$.proposals[0].outcome_type: expected one of ['ambitious_upgrade', 'no_crafts', 'unspecified', "
       "'within_budget']"},
      {"proposal", set("/proposals/0/zones/commanders/0", {{"quantity", 1}}),
       "$.proposals[0].zones.commanders[0]: missing fields ['card_ref', 'entry_provenance']"},
      {"proposal", set("/proposals/0/uncertainties", Json::array({1})), "$.proposals[0].uncertainties[0]: expected non-empty string"},
      {"proposal", set("/proposals/0/briefing_draft", Json::array()), "$.proposals[0].briefing_draft: expected object"},
      {"proposal", drop("/proposals/0/title"), "$.proposals[0]: missing fields ['title']"},
      {"proposal", set("/response_warnings/0", {{"code", "x"}}), "$.response_warnings[0]: missing fields ['message', 'severity']"},
      {"proposal", set("/source_record_ids", Json::array()), "$.source_record_ids: must reference request_id"},
      // Deck validation result
      {"validation", set("/validation_id", OTHER_ID), "$.validation_id: must equal record_id"},
      {"validation", set("/subject_type", "deck"),
       "$.subject_type: expected one of ['ai_proposal', 'existing_revision', 'reference_deck']"},
      {"validation", set("/wildcard_result", Json::array()), "$.wildcard_result: expected object"},
      {"validation", set("/overall_result", "pass"),
       "$.overall_result: expected one of ['illegal', 'invalid', 'over_budget', 'pass_buildable_now', "
       "'pass_within_budget', 'unknown']"},
      {"validation", set("/blocking_findings/0", "fail"), "$.blocking_findings[0]: expected object"},
      {"validation", set("/legality_result", Json::object()), "$.legality_result.state: expected legal, illegal, or unknown"},
      {"validation", set("/legality_result", "legal"), "$.legality_result: expected object"},
      {"validation", both(set("/overall_result", "pass_within_budget"), set("/legality_result/state", "unknown")),
       "$.overall_result: passing result requires known legal state"},
      {"validation", [](Json& r) { r["blocking_findings"].push_back(evidence_fact("block-1")); },
       "$.blocking_findings: passing result cannot contain blocking findings"},
      {"validation", [](Json& r) {
         // Shows the other side of the two cases before it: an illegal state and a blocking
         // finding are refused only beside a passing result. With over_budget the same record is
         // valid.
         r["overall_result"] = "over_budget";
         r["legality_result"]["state"] = "illegal";
         r["blocking_findings"].push_back(evidence_fact("block-1"));
       }, ""},
      {"validation", set("/source_record_ids", {PROPOSAL_ID}), "$.source_record_ids: must reference subject and snapshot"},
      // Selected deck revision
      {"revision", set("/deck_id", "deck"), "$.deck_id: expected UUID"},
      {"revision", set("/revision_id", OTHER_ID), "$.revision_id: must equal record_id"},
      {"revision", set("/parent_revision_id", "parent"), "$.parent_revision_id: expected UUID"},
      {"revision", set("/origin_type", "found"),
       "$.origin_type: expected one of ['ai_generated', 'existing_deck_improvement', 'player_edited', "
       "'reference_adaptation']"},
      {"revision", set("/origin_record_ids", {"x", "x"}), "$.origin_record_ids: duplicate values"},
      {"revision", set("/origin_record_ids", {"x"}), "$.origin_record_ids[0]: expected UUID"},
      {"revision", set("/selection_state", "built"),
       "$.selection_state: expected one of ['active', 'draft', 'player_confirmed_built', 'ready_to_build', "
       "'retired', 'superseded']"},
      {"revision", set("/selected_at_utc", "2026-13-01T00:00:00Z"), "$.selected_at_utc: invalid ISO 8601 timestamp"},
      {"revision", set("/source_record_ids", {PROPOSAL_ID, SNAPSHOT_ID, VALIDATION_ID}),
       "$.source_record_ids: missing revision lineage reference"},
      {"revision", set("/parent_revision_id", OTHER_ID), "$.source_record_ids: missing revision lineage reference"},
      {"revision", both(set("/parent_revision_id", OTHER_ID), [](Json& r) { r["source_record_ids"].push_back(OTHER_ID); }),
       ""},
      // Deck briefing
      {"briefing", set("/briefing_id", OTHER_ID), "$.briefing_id: must equal record_id"},
      {"briefing", set("/briefing_version", 0), "$.briefing_version: expected integer >= 1"},
      {"briefing", set("/status", "final"),
       "$.status: expected one of ['draft', 'player_approved', 'stale', 'structurally_validated', 'superseded']"},
      {"briefing", set("/readable_markdown", BRIEFING_MARKDOWN + "Edited."),
       "$.readable_hash.value: does not match readable_markdown"},
      {"briefing", set("/readable_hash/value", upper_case(sha256_hex(BRIEFING_MARKDOWN))),
       "$.readable_hash.value: does not match readable_markdown"},
      {"briefing", set("/quick_reference/readable_markdown", "Keep three lands."),
       "$.quick_reference.readable_hash.value: does not match quick-reference text"},
      {"briefing", drop("/quick_reference/mulligan_rule"), "$.quick_reference: missing fields ['mulligan_rule']"},
      {"briefing", set("/quick_reference/plan_item_refs", {"plan-1", "plan-1"}),
       "$.quick_reference.plan_item_refs: duplicate values"},
      {"briefing", set("/quick_reference/plan_item_refs", {"plan-9"}),
       "$.quick_reference.plan_item_refs: reference absent from full briefing"},
      {"briefing", set("/sections", Json::array()), "$.sections: expected object"},
      {"briefing", set("/plan_items", Json::array()), "$.plan_items: at least one plan item is required"},
      {"briefing", set("/plan_items/1/plan_item_id", "plan-1"), "$.plan_items[1].plan_item_id: duplicate plan item"},
      {"briefing", set("/definition_refs", {"aggro", "aggro"}), "$.definition_refs: duplicate values"},
      {"briefing", set("/source_record_ids", Json::array()), "$.source_record_ids: must reference revision_id"},
      // Plan-aware debrief
      {"debrief", set("/briefing_id", "brief"), "$.briefing_id: expected UUID"},
      {"debrief", set("/debrief_id", OTHER_ID), "$.debrief_id: must equal record_id"},
      {"debrief", set("/game_id", ""), "$.game_id: expected non-empty string"},
      {"debrief", set("/association_state", "likely"),
       "$.association_state: expected one of ['ambiguous', 'exact', 'player_confirmed', 'probable', 'unknown']"},
      {"debrief", set("/player_context/0/captured_at_utc", "2026-03-22T14:00:00z"),
       "$.player_context[0].captured_at_utc: timestamp must use UTC Z suffix"},
      {"debrief", set("/player_context/0/timing", "later"),
       "$.player_context[0].timing: expected one of ['after_initial_debrief', 'before_initial_debrief']"},
      {"debrief", set("/player_context/0/evidence_label", "heuristic"),
       "$.player_context[0].evidence_label: player context must remain player_input"},
      {"debrief", [](Json& r) { r["plan_comparisons"].push_back(r["plan_comparisons"][0]); },
       "$.plan_comparisons[1].comparison_id: duplicate comparison"},
      {"debrief", set("/plan_comparisons/0/classification", "possible_missed_opportunity"), ""},
      {"debrief", both(set("/plan_comparisons/0/classification", "possible_missed_opportunity"),
                       set("/plan_comparisons/0/match_evidence_refs", Json::array())),
       "$.plan_comparisons[0].match_evidence_refs: material comparison requires match evidence"},
      {"debrief", set("/association_state", "ambiguous"),
       "$.plan_comparisons[0]: ambiguous or unknown deck association permits only an Unknown comparison with "
       "Unknown confidence"},
      {"debrief", [](Json& r) {
         // Changes the classification but leaves the fixture's confidence, which is not unknown.
         // With an unknown association both must be unknown, so this half-changed comparison is
         // still refused.
         r["association_state"] = "unknown";
         r["plan_comparisons"][0]["classification"] = "unknown";
       }, "$.plan_comparisons[0]: ambiguous or unknown deck association permits only an Unknown comparison with "
          "Unknown confidence"},
      {"debrief", [](Json& r) {
         // Completes the pair: classification and confidence are both unknown here, which an
         // ambiguous association permits.
         r["association_state"] = "ambiguous";
         r["plan_comparisons"][0]["classification"] = "unknown";
         r["plan_comparisons"][0]["confidence"] = "unknown";
         // Empty evidence is accepted for an unknown comparison, whereas
         // possible_missed_opportunity with an empty list is refused as a material claim.
         r["plan_comparisons"][0]["match_evidence_refs"] = Json::array();
       }, ""},
      {"debrief", set("/plan_comparisons/0/alternative_line", ""),
       "$.plan_comparisons[0].alternative_line: expected non-empty string"},
      {"debrief", set("/causal_summary", nullptr), "$.causal_summary: expected object"},
      {"debrief", set("/briefing_change_suggestions", Json::array({evidence_fact("s")})), ""},
      {"debrief", set("/deck_change_suggestions/0", {{"fact_id", "x"}}),
       "$.deck_change_suggestions[0]: missing fields ['confidence', 'label', 'source_refs', 'statement', "
       "'unknown_reason']"},
      {"debrief", set("/sample_size_statement", 1), "$.sample_size_statement: expected non-empty string"},
      {"debrief", set("/source_record_ids", {REVISION_ID}), "$.source_record_ids: must reference revision and briefing"},
  };
  return cases;
}

// Works through a whole table even after a mismatch, because EXPECT_EQ records a failure without
// leaving the function. One run therefore lists each case that a changed rule or message affects.
void run_cases(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A new fixture for each case keeps mutations from piling up, so cases can be added, removed
    // or reordered without changing the others' results.
    Json record = valid_record(c.kind);
    c.mutate(record);
    // The number counts from 0 within the table being run, so it must be read together with the
    // name of the failing test.
    EXPECT_EQ(outcome(record), c.message) << "case " << i << " (" << c.kind << ")";
  }
}

TEST(RecordContracts, EnvelopeRulesAndMessages) { run_cases(envelope_cases()); }
TEST(RecordContracts, SharedSubRecordRulesAndMessages) { run_cases(sub_record_cases()); }
TEST(RecordContracts, KindRulesAndMessages) { run_cases(kind_cases()); }

TEST(RecordContracts, ValidRecordsComeBackUnchanged) {
  for (const std::string& kind : KINDS) {
    const Json record = valid_record(kind);
    // The text is taken before validation, as a record of both values and key order to compare
    // against afterwards.
    const std::string before = write_json(record, {});
    const Json& returned = validate_contract(record);
    // Compares addresses: the validator must hand back the caller's own object and not an equal
    // copy. The result therefore lives only as long as the record passed in.
    EXPECT_EQ(&returned, &record) << kind;
    EXPECT_EQ(write_json(returned, {}), before) << kind;  // value and key order
  }
}

TEST(RecordContracts, PinnedKindMustMatch) {
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    const Json record = valid_record(KINDS[i]);
    // Pinning the record's own schema must add no failure to the unpinned result.
    EXPECT_EQ(outcome(record, SCHEMA_IDS[i]), "") << KINDS[i];
    // Picks the next schema as the wrong one, and the remainder wraps the last back to the first:
    // with eight schemas, index 7 is tried against index 0. The record itself is valid, so the pin
    // is the only thing that can fail.
    const std::string_view other = SCHEMA_IDS[(i + 1) % SCHEMA_IDS.size()];
    EXPECT_EQ(outcome(record, other), "$.schema_id: expected " + std::string(other)) << KINDS[i];
  }
}

TEST(RecordContracts, ValidatorsCoverEverySchemaInOrder) {
  for (std::size_t i = 0; i < SCHEMA_IDS.size(); ++i) {
    // Equal order is what allows one index to serve both tables, here and in the pinned test
    // above.
    EXPECT_EQ(VALIDATORS[i].schema_id, SCHEMA_IDS[i]);
    const Json record = valid_record(KINDS[i]);
    // A valid record carries each envelope field and each field of its kind once, so the sizes add
    // up. A field named in both lists, or added to a list but not to the fixture, would break the
    // sum.
    EXPECT_EQ(record.size(), ENVELOPE_FIELDS.size() + VALIDATORS[i].fields.size()) << KINDS[i];
  }
  // An unknown schema is answered with a null pointer, so callers of this lookup must test for it
  // before use.
  EXPECT_EQ(find_kind_validator("tovrin.unknown"), nullptr);
}

TEST(RecordContracts, OutsideTextIsParsedThenChecked) {
  // Written JSON ends with the closing brace of the outermost object, so an insertion one
  // character before the end adds a top-level member, here a second schema_version after the valid
  // one.
  std::string text = write_json(collection_snapshot(), {});
  // A repeated key keeps its first place and its last value.
  text.insert(text.size() - 1, ", \"schema_version\": 1.0");
  // The failure proves that the later value won: had the parser kept the first schema_version, the
  // record would have passed. The number 1.0 is refused although it looks like the expected
  // version text.
  EXPECT_EQ(outcome(parse_json_untrusted(text)), "$.schema_version: unsupported version; expected 1.0");
}

// A chain of `depth` single-member objects ending in `leaf`, built from the
// inside out so that no step recurses.
Json nested_objects(std::size_t depth, const std::string& key, Json leaf) {
  // For depth 2, key "level" and leaf "bottom" the result is {"level": {"level": "bottom"}}. Depth
  // 0 gives back the leaf itself.
  Json value = std::move(leaf);
  for (std::size_t i = 0; i < depth; ++i) {
    Json outer = Json::object();
    // The move hands over the chain built so far in constant time. A copy would walk the whole
    // chain again at each level and, in the JSON library, recurse to do so.
    outer[key] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

TEST(RecordContracts, DeepRecordsNeitherRecurseNorCrash) {
  // Deep enough that a function calling itself once per level would be likely to exhaust an
  // ordinary stack, so recursion would show up as a crash and not as a failed comparison.
  constexpr std::size_t DEPTH = 100000;
  Json record = collection_snapshot();
  record["provenance"] = nested_objects(DEPTH, "level", "bottom");
  // Comparing addresses also keeps the test itself shallow, since comparing two records with ==
  // would descend through all the levels.
  EXPECT_EQ(&validate_contract(record), &record);

  // The same chain now ends in a forbidden key, so the walk has to reach the very bottom to find
  // it and must still know the full path.
  record["provenance"] = nested_objects(DEPTH, "level", Json{{"Opponent_Name", "x"}});
  const std::string message = outcome(record);
  std::string expected = "$.provenance";
  // Builds the path with one ".level" per object, 100000 in all. The message must carry it whole,
  // without shortening.
  for (std::size_t i = 0; i < DEPTH; ++i) expected += ".level";
  EXPECT_EQ(message, expected + ".Opponent_Name: " + FORBIDDEN);

  // Two deep, equal values in an id list are found equal without recursion.
  record = collection_snapshot();
  record["source_record_ids"] = Json::array();
  // The temporary is moved into the array, so no deep copy is made. The two chains are separate
  // objects and can be found equal only by their content.
  record["source_record_ids"].push_back(nested_objects(DEPTH, "id", 1));
  record["source_record_ids"].push_back(nested_objects(DEPTH, "id", 1));
  EXPECT_EQ(outcome(record), "$.source_record_ids: duplicate record reference");
  // Now the chains differ only in the innermost number, so a comparison that stopped early would
  // wrongly call them equal. Once they count as different, the next rule applies and the first
  // item fails for not being a string.
  record["source_record_ids"][1] = nested_objects(DEPTH, "id", 2);
  EXPECT_EQ(outcome(record), "$.source_record_ids[0]: expected non-empty string");
}

// Random values of every JSON type, shallow enough to print.
Json random_value(std::mt19937& random) {
  // Takes the remainder directly instead of using a standard distribution, whose results may
  // differ between libraries, so a given seed yields the same values everywhere.
  switch (random() % 9) {
    case 0: return nullptr;
    case 1: return random() % 2 == 0;
    // Gives -1 to 3, which straddles the limits of the >= 0 and >= 1 rules. The cast comes before
    // the subtraction because the generator is unsigned, and 0 - 1 would wrap to a huge number.
    case 2: return static_cast<std::int64_t>(random() % 5) - 1;
    case 3: return 1.5;
    case 4: return "";
    // A well-formed id, and in the next case a well-formed time, get past the format checks in
    // fields of that type, so that later rules are reached too.
    case 5: return OTHER_ID;
    case 6: return "2026-03-22T12:32:00Z";
    case 7: return Json::array({"unknown"});
    // Contains a forbidden key, so wherever it lands the forbidden-key walk has something to find.
    default: return Json{{"password", 1}};
  }
}

// Every node of `value` by JSON pointer, in document order.
void collect_pointers(const Json& value, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  // Each node is stored before its children, starting with the empty pointer for the root. {"a":
  // [5]} gives "", "/a" and "/a/0".
  out.push_back(at);
  if (value.is_object()) {
    // The recursion is as deep as the value, which suits the small fixtures but not the chains
    // built by nested_objects.
    for (auto it = value.begin(); it != value.end(); ++it) collect_pointers(it.value(), at / it.key(), out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) collect_pointers(value[i], at / i, out);
  }
}

TEST(RecordContracts, RandomMutationsPassUnchangedOrRaiseTheContractError) {
  // A fixed seed makes the sequence the same in each run, so a failing record turns up again at
  // the same round.
  std::mt19937 random(20260322);
  for (const std::string& kind : KINDS) {
    const Json valid = valid_record(kind);
    std::vector<Json::json_pointer> pointers;
    // Collected once from the undamaged record and reused in all 300 rounds, so a pointer may name
    // a node that an earlier change in the same round has removed.
    collect_pointers(valid, Json::json_pointer(), pointers);
    for (int round = 0; round < 300; ++round) {
      Json record = valid;
      // The limit is drawn again before each pass, not once per round. The first pass always runs,
      // since the limit is at least 1; a second needs a draw of 1 or 2, and a third a draw of 2.
      // No fourth can follow, so a round makes one to three attempts.
      for (int change = 0; change < 1 + static_cast<int>(random() % 3); ++change) {
        const Json::json_pointer& target = pointers[random() % pointers.size()];
        // Without this test, writing through a stale pointer could create the missing member again
        // or throw inside the test itself. A skipped target still uses up one attempt.
        if (!record.contains(target)) continue;
        // About one change in four deletes instead of replacing. The root is left out because it
        // has no parent to be erased from; it can still be replaced as a whole below.
        if (random() % 4 == 0 && !target.empty()) {
          Json& parent = record[target.parent_pointer()];
          if (parent.is_array()) {
            // Arrays erase by position and objects by key, but a pointer holds both as text, so
            // "0" must first become a number. The target is known to exist, so the position is
            // within range.
            parent.erase(std::stoul(target.back()));
          } else {
            parent.erase(target.back());
          }
        } else {
          // May swap a whole subtree for a single value, which is how type errors at each level of
          // the record are provoked.
          record[target] = random_value(random);
        }
      }
      // Taken after the damage, so it shows the exact input of the validator and is also what a
      // failure message prints.
      const std::string before = write_json(record, {});
      // Passing and raising the contract error are both acceptable for a random record. Any other
      // standard exception, such as a type error from reading a field without checking its type,
      // counts as a failure.
      try {
        EXPECT_EQ(&validate_contract(record), &record);
      } catch (const ContractValidationError&) {
      } catch (const std::exception& error) {
        // Prints the kind and the full damaged record, so the case can be replayed alone without
        // running the earlier rounds.
        ADD_FAILURE() << kind << ": " << error.what() << " for " << before;
      }
      // Reached after a pass and after a caught exception alike, so a rejected record must also be
      // left as it was.
      EXPECT_EQ(write_json(record, {}), before);
    }
  }
}

}  // namespace
}  // namespace tovrin
