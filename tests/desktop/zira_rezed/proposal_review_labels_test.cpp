// The labels of returned proposals: the two tables with their fallback,
// the result label of a format claim, the returned deck text over an
// answer with malformed zones, the list entries and the review detail.
#include <gtest/gtest.h>

#include "desktop/zira_rezed/deck_proposal_labels.h"

namespace tovrin {
namespace {

// The builders request, proposal and validation supply the three records that the label functions
// combine: what was asked for, what came back and what the local check found. Tests change single
// fields of these to move a label from one wording to another. The proposal is partly malformed on
// purpose, so the deck text has to cope with it while the other labels use its sound fields.
Json request() { return Json{{"format_id", "standard"}}; }

Json proposal() {
  // There is no companions zone, sideboard is a string, and the mainboard mixes a good row with
  // one lacking a name, one whose quantity is text and one that is a bare number.
  return Json::parse(R"({
    "title": "Red Aggro", "outcome_type": "within_budget", "format_claim": "standard",
    "strategy_summary": "Attack early.",
    "zones": {
      "commanders": [],
      "mainboard": [{"card_ref": {"canonical_name": "Shock"}, "quantity": 4},
                    {"card_ref": {}, "quantity": 2}, {"quantity": "many"}, 7],
      "sideboard": "not a list"
    },
    "briefing_draft": {"quick_reference": {"readable_markdown": "Keep two-landers."}}
  })");
}

// Only the overall result and the number of missing cards vary. The other parts stay the same,
// with no blocking finding, so a test that needs one adds it.
Json validation(const char* overall, int missing) {
  Json record = {{"overall_result", overall},
                 {"ownership_result", {{"total_missing", missing}}},
                 {"legality_result", {{"state", "legal"}, {"findings", Json::array()}}},
                 {"construction_result", {{"state", "not_evaluated"}}},
                 {"identity_result", {{"state", "exact"}}},
                 {"blocking_findings", Json::array()},
                 {"non_blocking_findings", Json::array({{{"statement", "Two rares to craft."}}})}};
  return record;
}

TEST(ProposalReviewLabelsTest, TablesAndTheirFallback) {
  // The last two rows are not in the table: an unlisted value is shown as capitalised words, and
  // an empty one stays empty.
  const std::pair<const char*, const char*> results[] = {
      {"pass_buildable_now", "Ready to Build"}, {"pass_within_budget", "Ready Within Wildcard Budget"},
      {"over_budget", "Over Wildcard Budget"},  {"illegal", "Not Legal for This Format"},
      {"invalid", "Needs Corrections"},         {"unknown", "Could Not Be Fully Verified"},
      {"partly_checked", "Partly Checked"},     {"", ""}};
  for (const auto& [value, label] : results) EXPECT_EQ(validation_result_label(value), label) << value;
  const std::pair<const char*, const char*> outcomes[] = {{"no_crafts", "No Crafts Required"},
                                                          {"within_budget", "Within Wildcard Budget"},
                                                          {"ambitious_upgrade", "Ambitious Upgrade"},
                                                          {"unspecified", "Not Specified"},
                                                          {"BIG_swing2x", "Big Swing2X"}};
  // The fallback lowers the other letters and raises each letter that follows a non-letter, so
  // "BIG_swing2x" becomes "Big Swing2X", with the X raised after the 2.
  for (const auto& [value, label] : outcomes) EXPECT_EQ(outcome_label(value), label) << value;
  EXPECT_EQ(capitalised_words("player_confirmed"), "Player Confirmed");
}

TEST(ProposalReviewLabelsTest, FormatClaimIsNamedBeforeLegality) {
  Json claimed = proposal();
  claimed["format_claim"] = "historic";
  Json checked = validation("illegal", 0);
  // The only finding is about the claimed format, so the label names the mismatch and does not
  // call the deck illegal.
  checked["legality_result"]["findings"] = {"Proposal claims format historic, not standard."};
  EXPECT_EQ(returned_proposal_result_label(claimed, request(), checked), "Format Claim Does Not Match Request");
  // A second finding that is not about the format shows a legality problem of its own, and the
  // label then names both.
  checked["legality_result"]["findings"].push_back("Banned card: Shock.");
  EXPECT_EQ(returned_proposal_result_label(claimed, request(), checked), "Format Mismatch and Legality Problems");
  // Here the claim equals the requested format, so the same findings lead to the ordinary label
  // for "illegal".
  EXPECT_EQ(returned_proposal_result_label(proposal(), request(), checked), "Not Legal for This Format");
  // A validation without a result is labelled like "unknown", never like a pass.
  EXPECT_EQ(returned_proposal_result_label(proposal(), request(), Json::object()), "Could Not Be Fully Verified");
}

TEST(ProposalReviewLabelsTest, ReturnedDeckTextShowsMalformedZones) {
  // Only usable quantities are added up: 4 + 2 = 6, with the "many" row shown as "?" and the bare
  // 7 shown as it came. A missing zone reads as empty, while a zone of the wrong type shows its
  // content, so nothing returned is hidden from the reader.
  EXPECT_EQ(returned_deck_text(proposal()["zones"]),
            "Complete returned deck (untrusted until local validation)\n\n"
            "Commanders (0)\n  None\n\n"
            "Companions (0)\n  None\n\n"
            "Mainboard (6)\n  4 Shock\n  2 Unknown card\n  ? Unknown card\n  7 (not a card row)\n\n"
            "Sideboard (0)\n  not a list (not a list of cards)");
}

TEST(ProposalReviewLabelsTest, ListEntriesCountMissingCards) {
  // The counts 0, 1 and 3 cover the three wordings: none, singular and plural.
  EXPECT_EQ(proposal_choice_label(1, proposal(), request(), validation("pass_buildable_now", 0)),
            "1. Red Aggro — Ready to Build — No missing cards");
  EXPECT_EQ(proposal_choice_label(2, proposal(), request(), validation("over_budget", 1)),
            "2. Red Aggro — Over Wildcard Budget — 1 missing card");
  EXPECT_EQ(proposal_choice_label(3, proposal(), request(), validation("over_budget", 3)),
            "3. Red Aggro — Over Wildcard Budget — 3 missing cards");
}

TEST(ProposalReviewLabelsTest, DetailAndSelectability) {
  const Json warnings = Json::array({{{"code", "ai_response_warning"}, {"message", "Check the mana."}}});
  const std::string detail =
      proposal_review_detail(proposal(), validation("pass_within_budget", 2), request(), warnings);
  const std::string head =
      "Red Aggro\n\nProposal: Within Wildcard Budget\nTovrin result: Ready Within Wildcard Budget\n"
      "Missing cards: 2\nLegality: Legal\nDeck construction: Not Evaluated\nCard identities: Exact\n\n";
  // Only the head is compared from the start; the later sections are searched for one by one,
  // which leaves the text between them free.
  EXPECT_EQ(detail.substr(0, head.size()), head);
  for (const char* part : {"\n\nProposed strategy\nAttack early.\n\nGame-Day Quick Reference\nKeep two-landers.\n",
                           "Must be fixed before saving\nNone\n\nOther findings\n• Two rares to craft.\n\n"
                           "Important notes\n• Check the mana.\n\nThis screen compares evidence only."})
    EXPECT_NE(detail.find(part), std::string::npos) << part;

  EXPECT_TRUE(proposal_is_selectable(validation("pass_buildable_now", 0)));
  // Missing cards do not prevent a selection by themselves: two are missing here, but the result
  // is within budget.
  EXPECT_TRUE(proposal_is_selectable(validation("pass_within_budget", 2)));
  for (const char* failing : {"over_budget", "illegal", "invalid", "unknown"})
    EXPECT_FALSE(proposal_is_selectable(validation(failing, 0))) << failing;
  Json blocked = validation("pass_buildable_now", 0);
  // The overall result still says pass, so this shows that one blocking finding is enough to
  // refuse the proposal.
  blocked["blocking_findings"] = {{{"statement", "Deck has 59 cards."}}};
  EXPECT_FALSE(proposal_is_selectable(blocked));
  // The warnings are null here and not an array, and the detail must still be produced.
  EXPECT_NE(proposal_review_detail(proposal(), blocked, request(), Json())
                .find("Must be fixed before saving\n• Deck has 59 cards.\n\nOther findings"),
            std::string::npos);
}

}  // namespace
}  // namespace tovrin
