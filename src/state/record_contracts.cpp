/*
 * Checks one record at a time against the contract of its kind. Control enters at
 * validate_contract, which runs the envelope check, finds the kind by schema_id in a constant
 * table and calls that kind's validator. A validator first closes the set of fields, then checks
 * single fields, then the rules that tie fields together, and stops at the first failure. Later
 * steps read values without testing their type again, so the order of the calls matters.
 * References to other records are checked only for form and for being listed as sources; whether
 * they exist is left to the lineage check.
 */
#include "state/record_contracts.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/hashing.h"

namespace tovrin {

namespace {

// Envelope fields and a kind's own fields sit side by side in one object, so the closed check
// needs both lists as one. The join is done at compile time, envelope names first, and the array
// size follows from the two inputs, so adding a field to either list needs no change here.
template <std::size_t N>
constexpr std::array<std::string_view, ENVELOPE_FIELDS.size() + N> with_envelope(
    const std::array<std::string_view, N>& own) {
  std::array<std::string_view, ENVELOPE_FIELDS.size() + N> all{};
  std::copy(ENVELOPE_FIELDS.begin(), ENVELOPE_FIELDS.end(), all.begin());
  std::copy(own.begin(), own.end(), all.begin() + ENVELOPE_FIELDS.size());
  return all;
}

// These joined lists are for the closed checks only. The VALIDATORS table hands out the lists
// without the envelope.
constexpr auto COLLECTION_SNAPSHOT_RECORD = with_envelope(COLLECTION_SNAPSHOT_FIELDS);
constexpr auto DECK_BUILD_REQUEST_RECORD = with_envelope(DECK_BUILD_REQUEST_FIELDS);
constexpr auto REFERENCE_DECK_RECORD = with_envelope(REFERENCE_DECK_FIELDS);
constexpr auto AI_DECK_PROPOSAL_RECORD = with_envelope(AI_DECK_PROPOSAL_FIELDS);
constexpr auto DECK_VALIDATION_RESULT_RECORD = with_envelope(DECK_VALIDATION_RESULT_FIELDS);
constexpr auto SELECTED_DECK_REVISION_RECORD = with_envelope(SELECTED_DECK_REVISION_FIELDS);
constexpr auto DECK_BRIEFING_RECORD = with_envelope(DECK_BRIEFING_FIELDS);
constexpr auto PLAN_AWARE_DEBRIEF_RECORD = with_envelope(PLAN_AWARE_DEBRIEF_FIELDS);

constexpr std::array<std::string_view, 2> ACQUISITION_METHODS = {"file_import", "arena_direct_snapshot"};
constexpr std::array<std::string_view, 6> COLLECTIBILITIES = {
    "token", "unknown", "collectible", "non_collectible", "basic_land_art_grant", "mirrored_rebalanced_record"};
constexpr std::array<std::string_view, 4> NORMALIZATION_ACTIONS = {"pool", "exclude", "include", "manual_review"};
constexpr std::array<std::string_view, 4> PROPOSAL_OUTCOME_TYPES = {"no_crafts", "unspecified", "within_budget",
                                                                    "ambitious_upgrade"};
constexpr std::array<std::string_view, 3> SUBJECT_TYPES = {"ai_proposal", "reference_deck", "existing_revision"};
constexpr std::array<std::string_view, 6> OVERALL_RESULTS = {
    "pass_buildable_now", "pass_within_budget", "over_budget", "illegal", "invalid", "unknown"};
// Unlike its neighbours this is a list of field names, not of permitted values. Its order decides
// which field is reported when several are not objects.
constexpr std::array<std::string_view, 8> VALIDATION_RESULT_OBJECTS = {
    "legality_source", "card_definition_source", "identity_result", "ownership_result",
    "wildcard_result", "construction_result",    "legality_result", "briefing_consistency_result"};
constexpr std::array<std::string_view, 3> LEGALITY_STATES = {"legal", "illegal", "unknown"};
constexpr std::array<std::string_view, 4> ORIGIN_TYPES = {"ai_generated", "player_edited", "reference_adaptation",
                                                          "existing_deck_improvement"};
constexpr std::array<std::string_view, 6> SELECTION_STATES = {"draft",      "active",         "retired",
                                                              "superseded", "ready_to_build", "player_confirmed_built"};
constexpr std::array<std::string_view, 5> BRIEFING_STATUSES = {"draft", "stale", "superseded", "player_approved",
                                                               "structurally_validated"};
constexpr std::array<std::string_view, 5> ASSOCIATION_STATES = {"exact", "probable", "ambiguous", "unknown",
                                                                "player_confirmed"};
constexpr std::array<std::string_view, 2> CONTEXT_TIMINGS = {"before_initial_debrief", "after_initial_debrief"};
constexpr std::array<std::string_view, 6> COMPARISON_CLASSIFICATIONS = {"unknown",
                                                                        "plan_executed_well",
                                                                        "plan_never_available",
                                                                        "reasonable_adaptation",
                                                                        "briefing_needs_improvement",
                                                                        "possible_missed_opportunity"};

// The match is exact, including case, and an empty text passes only if the list holds one.
bool is_one_of(std::string_view text, FieldNames allowed) {
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// The type test comes first so that get_ref is never used on a value that is not text; a number or
// null simply does not match.
bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The kind's own id: a UUID equal to record_id.
const std::string& check_own_id(const ContractObject& record, std::string_view key) {
  const std::string& id = record.uuid(key);
  // This equality lets other records be found by the kind's own id: the lineage check looks up a
  // revision_id or briefing_id in its index of record ids.
  if (id != record["record_id"].get_ref<const std::string&>()) record.fail(key, "must equal record_id");
  return id;
}

// After the envelope check source_record_ids is a list of UUID texts.
bool sources_name(const Json& record, std::string_view id) {
  const Json& sources = json_member(record, "source_record_ids");
  return std::any_of(sources.begin(), sources.end(), [&](const Json& source) { return is_text(source, id); });
}

// The caller must already have checked readable_markdown as text, because it is read here
// directly. The hash covers the exact bytes, so even a changed line ending or trailing space needs
// a new hash.
void check_markdown_hash(const ContractObject& object, std::string_view problem) {
  object.sub_record("readable_hash", check_hash_record);
  // The hash is written in lower case; an upper-case value passes the
  // HashRecord check and is still no match here.
  const std::string& markdown = object["readable_markdown"].get_ref<const std::string&>();
  if (json_member(object["readable_hash"], "value").get_ref<const std::string&>() != sha256_hex(markdown)) {
    fail_contract(object.path_of("readable_hash") + ".value", problem);
  }
}

// ---- The eight kinds -----------------------------------------------------------

void check_holding(const Json& value, std::string_view path) {
  // Must precede the reads below, so that a value that is not an object fails under its own path.
  check_object(value, path);
  const ContractObject holding(value, std::string(path));
  holding.closed(HOLDING_FIELDS);
  holding.sub_record("card_ref", check_card_ref);
  // Zero is accepted for both quantities, and neither is compared with the other.
  holding.whole_number("exact_printing_quantity", 0);
  holding.whole_number("logical_usable_quantity", 0);
  holding.one_of("collectibility", COLLECTIBILITIES);
  holding.one_of("normalization_action", NORMALIZATION_ACTIONS);
  holding.text_list("source_refs", false);
  holding.one_of("evidence_label", EVIDENCE_LABELS);
  holding.sub_record("warnings", check_validation_messages);
}

void validate_collection_snapshot(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(COLLECTION_SNAPSHOT_RECORD);
  // Kinds without such a line, reference decks for one, accept a null profile_id if the envelope
  // check does. A snapshot always has to name its owner.
  if (r["profile_id"].is_null()) r.fail("profile_id", "collection snapshot requires explicit profile");
  check_own_id(r, "snapshot_id");
  r.utc_time("captured_at_utc");
  r.one_of("acquisition_method", ACQUISITION_METHODS);
  r.object("source_artifact");
  // An empty object would pass the line above, so emptiness needs its own test.
  if (r["source_artifact"].empty()) r.fail("source_artifact", "provenance may not be empty");
  r.nullable_text("arena_data_version");
  r.nullable_text("card_database_version");

  const Json& holdings = r["holdings"];
  r.array("holdings");
  // One holding per exact printing: (arena_id, printing_id), nulls included.
  std::set<std::pair<std::optional<std::uint64_t>, std::optional<std::string_view>>> identities;
  for (std::size_t i = 0; i < holdings.size(); ++i) {
    const std::string path = element_path("$.holdings", i);
    // Has to run before the card fields are read below: it establishes the types that the get
    // calls rely on.
    check_holding(holdings[i], path);
    const Json& card = json_member(holdings[i], "card_ref");
    const Json& arena_id = json_member(card, "arena_id");
    const Json& printing_id = json_member(card, "printing_id");
    // An empty optional equals another empty one, so a null takes part in the comparison like a
    // value. (7, null) and (7, "a") are two holdings, while a second (null, null) is a duplicate.
    // The text views point into the record, which outlives the set.
    const auto identity = std::make_pair(
        arena_id.is_null() ? std::nullopt : std::optional<std::uint64_t>(arena_id.get<std::uint64_t>()),
        printing_id.is_null() ? std::nullopt
                              : std::optional<std::string_view>(printing_id.get_ref<const std::string&>()));
    // The path names the later of the two equal holdings.
    if (!identities.insert(identity).second) fail_contract(path, "duplicate exact holding identity");
  }

  r.object("normalization_summary");
  r.array("plausibility_checks");
  r.nullable_uuid("replaces_snapshot_id");
  const std::string& state = r["validation_state"].get_ref<const std::string&>();
  // Only a snapshot in one of the two valid states may take another's place. With state "invalid"
  // and a replaces_snapshot_id the record fails; with the same state and null there it passes, so
  // a bad snapshot can still be recorded.
  if (state != "valid" && state != "valid_with_warnings" && !r["replaces_snapshot_id"].is_null()) {
    r.fail("replaces_snapshot_id", "invalid or unknown snapshot cannot replace last-known-good state");
  }
}

void validate_deck_build_request(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(DECK_BUILD_REQUEST_RECORD);
  if (r["profile_id"].is_null()) r.fail("profile_id", "build request requires explicit profile");
  check_own_id(r, "request_id");
  const std::string& snapshot_id = r.uuid("snapshot_id");
  // The checked texts are kept by reference into the record and used again for the rules further
  // down.
  const std::string& build_path = r.one_of("build_path", BUILD_PATHS);
  r.text("format_id");
  r.one_of("play_mode", PLAY_MODES);
  r.text("player_request_text");
  r.object("preferences");

  // This only wraps the value. Its fields are not read until r.object has run on the next line.
  const ContractObject budget(r["wildcard_budget"], r.path_of("wildcard_budget"));
  r.object("wildcard_budget");
  budget.closed(WILDCARD_RARITIES);
  for (const std::string_view rarity : WILDCARD_RARITIES) {
    // Null is left as it is and stays distinct from 0; anything else must be a whole number of at
    // least 0.
    if (!budget[rarity].is_null()) budget.whole_number(rarity, 0);
  }

  const Json& outcomes = r["requested_outcomes"];
  r.array("requested_outcomes");
  // Runs before the single words are checked, so a repeated unknown word is reported as a
  // repetition. An empty list fails here too.
  if (outcomes.empty() || has_duplicate_values(outcomes)) {
    r.fail("requested_outcomes", "requires unique requested outcome(s)");
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    check_one_of(outcomes[i], element_path("$.requested_outcomes", i), REQUESTED_OUTCOMES);
  }

  r.nullable_uuid("reference_deck_id");
  r.nullable_uuid("existing_revision_id");
  const bool has_reference = !r["reference_deck_id"].is_null();
  const bool has_revision = !r["existing_revision_id"].is_null();
  // Together the four tests make each id present exactly when its build path is chosen.
  // use_reference_deck needs a reference deck and no revision, improve_existing_revision the
  // reverse, and any other path neither, so a request never carries both.
  if (build_path == "use_reference_deck" && !has_reference) {
    r.fail("reference_deck_id", "required for use_reference_deck");
  }
  if (build_path != "use_reference_deck" && has_reference) {
    r.fail("reference_deck_id", "not permitted for this build path");
  }
  if (build_path == "improve_existing_revision" && !has_revision) {
    r.fail("existing_revision_id", "required for improve_existing_revision");
  }
  if (build_path != "improve_existing_revision" && has_revision) {
    r.fail("existing_revision_id", "not permitted for this build path");
  }

  r.object("history_inclusion");
  const std::string& preview_id = r.uuid("sharing_preview_id");
  // Both ids must also stand among the sources, because that list is what the lineage check
  // resolves. No kind in VALIDATORS is a sharing preview, so its id has to be supplied there as an
  // outside record.
  if (!sources_name(record, snapshot_id) || !sources_name(record, preview_id)) {
    r.fail("source_record_ids", "must reference snapshot and sharing preview");
  }
}

// A reference deck names no other record in its own fields, so no source id is demanded here.
void validate_reference_deck(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(REFERENCE_DECK_RECORD);
  check_own_id(r, "reference_deck_id");
  r.text("original_text");
  r.text("import_format");
  // Each may be null or text. The address and the observation time are kept as given; their form
  // is not part of this check.
  for (const std::string_view key : {"source_description", "source_url", "source_observed_at", "claimed_format_id"}) {
    r.nullable_text(key);
  }
  r.sub_record("resolved_zones", check_deck_zones);
  r.sub_record("resolution_messages", check_validation_messages);
  r.sub_record("content_hash", check_hash_record);
}

void validate_ai_deck_proposal(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(AI_DECK_PROPOSAL_RECORD);
  check_own_id(r, "proposal_set_id");
  const std::string& request_id = r.uuid("request_id");
  r.nullable_text("ai_provider_label");
  r.sub_record("raw_response_hash", check_hash_record);

  const Json& proposals = r["proposals"];
  r.array("proposals");
  if (proposals.empty()) r.fail("proposals", "at least one proposal is required");
  std::unordered_set<std::string_view> proposal_ids;
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    // The wrapper is made first because its path is wanted by check_object; no field is read until
    // that call has passed.
    const ContractObject proposal(proposals[i], element_path("$.proposals", i));
    check_object(proposals[i], proposal.path());
    proposal.closed(DECK_PROPOSAL_ENTRY_FIELDS);
    // Uniqueness is tested within this set only. Clashes with other sets or with record ids show
    // up when the lineage check registers the identities.
    if (!proposal_ids.insert(proposal.uuid("proposal_id")).second) {
      proposal.fail("proposal_id", "duplicate proposal_id");
    }
    proposal.one_of("outcome_type", PROPOSAL_OUTCOME_TYPES);
    proposal.text("title");
    proposal.text("format_claim");
    proposal.text("strategy_summary");
    proposal.sub_record("zones", check_deck_zones);
    proposal.sub_record("preference_fit_explanation", check_evidence_facts);
    proposal.sub_record("craft_claims", check_evidence_facts);
    proposal.sub_record("substitution_claims", check_evidence_facts);
    proposal.text_list("assumptions", false);
    proposal.text_list("uncertainties", false);
    // The draft need only be an object; its contents are not held to the deck briefing contract.
    proposal.object("briefing_draft");
  }

  r.sub_record("response_warnings", check_validation_messages);
  // Since the request must be a source, a proposal set cannot pass the lineage check unless its
  // request is known there.
  if (!sources_name(record, request_id)) r.fail("source_record_ids", "must reference request_id");
}

void validate_deck_validation_result(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(DECK_VALIDATION_RESULT_RECORD);
  check_own_id(r, "validation_id");
  r.one_of("subject_type", SUBJECT_TYPES);
  const std::string& subject_id = r.uuid("subject_id");
  const std::string& snapshot_id = r.uuid("snapshot_id");
  r.text("format_id");
  // The contents of these objects stay open, apart from legality_result.state, which is read below
  // once this loop has shown that its parent is an object.
  for (const std::string_view key : VALIDATION_RESULT_OBJECTS) r.object(key);
  const std::string& overall = r.one_of("overall_result", OVERALL_RESULTS);
  r.sub_record("blocking_findings", check_evidence_facts);
  r.sub_record("non_blocking_findings", check_evidence_facts);

  const Json& legality_state = json_member(r["legality_result"], "state");
  if (!legality_state.is_string() || !is_one_of(legality_state.get_ref<const std::string&>(), LEGALITY_STATES)) {
    fail_contract("$.legality_result.state", "expected legal, illegal, or unknown");
  }
  // A passing result is tied to the evidence in the same record: the state must be "legal", so
  // "unknown" is not enough, and blocking_findings must be empty. Non-blocking findings do not
  // matter, and a result outside the passing list may have any of the three states.
  if (is_one_of(overall, PASSING_OVERALL_RESULTS)) {
    if (!is_text(legality_state, "legal")) r.fail("overall_result", "passing result requires known legal state");
    if (!r["blocking_findings"].empty()) {
      r.fail("blocking_findings", "passing result cannot contain blocking findings");
    }
  }
  // When the subject is one proposal out of a set, its proposal id is what must be listed. The
  // lineage check resolves that id to the set's record.
  if (!sources_name(record, subject_id) || !sources_name(record, snapshot_id)) {
    r.fail("source_record_ids", "must reference subject and snapshot");
  }
}

void validate_selected_deck_revision(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(SELECTED_DECK_REVISION_RECORD);
  for (const std::string_view key : {"deck_id", "revision_id", "snapshot_id", "validation_id", "briefing_id"}) {
    r.uuid(key);
  }
  check_own_id(r, "revision_id");
  r.nullable_uuid("parent_revision_id");
  r.one_of("origin_type", ORIGIN_TYPES);
  const Json& origins = r["origin_record_ids"];
  r.text_list("origin_record_ids", true);
  // text_list has already established that the entries are texts; this adds the UUID form and
  // names the entry at fault by its index.
  for (std::size_t i = 0; i < origins.size(); ++i) check_uuid(origins[i], element_path("$.origin_record_ids", i));
  r.sub_record("zones", check_deck_zones);
  r.text("format_id");
  r.one_of("play_mode", PLAY_MODES);
  r.one_of("selection_state", SELECTION_STATES);
  r.utc_time("selected_at_utc");

  // Gathers all references into one answer. With origin A, snapshot S, validation V, briefing B
  // and parent P, the sources must hold A, S, V, B and P, in any order and with extras allowed. If
  // one is absent the message is the same whichever it is. deck_id is not part of this rule.
  bool complete = std::all_of(origins.begin(), origins.end(), [&](const Json& origin) {
    return sources_name(record, origin.get_ref<const std::string&>());
  });
  for (const std::string_view key : {"snapshot_id", "validation_id", "briefing_id"}) {
    complete = complete && sources_name(record, r[key].get_ref<const std::string&>());
  }
  const Json& parent = r["parent_revision_id"];
  // A revision without a parent has nothing to add, so null leaves the answer unchanged.
  if (!parent.is_null()) complete = complete && sources_name(record, parent.get_ref<const std::string&>());
  if (!complete) r.fail("source_record_ids", "missing revision lineage reference");
}

void check_quick_reference(const Json& value, std::string_view path) {
  check_object(value, path);
  const ContractObject quick(value, std::string(path));
  quick.closed(QUICK_REFERENCE_FIELDS);
  for (const std::string_view key :
       {"readable_markdown", "mulligan_rule", "opening_priority", "protected_resource", "recovery_or_finish"}) {
    quick.text(key);
  }
  // Comes after the loop above, which has checked readable_markdown as text.
  check_markdown_hash(quick, "does not match quick-reference text");
  // Here the references are checked only as a list of texts. validate_deck_briefing compares them
  // with the plan items, which are outside this object.
  quick.text_list("plan_item_refs", true);
  quick.text_list("conditional_decisions", false);
}

void validate_deck_briefing(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(DECK_BRIEFING_RECORD);
  check_own_id(r, "briefing_id");
  const std::string& revision_id = r.uuid("revision_id");
  // Versions start at 1, so 0 fails.
  r.whole_number("briefing_version", 1);
  r.one_of("status", BRIEFING_STATUSES);
  r.text("readable_markdown");
  // The quick reference has its own text and its own hash, so changing one of the two texts leaves
  // the other's hash valid.
  check_markdown_hash(r, "does not match readable_markdown");
  r.sub_record("quick_reference", check_quick_reference);
  r.object("sections");

  const Json& items = r["plan_items"];
  r.array("plan_items");
  if (items.empty()) r.fail("plan_items", "at least one plan item is required");
  std::unordered_set<std::string_view> item_ids;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string path = element_path("$.plan_items", i);
    check_plan_item(items[i], path);
    // Ids must be unique for a reference to mean one item, both from the quick reference below and
    // from a debrief's comparisons in the lineage check.
    if (!item_ids.insert(json_member(items[i], "plan_item_id").get_ref<const std::string&>()).second) {
      fail_contract(path + ".plan_item_id", "duplicate plan item");
    }
  }
  // Needs the complete item_ids, so it follows the loop over all items. With items p1 and p2, the
  // references p1, p3 fail at p3; the path names the list, not the entry.
  for (const Json& ref : json_member(r["quick_reference"], "plan_item_refs")) {
    if (!item_ids.contains(ref.get_ref<const std::string&>())) {
      fail_contract("$.quick_reference.plan_item_refs", "reference absent from full briefing");
    }
  }

