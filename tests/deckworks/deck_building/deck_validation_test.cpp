// Local validation of a returned proposal: the overall-result rules, the
// finding numbers across both lists, copy limits with basic lands, an
// off-colour Brawl card, a limited-pool shortfall, stale card data, the
// substitution claims, hostile quantities and the inputs that refuse, and
// the craft overlap of several proposals.
#include "deckworks/deck_building/deck_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "deck_proposal_fixtures.h"
#include "state/contract_fixtures.h"
#include "state/record_contracts.h"

namespace tovrin {
namespace {

namespace fx = deck_proposal_fixtures;

// Each Inputs builds its own fixtures through the default member initialisers, so a change in one
// case can't leak into the next. Left unchanged, they describe 4 Lightning Strike and 56 Mountain
// in standard, which validates as pass_buildable_now. The tests below alter that passing baseline.
struct Inputs {
  Json proposal = fx::proposal();
  Json snapshot = contract_fixtures::collection_snapshot();
  Json request = contract_fixtures::deck_build_request();
  Json facts = fx::card_facts();
  Json rules = fx::format_rules();
};

// The proposal-set id, validation id and timestamp are fixed, so results differ only through
// Inputs. The craft overlap test calls the validator directly instead, because it needs a
// different validation id per result.
Json validate(const Inputs& in) {
  return validate_deck_proposal_locally(in.proposal, fx::PROPOSAL_SET_ID, in.snapshot, in.request, in.facts, in.rules,
                                        fx::VALIDATION_ID, fx::CREATED_AT);
}

// Order is kept, so comparing with an expected vector checks the sequence of the findings as well
// as their wording.
std::vector<std::string> statements(const Json& findings) {
  std::vector<std::string> out;
  for (const Json& finding : findings) out.push_back(finding["statement"].get<std::string>());
  return out;
}

// Returns a reference into in.proposal, so assigning to it or pushing onto it edits the deck under
// test. In the baseline, index 0 is Lightning Strike and index 1 is Mountain; the tests that index
// it rely on that until they replace the array.
Json& mainboard(Inputs& in) { return in.proposal["zones"]["mainboard"]; }

// Two unowned rare Red Dragons in place of two Mountains.
void add_dragons(Inputs& in) {
  // 4 + 54 + 2 keeps the main deck at 60, so the minimum size is still met and the outcome turns
  // on the two crafts.
  mainboard(in)[1]["quantity"] = 54;
  mainboard(in).push_back(fx::entry(fx::dragon(), 2));
}

// One of the four Lightning Strike as the companion, a Mountain in its place.
void move_strike_to_companion(Inputs& in) {
  // 3 + 57 holds the main deck at 60 without counting the companion, and Lightning Strike stays at
  // four copies over both zones. That leaves companion permission as the question to decide.
  mainboard(in)[0]["quantity"] = 3;
  mainboard(in)[1]["quantity"] = 57;
  in.proposal["zones"]["companions"] = Json::array({fx::entry(fx::strike(), 1)});
}

// A Brawl deck of a red commander and 99 singleton cards: Lightning Strike,
// 97 Mountain and `extra` (Shock unless replaced).
Inputs brawl_inputs(Json extra = fx::shock()) {
  // The request, the claim and the rules must all name the same format: a differing claim makes
  // the deck illegal, and differing rules are refused with an exception. The counts are 1 + 97 + 1
  // = 99 main deck cards beside one commander.
  Inputs in;
  in.request["format_id"] = "brawl";
  in.proposal["format_claim"] = "brawl";
  in.rules = fx::brawl_rules();
  in.proposal["zones"]["commanders"] = Json::array({fx::entry(fx::dragon(), 1)});
  mainboard(in) = Json::array({fx::entry(fx::strike(), 1), fx::entry(fx::mountain(), 97), fx::entry(extra, 1)});
  in.facts["logical:red-dragon"]["rarity"] = "rare";
  // The commander is owned, so only legality decides.
  Json holding = in.snapshot["holdings"][0];
  holding["card_ref"] = fx::dragon();
  holding["logical_usable_quantity"] = 1;
  // push_back stores a copy, so the same holding can serve as the template for the next two. The
  // order matters: the copy-limit test reaches the Shock holding by position, as holdings[3].
  in.snapshot["holdings"].push_back(holding);
  Json shock_holding = holding;
  shock_holding["card_ref"] = fx::shock();
  in.snapshot["holdings"].push_back(shock_holding);
  Json sphinx_holding = holding;
  // The Sphinx is owned as well, so a deck that uses it can fail on colour identity without a
  // missing copy clouding the result.
  sphinx_holding["card_ref"] = fx::sphinx();
  in.snapshot["holdings"].push_back(sphinx_holding);
  return in;
}

TEST(DeckValidation, OwnedLegalDeckIsBuildableNowWithEveryRarityAtZero) {
  Inputs in;
  const Json result = validate(in);
  EXPECT_EQ(result["overall_result"], "pass_buildable_now");
  EXPECT_EQ(result["validation_state"], "valid");
  EXPECT_EQ(result["source_record_ids"], Json::array({fx::PROPOSAL_ID, contract_fixtures::SNAPSHOT_ID}));
  EXPECT_EQ(result["provenance"]["proposal_set_id"], fx::PROPOSAL_SET_ID);
  EXPECT_EQ(result["legality_result"]["state"], "legal");
  // The extra parentheses are needed because the preprocessor doesn't treat braces as grouping;
  // without them the commas inside the list would split it into several macro arguments.
  EXPECT_EQ(result["legality_source"], (Json{{"state", "current"},
                                             {"source_id", "local_scryfall_lookup"},
                                             {"version", "2026-03-20T00:00:00Z"},
                                             {"effective_at", "2026-03-20T00:00:00Z"}}));
  EXPECT_EQ(result["card_definition_source"], (Json{{"version", "db-1"}, {"supplied_fact_count", 5}}));
  for (const char* rarity : {"common", "uncommon", "rare", "mythic"}) {
    EXPECT_EQ(result["wildcard_result"]["by_rarity"][rarity]["required"], 0) << rarity;
  }
  // A rarity with an unknown state doesn't spoil the overall result while the deck requires none
  // of it.
  EXPECT_EQ(result["wildcard_result"]["by_rarity"]["mythic"]["state"], "unknown");
  // Two printings of Lightning Strike in the snapshot count together; the
  // unowned basic land is never missing.
  EXPECT_EQ(result["ownership_result"]["cards"], (Json::array({{{"card_key", "logical:lightning-strike"},
                                                                {"name", "Lightning Strike"},
                                                                {"required", 4},
                                                                {"owned", 8},
                                                                {"missing", 0}},
                                                               {{"card_key", "logical:mountain"},
                                                                {"name", "Mountain"},
                                                                {"required", 56},
                                                                {"owned", 56},
                                                                {"missing", 0}}})));
  EXPECT_EQ(
      result["briefing_consistency_result"],
      (Json{{"state", "valid"}, {"findings", Json::array()}, {"referenced_card_keys", {"logical:lightning-strike"}}}));
  EXPECT_TRUE(result["blocking_findings"].empty());
  EXPECT_TRUE(result["non_blocking_findings"].empty());
}

// Every case edits a fresh baseline and must match both the overall result and the exact list of
// blocking statements. The combined cases fix the precedence: a construction fault beats
// illegality, and a stale legality source beats illegality too. Findings of the outranked kind are
// still listed.
TEST(DeckValidation, OverallResultFollowsTheFirstRuleThatApplies) {
  struct Case {
    std::string name;
    std::function<void(Inputs&)> change;
    std::string overall;
    std::vector<std::string> blocking;
  };
  const std::vector<Case> cases = {
      {"five copies across main deck and sideboard",
       [](Inputs& in) {
         // 3 copies here and 2 in the sideboard make 5, though neither zone alone exceeds 4, so
         // the limit has to be counted over the zones together. 3 + 57 keeps the main deck at 60
         // and avoids a second finding.
         mainboard(in) = Json::array({fx::entry(fx::strike(), 3), fx::entry(fx::mountain(), 57)});
         in.proposal["zones"]["sideboard"] = Json::array({fx::entry(fx::strike(), 2)});
       },
       "invalid",
       {"Lightning Strike has 5 copies; limit is 4."}},
      {"short main deck",
       [](Inputs& in) { mainboard(in)[1]["quantity"] = 50; },
       "invalid",
       {"Mainboard has 54; minimum is 60."}},
      {"other format claimed",
       [](Inputs& in) { in.proposal["format_claim"] = "historic"; },
       "illegal",
       {"Proposal claims format historic; requested format is standard."}},
      {"other format claimed with stale card data",
       [](Inputs& in) {
         in.proposal["format_claim"] = "historic";
         // With a stale source the legality verdict can't be relied on, so the result drops from
         // illegal to unknown, yet the format mismatch is still reported ahead of the source
         // finding.
         in.rules["source_state"] = "stale";
       },
       "unknown",
       {"Proposal claims format historic; requested format is standard.", "Legality source is stale or unavailable."}},
      {"banned card",
       [](Inputs& in) { in.rules["banned_card_keys"] = {"logical:lightning-strike"}; },
       "illegal",
       {"Lightning Strike is banned in standard."}},
      {"card outside the legal set",
       [](Inputs& in) { in.rules["legal_card_keys"] = {"logical:mountain"}; },
       "illegal",
       {"Lightning Strike is not in the supplied legal card set."}},
      {"no legal set supplied", [](Inputs& in) { in.rules.erase("legal_card_keys"); }, "unknown", {}},
      {"card without facts", [](Inputs& in) { in.facts.erase("logical:lightning-strike"); }, "unknown", {}},
      {"unknown proposed card",
       [](Inputs& in) { mainboard(in).push_back(fx::entry(fx::placeholder(), 1)); },
       "unknown",
       {"Unknown proposed card has unresolved card identity.",
        "Wildcard rarity is unknown for Unknown proposed card."}},
      {"companion without a companion list", [](Inputs& in) { move_strike_to_companion(in); }, "unknown", {}},
      {"companion outside the companion list",
       [](Inputs& in) {
         move_strike_to_companion(in);
         // Supplying a list turns the question from unknown into a definite no: the same companion
         // with no list, in the case above, gives unknown and no blocking finding.
         in.rules["companion_legal_keys"] = {"logical:shock"};
       },
       "illegal",
       {"Lightning Strike is not permitted as a companion."}},
      {"two rare crafts within a rare budget of two", [](Inputs& in) { add_dragons(in); }, "pass_within_budget", {}},
      {"two rare crafts over a rare budget of one",
       [](Inputs& in) {
         add_dragons(in);
         // Two rare crafts against a budget of 1 give over_budget, but no blocking finding: cost
         // shows in the overall result alone.
         in.request["wildcard_budget"]["rare"] = 1;
       },
       "over_budget",
       {}},
      {"two rare crafts with no rare budget",
       [](Inputs& in) {
         add_dragons(in);
         // A null budget means the limit isn't known. It is treated neither as zero, which would
         // give over_budget, nor as unlimited, which would pass.
         in.request["wildcard_budget"]["rare"] = nullptr;
       },
       "unknown",
       {}},
      {"briefing cites a card by Arena id while the deck has it by logical id",
       [](Inputs& in) {
         // With a null logical id the reference is keyed as arena:68500, while the deck's card is
         // keyed logical:lightning-strike. The keys are compared as they stand, without
         // translating one kind of id into the other, so the card counts as absent.
         in.proposal["briefing_draft"]["plan_items"][0]["related_card_refs"] =
             Json::array({{{"arena_id", 68500}, {"logical_card_id", nullptr}}});
       },
       "invalid",
       {"Briefing references arena:68500, which is absent from the proposed revision."}},
      {"briefing plan item without a card list",
       [](Inputs& in) { in.proposal["briefing_draft"]["plan_items"][0].erase("related_card_refs"); },
       "invalid",
       {"Briefing plan item 1 has invalid related_card_refs."}},
      {"briefing card reference without a key",
       [](Inputs& in) { in.proposal["briefing_draft"]["plan_items"][0]["related_card_refs"] = {"Shock"}; },
       "invalid",
       {"Briefing plan item 1 contains an unresolved card reference."}},
      {"briefing draft that is no object",
       [](Inputs& in) { in.proposal["briefing_draft"] = "plan"; },
       "invalid",
       {"Briefing draft is not an object."}},
      {"construction outranks illegality",
       [](Inputs& in) {
         // Both faults are present. The construction statement comes first in the list whatever
         // the order of these edits, and the overall result is invalid rather than illegal.
         in.proposal["format_claim"] = "historic";
         mainboard(in)[1]["quantity"] = 50;
       },
       "invalid",
       {"Mainboard has 54; minimum is 60.", "Proposal claims format historic; requested format is standard."}},
  };
  for (const Case& c : cases) {
    Inputs in;
    c.change(in);
    const Json result = validate(in);
    EXPECT_EQ(result["overall_result"], c.overall) << c.name;
    EXPECT_EQ(statements(result["blocking_findings"]), c.blocking) << c.name;
    // validation_state describes how complete the check was, not whether the deck passed: an
    // invalid or illegal deck still gives valid, and an unknown overall result gives
    // valid_with_warnings.
    EXPECT_EQ(result["validation_state"], std::string(c.overall == "unknown" ? "valid_with_warnings" : "valid"))
        << c.name;
  }
}

TEST(DeckValidation, UnknownReasonsNameWhatCouldNotBeKnown) {
  Inputs in;
  in.rules.erase("legal_card_keys");
  in.facts.erase("logical:mountain");
  in.proposal["zones"]["companions"] = Json::array({fx::entry(fx::strike(), 1)});
  // The placeholder has no identity to build a key from, so it is keyed by its zero-based
  // position. As the third main deck entry it becomes unresolved:2, and it adds an identity, a
  // rarity and a definition reason under that key.
  mainboard(in).push_back(fx::entry(fx::placeholder(), 1));
  in.rules["source_state"] = "unsupported";
  const Json result = validate(in);
  // The comparison is ordered: the legal-set reason leads, the per-card reasons follow, and the
  // companion and source reasons close the list. The sequence doesn't follow the edits above.
  EXPECT_EQ(result["legality_result"]["unknown_reasons"],
            (Json{"legality_scope", "definition:logical:mountain", "identity:unresolved:2", "rarity:unresolved:2",
                  "definition:unresolved:2", "companion_scope", "legality_source"}));
  EXPECT_EQ(result["legality_source"]["state"], "unsupported");
  EXPECT_EQ(result["identity_result"]["state"], "unknown");
  // Braces around a single string make a one-element JSON array here; parentheses would make a
  // plain string and the comparison would fail.
  EXPECT_EQ(result["wildcard_result"]["unknown_card_keys"], Json{"unresolved:2"});
}

TEST(DeckValidation, FindingsAreNumberedAcrossBothLists) {
  Inputs in;
  mainboard(in).push_back(fx::entry(fx::placeholder(), 1));
  // The value is a sentence rather than an object with card references and a quantity, so it can't
  // be checked and ends up as a non-blocking finding.
  in.proposal["substitution_claims"] = Json::array(
      {{{"fact_id", "proposal-1-substitution-1"}, {"label", "ai_interpretation"}, {"value", "Swap Shock in."}}});
  const Json result = validate(in);
  // ASSERT rather than EXPECT, because indexing a const JSON array past its end is undefined
  // behaviour; the test must stop here if a finding is absent.
  ASSERT_EQ(result["blocking_findings"].size(), 2u);
  EXPECT_EQ(result["blocking_findings"][0]["fact_id"], "validation-finding-1");
  EXPECT_EQ(result["blocking_findings"][0]["statement"], "Unknown proposed card has unresolved card identity.");
  EXPECT_EQ(result["blocking_findings"][1]["fact_id"], "validation-finding-2");
  const Json& claim = result["non_blocking_findings"].at(0);
  // Numbering runs on from the blocking list, 1 and 2 there and 3 here, so a fact_id is unique
  // within the result. The claim's own label, ai_interpretation, is replaced by unknown, and the
  // statement is repeated as the unknown_reason.
  EXPECT_EQ(claim, (Json{{"fact_id", "validation-finding-3"},
                         {"label", "unknown"},
                         {"statement",
                          "AI substitution claim 1 is not a structured substitution claim; it was not "
                          "accepted as local fact."},
                         {"source_refs", {fx::PROPOSAL_ID}},
                         {"confidence", "unknown"},
                         {"unknown_reason",
                          "AI substitution claim 1 is not a structured substitution claim; it was "
                          "not accepted as local fact."}}));
}

TEST(DeckValidation, BrawlCardsStayWithinTheCommandersColorIdentity) {
  struct Case {
    std::string name;
    Json extra;
    std::function<void(Inputs&)> change;
    std::string overall;
    std::vector<std::string> illegal;
  };
  const std::vector<Case> cases = {
      {"red cards under a red commander", fx::shock(), [](Inputs&) {}, "pass_buildable_now", {}},
      {"blue card under a red commander",
       fx::sphinx(),
       [](Inputs&) {},
       "illegal",
       {"Blue Sphinx is outside the permitted color identity."}},
      {"identity the rules supply",
       fx::sphinx(),
       [](Inputs& in) {
         // An identity in the rules takes precedence over the one derived from the commander. Red
         // Dragon alone permits red; with U and R supplied, the blue Sphinx passes.
         in.rules["allowed_color_identity"] = {"U", "R"};
       },
       "pass_buildable_now",
       {}},
      {"commander without facts",
       fx::sphinx(),
       [](Inputs& in) { in.facts.erase("logical:red-dragon"); },
       "unknown",
       {}},
  };
  for (const Case& c : cases) {
    // The Brawl setup has to come first: it replaces the whole rules object and would overwrite a
    // change made before it.
    Inputs in = brawl_inputs(c.extra);
    c.change(in);
    const Json result = validate(in);
    EXPECT_EQ(result["overall_result"], c.overall) << c.name;
    EXPECT_EQ(result["legality_result"]["findings"], Json(c.illegal)) << c.name;
  }
  Inputs in = brawl_inputs();
  // Without the commander's facts no colour identity can be derived, so the deck is left undecided
  // instead of its cards being called illegal. The one reason given is the commander's absent
  // definition.
  in.facts.erase("logical:red-dragon");
  EXPECT_EQ(validate(in)["legality_result"]["unknown_reasons"], Json{"definition:logical:red-dragon"});
}

TEST(DeckValidation, BasicLandsAndRulesTextLiftTheCopyLimit) {
  Inputs in = brawl_inputs();
  // A copy_limit in a card's own facts overrides the limit of 1 set by the format, so 30 Shock are
  // allowed. The deck stays at 99 cards: 1 + 68 + 30.
  in.facts["logical:shock"]["copy_limit"] = 250;
  mainboard(in) = Json::array({fx::entry(fx::strike(), 1), fx::entry(fx::mountain(), 68), fx::entry(fx::shock(), 30)});
  // Raising the owned count to 30 means no Shock has to be crafted, which pass_buildable_now
  // depends on.
  in.snapshot["holdings"][3]["logical_usable_quantity"] = 30;
  Json result = validate(in);
  EXPECT_EQ(result["overall_result"], "pass_buildable_now");
  EXPECT_TRUE(result["construction_result"]["findings"].empty());

  // 2 + 67 + 30 is still 99, so size can't be the cause. The single expected finding shows that
  // the second Lightning Strike breaks the limit while 67 Mountain and 30 Shock do not.
  mainboard(in)[0]["quantity"] = 2;
  mainboard(in)[1]["quantity"] = 67;
  result = validate(in);
  EXPECT_EQ(result["construction_result"]["findings"], Json{"Lightning Strike has 2 copies; limit is 1."});
}

TEST(DeckValidation, CardKnownOnlyFromArenasDatabaseCountsAsOwned) {
  // The facts name such a card "arena-<id>"; its holding has no logical id.
  Inputs in;
  Json local = fx::card_ref("Arena Only Card", "arena-500", 500);
  in.facts["logical:arena-500"] = fx::fact("Arena Only Card", "rare", {"R"});
  // The card needs both facts and a place in the legal set; lacking the first the deck would be
  // unknown, lacking the second illegal, and ownership would not decide.
  in.rules["legal_card_keys"].push_back("logical:arena-500");
  Json holding = in.snapshot["holdings"][0];
  holding["card_ref"] = local;
  // Clearing the logical id on the holding's copy leaves `local` untouched. The deck entry still
  // carries arena-500 while the holding has just the Arena id 500, so the two can be matched only
  // through that number.
  holding["card_ref"]["logical_card_id"] = nullptr;
  holding["logical_usable_quantity"] = 2;
  in.snapshot["holdings"].push_back(holding);
  mainboard(in)[1]["quantity"] = 54;
  mainboard(in).push_back(fx::entry(local, 2));
  const Json result = validate(in);
  EXPECT_EQ(result["overall_result"], "pass_buildable_now");
  EXPECT_EQ(result["ownership_result"]["cards"][2]["owned"], 2);
  EXPECT_EQ(result["ownership_result"]["total_missing"], 0);
}

TEST(DeckValidation, LimitedPoolShortfallIsIllegalWithoutCrafts) {
  Inputs in;
  in.request["format_id"] = "draft";
  in.proposal["format_claim"] = "draft";
  in.rules["format_id"] = "draft";
  in.rules["mainboard_min"] = 40;
  // A null copy_limit means no limit, which is what lets seven Shock through.
  in.rules["copy_limit"] = nullptr;
  in.rules["sideboard_max"] = nullptr;
  in.rules["availability_scope"] = "limited_pool";
  // The pool replaces the collection as the source of cards: the snapshot owns 8 Lightning Strike,
  // but the pool's 2 against 3 required leaves 1 missing. The shortfall makes the deck illegal
  // rather than calling for crafts. Mountain is not in the pool, and 30 of them raise no finding.
  in.rules["available_card_quantities"] = {{"logical:lightning-strike", 2}, {"logical:shock", 7}};
  mainboard(in) = Json::array({fx::entry(fx::strike(), 3), fx::entry(fx::shock(), 7), fx::entry(fx::mountain(), 30)});
  const Json result = validate(in);
  EXPECT_EQ(result["overall_result"], "illegal");
  EXPECT_EQ(result["legality_result"]["findings"],
            Json{"Lightning Strike requires 3 copy/copies; the supplied pool provides 2."});
  EXPECT_TRUE(result["wildcard_result"]["crafts"].empty());
  EXPECT_EQ(result["ownership_result"]["total_missing"], 1);

  // 2 + 7 + 31 keeps the deck at the minimum of 40, so curing the shortfall is the one change that
  // matters.
  mainboard(in)[0]["quantity"] = 2;
  mainboard(in)[2]["quantity"] = 31;
  EXPECT_EQ(validate(in)["overall_result"], "pass_buildable_now");
}

TEST(DeckValidation, SubstitutionClaimsAreCheckedAgainstTheFactsAndTheDeck) {
  const Json good = {{"original_card_ref", fx::shock()}, {"replacement_card_ref", fx::strike()}, {"quantity", 2}};
  // Copies the good claim and replaces one field, so each rejected variant has a single fault and
  // the reason can be tied to it.
  const auto with = [&](const char* key, Json value) {
    Json claim = good;
    claim[key] = std::move(value);
    return claim;
  };
  struct Case {
    Json value;
    std::string reason;  // empty: accepted
  };
  // The original card needs known facts but need not be in the deck, as Shock shows; the
  // replacement needs both, which is why Red Dragon is turned down. The quantity must be an
  // integer by type: 2.0 compares equal to 2 and is still rejected.
  const std::vector<Case> cases = {
      {good, ""},
      {"Swap Shock for Lightning Strike.", "is not a structured substitution claim"},
      {with("original_card_ref", {{"arena_id", 999}}), "has no supported original-card identity"},
      {with("original_card_ref", "Shock"), "has no supported original-card identity"},
      {with("replacement_card_ref", {{"logical_card_id", "nowhere"}}), "has no supported replacement-card identity"},
      {with("replacement_card_ref", fx::dragon()), "names a replacement absent from the proposed deck"},
      {with("quantity", 0), "has no positive exact quantity"},
      {with("quantity", 2.0), "has no positive exact quantity"},
      {with("quantity", true), "has no positive exact quantity"},
      {with("quantity", "2"), "has no positive exact quantity"},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.proposal["substitution_claims"] = Json::array({{{"fact_id", "proposal-1-substitution-1"}, {"value", c.value}}});
    const Json result = validate(in);
    const std::vector<std::string> expected =
        c.reason.empty()
            ? std::vector<std::string>{}
            : std::vector<std::string>{"AI substitution claim 1 " + c.reason + "; it was not accepted as local fact."};
    EXPECT_EQ(statements(result["non_blocking_findings"]), expected) << c.value.dump();
    // A rejected claim is reported but never changes the outcome, so the deck passes in all of
    // these cases.
    EXPECT_EQ(result["overall_result"], "pass_buildable_now") << c.value.dump();
  }
}

// These inputs produce an exception instead of a result, unlike a deck that breaks the rules,
// which yields a result with findings. The exact message is checked, so a case can't succeed by
// being refused for some other reason.
TEST(DeckValidation, RefusesInputsThatDoNotFormOneDecision) {
  struct Case {
    std::string name;
    std::function<void(Inputs&)> change;
    std::string message;
  };
  const std::string bad_main = "Proposal zone mainboard contains an invalid entry.";
  const std::vector<Case> cases = {
      {"request of another snapshot",
       [](Inputs& in) {
         in.request["snapshot_id"] = contract_fixtures::OTHER_ID;
         // source_record_ids is changed along with snapshot_id so that the request still agrees
         // with itself and differs only from the snapshot it is paired with.
         in.request["source_record_ids"] = {contract_fixtures::OTHER_ID, contract_fixtures::SHARING_PREVIEW_ID};
       },
       "Request and collection snapshot do not share exact profile lineage."},
      {"request of another profile", [](Inputs& in) { in.request["profile_id"] = "profile-other"; },
       "Request and collection snapshot do not share exact profile lineage."},
      {"proposal id in upper case",
       [](Inputs& in) { in.proposal["proposal_id"] = "44444444-4444-4444-8444-4444444444A1"; },
       "Proposal and proposal-set IDs must be UUIDs."},
      {"proposal id in braces", [](Inputs& in) { in.proposal["proposal_id"] = "{" + fx::PROPOSAL_ID + "}"; },
       "Proposal and proposal-set IDs must be UUIDs."},
      {"no zones", [](Inputs& in) { in.proposal.erase("zones"); }, "Proposal zones are required for local validation."},
      {"rules of another format", [](Inputs& in) { in.rules["format_id"] = "historic"; },
       "Format rules do not match the requested format."},
      {"rules without a format", [](Inputs& in) { in.rules = Json::object(); },
       "Format rules do not match the requested format."},
      {"zone missing", [](Inputs& in) { in.proposal["zones"].erase("sideboard"); },
       "Proposal zone sideboard must be an array."},
      {"entry that is no object", [](Inputs& in) { mainboard(in).push_back(4); }, bad_main},
      {"entry without a card reference", [](Inputs& in) { mainboard(in)[0].erase("card_ref"); }, bad_main},
      {"card reference that is text", [](Inputs& in) { mainboard(in)[0]["card_ref"] = "Shock"; }, bad_main},
      {"quantity 0", [](Inputs& in) { mainboard(in)[0]["quantity"] = 0; }, bad_main},
      {"quantity -1", [](Inputs& in) { mainboard(in)[0]["quantity"] = -1; }, bad_main},
      {"quantity 1.0", [](Inputs& in) { mainboard(in)[0]["quantity"] = 1.0; }, bad_main},
      {"quantity true", [](Inputs& in) { mainboard(in)[0]["quantity"] = true; }, bad_main},
      {"quantity \"2\"", [](Inputs& in) { mainboard(in)[0]["quantity"] = "2"; }, bad_main},
      {"quantity 2^63", [](Inputs& in) { mainboard(in)[0]["quantity"] = 9223372036854775808ULL; }, bad_main},
      {"quantity 1e30", [](Inputs& in) { mainboard(in)[0]["quantity"] = 1e30; }, bad_main},
      {"one card's copies past 64 bits",
       [](Inputs& in) {
         // This is the largest signed 64-bit value, and the sideboard copy would carry the card's
         // total past it. The sum must be checked before adding, since signed overflow is
         // undefined. The error names the zone whose entry didn't fit, not the one with the huge
         // count.
         mainboard(in) = Json::array({fx::entry(fx::strike(), 9223372036854775807LL)});
         in.proposal["zones"]["sideboard"] = Json::array({fx::entry(fx::strike(), 1)});
       },
       "Proposal zone sideboard contains an invalid entry."},
      {"deck total past 64 bits",
       [](Inputs& in) {
         // 2^62 commanders and 2^62 - 1 companions add up to exactly 2^63 - 1, which still fits,
         // so the next main deck entry overflows the deck total. No single card's count does. The
         // error names mainboard because the other two zones are added before it.
         in.proposal["zones"]["commanders"] = Json::array({fx::entry(fx::dragon(), 4611686018427387904LL)});
         in.proposal["zones"]["companions"] = Json::array({fx::entry(fx::shock(), 4611686018427387903LL)});
         mainboard(in)[0]["quantity"] = 2;
       },
       bad_main},
      {"limited pool without quantities", [](Inputs& in) { in.rules["availability_scope"] = "limited_pool"; },
       "Limited validation requires exact imported-pool quantities."},
  };
  for (const Case& c : cases) {
    Inputs in;
    c.change(in);
    try {
      validate(in);
      // Reaching this line means the input was accepted. An exception of another type isn't caught
      // here and fails the test by itself.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DeckLocalValidationError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
  for (const Json& quantity : {Json(0), Json(-1), Json(1.0), Json(true), Json("2"), Json(1e30)}) {
    Inputs in;
    in.rules["availability_scope"] = "limited_pool";
    in.rules["available_card_quantities"] = {{"logical:lightning-strike", quantity}};
    EXPECT_THROW(
        {
          try {
            validate(in);
          } catch (const DeckLocalValidationError& error) {
            EXPECT_STREQ(error.what(), "Limited validation received an invalid imported-pool quantity.");
            // Rethrowing lets EXPECT_THROW see the exception; if the handler swallowed it after
            // comparing the message, the macro would report that nothing was thrown.
            throw;
          }
        },
        DeckLocalValidationError)
        << quantity.dump();
  }
  Inputs broken;
  broken.snapshot.erase("holdings");
  // A snapshot that breaks its record contract raises a different type from the refusals above, so
  // a caller that catches only DeckLocalValidationError would not handle it.
  EXPECT_THROW(validate(broken), ContractValidationError);
}

TEST(DeckValidation, CraftOverlapSharesWhatEveryProposalCrafts) {
  const auto validation_of = [](const std::string& proposal_id, const std::string& validation_id, int dragons,
                                int shocks) {
    Inputs in;
    in.proposal["proposal_id"] = proposal_id;
    // Mountain fills whatever the other cards leave, keeping the deck at 60: 4 + 54 + 2 for the
    // first proposal and 4 + 52 + 1 + 3 for the second.
    mainboard(in) = Json::array({fx::entry(fx::strike(), 4), fx::entry(fx::mountain(), 56 - dragons - shocks)});
    // A count of zero adds no entry, since an entry with quantity 0 is refused as invalid.
    if (dragons) mainboard(in).push_back(fx::entry(fx::dragon(), dragons));
    if (shocks) mainboard(in).push_back(fx::entry(fx::shock(), shocks));
    return validate_deck_proposal_locally(in.proposal, fx::PROPOSAL_SET_ID, in.snapshot, in.request, in.facts, in.rules,
                                          validation_id, fx::CREATED_AT);
  };
  const std::string second_id = "44444444-4444-4444-8444-4444444444a2";
  const Json first = validation_of(fx::PROPOSAL_ID, fx::VALIDATION_ID, 2, 0);
  const Json second = validation_of(second_id, contract_fixtures::OTHER_ID, 1, 3);
  const Json overlap = calculate_proposal_craft_overlap({first, second});
  EXPECT_EQ(overlap["source_validation_ids"], (Json{fx::VALIDATION_ID, contract_fixtures::OTHER_ID}));
  EXPECT_EQ(overlap["proposal_count"], 2);
  // Shared crafts take the smallest quantity among the proposals: min(2, 1) = 1 Red Dragon. Shock
  // is left out because the first proposal crafts none.
  EXPECT_EQ(
      overlap["shared_crafts"],
      Json::array({{{"card_key", "logical:red-dragon"}, {"name", "Red Dragon"}, {"rarity", "rare"}, {"quantity", 1}}}));
  // The combined list takes the largest quantity, max(2, 1) = 2 rather than the sum of 3, since a
  // crafted copy can serve both decks. proposal_count tells how many proposals craft the card.
  EXPECT_EQ(overlap["combined_unique_crafts"], (Json::array({{{"card_key", "logical:red-dragon"},
                                                              {"name", "Red Dragon"},
                                                              {"rarity", "rare"},
                                                              {"quantity", 2},
                                                              {"proposal_count", 2}},
                                                             {{"card_key", "logical:shock"},
                                                              {"name", "Shock"},
                                                              {"rarity", "common"},
                                                              {"quantity", 3},
                                                              {"proposal_count", 1}}})));

  const auto refused = [](const std::vector<Json>& results) {
    try {
      calculate_proposal_craft_overlap(results);
    } catch (const DeckLocalValidationError& error) {
      return std::string(error.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refused({first}), "At least two validation results are required for overlap calculation.");
  // The same result twice has one proposal id, so passing the count check isn't enough.
  EXPECT_EQ(refused({first, first}), "Craft overlap requires distinct proposal subjects.");
  Json other_format = second;
  other_format["format_id"] = "historic";
  EXPECT_EQ(refused({first, other_format}), "Craft overlap requires one profile, snapshot, and format.");
  Json conflicting = second;
  // Index 0 is Red Dragon, the one card both proposals craft. Its rarity is now mythic in one
  // result and rare in the other, and the calculation refuses rather than picking one.
  conflicting["wildcard_result"]["crafts"][0]["rarity"] = "mythic";
  EXPECT_EQ(refused({first, conflicting}), "Craft overlap has conflicting rarity facts for logical:red-dragon.");
}

}  // namespace
}  // namespace tovrin
