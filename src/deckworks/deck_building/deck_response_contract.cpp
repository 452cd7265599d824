/*
 * Builds the contract an AI answer with deck proposals must meet: a JSON Schema plus the same
 * demands as plain lists and sentences. Small helpers return schema fragments by value, and larger
 * ones nest them from the inside out: card references go into zones and plan items, those into a
 * proposal, and proposals into the answer. Several name lists serve both as `required` arrays in
 * the schema and as lists beside it, so one edit changes both. Nothing is kept between calls.
 */
#include "deckworks/deck_building/deck_response_contract.h"

#include <initializer_list>

namespace tovrin {

namespace {

// The draft matters: answer_schema uses minContains and maxContains, which validators for draft 7
// and older ignore.
constexpr std::string_view JSON_SCHEMA_DRAFT = "https://json-schema.org/draft/2020-12/schema";
constexpr std::string_view SECTION_ITEM_DESCRIPTION =
    "Exact plan_item_id from this proposal's briefing_draft.plan_items. Do not put coaching prose in this array.";

// Leaves out "schema", which answer_schema puts in front for the JSON Schema; the plain
// required_top_level list shows just these three.
const std::vector<std::string_view> REQUIRED_TOP_LEVEL = {"request_id", "proposals", "response_warnings"};
// Each name here must also be a property in proposal_schema. Closed objects forbid unlisted
// properties, so a name required but not defined there could be met by no answer. proposal_id is
// defined but absent here, which makes it optional.
const std::vector<std::string_view> CONTRACT_PROPOSAL_REQUIRED = {"outcome_type",     "title",
                                                                  "format_claim",     "zones",
                                                                  "strategy_summary", "preference_fit_explanation",
                                                                  "craft_claims",     "substitution_claims",
                                                                  "assumptions",      "uncertainties",
                                                                  "briefing_draft"};
// Topics in words for the reader of the contract. They are not property names, and the schema does
// not check them.
const std::vector<std::string_view> BRIEFING_REQUIREMENTS = {"game plan",
                                                             "win conditions",
                                                             "early/middle/late priorities",
                                                             "mulligans",
                                                             "sequencing",
                                                             "interactions",
                                                             "resources to protect",
                                                             "common mistakes",
                                                             "situations to watch for",
                                                             "recovery",
                                                             "sideboard when applicable",
                                                             "upgrades and substitutions",
                                                             "structured plan items",
                                                             "Game-Day Quick Reference"};
const std::vector<std::string_view> BRIEFING_DRAFT_REQUIRED = {
    "readable_markdown", "quick_reference", "sections", "plan_items", "assumptions", "definition_refs"};
const std::vector<std::string_view> PLAN_ITEM_REQUIRED = {"plan_item_id", "category",        "guidance",
                                                          "rationale",    "conditions",      "related_card_refs",
                                                          "priority",     "definition_refs", "confidence"};
// Drives both the properties and the required list of the quick reference, so a name added here
// needs no second edit unless its value is a list.
const std::vector<std::string_view> QUICK_REFERENCE_REQUIRED = {
    "readable_markdown",     "plan_item_refs",     "mulligan_rule",     "opening_priority",
    "conditional_decisions", "protected_resource", "recovery_or_finish"};
// Every key must be present even when its value is unknown; the nullable ones are then written as
// null, not left out.
const std::vector<std::string_view> CARD_REF_REQUIRED = {
    "arena_id", "canonical_name", "logical_card_id", "printing_id", "set_code", "collector_number", "identity_state"};
const std::vector<std::string_view> ZONE_NAMES = {"commanders", "companions", "mainboard", "sideboard"};

// Accepts any range whose elements convert to string_view, so strings, views and constant arrays
// share it. The JSON value stores its own copy of each text.
template <typename Texts>
Json text_array(const Texts& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(std::string_view(text));
  return out;
}

// Rejects the empty text, though a text of blanks alone still passes.
Json string_schema() { return Json{{"type", "string"}, {"minLength", 1}}; }
// The list itself may be empty; only its entries must have content.
Json string_list_schema() { return Json{{"type", "array"}, {"items", string_schema()}}; }
Json nullable_string_schema() { return Json{{"type", Json::array({"string", "null"})}}; }
Json array_of(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }
Json enum_schema(const Json& values) { return Json{{"enum", values}}; }

// A closed object: every property listed, `required` all of them but the
// optional ones, nothing else allowed.
Json closed_object(Json properties, const std::vector<std::string_view>& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["additionalProperties"] = false;
  schema["required"] = text_array(required);
  schema["properties"] = std::move(properties);
  return schema;
}

Json card_ref_schema() {
  Json properties = Json::object();
  // `minimum` applies to numbers only, so null passes while 0 is rejected.
  properties["arena_id"] = Json{{"type", Json::array({"integer", "null"})}, {"minimum", 1}};
  properties["canonical_name"] = string_schema();
  for (const char* key : {"logical_card_id", "printing_id", "set_code", "collector_number"}) {
    properties[key] = nullable_string_schema();
  }
  properties["identity_state"] = enum_schema(Json::array({"exact", "ambiguous", "unresolved"}));
  return closed_object(std::move(properties), CARD_REF_REQUIRED);
}

Json zones_schema() {
  Json entry_properties = Json::object();
  entry_properties["card_ref"] = card_ref_schema();
  // A card that is not used is left out of the zone, since a quantity of 0 fails.
  entry_properties["quantity"] = Json{{"type", "integer"}, {"minimum", 1}};
  const Json entry = closed_object(std::move(entry_properties), {"card_ref", "quantity"});
  Json properties = Json::object();
  // The same entry schema is copied into each zone. No minimum length is set, so an unused zone is
  // an empty array, but it must still be present because all zone names are required.
  for (const std::string_view zone : ZONE_NAMES) properties[std::string(zone)] = array_of(entry);
  return closed_object(std::move(properties), ZONE_NAMES);
}

Json plan_item_schema() {
  Json properties = Json::object();
  properties["plan_item_id"] = string_schema();
  // Takes the allowed categories from the shared order constant, so the schema follows when that
  // list changes.
  properties["category"] = enum_schema(text_array(PLAN_ITEM_CATEGORY_ORDER));
  properties["guidance"] = string_schema();
  properties["rationale"] = string_schema();
  properties["conditions"] = string_list_schema();
  properties["related_card_refs"] = array_of(card_ref_schema());
  properties["priority"] = enum_schema(Json::array({"core", "important", "situational"}));
  properties["definition_refs"] = string_list_schema();
  properties["confidence"] = enum_schema(Json::array({"high", "medium", "low", "unknown"}));
  return closed_object(std::move(properties), PLAN_ITEM_REQUIRED);
}

Json briefing_draft_schema() {
  Json quick = Json::object();
  for (const std::string_view key : QUICK_REFERENCE_REQUIRED) {
    // Two keys hold lists and the rest hold one text: "plan_item_refs" becomes an array,
    // "mulligan_rule" a string. A new key is a string unless it is added to this test.
    const bool list = key == "plan_item_refs" || key == "conditional_decisions";
    quick[std::string(key)] = list ? string_list_schema() : string_schema();
  }
  Json sections = Json::object();
  for (const std::string_view key : BRIEFING_SECTION_KEYS) {
    // JSON Schema cannot demand that a text equal an id found elsewhere in the answer. The schema
    // therefore asks only for strings, and the description carries the rule to the writer.
    sections[std::string(key)] =
        Json{{"type", "array"}, {"items", Json{{"type", "string"}, {"description", SECTION_ITEM_DESCRIPTION}}}};
  }
  // closed_object takes a vector, so the constant array is copied into one. Properties and
  // required names come from the same keys, which makes every section mandatory.
  const std::vector<std::string_view> section_keys(BRIEFING_SECTION_KEYS.begin(), BRIEFING_SECTION_KEYS.end());

  Json properties = Json::object();
  properties["readable_markdown"] = string_schema();
  properties["quick_reference"] = closed_object(std::move(quick), QUICK_REFERENCE_REQUIRED);
  properties["sections"] = closed_object(std::move(sections), section_keys);
  // At least one plan item is needed, because the sections and the quick reference refer to items
  // by id.
  properties["plan_items"] = Json{{"type", "array"}, {"minItems", 1}, {"items", plan_item_schema()}};
  properties["assumptions"] = string_list_schema();
  properties["definition_refs"] = string_list_schema();
  return closed_object(std::move(properties), BRIEFING_DRAFT_REQUIRED);
}

Json proposal_schema(const Json& outcomes, std::string_view format_id) {
  Json properties = Json::object();
  properties["proposal_id"] = Json{{"type", "string"}};
  // Limits each proposal to a requested outcome. That no outcome is answered twice cannot be seen
  // from a single proposal, so answer_schema checks it over the whole array.
  properties["outcome_type"] = enum_schema(outcomes);
  properties["title"] = string_schema();
  // The answer must repeat the requested format exactly; any other value fails the schema.
  properties["format_claim"] = Json{{"const", format_id}};
  properties["zones"] = zones_schema();
  properties["strategy_summary"] = string_schema();
  for (const char* key :
       {"preference_fit_explanation", "craft_claims", "substitution_claims", "assumptions", "uncertainties"}) {
    properties[key] = string_list_schema();
  }
  properties["briefing_draft"] = briefing_draft_schema();
  return closed_object(std::move(properties), CONTRACT_PROPOSAL_REQUIRED);
}

Json answer_schema(const Json& outcomes, std::string_view format_id, std::string_view request_id) {
  Json properties = Json::object();
  properties["schema"] = Json{{"const", DECK_PROPOSAL_RESPONSE_SCHEMA}};
  // Ties the answer to one request, so an answer written for another request does not validate.
  properties["request_id"] = Json{{"const", request_id}};
  properties["provider_label"] = nullable_string_schema();
  // Equal minimum and maximum fix the number of proposals to the number of outcomes: three
  // outcomes demand exactly three proposals.
  properties["proposals"] = Json{{"type", "array"},
                                 {"minItems", outcomes.size()},
                                 {"maxItems", outcomes.size()},
                                 {"items", proposal_schema(outcomes, format_id)}};
  properties["response_warnings"] = string_list_schema();
  std::vector<std::string_view> required = {"schema"};
  required.insert(required.end(), REQUIRED_TOP_LEVEL.begin(), REQUIRED_TOP_LEVEL.end());
  Json schema = closed_object(std::move(properties), required);
  schema["$schema"] = JSON_SCHEMA_DRAFT;

  // Each requested outcome answered exactly once.
  Json all_of = Json::array();
  for (const Json& outcome : outcomes) {
    // All three parts are needed. `properties` alone also accepts an object without outcome_type,
    // or a value that is no object, and such an entry would be counted as a match.
    Json contains = Json{{"type", "object"},
                         {"required", Json::array({"outcome_type"})},
                         {"properties", {{"outcome_type", {{"const", outcome}}}}}};
    // `contains` alone means at least one match; the upper bound turns it into exactly one. For
    // outcomes A and B, two proposals for A have the right length, yet fail both rules: A matches
    // twice and B not at all. The requested outcomes must be distinct, since a repeated one would
    // raise the length while still allowing a single match.
    all_of.push_back(Json{
        {"properties", {{"proposals", {{"contains", std::move(contains)}, {"minContains", 1}, {"maxContains", 1}}}}}});
  }
  schema["allOf"] = std::move(all_of);
  return schema;
}

}  // namespace

Json deck_proposal_response_contract(const std::vector<std::string>& requested_outcomes, std::string_view format_id,
                                     std::string_view request_id) {
  // One array feeds the plain list and the schema, so the two cannot name different outcomes.
  const Json outcomes = text_array(requested_outcomes);
  Json contract = Json::object();
  contract["schema"] = RESPONSE_CONTRACT_SCHEMA;
  contract["response_schema"] = DECK_PROPOSAL_RESPONSE_SCHEMA;
  contract["requested_outcomes"] = outcomes;
  contract["required_format_claim"] = format_id;
  contract["proposal_count"] = requested_outcomes.size();
  contract["json_schema"] = answer_schema(outcomes, format_id, request_id);
  // From here on the contract repeats the schema's required names as flat lists, taken from the
  // same constants.
  contract["required_top_level"] = text_array(REQUIRED_TOP_LEVEL);
  contract["proposal_required"] = text_array(CONTRACT_PROPOSAL_REQUIRED);
  contract["briefing_requirements"] = text_array(BRIEFING_REQUIREMENTS);
  contract["briefing_draft_required"] = text_array(BRIEFING_DRAFT_REQUIRED);
  contract["briefing_section_keys"] = text_array(BRIEFING_SECTION_KEYS);
  contract["plan_item_required"] = text_array(PLAN_ITEM_REQUIRED);
  contract["quick_reference_required"] = text_array(QUICK_REFERENCE_REQUIRED);
  // The remaining entries state in words what the schema cannot test, such as whether a deck is
  // complete or a card identity was invented.
  contract["complete_deck_rule"] =
      "Every proposal must list the complete deck, including all lands and every applicable Commander, Companion, "
      "Deck, and Sideboard card. Never omit unchanged cards.";
  contract["identifier_rule"] =
      "AI plan_item_id values are temporary import references and will be replaced by Tovrin.";
  contract["section_reference_rule"] =
      "Every briefing_draft.sections array must contain only exact plan_item_id values from that proposal's "
      "briefing_draft.plan_items. Put coaching prose in readable_markdown and plan_items guidance, not in sections.";
  contract["identity_rule"] = "Use supplied card_ref values. Do not invent an official identity for unresolved cards.";
  contract["validation_rule"] =
      "AI craft, legality, and buildability claims are provisional until Tovrin validates them locally.";
  return contract;
}

// Reads the three inputs from a build request and passes them to the overload above, keeping the
// order of the outcomes. An outcome, format id or request id that is not text makes get throw, so
// no partial contract is returned.
Json deck_proposal_response_contract(const Json& request) {
  std::vector<std::string> outcomes;
  for (const Json& outcome : json_member(request, "requested_outcomes")) outcomes.push_back(outcome.get<std::string>());
  return deck_proposal_response_contract(outcomes, json_member(request, "format_id").get<std::string>(),
                                         json_member(request, "request_id").get<std::string>());
}

std::string response_contract_bytes(const Json& contract) { return canonical_json_bytes(contract); }

}  // namespace tovrin
