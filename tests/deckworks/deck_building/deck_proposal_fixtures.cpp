/*
 * Assembles proposal JSON from small builders: references go into entries, entries into zones, and
 * zones into one proposal. Facts and rules stand beside it and are joined to the cards by the key
 * "logical:" plus the logical id, so a renamed id has to change in all three places. Each call
 * returns a fresh value, so a test can edit its copy without affecting another.
 */
#include "deckworks/deck_building/deck_proposal_fixtures.h"

namespace tovrin::deck_proposal_fixtures {

// The printing id is derived from the logical id: "shock" gives "p-shock" and the key
// "logical:shock".
Json card_ref(const std::string& name, const std::string& logical_id, int arena_id) {
  return Json{{"arena_id", arena_id},
              {"canonical_name", name},
              {"logical_card_id", logical_id},
              {"printing_id", "p-" + logical_id},
              {"set_code", "FDN"},
              {"collector_number", "1"},
              {"identity_state", "exact"}};
}

Json strike() { return card_ref("Lightning Strike", "lightning-strike", 68500); }

Json mountain() { return card_ref("Mountain", "mountain", 100); }

Json shock() { return card_ref("Shock", "shock", 200); }

// Arena ids are local to this set: 300 is Red Dragon here but Shock in the package fixtures'
// lookup(), so references from the two do not mix.
Json dragon() { return card_ref("Red Dragon", "red-dragon", 300); }

Json sphinx() { return card_ref("Blue Sphinx", "blue-sphinx", 400); }

// With a null logical_card_id no "logical:" key can be formed, so this reference matches nothing
// in card_facts() or format_rules().
Json placeholder() {
  return Json{{"arena_id", nullptr},           {"canonical_name", "Unknown proposed card"},
              {"logical_card_id", nullptr},    {"printing_id", nullptr},
              {"set_code", nullptr},           {"collector_number", nullptr},
              {"identity_state", "unresolved"}};
}

// Quantity is Json, so a test can also pass a null, a string or a fraction.
Json entry(Json card_ref, Json quantity) {
  return Json{{"card_ref", std::move(card_ref)},
              {"quantity", std::move(quantity)},
              {"entry_provenance", {{"source", "ai_response"}, {"evidence_label", "ai_interpretation"}}}};
}

// All four zones are present as arrays, so a test can assign one and leave the rest valid.
Json empty_zones() {
  return Json{{"commanders", Json::array()},
              {"companions", Json::array()},
              {"mainboard", Json::array()},
              {"sideboard", Json::array()}};
}

// The format is fixed to standard, so these facts still say standard when used beside
// brawl_rules().
Json fact(const std::string& name, const std::string& rarity, Json color_identity) {
  return Json{{"canonical_name", name},
              {"rarity", rarity},
              {"color_identity", std::move(color_identity)},
              {"format_id", "standard"},
              {"format_legality", "legal"}};
}

Json card_facts() {
  // Mountain needs Json::array() for its colors: {"R"} becomes a one-element array, but an empty
  // brace pair would become null.
  return Json{{"logical:lightning-strike", fact("Lightning Strike", "rare", {"R"})},
              {"logical:mountain", fact("Mountain", "common", Json::array())},
              {"logical:shock", fact("Shock", "common", {"R"})},
              {"logical:red-dragon", fact("Red Dragon", "rare", {"R"})},
              {"logical:blue-sphinx", fact("Blue Sphinx", "mythic", {"U"})}};
}

// Proposal() sits right on these limits: 4 + 56 cards make the minimum of 60, and 4 Strikes equal
// copy_limit. The 56 Mountains go past that limit, and Mountain is the one key listed as a basic
// land.
Json format_rules() {
  return Json{
      {"format_id", "standard"},
      {"source_state", "current"},
      {"source_id", "local_scryfall_lookup"},
      {"version", "2026-03-20T00:00:00Z"},
      {"effective_at", "2026-03-20T00:00:00Z"},
      {"mainboard_min", 60},
      {"mainboard_max", nullptr},
      {"commander_count", 0},
      {"singleton", false},
      {"sideboard_max", 15},
      {"companion_max", 1},
      {"copy_limit", 4},
      {"availability_scope", "owned_collection"},
      {"available_card_quantities", nullptr},
      {"basic_land_keys", {"logical:mountain"}},
      {"legal_card_keys",
       {"logical:blue-sphinx", "logical:lightning-strike", "logical:mountain", "logical:red-dragon", "logical:shock"}},
      {"banned_card_keys", Json::array()}};
}

// Fields not reassigned keep their Standard values, so copy_limit still reads 4 beside singleton
// true. The 99 mainboard cards and one commander make 100.
Json brawl_rules() {
  Json rules = format_rules();
  rules["format_id"] = "brawl";
  rules["mainboard_min"] = 99;
  rules["mainboard_max"] = 99;
  rules["commander_count"] = 1;
  rules["singleton"] = true;
  rules["sideboard_max"] = 0;
  return rules;
}

Json plan_item(const std::string& id, Json related_card_refs) {
  return Json{{"plan_item_id", id},
              {"category", "game_plan"},
              {"guidance", "Burn blockers, then attack."},
              {"rationale", "The deck is fast."},
              {"conditions", Json::array()},
              {"related_card_refs", std::move(related_card_refs)},
              {"priority", "core"},
              {"definition_refs", Json::array()},
              {"confidence", "medium"}};
}

Json proposal() {
  Json zones = empty_zones();
  // Taking even one card out leaves 59, below the Standard minimum.
  zones["mainboard"] = Json::array({entry(strike(), 4), entry(mountain(), 56)});
  return Json{{"proposal_id", PROPOSAL_ID},
              {"outcome_type", "no_crafts"},
              {"title", "Mono-red burn"},
              {"format_claim", "standard"},
              {"zones", std::move(zones)},
              {"strategy_summary", "Burn and attack."},
              {"preference_fit_explanation", Json::array()},
              {"craft_claims", Json::array()},
              {"substitution_claims", Json::array()},
              {"assumptions", Json::array()},
              {"uncertainties", Json::array()},
              {"briefing_draft", {{"plan_items", Json::array({plan_item("ai-1", Json::array({strike()}))})}}}};
}

}  // namespace tovrin::deck_proposal_fixtures