  r.text_list("assumptions", false);
  r.text_list("definition_refs", true);
  // The revision must list this briefing as well, so the two are sources of each other. Code that
  // follows source_record_ids must therefore expect cycles.
  if (!sources_name(record, revision_id)) r.fail("source_record_ids", "must reference revision_id");
}

void check_context_entry(const Json& value, std::string_view path) {
  check_object(value, path);
  const ContractObject entry(value, std::string(path));
  entry.closed(DEBRIEF_CONTEXT_ENTRY_FIELDS);
  entry.text("context_id");
  entry.text("text");
  entry.utc_time("captured_at_utc");
  entry.text_list("related_refs", false);
  entry.one_of("timing", CONTEXT_TIMINGS);
  // Only one label is accepted, so what the player wrote cannot be passed off as another sort of
  // evidence.
  if (!is_text(entry["evidence_label"], "player_input")) {
    entry.fail("evidence_label", "player context must remain player_input");
  }
}

void validate_plan_aware_debrief(const Json& record) {
  const ContractObject r(record, "$");
  r.closed(PLAN_AWARE_DEBRIEF_RECORD);
  for (const std::string_view key : {"debrief_id", "revision_id", "briefing_id"}) r.uuid(key);
  check_own_id(r, "debrief_id");
  r.text("game_id");
  r.text("match_evidence_version");
  // Kept for the loop below, where it limits what each comparison may claim.
  const std::string& association = r.one_of("association_state", ASSOCIATION_STATES);
  r.list_of("player_context", check_context_entry);

  const Json& comparisons = r["plan_comparisons"];
  // An empty list is accepted: a debrief may make no comparison at all.
  r.array("plan_comparisons");
  std::unordered_set<std::string_view> comparison_ids;
  for (std::size_t i = 0; i < comparisons.size(); ++i) {
    const ContractObject comparison(comparisons[i], element_path("$.plan_comparisons", i));
    check_object(comparisons[i], comparison.path());
    comparison.closed(PLAN_COMPARISON_FIELDS);
    // Only comparison_id has to be unique; several comparisons may concern the same plan item.
    if (!comparison_ids.insert(comparison.text("comparison_id")).second) {
      comparison.fail("comparison_id", "duplicate comparison");
    }
    // Whether the item exists cannot be told from this record. The lineage check looks for it in
    // the briefing that the debrief names.
    comparison.text("plan_item_id");
    const std::string& classification = comparison.one_of("classification", COMPARISON_CLASSIFICATIONS);
    comparison.text_list("match_evidence_refs", false);
    comparison.text("explanation");
    comparison.nullable_text("alternative_line");
    comparison.text_list("player_note_refs", false);
    const std::string& confidence = comparison.one_of("confidence", CONFIDENCE_WORDS);
    comparison.text_list("limitations", false);
    // Any verdict other than "unknown" needs at least one reference: "plan_executed_well" with an
    // empty list fails, "unknown" with an empty list passes.
    if (classification != "unknown" && comparison["match_evidence_refs"].empty()) {
      comparison.fail("match_evidence_refs", "material comparison requires match evidence");
    }
    // Without a settled deck there is no plan to judge against, so both words must be "unknown".
    // Under "ambiguous", a classification of "unknown" with any other confidence still fails.
    // "exact", "probable" and "player_confirmed" bring no such limit.
    if ((association == "unknown" || association == "ambiguous") &&
        (classification != "unknown" || confidence != "unknown")) {
      fail_contract(comparison.path(),
                    "ambiguous or unknown deck association permits only an Unknown comparison with Unknown "
                    "confidence");
    }
  }

  r.object("causal_summary");
  r.sub_record("next_game_focus", check_evidence_facts);
  r.sub_record("deck_change_suggestions", check_evidence_facts);
  r.sub_record("briefing_change_suggestions", check_evidence_facts);
  r.text("sample_size_statement");
  // Both ids were checked as UUIDs in the loop at the start, so they are read as text directly.
  if (!sources_name(record, r["revision_id"].get_ref<const std::string&>()) ||
      !sources_name(record, r["briefing_id"].get_ref<const std::string&>())) {
    r.fail("source_record_ids", "must reference revision and briefing");
  }
}

}  // namespace

