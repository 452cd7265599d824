// The response contract of a Constructed package: its rules and lists, the
// answer's JSON Schema with one proposal per requested outcome, every
// closed object closed and complete, and byte-identical members for equal
// request values.
#include "deckworks/deck_building/deck_response_contract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/files.h"
#include "deckworks/deck_building/deck_request_fixtures.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_request_fixtures;

// Draws a new fixed_ids() factory on each call, so repeated calls use the same ids and can be
// compared byte for byte.
Json contract_for_request() {
  const DeckBuildRequestPreview preview = preview_deck_build_request(describe_input());
  return deck_proposal_response_contract(preview.request);
}

// Every object of the schema that carries additionalProperties, with its
// JSON path; walked without recursion.
std::vector<std::pair<std::string, const Json*>> closed_objects(const Json& schema) {
  // The pointers lead into the caller's schema, which must outlive the returned list.
  std::vector<std::pair<std::string, const Json*>> found;
  std::vector<std::pair<std::string, const Json*>> pending = {{"$", &schema}};
  while (!pending.empty()) {
    // Copies the pair before pop_back() destroys it; a reference would dangle while the children
    // are pushed.
    auto [path, value] = pending.back();
    pending.pop_back();
    if (value->is_object() && value->contains("additionalProperties")) found.emplace_back(path, value);
    if (value->is_structured()) {
      // Arrays are walked too, with the index as key, so the first outcome rule has the path
      // "$/allOf/0". Scalars end the walk.
      for (const auto& [key, child] : value->items()) pending.emplace_back(path + "/" + key, &child);
    }
  }
  return found;
}

TEST(DeckResponseContract, AsksForOneProposalPerRequestedOutcome) {
  const Json contract = contract_for_request();
  // The first id the factory hands out becomes the request id.
  const std::string request_id = DRAWN_IDS[0];
  EXPECT_EQ(contract["schema"], "tovrin-deck-proposal-response-contract/3");
  EXPECT_EQ(contract["response_schema"], "tovrin-deck-proposal-response/1");
  EXPECT_EQ(contract["requested_outcomes"], Json::array({"no_crafts", "within_budget"}));
  EXPECT_EQ(contract["required_format_claim"], "historic");
  EXPECT_EQ(contract["proposal_count"], 2);
  EXPECT_EQ(contract["required_top_level"], Json::array({"request_id", "proposals", "response_warnings"}));
  EXPECT_EQ(contract["briefing_section_keys"].size(), 16u);
  EXPECT_EQ(contract["briefing_section_keys"][0], "deck_identity");
  EXPECT_EQ(contract["briefing_section_keys"][15], "upgrades_and_substitutions");
  EXPECT_EQ(contract["briefing_requirements"].back(), "Game-Day Quick Reference");

  const Json& schema = contract["json_schema"];
  EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(schema["properties"]["request_id"], (Json{{"const", request_id}}));
  EXPECT_EQ(schema["properties"]["schema"], (Json{{"const", "tovrin-deck-proposal-response/1"}}));
  const Json& proposals = schema["properties"]["proposals"];
  EXPECT_EQ(proposals["minItems"], 2);
  EXPECT_EQ(proposals["maxItems"], 2);
  const Json& proposal = proposals["items"];
  EXPECT_EQ(proposal["properties"]["outcome_type"], (Json{{"enum", {"no_crafts", "within_budget"}}}));
  EXPECT_EQ(proposal["properties"]["format_claim"], (Json{{"const", "historic"}}));
  EXPECT_EQ(proposal["required"], contract["proposal_required"]);

  // Asserts rather than expects, because the loop below indexes both rules and a const Json must
  // not be indexed out of range.
  ASSERT_EQ(schema["allOf"].size(), 2u);
  const std::vector<std::string> outcomes = {"no_crafts", "within_budget"};
  // Each rule demands exactly one proposal with its outcome. Together with minItems and maxItems
  // of 2, this rules out a repeated outcome, a missing one and an extra proposal.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Json& rule = schema["allOf"][i]["properties"]["proposals"];
    EXPECT_EQ(rule["contains"]["properties"]["outcome_type"], (Json{{"const", outcomes[i]}}));
    // Without this, a proposal lacking outcome_type would satisfy the contains rule, since
    // properties says nothing about absent keys.
    EXPECT_EQ(rule["contains"]["required"], Json::array({"outcome_type"}));
    EXPECT_EQ(rule["minContains"], 1);
    EXPECT_EQ(rule["maxContains"], 1);
  }

  const Json& briefing = proposal["properties"]["briefing_draft"];
  const Json& sections = briefing["properties"]["sections"];
  // Collects the keys in stored order and compares them as an array, so a section out of place
  // fails as well as a missing one.
  std::vector<std::string> section_keys;
  for (const auto& [key, value] : sections["properties"].items()) section_keys.push_back(key);
  EXPECT_EQ(Json(section_keys), contract["briefing_section_keys"]);
  EXPECT_EQ(sections["properties"]["sideboard"]["items"]["description"],
            "Exact plan_item_id from this proposal's briefing_draft.plan_items. Do not put coaching prose in this "
            "array.");
  const Json& plan_item = briefing["properties"]["plan_items"];
  EXPECT_EQ(plan_item["minItems"], 1);
  EXPECT_EQ(plan_item["items"]["properties"]["category"]["enum"][0], "game_plan");
  EXPECT_EQ(plan_item["items"]["properties"]["category"]["enum"].size(), 16u);
  const Json& card_ref = proposal["properties"]["zones"]["properties"]["mainboard"]["items"]["properties"]["card_ref"];
  EXPECT_EQ(card_ref["properties"]["identity_state"]["enum"], Json::array({"exact", "ambiguous", "unresolved"}));
  // In JSON Schema, minimum applies to numbers alone, so null passes while 0 is refused.
  EXPECT_EQ(card_ref["properties"]["arena_id"], (Json{{"type", {"integer", "null"}}, {"minimum", 1}}));
}

