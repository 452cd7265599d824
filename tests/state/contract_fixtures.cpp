/*
 * Builds sample JSON records for tests, with one function for each record type and small builders
 * for parts they share, such as card references and deck zones. A record starts as a common
 * envelope and then gets its own fields, among them its record id again under a specific name.
 * Records point at each other through fixed ids: the request names the snapshot, the proposal
 * names the request, and the validation, revision, briefing and debrief continue the chain. Each
 * call returns a new value, so a test can alter one record without touching the next.
 */
#include "state/contract_fixtures.h"

namespace tovrin::contract_fixtures {

// The sources must arrive as a JSON array. Callers pass a braced list of ids, which Json turns
// into one, or Json::array() when there are none. They repeat ids that the record also holds in
// its own link fields, so a changed link has to be edited in both places.
Json envelope(const std::string& schema_id, const std::string& record_id, Json sources) {
  // Json reads a braced list of string-keyed pairs as an object. That is why the message list is
  // wrapped in Json::array: it keeps the single message an element of an array.
  return Json{{"schema_id", schema_id},
              {"schema_version", "1.0"},
              {"record_id", record_id},
              {"created_at_utc", "2026-03-22T12:32:00Z"},
              {"tovrin_version", "2.0.2"},
              {"profile_id", PROFILE_ID},
              {"source_record_ids", std::move(sources)},
              {"provenance", {{"builder", "tests"}, {"note", "contains the word password in a value"}}},
              {"validation_state", "valid"},
              {"validation_messages", Json::array({{{"code", "rounded"},
                                                    {"message", "Quantities were rounded."},
                                                    {"severity", "info"},
                                                    {"field", nullptr}}})}};
}

// The logical card id is fixed while the printing id varies, so references to different printings
// still mean the same card.
Json card_ref(int arena_id, const std::string& printing_id) {
  return Json{{"arena_id", arena_id},
              {"canonical_name", "Lightning Strike"},
              {"logical_card_id", "lightning-strike"},
              {"printing_id", printing_id},
              {"set_code", "M19"},
              {"collector_number", "152"},
              {"identity_state", "exact"}};
}

// One stack of four cards in the mainboard. The unused zones are present as empty arrays, not left
// out.
Json deck_zones() {
  return Json{
      {"commanders", Json::array()},
      {"companions", Json::array()},
      {"mainboard",
       Json::array(
           {{{"card_ref", card_ref(68500, "m19-152")}, {"quantity", 4}, {"entry_provenance", Json::object()}}})},
      {"sideboard", Json::array()}};
}

// The digest is computed, not pasted in, so it follows the text. A caller must hash exactly the
// text it stores, or the record contradicts itself.
Json hash_of(const std::string& text) { return Json{{"algorithm", "sha256"}, {"value", sha256_hex(text)}}; }

// The parts agree with each other: the value 4 matches the statement, and unknown_reason is null
// because the value is known.
Json evidence_fact(const std::string& fact_id) {
  return Json{{"fact_id", fact_id},
              {"label", "calculated"},
              {"statement", "Four copies are owned."},
              {"source_refs", {"snapshot"}},
              {"confidence", "high"},
              {"unknown_reason", nullptr},
              {"value", 4}};
}

// Only the id varies. The briefing's quick reference and the debrief's comparison find an item by
// it.
Json plan_item(const std::string& plan_item_id) {
  return Json{{"plan_item_id", plan_item_id},
              {"category", "game_plan"},
              {"guidance", "Attack before the opponent stabilises."},
              {"rationale", "The deck's creatures are cheap."},
              {"conditions", {"opponent has no early blockers"}},
              {"related_card_refs", Json::array({card_ref(68500, "m19-152")})},
              {"priority", "core"},
              {"evidence_label", "heuristic"},
              {"definition_refs", Json::array()},
              {"confidence", "medium"}};
}

Json collection_snapshot() {
  Json r = envelope("tovrin.normalized_collection_snapshot", SNAPSHOT_ID, Json::array());
  r["snapshot_id"] = SNAPSHOT_ID;
  // Carries microseconds, while the envelope's time has whole seconds, so a reader of this record
  // meets both forms.
  r["captured_at_utc"] = "2026-03-22T12:32:05.123456Z";
  r["acquisition_method"] = "file_import";
  r["source_artifact"] = {{"sha256", sha256_hex("collection.csv")}};
  r["arena_data_version"] = nullptr;
  r["card_database_version"] = "db-1";
  // The same source row is listed twice, so code that reads source_refs cannot assume that entries
  // are distinct.
  Json holding{{"card_ref", card_ref(68500, "m19-152")}, {"exact_printing_quantity", 4},
               {"logical_usable_quantity", 4},           {"collectibility", "collectible"},
               {"normalization_action", "include"},      {"source_refs", {"row:2", "row:2"}},
               {"evidence_label", "observed_locally"},   {"warnings", Json::array()}};
  // Json copies deeply, so the change to the second holding leaves the first alone. With arena id
  // 68500 in both, a lookup by that number alone would merge two holdings of four copies each.
  Json second = holding;
  second["card_ref"]["printing_id"] = "m19-152-promo";  // same Arena id, other printing
  r["holdings"] = Json::array({holding, second});
  r["normalization_summary"] = Json::object();
  r["plausibility_checks"] = Json::array();
  r["replaces_snapshot_id"] = nullptr;
  return r;
}

Json deck_build_request() {
  // The two sources reappear below as snapshot_id and sharing_preview_id.
  Json r = envelope("tovrin.deck_build_request", REQUEST_ID, {SNAPSHOT_ID, SHARING_PREVIEW_ID});
  r["request_id"] = REQUEST_ID;
  r["snapshot_id"] = SNAPSHOT_ID;
  r["build_path"] = "describe_deck";
  r["format_id"] = "standard";
  r["play_mode"] = "best_of_three";
  r["player_request_text"] = "A fast red deck.";
  r["preferences"] = Json::object();
  // The mythic amount is null, not zero, so code that reads the budget has to handle a rarity
  // without a number.
  r["wildcard_budget"] = {{"common", 10}, {"uncommon", 5}, {"rare", 2}, {"mythic", nullptr}};
  // Two plain strings in braces become an array. Json would make an object only if each element
  // were itself a pair starting with a string.
  r["requested_outcomes"] = {"no_crafts", "within_budget"};
  r["reference_deck_id"] = nullptr;
  r["existing_revision_id"] = nullptr;
  r["history_inclusion"] = Json::object();
  r["sharing_preview_id"] = SHARING_PREVIEW_ID;
  return r;
}

Json reference_deck() {
  Json r = envelope("tovrin.reference_deck", REFERENCE_DECK_ID, Json::array());
  r["reference_deck_id"] = REFERENCE_DECK_ID;
  r["original_text"] = "4 Lightning Strike (M19) 152";
  r["import_format"] = "arena_text";
  r["source_description"] = nullptr;
  r["source_url"] = nullptr;
  // Free text where other records hold a UTC timestamp, so this field cannot be parsed as a date.
  r["source_observed_at"] = "last week";
  r["claimed_format_id"] = "standard";
  r["resolved_zones"] = deck_zones();
  r["resolution_messages"] = Json::array();
  // Hashes the same literal as original_text above; edit the two together.
  r["content_hash"] = hash_of("4 Lightning Strike (M19) 152");
  return r;
}

Json ai_deck_proposal() {
  Json r = envelope("tovrin.ai_deck_proposal", PROPOSAL_SET_ID, {REQUEST_ID});
  r["proposal_set_id"] = PROPOSAL_SET_ID;
  r["request_id"] = REQUEST_ID;
  r["ai_provider_label"] = nullptr;
  // The hashed text is a raw response with an empty proposal list, not the proposals below, so
  // this digest cannot be recomputed from the record's other fields.
  r["raw_response_hash"] = hash_of("{\"proposals\": []}");
  // The proposal has an id of its own besides the set's id. Validation and revision refer to that
  // inner id, not to the record id. Its outcome type is one of the two the request asks for.
  r["proposals"] = Json::array({{{"proposal_id", PROPOSAL_ID},
                                 {"outcome_type", "no_crafts"},
                                 {"title", "Mono-red aggro"},
                                 {"format_claim", "standard"},
                                 {"strategy_summary", "Cheap creatures and burn."},
                                 {"zones", deck_zones()},
                                 {"preference_fit_explanation", Json::array({evidence_fact("fit-1")})},
                                 {"craft_claims", Json::array()},
                                 {"substitution_claims", Json::array()},
                                 {"assumptions", {"The player owns the lands."}},
                                 {"uncertainties", Json::array()},
                                 {"briefing_draft", Json::object()}}});
  r["response_warnings"] = Json::array();
  return r;
}

Json deck_validation_result() {
  Json r = envelope("tovrin.deck_validation_result", VALIDATION_ID, {PROPOSAL_ID, SNAPSHOT_ID});
  r["validation_id"] = VALIDATION_ID;
  // The type says which kind of record subject_id belongs to; here it is a single proposal.
  r["subject_type"] = "ai_proposal";
  r["subject_id"] = PROPOSAL_ID;
  r["snapshot_id"] = SNAPSHOT_ID;
  r["format_id"] = "standard";
  // These parts are empty objects, enough for the keys to exist. The legality result is set apart
  // below because it carries a state.
  for (const char* key : {"legality_source", "card_definition_source", "identity_result", "ownership_result",
                          "wildcard_result", "construction_result"}) {
    r[key] = Json::object();
  }
  r["legality_result"] = {{"state", "legal"}};
  r["briefing_consistency_result"] = Json::object();
  // Agrees with the empty list of blocking findings. The one finding in the record sits in the
  // non-blocking list.
  r["overall_result"] = "pass_buildable_now";
  r["blocking_findings"] = Json::array();
  r["non_blocking_findings"] = Json::array({evidence_fact("note-1")});
  return r;
}

Json selected_deck_revision() {
  // The revision names the briefing and the briefing names the revision. Fixed ids make this
  // circle possible, since neither record has to be built first.
  Json r =
      envelope("tovrin.selected_deck_revision", REVISION_ID, {PROPOSAL_ID, SNAPSHOT_ID, VALIDATION_ID, BRIEFING_ID});
  r["revision_id"] = REVISION_ID;
  r["deck_id"] = DECK_ID;
  r["snapshot_id"] = SNAPSHOT_ID;
  r["validation_id"] = VALIDATION_ID;
  r["briefing_id"] = BRIEFING_ID;
  r["parent_revision_id"] = nullptr;
  r["origin_type"] = "ai_generated";
  // Only the proposal counts as the origin, while the envelope's sources also list the snapshot,
  // validation and briefing.
  r["origin_record_ids"] = {PROPOSAL_ID};
  r["zones"] = deck_zones();
  r["format_id"] = "standard";
  r["play_mode"] = "best_of_three";
  r["selection_state"] = "ready_to_build";
  r["selected_at_utc"] = "2026-03-22T13:00:00Z";
  return r;
}

Json deck_briefing() {
  Json r = envelope("tovrin.deck_briefing", BRIEFING_ID, {REVISION_ID});
  r["briefing_id"] = BRIEFING_ID;
  r["revision_id"] = REVISION_ID;
  r["briefing_version"] = 1;
  r["status"] = "draft";
  r["readable_markdown"] = BRIEFING_MARKDOWN;
  // Covers the same constant as readable_markdown. The quick reference has its own text and its
  // own hash, so a change to one text leaves the other's digest valid.
  r["readable_hash"] = hash_of(BRIEFING_MARKDOWN);
  r["quick_reference"] = {{"readable_markdown", QUICK_MARKDOWN},
                          {"mulligan_rule", "Mulligan hands without a one-drop."},
                          {"opening_priority", "Play a creature on turn one."},
                          {"protected_resource", "Life total is a resource."},
                          {"recovery_or_finish", "Burn the opponent out."},
                          {"readable_hash", hash_of(QUICK_MARKDOWN)},
                          {"plan_item_refs", {"plan-1"}},
                          {"conditional_decisions", Json::array()}};
  r["sections"] = Json::object();
  // The item plan-1 must stay, because the quick reference above and the debrief's comparison
  // point to it. Neither refers to plan-2, which makes it the item without a reference.
  r["plan_items"] = Json::array({plan_item("plan-1"), plan_item("plan-2")});
  r["assumptions"] = Json::array();
  r["definition_refs"] = {"aggro"};
  return r;
}

Json plan_aware_debrief() {
  // Lists the revision and its briefing, the same pair that names each other in the two builders
  // above, so the three records form a consistent set.
  Json r = envelope("tovrin.plan_aware_debrief", DEBRIEF_ID, {REVISION_ID, BRIEFING_ID});
  r["debrief_id"] = DEBRIEF_ID;
  r["revision_id"] = REVISION_ID;
  r["briefing_id"] = BRIEFING_ID;
  r["game_id"] = "game-2026-03-22-1";
  r["match_evidence_version"] = "1";
  r["association_state"] = "exact";
  r["player_context"] = Json::array({{{"context_id", "ctx-1"},
                                      {"text", "I was tired."},
                                      {"captured_at_utc", "2026-03-22T14:00:00Z"},
                                      {"related_refs", Json::array()},
                                      {"timing", "before_initial_debrief"},
                                      {"evidence_label", "player_input"}}});
  // Compares play with plan-1 from the briefing. The null alternative and the empty note list keep
  // their keys, even though the player context above does hold a note.
  r["plan_comparisons"] = Json::array({{{"comparison_id", "cmp-1"},
                                        {"plan_item_id", "plan-1"},
                                        {"classification", "plan_executed_well"},
                                        {"match_evidence_refs", {"turn:3"}},
                                        {"explanation", "Attacked on turns two to four."},
                                        {"alternative_line", nullptr},
                                        {"player_note_refs", Json::array()},
                                        {"confidence", "high"},
                                        {"limitations", Json::array()}}});
  r["causal_summary"] = Json::object();
  r["next_game_focus"] = Json::array();
  r["deck_change_suggestions"] = Json::array();
  r["briefing_change_suggestions"] = Json::array();
  r["sample_size_statement"] = "One game.";
  return r;
}

}  // namespace tovrin::contract_fixtures
