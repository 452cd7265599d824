// The deck-build request preview: the records it builds on each path, the
// order in which it refuses, the wildcard budget texts and the id draws.
#include "deckworks/deck_building/deck_build_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "common/hashing.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "state/contract_envelope.h"

namespace tovrin {
namespace {

using namespace deck_request_fixtures;

// Returns the refusal sentence, or an empty string when the request is accepted. The expected
// sentences are not empty, so a wrongly accepted input shows up as a mismatch. Exceptions other
// than DeckRequestError pass through and fail the test.
std::string request_refusal(const BuildRequestInput& input) {
  try {
    preview_deck_build_request(input);
    return "";
  } catch (const DeckRequestError& error) {
    return error.what();
  }
}

TEST(DeckBuildRequest, BuildsTheDescribePathRequest) {
  BuildRequestInput input = describe_input();
  // One entry for each rule: "  red " is trimmed to "red", a blank text becomes null, and a key
  // outside the known six is dropped. Known keys that are not given appear as null.
  input.preferences = {{"preferred_colors", "  red "}, {"complexity", "   "}, {"unknown_key", "dropped"}};
  input.wildcard_budget = {{"rare", " 3 "}};
  // The repeated outcome is kept once, at its first position, so the result is within_budget and
  // then no_crafts.
  input.requested_outcomes = {"within_budget", "no_crafts", "within_budget"};
  const DeckBuildRequestPreview preview = preview_deck_build_request(input);

  EXPECT_FALSE(preview.persisted);
  EXPECT_FALSE(preview.automatic_upload);
  // The describe path has neither a pasted deck nor an earlier revision, so both optional records
  // stay empty.
  EXPECT_FALSE(preview.reference_deck);
  EXPECT_FALSE(preview.existing_revision);
  const Json& request = preview.request;
  EXPECT_EQ(request["schema_id"], "tovrin.deck_build_request");
  EXPECT_EQ(request["record_id"], DRAWN_IDS[0]);
  // The first drawn id serves as both record id and request id, and the second names the sharing
  // preview. Tests with fixed ids depend on this draw order.
  EXPECT_EQ(request["request_id"], DRAWN_IDS[0]);
  EXPECT_EQ(request["sharing_preview_id"], DRAWN_IDS[1]);
  // The snapshot comes first and the sharing preview second. The other paths append a third id to
  // this list.
  EXPECT_EQ(request["source_record_ids"], Json::array({SNAPSHOT_ID, DRAWN_IDS[1]}));
  EXPECT_EQ(request["profile_id"], PROFILE_ID);
  EXPECT_EQ(request["snapshot_id"], SNAPSHOT_ID);
  EXPECT_EQ(request["provenance"], (Json{{"producer", "player_build_request_preview"}, {"preview_only", true}}));
  EXPECT_EQ(request["player_request_text"], "A red aggro deck");
  EXPECT_EQ(request["preferences"], (Json{{"preferred_colors", "red"},
                                          {"archetype_or_pace", nullptr},
                                          {"complexity", nullptr},
                                          {"rotation_tolerance", nullptr},
                                          {"preferred_mechanics", nullptr},
                                          {"favorite_cards_or_commander", nullptr}}));
  // Rarities without a text are null, meaning Unknown, which is not the same as a budget of 0.
  EXPECT_EQ(request["wildcard_budget"],
            (Json{{"common", nullptr}, {"uncommon", nullptr}, {"rare", 3}, {"mythic", nullptr}}));
  EXPECT_EQ(request["requested_outcomes"], Json::array({"within_budget", "no_crafts"}));
  EXPECT_EQ(request["reference_deck_id"], nullptr);
  EXPECT_EQ(request["existing_revision_id"], nullptr);
  EXPECT_EQ(request["history_inclusion"], (Json{{"included", false}, {"game_ids", Json::array()}}));
  EXPECT_EQ(request["validation_state"], "valid");
}

TEST(DeckBuildRequest, ReadsEachBudgetTextAsAWholeNumberOrUnknown) {
  const std::string whole = "Common wildcard budget must be a whole number or blank for Unknown.";
  struct Case {
    std::string text;
    Json value;           // when accepted
    std::string message;  // when refused
  };
  // Outer blanks are trimmed, the no-break and ideographic space included, but a full-width digit
  // is not accepted as a digit. The twenty-digit values do not fit in 64 bits. The one with a
  // minus sign gets the whole-number sentence too, so a value must be readable before its sign is
  // judged; "-0" reads as 0.
  const std::vector<Case> cases = {
      {"", nullptr, ""},
      {"   ", nullptr, ""},
      {"0", 0, ""},
      {" 7 ", 7, ""},
      {"+3", 3, ""},
      {"\u00a012\u3000", 12, ""},
      {"-1", nullptr, "Common wildcard budget cannot be negative."},
      {"-0", 0, ""},
      {"2.5", nullptr, whole},
      {"two", nullptr, whole},
      {"1e3", nullptr, whole},
      {"\uff17", nullptr, whole},
      {"99999999999999999999", nullptr, whole},
      {"-99999999999999999999", nullptr, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      const Json budget = parse_wildcard_budget({{"common", c.text}});
      // Reached only when the text was accepted, so a case that expects a refusal fails here. In
      // the catch branch, a case that should be accepted fails against its empty message.
      EXPECT_EQ(c.message, "");
      EXPECT_EQ(budget["common"], c.value);
      // Only common was given, yet the result holds an entry for each of the four rarities.
      EXPECT_EQ(budget.size(), 4u);
    } catch (const DeckRequestError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // The rarity's name leads the sentence, and the first failing rarity in
  // the order common, uncommon, rare, mythic decides.
  EXPECT_THROW(
      {
        try {
          // Both texts are faulty. Mythic comes first as written and also alphabetically, yet Rare
          // must be reported, so the parser has to follow its own rarity order and not that of the
          // map.
          parse_wildcard_budget({{"mythic", "x"}, {"rare", "-4"}});
        } catch (const DeckRequestError& error) {
          EXPECT_STREQ(error.what(), "Rare wildcard budget cannot be negative.");
          // Passes the exception on to EXPECT_THROW, which would otherwise see a normal return and
          // report a failure.
          throw;
        }
      },
      DeckRequestError);
  EXPECT_THROW(parse_wildcard_budget({{"mythic", "many"}}), DeckRequestError);
}

TEST(DeckBuildRequest, RefusesInTheOrderThePlayerMeetsTheQuestions) {
  using Change = std::function<void(BuildRequestInput&)>;
  struct Case {
    const char* name;
    Change change;
    std::string message;
  };
  // Many changes plant a second, later fault beside the one expected. The sentence then proves the
  // order of the checks and not just that a refusal happens.
  const std::vector<Case> cases = {
      {"snapshot breaks its contract", [](BuildRequestInput& in) { in.snapshot["holdings"] = 3; },
       "Confirmed collection is invalid: $.holdings: expected array"},
      {"snapshot of another kind, before the path",
       [](BuildRequestInput& in) {
         // A revision is a well-formed record of another kind, so the schema id gives it away. The
         // unknown path set next must not be reached.
         in.snapshot = revision();
         in.build_path = "guess";
       },
       "Confirmed collection is invalid: $.schema_id: expected tovrin.normalized_collection_snapshot"},
      {"unknown path before unknown format",
       [](BuildRequestInput& in) {
         in.build_path = "surprise_me";
         in.format_id = "vintage";
       },
       "Choose one supported build path."},
      {"unknown format", [](BuildRequestInput& in) { in.format_id = "Historic"; },
       "Choose one supported Arena format."},
      {"draft on the describe path",
       [](BuildRequestInput& in) {
         in.format_id = "draft";
         // This play mode is also unsupported, but the sentence about Draft and the build path has
         // to come first.
         in.play_mode = "bo1";
       },
       "Draft and Sealed require the Decklist or Draft Pool build path and a complete Arena export."},
      {"unknown play mode", [](BuildRequestInput& in) { in.play_mode = "bo1"; }, "Choose a supported play mode."},
      {"request text of blanks only",
       [](BuildRequestInput& in) {
         in.player_request_text = " \t\u3000 ";
         // With blank text and no outcomes together, the missing text is reported first.
         in.requested_outcomes = {};
       },
       "Describe what you want Tovrin to build or improve."},
      {"no outcome", [](BuildRequestInput& in) { in.requested_outcomes = {}; },
       "Choose at least one supported proposal outcome."},
      {"an unknown outcome among known ones",
       [](BuildRequestInput& in) {
         // One unknown outcome refuses the whole choice; it is not filtered out to leave the known
         // one.
         in.requested_outcomes = {"no_crafts", "unspecified"};
       },
       "Choose at least one supported proposal outcome."},
      {"id factory draws a non-UUID",
       [](BuildRequestInput& in) {
         // The first id is valid and the second is not, so later draws are checked as well as the
         // first.
         in.new_id = fixed_ids({DRAWN_IDS[0], "not-a-uuid"});
       },
       "Tovrin ID factory returned a non-UUID value."},
      {"id factory draws an upper-case UUID",
       [](BuildRequestInput& in) { in.new_id = fixed_ids({"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"}); },
       "Tovrin ID factory returned a non-UUID value."},
      {"id factory repeats itself",
       [](BuildRequestInput& in) {
         // Both draws are valid UUIDs, but the request and its sharing preview may not share one.
         in.new_id = fixed_ids({DRAWN_IDS[0], DRAWN_IDS[0]});
       },
       "Tovrin ID factory returned the same ID twice."},
      {"reference path without text, before a bad rare budget",
       [](BuildRequestInput& in) {
         in.build_path = "use_reference_deck";
         // Blanks and line feeds count as no text, and that is reported before the faulty rare
         // budget.
         in.reference_text = "  \n\n ";
         in.wildcard_budget = {{"rare", "lots"}};
       },
       "Paste or enter the reference decklist before reviewing this path."},
      {"bad rare budget after the path checks",
       [](BuildRequestInput& in) {
         // The same faulty budget on the describe path, where nothing before it fails, so its own
         // sentence appears.
         in.wildcard_budget = {{"rare", "lots"}};
       },
       "Rare wildcard budget must be a whole number or blank for Unknown."},
      {"improve path with a non-UUID id, before the missing revision",
       [](BuildRequestInput& in) {
         in.build_path = "improve_existing_revision";
         // The revision is missing too, but the form of the id is checked before the record is
         // asked for.
         in.existing_revision_id = "revision-7";
       },
       "Choose or enter the exact existing Tovrin revision ID."},
      {"improve path without the revision",
       [](BuildRequestInput& in) {
         in.build_path = "improve_existing_revision";
         in.existing_revision_id = REVISION_ID;
       },
       "The existing revision ID must resolve to a verified saved Tovrin revision."},
      {"improve path with a broken revision",
       [](BuildRequestInput& in) {
         in.build_path = "improve_existing_revision";
         in.existing_revision_id = REVISION_ID;
         // The id and the record match here. Only the selection state breaks the contract, and the
         // allowed values appear in the message in alphabetical order.
         in.existing_revision = revision();
         (*in.existing_revision)["selection_state"] = "kept";
       },
       "Existing revision is not a valid saved Tovrin revision: $.selection_state: expected one of ['active', "
       "'draft', 'player_confirmed_built', 'ready_to_build', 'retired', 'superseded']"},
      {"improve path with a revision of another profile",
       [](BuildRequestInput& in) {
         in.build_path = "improve_existing_revision";
         in.existing_revision_id = REVISION_ID;
         // The revision id is right and the profile is not. The next case turns this round, and
         // both give the same sentence because the two have to match together.
         in.existing_revision = revision("arena-profile:2");
       },
       "Existing revision does not match the selected ID and Arena profile."},
      {"improve path with another revision's id",
       [](BuildRequestInput& in) {
         in.build_path = "improve_existing_revision";
         in.existing_revision_id = DRAWN_IDS[2];
         in.existing_revision = revision();
       },
       "Existing revision does not match the selected ID and Arena profile."},
      {"describe path with a revision", [](BuildRequestInput& in) { in.existing_revision = revision(); },
       "An existing revision is permitted only for the improve path."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a fresh input that is accepted as it stands.
    BuildRequestInput input = describe_input();
    c.change(input);
    EXPECT_EQ(request_refusal(input), c.message);
  }
}

TEST(DeckBuildRequest, KeepsTheReferenceTextUnresolvedWithItsHash) {
  // Draft is accepted on this path, where the describe path refuses it. The text has blank lines
  // and an indent around it, to show what is stripped.
  BuildRequestInput input = reference_input("draft", "\n\n  Deck\n2 Forest\n\n");
  input.reference_source = "  https://example.invalid/deck  ";
  input.existing_revision = revision();  // ignored on this path
  const DeckBuildRequestPreview preview = preview_deck_build_request(input);

  ASSERT_TRUE(preview.reference_deck);
  EXPECT_FALSE(preview.existing_revision);
  const Json& reference = *preview.reference_deck;
  // The third drawn id goes to the reference deck, after those of the request and the sharing
  // preview.
  EXPECT_EQ(reference["record_id"], DRAWN_IDS[2]);
  EXPECT_EQ(reference["reference_deck_id"], DRAWN_IDS[2]);
  // Outer blank space is removed while the inner line break stays. The hash is taken over this
  // stripped text, so hashing the raw paste would give another value.
  EXPECT_EQ(reference["original_text"], "Deck\n2 Forest");
  EXPECT_EQ(reference["content_hash"], (Json{{"algorithm", "sha256"}, {"value", sha256_hex("Deck\n2 Forest")}}));
  EXPECT_EQ(reference["source_description"], "https://example.invalid/deck");
  // The player's source stays a description even when it looks like a link; it is not promoted to
  // source_url.
  EXPECT_EQ(reference["source_url"], nullptr);
  EXPECT_EQ(reference["claimed_format_id"], "draft");
  EXPECT_EQ(reference["import_format"], "player_supplied_text");
  // The record is valid with warnings, because the text is stored but no card in it has been
  // identified yet.
  EXPECT_EQ(reference["validation_state"], "valid_with_warnings");
  EXPECT_EQ(reference["source_record_ids"], Json::array());
  EXPECT_EQ(reference["provenance"]["producer"], "player_reference_preview");
  EXPECT_EQ(reference["resolution_messages"][0]["message"],
            "No card identity or legality is inferred from unparsed reference text.");
  for (const char* zone : {"commanders", "companions", "mainboard", "sideboard"}) {
    // The zones exist but stay empty, though the text plainly lists 2 Forest: resolving cards is
    // not part of the preview.
    EXPECT_EQ(reference["resolved_zones"][zone], Json::array());
  }
  EXPECT_EQ(preview.request["reference_deck_id"], DRAWN_IDS[2]);
  // The reference deck is the third source, after the snapshot and the sharing preview.
  EXPECT_EQ(preview.request["source_record_ids"], Json::array({SNAPSHOT_ID, DRAWN_IDS[1], DRAWN_IDS[2]}));

  input.reference_source = " ";
  // A source made only of blanks becomes null, not an empty string.
  EXPECT_EQ(preview_deck_build_request(input).reference_deck->at("source_description"), nullptr);
}

TEST(DeckBuildRequest, ImprovesTheExactSavedRevision) {
  BuildRequestInput input = describe_input();
  input.build_path = "improve_existing_revision";
  // The typed id has blanks around it and must be trimmed before it is compared with the
  // revision's own id.
  input.existing_revision_id = "  " + REVISION_ID + " ";
  input.existing_revision = revision();
  const DeckBuildRequestPreview preview = preview_deck_build_request(input);
  // An assertion, because the next line dereferences the optional.
  ASSERT_TRUE(preview.existing_revision);
  EXPECT_EQ((*preview.existing_revision)["revision_id"], REVISION_ID);
  EXPECT_EQ(preview.request["existing_revision_id"], REVISION_ID);
  // The third source is the saved revision's own id, where the reference path has a newly drawn
  // one.
  EXPECT_EQ(preview.request["source_record_ids"], Json::array({SNAPSHOT_ID, DRAWN_IDS[1], REVISION_ID}));
}

TEST(DeckBuildRequest, DrawsThreeDistinctFreshIdsByDefault) {
  BuildRequestInput input = reference_input("historic", "4 Lightning Strike");
  // An empty function makes the preview use its built-in id source. The reference path is chosen
  // because it draws three ids, where the describe path draws two.
  input.new_id = {};
  const DeckBuildRequestPreview preview = preview_deck_build_request(input);
  const std::set<std::string> ids = {preview.request["request_id"].get<std::string>(),
                                     preview.request["sharing_preview_id"].get<std::string>(),
                                     preview.reference_deck->at("reference_deck_id").get<std::string>()};
  // A set drops duplicates, so a size of 3 proves that the three ids differ.
  EXPECT_EQ(ids.size(), 3u);
  // Checks the form of each id, as the values themselves change from run to run.
  for (const std::string& id : ids) EXPECT_TRUE(is_uuid4(id)) << id;
}

}  // namespace
}  // namespace tovrin