TEST(DeckResponseContract, EveryClosedObjectRequiresAllButTheTwoOptionalProperties) {
  // Held in a local because the list from closed_objects() points into it.
  const Json contract = contract_for_request();
  // The count of 16 is 3 for the answer, proposal and zones, 8 for an entry and a card reference
  // in each of four zones, and 5 for the briefing parts. A new closed object in the schema has to
  // be added to it.
  const auto closed = closed_objects(contract["json_schema"]);
  // The answer, a proposal, its zones, an entry and its card reference in
  // each of the four zones, the briefing, its quick reference, its
  // sections, a plan item and its card reference.
  EXPECT_EQ(closed.size(), 16u);
  // Records which exemptions were met, so the final check fails if either optional property
  // vanishes from the schema.
  std::set<std::string> optional_seen;
  for (const auto& [path, object] : closed) {
    SCOPED_TRACE(path);
    EXPECT_EQ((*object)["additionalProperties"], false);
    EXPECT_EQ((*object)["type"], "object");
    std::vector<std::string> expected;
    // Any property outside the two exemptions is expected to be required, so a new optional one
    // fails here until it is exempted.
    for (const auto& [key, value] : (*object)["properties"].items()) {
      if (key == "provider_label" || key == "proposal_id") {
        optional_seen.insert(key);
      } else {
        expected.push_back(key);
      }
    }
    std::vector<std::string> required = (*object)["required"].get<std::vector<std::string>>();
    // Both lists are sorted because the order of required need not follow that of the properties.
    std::sort(required.begin(), required.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(required, expected);
  }
  EXPECT_EQ(optional_seen, (std::set<std::string>{"provider_label", "proposal_id"}));
}

TEST(DeckResponseContract, EqualRequestValuesGiveIdenticalBytes) {
  // Builds the contract from two separate previews, so the comparison covers the whole path from
  // request to bytes.
  const Json first = contract_for_request();
  const std::string bytes = response_contract_bytes(first);
  EXPECT_EQ(response_contract_bytes(contract_for_request()), bytes);
  EXPECT_EQ(bytes, canonical_json_bytes(first));
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  EXPECT_EQ(bytes.rfind("{\n  \"briefing_draft_required\"", 0), 0u);  // keys sorted

  // Another request differs in its id and nothing else.
  const std::string other_id = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
  // Swapping the id in the first text gives the expected text for the second request, wherever and
  // however often the id appears.
  std::string expected = bytes;
  // The search resumes at the replaced spot without stepping past it. It still ends, because the
  // new id does not contain the old one.
  for (std::size_t at = expected.find(DRAWN_IDS[0]); at != std::string::npos; at = expected.find(DRAWN_IDS[0], at)) {
    expected.replace(at, DRAWN_IDS[0].size(), other_id);
  }
  EXPECT_EQ(
      response_contract_bytes(deck_proposal_response_contract({"no_crafts", "within_budget"}, "historic", other_id)),
      expected);

  // One outcome must shrink the count, the allOf rules and maxItems together.
  const Json single = deck_proposal_response_contract({"ambitious_upgrade"}, "standard_brawl", other_id);
  EXPECT_EQ(single["proposal_count"], 1);
  EXPECT_EQ(single["json_schema"]["allOf"].size(), 1u);
  EXPECT_EQ(single["json_schema"]["properties"]["proposals"]["maxItems"], 1);

  // Files are written when the environment variable is set; otherwise the test leaves nothing on
  // disk.
  if (const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS")) {
    const fs::path folder = fs::path(artifacts) / "deck_response_contract";
    fs::create_directories(folder);
    write_file(folder / RESPONSE_CONTRACT_FILE, bytes);
    // Stores the id beside the contract, so a reader of the artifacts can tell which request the
    // bytes belong to.
    write_file(folder / "request_id.txt", DRAWN_IDS[0] + "\n");
  }
}

}  // namespace
}  // namespace tovrin
