// The build request form without widgets: the preference texts, the
// request input, what each path enables, the review status, the format
// change's request text and what invalidates a review.
#include <gtest/gtest.h>

#include "deckworks/collection/deckworks_presentation.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "desktop/zira_rezed/build_request_form.h"

namespace tovrin {
namespace {

using namespace deck_request_fixtures;

// Each case starts from a default form, applies one fill and compares one entry of the map that
// form_preferences returns. The cases fix three rules: choices come out in display order whatever
// order they were made in, typed text is trimmed, and a preference left open gives an empty text.
TEST(BuildRequestFormTest, PreferenceTextsFollowTheDisplayOrder) {
  struct Case {
    const char* name;
    void (*fill)(BuildRequestForm&);
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing chosen", [](BuildRequestForm&) {}, "archetype_or_pace", ""},
      {"archetypes and pace",
       [](BuildRequestForm& f) {
         // Tempo is listed first, yet the text reads "Aggro, Tempo". The pace follows after a
         // semicolon, and only when one is set.
         f.archetypes = {"Tempo", "Aggro"}, f.pace = "Fast";
       },
       "archetype_or_pace", "Archetype: Aggro, Tempo; Pace: Fast"},
      {"pace alone", [](BuildRequestForm& f) { f.pace = "Patient"; }, "archetype_or_pace", "Pace: Patient"},
      {"colours in display order",
       [](BuildRequestForm& f) {
         // The expected "White, Blue, Colorless" is neither the order given here nor alphabetical,
         // so code that merely copies or sorts the choices fails this case.
         f.colors = {"Colorless", "Blue", "White"};
       },
       "preferred_colors", "White, Blue, Colorless"},
      {"typal with a creature type",
       [](BuildRequestForm& f) {
         // The creature type is trimmed from "  Elves " to "Elves" and attached to the typal
         // entry, which moves behind Tokens. The two cases below show that neither half needs the
         // other, but a creature type without the typal choice is dropped.
         f.mechanics = {"Typal / Tribal", "Tokens"}, f.creature_type = "  Elves ";
       },
       "preferred_mechanics", "Tokens, Typal / Tribal: Elves"},
      {"typal without a creature type", [](BuildRequestForm& f) { f.mechanics = {"Typal / Tribal"}; },
       "preferred_mechanics", "Typal / Tribal"},
      {"a creature type without typal is not sent", [](BuildRequestForm& f) { f.creature_type = "Elves"; },
       "preferred_mechanics", ""},
      {"favourites and commander",
       [](BuildRequestForm& f) { f.favorite_cards = " Shock, Opt ", f.commander = " Niv-Mizzet "; },
       "favorite_cards_or_commander", "Favorite cards: Shock, Opt; Commander: Niv-Mizzet"},
      {"blank commander", [](BuildRequestForm& f) { f.commander = "   "; }, "favorite_cards_or_commander", ""},
      {"complexity", [](BuildRequestForm& f) { f.complexity = "Intricate"; }, "complexity", "Intricate"},
  };
  for (const Case& c : cases) {
    BuildRequestForm form;
    c.fill(form);
    const auto preferences = form_preferences(form);
    // The map holds its six keys even for an untouched form. An open preference is therefore an
    // empty string and not a missing key, for which at() would throw.
    EXPECT_EQ(preferences.size(), 6u) << c.name;
    EXPECT_EQ(preferences.at(c.key), c.expected) << c.name;
  }
}

TEST(BuildRequestFormTest, InputCarriesTheFormAndOnlyTheImprovePathsRevision) {
  BuildRequestForm form;
  form.request_text = "A red deck\n";
  form.reference_text = "Deck\n4 Shock\n";
  form.outcomes = {"ambitious_upgrade", "no_crafts"};
  // The budget is carried over as typed, even when it is no number. Building the input does not
  // judge it; the refusal comes from the review.
  form.wildcard_budget = {{"rare", "abc"}};
  // The revision is set while the form is still on its default path, so the first input must leave
  // it out although it is available.
  form.existing_revision = revision();
  BuildRequestInput input = build_request_input(form, snapshot(), CREATED_AT);
  EXPECT_EQ(input.player_request_text, "A red deck");
  EXPECT_EQ(input.reference_text, "Deck\n4 Shock");
  // The form lists ambitious_upgrade first; the input puts no_crafts ahead of it, so the order of
  // ticking does not reach the request.
  EXPECT_EQ(input.requested_outcomes, (std::vector<std::string>{"no_crafts", "ambitious_upgrade"}));
  EXPECT_EQ(input.wildcard_budget.at("rare"), "abc");
  EXPECT_EQ(input.created_at_utc, CREATED_AT);
  EXPECT_FALSE(input.existing_revision);

  // Only the path differs from the first input, so the revision id that now appears is due to the
  // path alone.
  form.build_path = "improve_existing_revision";
  input = build_request_input(form, snapshot(), CREATED_AT);
  ASSERT_TRUE(input.existing_revision_id);
  EXPECT_EQ(*input.existing_revision_id, REVISION_ID);
}

// No path enables both controls, and describing a deck enables neither.
TEST(BuildRequestFormTest, EachPathEnablesItsOwnControls) {
  EXPECT_FALSE(enabling_for_path("describe_deck").reference_editable);
  EXPECT_FALSE(enabling_for_path("describe_deck").revision_selectable);
  EXPECT_TRUE(enabling_for_path("use_reference_deck").reference_editable);
  EXPECT_FALSE(enabling_for_path("use_reference_deck").revision_selectable);
  EXPECT_FALSE(enabling_for_path("improve_existing_revision").reference_editable);
  EXPECT_TRUE(enabling_for_path("improve_existing_revision").revision_selectable);
}

TEST(BuildRequestFormTest, ReviewShowsSixLinesAndARefusalDiscardsThePreview) {
  BuildRequestReview review;
  EXPECT_EQ(review.status(), INITIAL_REQUEST_STATUS);
  EXPECT_FALSE(review.can_continue());

  BuildRequestForm form;
  form.format_id = "historic";
  form.play_mode = "best_of_three";
  form.request_text = "A red deck";
  BuildRequestInput input = build_request_input(form, snapshot(), CREATED_AT);
  input.new_id = fixed_ids();
  const DeckBuildRequestPreview& preview = review.review(input);
  EXPECT_TRUE(review.can_continue());
  EXPECT_EQ(review.status(),
            "Request reviewed locally.\n"
            "Path: Describe a Deck · Format: Historic · Mode: Best-of-Three\n"
            "Outcomes: no_crafts, within_budget\n"
            "Wildcard budget: common=Unknown, uncommon=Unknown, rare=Unknown, mythic=Unknown\n"
            "Request ID: " +
                preview.request["request_id"].get<std::string>() +
                "\n"
                "Nothing has been saved or uploaded.");

  // The status function is called on a copied request with values the form above did not produce.
  // It tells 0 from null: common=0 is a real limit of none, while the null rare budget reads
  // Unknown.
  Json request = preview.request;
  request["wildcard_budget"] = {{"common", 0}, {"uncommon", 4}, {"rare", nullptr}, {"mythic", 1}};
  request["build_path"] = "improve_existing_revision";
  EXPECT_NE(
      build_request_review_status(request).find("Path: Improve a Saved Deck · Format: Historic · Mode: Best-of-Three\n"
                                                "Outcomes: no_crafts, within_budget\n"
                                                "Wildcard budget: common=0, uncommon=4, rare=Unknown, mythic=1\n"),
      std::string::npos);

  // The accepted review from above still stands when "abc" is refused, so that round proves that a
  // refusal discards it. The round with "-1" starts without a preview and shows that a negative
  // number is refused too.
  for (const char* budget : {"abc", "-1"}) {
    form.wildcard_budget = {{"common", budget}};
    EXPECT_THROW(review.review(build_request_input(form, snapshot(), CREATED_AT)), DeckRequestError) << budget;
    EXPECT_FALSE(review.can_continue()) << budget;
  }

  // The budget is cleared first so that the next refusal can only come from the draft format,
  // which is not accepted with a described deck. The same format passes below once a reference
  // text supplies the cards.
  form.wildcard_budget.clear();
  form.format_id = "draft";
  EXPECT_THROW(review.review(build_request_input(form, snapshot(), CREATED_AT)), DeckRequestError);
  form.build_path = "use_reference_deck";
  form.reference_text = "Deck\n2 Lightning Strike\nSideboard\n1 Shock\n";
  review.review(build_request_input(form, snapshot(), CREATED_AT));
  EXPECT_TRUE(review.can_continue());
  // Invalidating withdraws the permission to continue without an exception, and the status says
  // that the review is outdated.
  review.invalidate();
  EXPECT_FALSE(review.can_continue());
  EXPECT_EQ(review.status(), REVIEW_OUTDATED_STATUS);
}

// The result has three meanings: nullopt leaves the box alone, a text replaces its content, and an
// empty text clears it.
TEST(BuildRequestFormTest, FormatChangeFillsOnlyAnUntouchedRequestBox) {
  BuildRequestReview review;
  EXPECT_EQ(review.request_text_for_format("", "standard"), std::nullopt);
  const auto draft = review.request_text_for_format("", "draft");
  ASSERT_TRUE(draft);
  EXPECT_EQ(*draft, limited_request_suggestion("draft"));
  // The box still holds the draft suggestion word for word, so it counts as untouched and may be
  // replaced by the sealed one.
  const auto sealed = review.request_text_for_format(*draft, "sealed");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, limited_request_suggestion("sealed"));
  // Leaving the limited formats removes an unedited suggestion. The expected value is an empty
  // string, not nullopt, which would leave the sealed text standing in a Standard request.
  EXPECT_EQ(review.request_text_for_format(*sealed, "standard"), std::optional<std::string>(""));
  EXPECT_EQ(review.request_text_for_format("My own words", "draft"), std::nullopt);
  EXPECT_EQ(review.request_text_for_format("My own words", "standard"), std::nullopt);
}

}  // namespace
}  // namespace tovrin