// One entry per kind: schema id, own fields without the envelope, and validator. constinit has the
// table ready before any dynamic initialisation runs. A schema id that the envelope check accepts
// must have an entry here, because validate_contract uses the lookup result without testing for
// null.
constinit const std::array<ContractKindValidator, 8> VALIDATORS = {{
    {SCHEMA_ID_COLLECTION_SNAPSHOT, COLLECTION_SNAPSHOT_FIELDS, validate_collection_snapshot},
    {SCHEMA_ID_DECK_BUILD_REQUEST, DECK_BUILD_REQUEST_FIELDS, validate_deck_build_request},
    {SCHEMA_ID_REFERENCE_DECK, REFERENCE_DECK_FIELDS, validate_reference_deck},
    {SCHEMA_ID_AI_DECK_PROPOSAL, AI_DECK_PROPOSAL_FIELDS, validate_ai_deck_proposal},
    {SCHEMA_ID_DECK_VALIDATION_RESULT, DECK_VALIDATION_RESULT_FIELDS, validate_deck_validation_result},
    {SCHEMA_ID_SELECTED_DECK_REVISION, SELECTED_DECK_REVISION_FIELDS, validate_selected_deck_revision},
    {SCHEMA_ID_DECK_BRIEFING, DECK_BRIEFING_FIELDS, validate_deck_briefing},
    {SCHEMA_ID_PLAN_AWARE_DEBRIEF, PLAN_AWARE_DEBRIEF_FIELDS, validate_plan_aware_debrief},
}};

// The match is exact. The pointer leads into the constant table, so it stays valid for the whole
// run and the caller does not own it; an unknown id gives null.
const ContractKindValidator* find_kind_validator(std::string_view schema_id) {
  for (const ContractKindValidator& kind : VALIDATORS) {
    if (kind.schema_id == schema_id) return &kind;
  }
  return nullptr;
}

// The envelope check has to come first, since the kind's validator relies on record_id, schema_id
// and source_record_ids having the right types. The result is the argument itself, not a copy, so
// a reference kept from a temporary record would dangle.
const Json& validate_contract(const Json& record, std::optional<std::string_view> expected_schema_id) {
  check_contract_envelope(record, expected_schema_id);
  // The envelope check has read schema_id as one of SCHEMA_IDS.
  find_kind_validator(json_member(record, "schema_id").get_ref<const std::string&>())->validate(record);
  return record;
}

}  // namespace tovrin
