/*
 * Builds an answer as a provider would return it, from entries and plan items up through the
 * briefing and proposals to the whole document. Card mentions are looser than the exact references
 * in allowed_refs(), often just a logical id. The parts refer to each other by plan item id and by
 * STRIKE_KEY, so those strings must stay equal across the builders.
 */
#include "deckworks/deck_building/deck_response_fixtures.h"

namespace tovrin::deck_response_fixtures {

Json strike_ref() { return contract_fixtures::card_ref(68500, "m19-152"); }

// The one allowed card, filed under the same key that the definition_refs below use.
Json allowed_refs() { return Json{{STRIKE_KEY, strike_ref()}}; }

// Both parts are Json, so a test can pass a malformed reference or quantity.
Json answer_entry(Json card_ref, Json quantity) {
  return Json{{"card_ref", std::move(card_ref)}, {"quantity", std::move(quantity)}};
}

// The related card pairs the right logical id with the name "Bolt-ish", which is not the card's
// name, so the id is the part that identifies it.
Json answer_plan_item(const std::string& id, const std::string& category, const std::string& guidance) {
  return Json{{"plan_item_id", id},
              {"category", category},
              {"guidance", guidance},
              {"rationale", "The deck is cheap and fast."},
              {"conditions", {"the opponent is slow"}},
              {"related_card_refs", Json::array({{{"logical_card_id", "lightning-strike"}, {"name", "Bolt-ish"}}})},
              {"priority", "core"},
              {"definition_refs", {STRIKE_KEY}},
              {"confidence", "medium"}};
}

Json briefing_draft() {
  // Every section starts as an empty array, so all 16 keys are present even though just two
  // sections get content.
  Json sections = Json::object();
  for (const char* name : {"deck_identity", "win_conditions", "early_game", "mid_game", "late_game", "mulligan",
                           "keep_patterns", "mulligan_patterns", "sequencing", "interactions", "protect_resources",
                           "common_mistakes", "watch_for", "recovery", "sideboard", "upgrades_and_substitutions"}) {
    sections[name] = Json::array();
  }
  // These ids must equal those of the plan items below; "ai-plan-1" is also cited by the quick
  // reference.
  sections["deck_identity"] = {"ai-plan-1"};
  sections["early_game"] = {"ai-plan-2"};
  return Json{{"sections", sections},
              {"plan_items", Json::array({answer_plan_item("ai-plan-1", "game_plan", "Burn every early blocker."),
                                          answer_plan_item("ai-plan-2", "early_game", "Hold Strike for a two-drop.")})},
              {"assumptions", {"The opponent plays creatures."}},
              {"definition_refs", {STRIKE_KEY}},
              {"quick_reference",
               {{"readable_markdown", "Burn blockers, then face."},
                {"plan_item_refs", {"ai-plan-1"}},
                {"mulligan_rule", "Keep two lands and a Strike."},
                {"opening_priority", "Land, pass, Strike."},
                {"conditional_decisions", {"If they go wide, burn the biggest."}},
                {"protected_resource", "Life total."},
                {"recovery_or_finish", "Burn to the face."}}},
              {"readable_markdown", "# Plan\n\nBurn blockers early, then go face.\n"}};
}

// The outcome also goes into the title, so no_crafts gives "Strike no_crafts" and the proposals
// can be told apart. No proposal_id is set, which the contract allows.
Json answer_proposal(const std::string& outcome) {
  return Json{{"outcome_type", outcome},
              {"title", "Strike " + outcome},
              {"format_claim", "standard"},
              {"zones",
               {{"commanders", Json::array()},
                {"companions", Json::array()},
                {"mainboard", Json::array({answer_entry({{"logical_card_id", "lightning-strike"}}, 4)})},
                {"sideboard", Json::array()}}},
              {"strategy_summary", "Burn everything."},
              {"preference_fit_explanation", {"Red, as asked."}},
              {"craft_claims", Json::array()},
              {"substitution_claims", Json::array()},
              {"assumptions", {"Sixty cards."}},
              {"uncertainties", Json::array()},
              {"briefing_draft", briefing_draft()}};
}

// Holds one proposal for each of the two outcomes describe_input() requests, in the same order.
// The format claim is standard, though, where describe_input() asks for historic.
Json answer() {
  return Json{{"schema", "tovrin-deck-proposal-response/1"},
              {"request_id", REQUEST_ID},
              {"provider_label", "Helpful AI"},
              {"response_warnings", Json::array()},
              {"proposals", Json::array({answer_proposal("no_crafts"), answer_proposal("within_budget")})}};
}

// Calling dump() without an indent gives compact text on one line, and it throws if a string is
// not valid UTF-8.
std::string bytes(const Json& value) { return value.dump(); }

}  // namespace tovrin::deck_response_fixtures
