// Deck selection: a passing proposal previewed as a revision with its
// finalised briefing, confirmed once and never twice, an improvement made
// stale by another, prose sections rebound only when exact, the refusals
// of the preview in order, a pointer whose files were edited, and the
// listing of a profile's current decks.
#include "deckworks/deck_building/deck_selection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/hashing.h"
#include "deckworks/deck_building/arena_decklist.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "deckworks/deck_building/deck_response_fixtures.h"
#include "deckworks/deck_building/deck_response_import.h"
#include "state/app_paths.h"
#include "state/contract_envelope.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_response_fixtures;
using contract_fixtures::PROFILE_ID;
using tovrin::testing::TempFolder;

// Ten minutes after IMPORTED_AT, so that the time of selection cannot be mistaken for the time of
// import.
const std::string SELECTED_AT = "2026-03-22T13:20:00Z";

// Distinct ids per `series` (one hex digit), so several previews can
// stand side by side.
IdFactory series_ids(char series) {
  // The counter is shared because a copied factory must go on counting where the other one
  // stopped. With a counter held by value, a copy of a DeckSelectionInput would hand out the same
  // ids again.
  auto next = std::make_shared<int>(0);
  return [series, next]() {
    const std::string n = std::to_string(++*next);
    // Pads the number to the 12 digits of a UUID's last group: series '1' and number 1 give
    // 11111111-0000-4000-8000-000000000001. The fixed groups carry the version and variant digits,
    // so the text passes as a UUID.
    return std::string(8, series) + "-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  };
}

using contract_fixtures::deck_build_request;

// Each import starts series 'a' anew, so proposals and set have the same ids in every import.
// Previews that share a test are kept apart by their own series.
Json imported(const Json& answer_value = answer(), const Json& req = deck_build_request()) {
  return import_deck_response(bytes(answer_value), req, allowed_refs(), IMPORTED_AT, series_ids('a'));
}

// Rebinds the fixture's passing result to one proposal of `set`. The subject and the source
// records must both name that proposal, since a preview refuses a validation that belongs to
// another one.
Json passing_validation(const Json& set, std::size_t index = 0, const std::string& format = "standard") {
  Json validation = contract_fixtures::deck_validation_result();
  const std::string proposal_id = set["proposals"][index]["proposal_id"];
  validation["subject_id"] = proposal_id;
  validation["source_record_ids"] = {proposal_id, contract_fixtures::SNAPSHOT_ID};
  validation["format_id"] = format;
  return validation;
}

// A complete input that previews successfully: the first proposal, its passing validation in the
// request's format, and Strike as the one definition a briefing may cite. Tests then spoil a
// single field.
DeckSelectionInput selection(const Json& set, char series, const Json& req = deck_build_request()) {
  DeckSelectionInput input;
  input.proposal_set = set;
  input.validation = passing_validation(set, 0, req["format_id"]);
  input.request = req;
  input.selected_proposal_id = set["proposals"][0]["proposal_id"];
  input.allowed_definition_refs = {STRIKE_KEY};
  input.selected_at_utc = SELECTED_AT;
  input.new_id = series_ids(series);
  return input;
}

// The build path and the revision id belong together; the preview compares the id with the
// existing revision it is given.
Json improvement_request(const Json& existing) {
  Json req = deck_build_request();
  req["build_path"] = "improve_existing_revision";
  req["existing_revision_id"] = existing["revision_id"];
  return req;
}

// The answer is imported against the improvement request, not the plain one, because the same
// request must stand behind the proposal set and the selection.
DeckSelectionInput improvement(const Json& existing, char series, Json answer_value = answer()) {
  const Json req = improvement_request(existing);
  DeckSelectionInput input = selection(imported(answer_value, req), series, req);
  input.existing_revision = existing;
  return input;
}

// Other exception types are let through, so a contract error that the preview failed to translate
// shows up as a failed test.
std::string preview_refusal(const DeckSelectionInput& input) {
  try {
    preview_deck_selection(input);
  } catch (const DeckSelectionError& error) {
    return error.what();
  }
  return "previewed";
}

// Confirms with the preview's own hash and revision id. A refusal thus comes from the preview's
// content or from what is on disk, not from the arguments.
std::string confirm_refusal(const DeckSelectionPreview& preview, const fs::path& root) {
  try {
    confirm_deck_selection(preview, root, preview.selection_sha256, preview.revision["revision_id"].get<std::string>());
  } catch (const DeckSelectionError& error) {
    return error.what();
  }
  return "confirmed";
}

// For steps that must succeed: a refusal is thrown and ends the test. Returns the path of the
// revision file.
fs::path confirm(const DeckSelectionPreview& preview, const fs::path& root) {
  return confirm_deck_selection(preview, root, preview.selection_sha256,
                                preview.revision["revision_id"].get<std::string>());
}

// Taken from the revision because the deck id is drawn at the first preview and stays the same for
// every improvement.
fs::path deck_folder(const fs::path& root, const Json& revision) {
  return deck_profile_folder(root, PROFILE_ID) / revision["deck_id"].get<std::string>();
}

// Binary mode writes the bytes unchanged, which matters where hashes are compared. The stream is a
// temporary, so the file is closed before the next statement reads it.
void overwrite(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Checks the whole result in memory before any test writes it: the drawn ids, the records it names
// as sources, and the briefing with the AI's references replaced.
TEST(DeckSelection, PreviewBuildsTheRevisionAndFinalisedBriefing) {
  const Json set = imported();
  const DeckSelectionPreview preview = preview_deck_selection(selection(set, '1'));
  const Json& revision = preview.revision;
  const Json& briefing = preview.briefing;
  // The draws are in a fixed order: deck, revision, briefing, then one for each plan item. A
  // change in that order would alter the expected ids throughout this test.
  const std::string deck_id = "11111111-0000-4000-8000-000000000001";
  const std::string revision_id = "11111111-0000-4000-8000-000000000002";
  const std::string briefing_id = "11111111-0000-4000-8000-000000000003";
  const std::string proposal_id = set["proposals"][0]["proposal_id"];
  EXPECT_EQ(preview.schema, "tovrin-deck-selection-preview/1");
  EXPECT_FALSE(preview.persisted);
  // The hash covers the revision and the briefing together, so confirming it approves both. Fields
  // of the preview outside the two, such as `persisted`, are not covered and need checks of their
  // own.
  EXPECT_EQ(preview.selection_sha256, selection_sha256(revision, briefing));

  EXPECT_EQ(revision["deck_id"], deck_id);
  EXPECT_EQ(revision["revision_id"], revision_id);
  EXPECT_EQ(revision["briefing_id"], briefing_id);
  EXPECT_TRUE(revision["parent_revision_id"].is_null());
  EXPECT_EQ(revision["origin_type"], "ai_generated");
  // The origin names what the deck was chosen from: request, proposal and validation. The source
  // list below also has the collection snapshot and the briefing.
  EXPECT_EQ(revision["origin_record_ids"], (Json{REQUEST_ID, proposal_id, contract_fixtures::VALIDATION_ID}));
  EXPECT_EQ(revision["source_record_ids"], (Json{REQUEST_ID, proposal_id, contract_fixtures::VALIDATION_ID,
                                                 contract_fixtures::SNAPSHOT_ID, briefing_id}));
  EXPECT_EQ(revision["zones"], set["proposals"][0]["zones"]);
  EXPECT_EQ(revision["selection_state"], "ready_to_build");
  EXPECT_EQ(revision["selected_at_utc"], SELECTED_AT);
  EXPECT_EQ(revision["provenance"],
            (Json{{"producer", "explicit_deck_selection"}, {"proposal_set_id", set["proposal_set_id"]}}));

  // Plan items get the fourth and fifth draws with "plan-" in front, which tells them from the
  // plain UUIDs of records.
  const std::string plan_1 = "plan-11111111-0000-4000-8000-000000000004";
  const std::string plan_2 = "plan-11111111-0000-4000-8000-000000000005";
  EXPECT_EQ(briefing["status"], "player_approved");
  EXPECT_EQ(briefing["source_record_ids"], (Json{revision_id, proposal_id}));
  EXPECT_EQ(briefing["plan_items"][0]["plan_item_id"], plan_1);
  EXPECT_EQ(briefing["plan_items"][1]["plan_item_id"], plan_2);
  EXPECT_EQ(briefing["plan_items"][0]["related_card_refs"], Json::array({strike_ref()}));
  EXPECT_EQ(briefing["plan_items"][0]["evidence_label"], "ai_interpretation");
  // Replacing an item's id is not enough: each place that cites it must follow. The sections here
  // and the quick reference below point at the new ids, and a section without items stays an empty
  // list.
  EXPECT_EQ(briefing["sections"]["deck_identity"], Json::array({plan_1}));
  EXPECT_EQ(briefing["sections"]["early_game"], Json::array({plan_2}));
  EXPECT_EQ(briefing["sections"]["recovery"], Json::array());
  EXPECT_EQ(briefing["quick_reference"]["plan_item_refs"], Json::array({plan_1}));
  // The hash is made locally over the readable text, so a later change of that text can be
  // noticed.
  EXPECT_EQ(briefing["quick_reference"]["readable_hash"]["value"], sha256_hex("Burn blockers, then face."));
  // The draft's sections cite plan items by id, so no prose had to be matched. Replacing the
  // temporary ids is still reported, at the level of information.
  EXPECT_EQ(briefing["provenance"]["section_prose_rebound_to_plan_items"], false);
  EXPECT_EQ(briefing["validation_messages"],
            Json::array({{{"code", "external_plan_item_identifiers_replaced"},
                          {"severity", "info"},
                          {"message", "Temporary AI plan-item identifiers were replaced with Tovrin identifiers."}}}));
}

// Follows one selection through all three files: the revision, its briefing and the pointer that
// makes the pair current.
TEST(DeckSelection, FirstConfirmationWritesBothRecordsAndTheSecondIsStale) {
  TempFolder root;
  const DeckSelectionPreview preview = preview_deck_selection(selection(imported(), '1'));
  const fs::path written = confirm(preview, root.path());
  const fs::path folder = deck_folder(root.path(), preview.revision);
  const std::string revision_id = preview.revision["revision_id"];
  const std::string briefing_id = preview.briefing["briefing_id"];
  EXPECT_EQ(written, folder / "revisions" / (revision_id + ".json"));
  const std::string revision_bytes = read_file(written);
  const std::string briefing_bytes = read_file(folder / "briefings" / (briefing_id + ".json"));
  // The files hold exactly the canonical bytes, without a trailing newline or other formatting.
  // The pointer's hashes are taken over these bytes.
  EXPECT_EQ(revision_bytes, canonical_json_bytes(preview.revision));
  EXPECT_EQ(briefing_bytes, canonical_json_bytes(preview.briefing));
  // The pointer names the pair and carries a hash for each file, so a reader can tell whether
  // either was changed after confirmation. Comparing the whole object also rules out extra fields.
  EXPECT_EQ(parse_json_untrusted(read_file(folder / "current.json")),
            (Json{{"briefing_id", briefing_id},
                  {"briefing_sha256", sha256_hex(briefing_bytes)},
                  {"deck_id", preview.revision["deck_id"]},
                  {"profile_id", PROFILE_ID},
                  {"revision_id", revision_id},
                  {"revision_sha256", sha256_hex(revision_bytes)},
                  {"schema", "tovrin-current-selected-deck/1"}}));

  // The preview was made for a deck with no current revision, and now there is one. Confirming
  // again is refused even though the content is the same.
  EXPECT_EQ(confirm_refusal(preview, root.path()),
            "Selection preview is stale; current deck revision changed before confirmation.");
  const CurrentDeckRevisions listed = list_current_deck_revisions(root.path(), PROFILE_ID);
  ASSERT_EQ(listed.pairs.size(), 1u);
  // Read back from canonical files: equal content, keys in sorted order.
  EXPECT_EQ(canonical_json_bytes(listed.pairs[0].revision), revision_bytes);
  EXPECT_EQ(canonical_json_bytes(listed.pairs[0].briefing), briefing_bytes);
  EXPECT_TRUE(listed.warnings.empty());
  // A profile that has no deck folder gives an empty list rather than an error.
  EXPECT_TRUE(list_current_deck_revisions(root.path(), "another-profile").pairs.empty());
}

// Each refusal changes one thing between preview and confirmation. The last check then shows that
// none of the attempts has written anything.
TEST(DeckSelection, ConfirmationRefusesWhatTheReviewDidNotSee) {
  TempFolder root;
  const DeckSelectionPreview preview = preview_deck_selection(selection(imported(), '1'));
  const std::string hash_message = "Confirmed selection hash does not match the reviewed revision and briefing.";
  const std::string revision_id = preview.revision["revision_id"];
  try {
    // Has the length of a SHA-256 in hex but is not the hash of this selection, so the comparison
    // itself is what refuses it.
    confirm_deck_selection(preview, root.path(), std::string(64, '0'), revision_id);
    FAIL();
  } catch (const DeckSelectionError& error) {
    EXPECT_EQ(std::string(error.what()), hash_message);
  }
  DeckSelectionPreview changed = preview;
  // The preview keeps its old hash while its content changes. The refusal shows that confirmation
  // computes the hash again instead of relying on the stored one.
  changed.briefing["plan_items"][0]["guidance"] = "Something else.";
  EXPECT_EQ(confirm_refusal(changed, root.path()), hash_message);
  changed = preview;
  changed.persisted = true;
  EXPECT_EQ(confirm_refusal(changed, root.path()), "Unsupported or already-persisted selection preview.");
  changed = preview;
  // The other briefing id also goes into the source records, which leaves the revision consistent
  // in itself and wrong just in its link. The stored hash no longer fits either, so the sentence
  // shows that the link is checked before the hash.
  changed.revision["briefing_id"] = contract_fixtures::OTHER_ID;
  changed.revision["source_record_ids"].push_back(contract_fixtures::OTHER_ID);
  EXPECT_EQ(confirm_refusal(changed, root.path()), "Revision and briefing do not reference one another exactly.");
  try {
    // The hash is right and the id is another's. Both must match, so a caller cannot confirm one
    // revision while naming a different one.
    confirm_deck_selection(preview, root.path(), preview.selection_sha256, contract_fixtures::OTHER_ID);
    FAIL();
  } catch (const DeckSelectionError& error) {
    EXPECT_EQ(std::string(error.what()), "Confirmed revision ID does not match the reviewed selection.");
  }
  // Not even the profile's folder may exist: the checks come before the first write.
  EXPECT_FALSE(fs::exists(deck_profile_folder(root.path(), PROFILE_ID)));
}

TEST(DeckSelection, ImprovementIsAChildAndAnotherImprovementMakesItStale) {
  TempFolder root;
  const DeckSelectionPreview first = preview_deck_selection(selection(imported(), '1'));
  confirm(first, root.path());

  const DeckSelectionPreview second = preview_deck_selection(improvement(first.revision, '2'));
  // Both improvements are previewed from the same parent before either is confirmed, as with two
  // open windows. Whichever is confirmed first makes the other stale.
  const DeckSelectionPreview rival = preview_deck_selection(improvement(first.revision, '3'));
  EXPECT_EQ(second.revision["deck_id"], first.revision["deck_id"]);
  EXPECT_EQ(second.revision["parent_revision_id"], first.revision["revision_id"]);
  EXPECT_EQ(second.revision["origin_type"], "existing_deck_improvement");
  // The parent is added behind the usual source records, so the new revision names what it was
  // built from.
  EXPECT_EQ(second.revision["source_record_ids"].back(), first.revision["revision_id"]);
  EXPECT_EQ(confirm(second, root.path()).parent_path(), deck_folder(root.path(), first.revision) / "revisions");
  // The rival still has the first revision as its parent, but the current one is now the second.
  // Accepting it would drop the second improvement without notice.
  EXPECT_EQ(confirm_refusal(rival, root.path()),
            "Selection preview is stale; current deck revision changed before confirmation.");

  const CurrentDeckRevisions listed = list_current_deck_revisions(root.path(), PROFILE_ID);
  ASSERT_EQ(listed.pairs.size(), 1u);
  EXPECT_EQ(listed.pairs[0].revision["revision_id"], second.revision["revision_id"]);
  // The first pair stays on disk.
  EXPECT_TRUE(fs::exists(deck_folder(root.path(), first.revision) / "revisions" /
                         (first.revision["revision_id"].get<std::string>() + ".json")));

  DeckSelectionInput wrong = improvement(first.revision, '4');
  wrong.existing_revision = std::nullopt;
  EXPECT_EQ(preview_refusal(wrong), "Improving a deck requires the exact existing revision.");
  // A real revision of the same deck, but not the one the request names. Belonging to the same
  // deck is not enough.
  wrong.existing_revision = second.revision;
  EXPECT_EQ(preview_refusal(wrong), "Existing revision does not match the exact request and profile.");
  // The opposite fault: the request is no improvement, so a supplied revision is refused rather
  // than ignored.
  DeckSelectionInput describe = selection(imported(), '5');
  describe.existing_revision = first.revision;
  EXPECT_EQ(preview_refusal(describe), "An existing revision is not permitted for this build path.");
}

// One improvement is tried again after each kind of damage, and the file is restored in between.
// Confirming and listing read the same pointer but react differently: the first refuses, the
// second leaves the deck out with a warning.
TEST(DeckSelection, EditedRecordsBlockConfirmationAndAreListedAsWarnings) {
  TempFolder root;
  const DeckSelectionPreview first = preview_deck_selection(selection(imported(), '1'));
  const fs::path revision_file = confirm(first, root.path());
  const fs::path folder = deck_folder(root.path(), first.revision);
  const std::string deck_id = first.revision["deck_id"];
  // Kept as bytes and not as parsed JSON, so that the pointer can be put back exactly.
  const std::string pointer_bytes = read_file(folder / "current.json");
  const DeckSelectionPreview next = preview_deck_selection(improvement(first.revision, '2'));
  const std::string lead = "Deck " + deck_id + " was not offered because its current record could not be verified: ";

  const std::string original = read_file(revision_file);
  // One space leaves the JSON content equal but changes the bytes. It is refused because the hash
  // is compared with the file and not with the parsed record.
  overwrite(revision_file, original + " ");
  EXPECT_EQ(confirm_refusal(next, root.path()), "Current selected deck record does not match its pointer hash.");
  EXPECT_EQ(list_current_deck_revisions(root.path(), PROFILE_ID).warnings,
            std::vector<std::string>{lead + "current record hash mismatch"});
  overwrite(revision_file, original);

  Json pointer = parse_json_untrusted(pointer_bytes);
  // The revision id becomes part of a file name, so "../../" would lead out of the deck's folder.
  // The pointer is turned down for its structure, not for a missing file.
  pointer["revision_id"] = "../../" + pointer["revision_id"].get<std::string>();
  overwrite(folder / "current.json", canonical_json_bytes(pointer));
  EXPECT_EQ(confirm_refusal(next, root.path()), "Current deck pointer has an unsupported structure.");
  EXPECT_EQ(list_current_deck_revisions(root.path(), PROFILE_ID).warnings,
            std::vector<std::string>{lead + "unsupported current pointer"});

  pointer = parse_json_untrusted(pointer_bytes);
  // The pointer stays well-formed, and its hashes still fit the files. What fails is that the
  // profile it names is not the one whose folder it lies in.
  pointer["profile_id"] = "another-profile";
  overwrite(folder / "current.json", canonical_json_bytes(pointer));
  EXPECT_EQ(confirm_refusal(next, root.path()), "Current deck pointer has different profile or deck lineage.");

  // The bytes C3 28 are not valid UTF-8. Just the start of the sentence is compared, since the
  // rest is the reader's own description of the fault.
  overwrite(folder / "current.json", "{\"schema\": \"\xC3\x28\"}");
  EXPECT_EQ(confirm_refusal(next, root.path()).rfind("Current deck pointer could not be verified: ", 0), 0u);

  overwrite(folder / "current.json", pointer_bytes);
  // A deck folder without a pointer gets a warning of its own and does not keep the intact deck
  // from being listed.
  fs::create_directories(deck_profile_folder(root.path(), PROFILE_ID) / "00-empty");
  const CurrentDeckRevisions listed = list_current_deck_revisions(root.path(), PROFILE_ID);
  ASSERT_EQ(listed.warnings.size(), 1u);
  EXPECT_EQ(listed.warnings[0].rfind("Deck 00-empty was not offered because its current record could not be "
                                     "verified: ",
                                     0),
            0u);
  EXPECT_EQ(listed.pairs.size(), 1u);
  // After all the refusals the same preview still goes through once the files are back. The
  // refused attempts have therefore changed neither the pointer nor the records.
  EXPECT_EQ(confirm_refusal(next, root.path()), "confirmed");
}

// The two decks have different ids, and the older one's folder name sorts first. Listing in folder
// order would give the opposite of what is expected here.
TEST(DeckSelection, ListingIsNewestFirst) {
  TempFolder root;
  DeckSelectionInput older = selection(imported(), '1');
  older.selected_at_utc = "2026-03-20T10:00:00Z";
  DeckSelectionInput newer = selection(imported(), '2');
  newer.selected_at_utc = "2026-03-21T10:00:00Z";
  const DeckSelectionPreview a = preview_deck_selection(older);
  const DeckSelectionPreview b = preview_deck_selection(newer);
  confirm(a, root.path());
  confirm(b, root.path());
  const CurrentDeckRevisions listed = list_current_deck_revisions(root.path(), PROFILE_ID);
  ASSERT_EQ(listed.pairs.size(), 2u);
  EXPECT_EQ(listed.pairs[0].revision["revision_id"], b.revision["revision_id"]);
  EXPECT_EQ(listed.pairs[1].revision["revision_id"], a.revision["revision_id"]);
}

// An AI may write a section as text where plan-item ids belong. The text is turned into a
// reference when it equals the item's guidance; anything less exact is refused rather than
// guessed.
TEST(DeckSelection, SectionProseIsReboundOnlyWhenItMatchesExactly) {
  const auto with_section = [](Json values) {
    Json value = answer();
    value["proposals"][0]["briefing_draft"]["sections"]["deck_identity"] = std::move(values);
    return selection(imported(value), '1');
  };
  // The pieces are joined and their whitespace evened out before comparing: "  Burn every\n early"
  // and "blocker. " become "Burn every early blocker." The result is the id of the first plan
  // item, which is the item this section cites in the normal case.
  const DeckSelectionPreview rebound = preview_deck_selection(with_section({"  Burn every\n early", "blocker. "}));
  EXPECT_EQ(rebound.briefing["sections"]["deck_identity"], Json::array({"plan-11111111-0000-4000-8000-000000000004"}));
  EXPECT_EQ(rebound.briefing["provenance"]["section_prose_rebound_to_plan_items"], true);
  EXPECT_EQ(rebound.briefing["validation_messages"][1]["code"], "section_prose_rebound_to_plan_items");

  const std::string mismatch = "Briefing section prose does not exactly match its structured plan item.";
  // One changed word, "late" for "early", is enough to refuse the section. Similar text is not
  // accepted.
  EXPECT_EQ(preview_refusal(with_section({"Burn every late blocker."})), mismatch);
  // The very words that fit in deck_identity are refused under recovery. Prose is matched against
  // the section's own plan items and not against the whole plan.
  Json no_candidate = answer();
  no_candidate["proposals"][0]["briefing_draft"]["sections"]["recovery"] = {"Burn every early blocker."};
  EXPECT_EQ(preview_refusal(selection(imported(no_candidate), '1')), mismatch);
  // A list with one known id and one sentence is refused even though each would be accepted alone.
  EXPECT_EQ(preview_refusal(with_section({"ai-plan-1", "Burn every early blocker."})),
            "Briefing section mixes plan-item references with prose.");
}

TEST(DeckSelection, PreviewRefusalsAreTheExactSentences) {
  const Json set = imported();
  // The changed drafts go through the import first and are accepted there, so the refusals below
  // come from the preview's stricter rules for a finished briefing.
  const auto draft_change = [](const std::function<void(Json&)>& change) {
    Json value = answer();
    change(value["proposals"][0]["briefing_draft"]);
    return selection(imported(value), '1');
  };
  // Changes the selection around an untouched proposal set, for faults that lie in what the caller
  // supplies.
  const auto input_change = [&](const std::function<void(DeckSelectionInput&)>& change) {
    DeckSelectionInput input = selection(set, '1');
    change(input);
    return input;
  };
  // The cases follow the order of the preview's checks, from the selection itself through the
  // draft to the finished briefing. The last one shows that values such as a priority are checked
  // by the contract, after the preview's own checks have passed.
  const struct {
    const char* name;
    DeckSelectionInput input;
    std::string expected;
  } cases[] = {
      {"unknown proposal id", input_change([](DeckSelectionInput& i) { i.selected_proposal_id = REQUEST_ID; }),
       "Selected proposal ID does not resolve exactly once."},
      {"broken validation", input_change([](DeckSelectionInput& i) { i.validation["format_id"] = ""; }),
       "Selection input violates a durable contract: $.format_id: expected non-empty string"},
      {"validation of the other proposal",
       input_change([&](DeckSelectionInput& i) { i.validation = passing_validation(set, 1); }),
       "Validation does not govern the selected proposal."},
      {"over budget", input_change([](DeckSelectionInput& i) { i.validation["overall_result"] = "over_budget"; }),
       "Only a locally passing proposal can be selected as ready to build."},
      {"other format", input_change([](DeckSelectionInput& i) { i.validation["format_id"] = "historic"; }),
       "Only a locally passing proposal can be selected as ready to build."},
      {"unresolved card",
       [] {
         // The import keeps a card it cannot identify as an unresolved row with a warning. Such a
         // deck may be looked at but not selected, and this is where it stops.
         Json value = answer();
         value["proposals"][0]["zones"]["sideboard"] = {answer_entry({{"arena_id", 1}}, 1)};
         return selection(imported(value), '1');
       }(),
       "A selected proposal cannot contain unresolved card identity."},
      {"non-UUID id", input_change([](DeckSelectionInput& i) { i.new_id = [] { return std::string("x"); }; }),
       "Tovrin ID factory returned a non-UUID value."},
      {"draft with a seventh field", draft_change([](Json& d) { d["notes"] = "x"; }),
       "Briefing draft does not contain the exact required finalized fields."},
      {"no plan items", draft_change([](Json& d) { d["plan_items"] = Json::array(); }),
       "Briefing draft requires at least one structured plan item."},
      {"plan item missing a field", draft_change([](Json& d) { d["plan_items"][1].erase("priority"); }),
       "briefing_draft.plan_items[1] has unsupported or missing fields."},
      {"duplicate plan ids", draft_change([](Json& d) { d["plan_items"][1]["plan_item_id"] = "ai-plan-1"; }),
       "Briefing draft contains duplicate plan-item identifiers."},
      {"card outside the revision", draft_change([](Json& d) {
         // A reference made of an Arena id alone counts as absent from the revision; the preview
         // does not guess which card is meant.
         d["plan_items"][0]["related_card_refs"] = {{{"arena_id", 68500}}};
       }),
       "Briefing refers to a card absent from the selected exact revision."},
      {"definition not supplied", draft_change([](Json& d) { d["plan_items"][0]["definition_refs"] = {"rule:704"}; }),
       "Briefing cites a card or rules definition that was not supplied locally."},
      {"blank rationale", draft_change([](Json& d) { d["plan_items"][0]["rationale"] = ""; }),
       "briefing_draft.plan_items[0].rationale must be a non-empty string."},
      {"fifteen sections", draft_change([](Json& d) { d["sections"].erase("sideboard"); }),
       "Briefing does not contain the exact required teaching sections."},
      {"quick reference cites prose", draft_change([](Json& d) { d["quick_reference"]["plan_item_refs"] = {"x"}; }),
       "Quick reference must cite known structured plan items."},
      {"quick reference extra field", draft_change([](Json& d) { d["quick_reference"]["extra"] = "x"; }),
       "Briefing quick reference has unsupported or missing fields."},
      {"blank markdown", draft_change([](Json& d) { d["readable_markdown"] = " "; }),
       "briefing_draft.readable_markdown must be a non-empty string."},
      {"blank mulligan rule", draft_change([](Json& d) { d["quick_reference"]["mulligan_rule"] = ""; }),
       "briefing_draft.quick_reference.mulligan_rule must be a non-empty string."},
      {"unknown priority", draft_change([](Json& d) { d["plan_items"][0]["priority"] = "urgent"; }),
       "Finalized briefing violates the durable contract: $.plan_items[0].priority: expected one of ['core', "
       "'important', 'situational']"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview_refusal(c.input), c.expected) << c.name;
  }
}

// Decides whether an existing briefing still fits a revision. The improvements are just previewed,
// as the answer depends on the records and not on files.
TEST(DeckSelection, BriefingApplicabilityFollowsDirectLineageOnly) {
  TempFolder root;
  const DeckSelectionPreview first = preview_deck_selection(selection(imported(), '1'));
  Json changed = answer();
  // Three copies in place of four make the child a different deck. The second improvement keeps
  // the fixture's cards and differs as a revision only.
  changed["proposals"][0]["zones"]["mainboard"][0]["quantity"] = 3;
  const DeckSelectionPreview child = preview_deck_selection(improvement(first.revision, '2', changed));
  const DeckSelectionPreview same = preview_deck_selection(improvement(first.revision, '3'));
  EXPECT_EQ(assess_briefing_applicability(first.briefing, first.revision, first.revision).state, "current");
  // A direct child with other cards makes the briefing stale. With the same cards, as checked
  // below, the state is "unknown" and not "current", because the briefing was written for the
  // parent.
  const BriefingApplicability stale = assess_briefing_applicability(first.briefing, first.revision, child.revision);
  EXPECT_EQ(stale.to_json()["state"], "stale");
  // The assessment reports and does not touch the records.
  EXPECT_EQ(stale.to_json()["records_modified"], false);
  EXPECT_EQ(assess_briefing_applicability(first.briefing, first.revision, same.revision).state, "unknown");
  // The second argument must be the revision the briefing was written for. Passing the child there
  // is an error, not a state.
  EXPECT_THROW(assess_briefing_applicability(first.briefing, child.revision, child.revision), DeckSelectionError);
}

// A Brawl deck: a commander and 99 cards, first chosen and then improved;
// what the player would find on disk and copy into Arena.
TEST(DeckSelection, BrawlDeckFirstRevisionAndImprovementOnDisk) {
  Json refs = allowed_refs();
  // Copies the Strike reference so that each new card has the full set of fields, then overwrites
  // what identifies it. The key needs the "logical:" prefix, as the import looks cards up by it.
  const auto add_card = [&](const std::string& logical, int arena_id, const std::string& name) {
    Json ref = strike_ref();
    ref["arena_id"] = arena_id;
    ref["canonical_name"] = name;
    ref["logical_card_id"] = logical;
    ref["printing_id"] = "print-" + logical;
    refs["logical:" + logical] = ref;
  };
  add_card("krenko", 70001, "Krenko, Tin Street Kingpin");
  add_card("mountain", 70002, "Mountain");
  add_card("shock", 70003, "Shock");
  Json req = deck_build_request();
  req["format_id"] = "brawl";
  req["play_mode"] = "best_of_one";
  // One outcome, so the answer below is cut to one proposal; a second one would be refused as a
  // mismatch.
  req["requested_outcomes"] = {"no_crafts"};
  // Strikes, Shocks and Mountains add up to 99, and the commander makes 100. With one Strike and
  // one Shock there are 99 - 1 - 1 = 97 Mountains.
  const auto brawl_answer = [](int strikes, int shocks) {
    Json value = answer();
    value["proposals"] = Json::array({answer_proposal("no_crafts")});
    Json& zones = value["proposals"][0]["zones"];
    zones["commanders"] = {answer_entry({{"logical_card_id", "krenko"}}, 1)};
    zones["mainboard"] = {answer_entry({{"logical_card_id", "lightning-strike"}}, strikes)};
    // The row is left out when there are no Shocks, since the import refuses a quantity of 0.
    if (shocks > 0) zones["mainboard"].push_back(answer_entry({{"logical_card_id", "shock"}}, shocks));
    zones["mainboard"].push_back(answer_entry({{"logical_card_id", "mountain"}}, 99 - strikes - shocks));
    return value;
  };
  // Imports with the enlarged references; the shared helper knows just the Strike and would leave
  // the other cards unresolved.
  const auto brawl_selection = [&](const Json& answer_value, const Json& r, char series) {
    const Json set = import_deck_response(bytes(answer_value), r, refs, IMPORTED_AT, series_ids('a'));
    return selection(set, series, r);
  };

  TempFolder root;
  const DeckSelectionPreview first = preview_deck_selection(brawl_selection(brawl_answer(1, 0), req, '1'));
  confirm(first, root.path());
  Json improve = req;
  improve["build_path"] = "improve_existing_revision";
  // The improvement must name the revision that is current on disk, so the first deck is confirmed
  // before this request is made.
  improve["existing_revision_id"] = first.revision["revision_id"];
  DeckSelectionInput second_input = brawl_selection(brawl_answer(1, 1), improve, '2');
  second_input.existing_revision = first.revision;
  const DeckSelectionPreview second = preview_deck_selection(second_input);
  const fs::path second_file = confirm(second, root.path());
  const std::string decklist = canonical_arena_decklist(second.revision);
  // The commander has its own block, and the Deck block keeps the order of the rows in the
  // revision; it is not sorted by name or by quantity.
  EXPECT_EQ(decklist, "Commander\n1 Krenko, Tin Street Kingpin\n\nDeck\n1 Lightning Strike\n1 Shock\n97 Mountain\n");

  const fs::path folder = deck_folder(root.path(), first.revision);
  const Json pointer = parse_json_untrusted(read_file(folder / "current.json"));
  // An improvement rewrites the pointer with the same seven fields as a first selection. Its hash
  // must be that of the new file, or the deck would be reported as changed.
  EXPECT_EQ(pointer.size(), 7u);
  EXPECT_EQ(pointer["revision_id"], second.revision["revision_id"]);
  EXPECT_EQ(pointer["revision_sha256"], sha256_hex(read_file(second_file)));
  EXPECT_EQ(second.revision["parent_revision_id"], first.revision["revision_id"]);

  // Runs just when the variable is set. The deck_selection folder below that path is emptied
  // first, so it shows this run alone; the copy is needed because the state itself lives in a
  // temporary folder.
  if (const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS")) {
    const fs::path out = fs::path(artifacts) / "deck_selection";
    fs::remove_all(out);
    fs::create_directories(out);
    fs::copy(user_state_root(root.path()), out / "Tovrin", fs::copy_options::recursive);
    write_file(out / "decklist.txt", decklist);
  }
}

}  // namespace
}  // namespace tovrin
