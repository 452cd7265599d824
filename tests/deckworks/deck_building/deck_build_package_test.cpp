// The Zira Rezed package: its members for Constructed and Draft, the
// privacy of every member, identical bytes for identical inputs, the order
// of its refusals, the directive's fixed wrapping, and the save that never
// overwrites and refuses a preview changed after review.
#include "deckworks/deck_building/deck_build_package.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "common/unicode_text.h"
#include "deckworks/deck_building/deck_build_text_companion.h"
#include "deckworks/deck_building/deck_build_workflow.h"
#include "deckworks/deck_building/deck_package_fixtures.h"
#include "state/contract_envelope.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_request_fixtures;
using namespace deck_package_fixtures;

// Parses one member from the preview's bytes. files.at throws when the name is absent, so a lost
// member fails the test instead of being read as empty JSON.
Json member(const DeckBuildPackagePreview& preview, const std::string& name) {
  return parse_json_untrusted(preview.files.at(name));
}

TEST(DeckBuildPackage, StandardDescribePackageHoldsTheSixMembers) {
  const DeckBuildPackagePreview preview = preview_deck_build_package(standard_describe().input);
  EXPECT_EQ(preview.file_names,
            (std::vector<std::string>{"ANALYSIS_REQUEST.md", "COLLECTION_CONTEXT.json", "DECK_BUILD_REQUEST.json",
                                      "PROVENANCE.json", "RELEVANT_CARD_DEFINITIONS.json", "RESPONSE_CONTRACT.json"}));
  // The request takes the first drawn id and the package the second. The provenance checks below
  // rely on the same order.
  EXPECT_EQ(preview.package_id, DRAWN_IDS[1]);
  EXPECT_EQ(preview.package_sha256, deck_package_sha256(preview.files));
  std::string fed;
  // Rebuilds the hashed byte stream by hand: name, one zero byte, then content, for each file in
  // file_names order. The zero byte marks where the name ends. It is built with a count because a
  // plain "\0" literal would convert to an empty string and add nothing.
  for (const std::string& name : preview.file_names) fed += name + std::string(1, '\0') + preview.files.at(name);
  EXPECT_EQ(preview.package_sha256, sha256_hex(fed));

  const Json provenance = member(preview, "PROVENANCE.json");
  Json hashes = Json::object();
  for (const std::string& name : preview.file_names) {
    // PROVENANCE.json cannot hold the hash of its own bytes, since writing the hash would change
    // them. Six members therefore give five hashes.
    if (name != "PROVENANCE.json") hashes[name] = sha256_hex(preview.files.at(name));
  }
  EXPECT_EQ(provenance["content_sha256"], hashes);
  EXPECT_EQ(provenance["package_id"], DRAWN_IDS[1]);
  EXPECT_EQ(provenance["request_id"], DRAWN_IDS[0]);
  EXPECT_EQ(provenance["generated_at_utc"], GENERATED_AT);
  EXPECT_EQ(provenance["availability_scope"], "owned_collection");
  EXPECT_EQ(provenance["broad_collection_context"], true);
  // The scope is computed from the package id together with the profile id, so the package can
  // name a scope without carrying the profile id itself.
  EXPECT_EQ(provenance["profile_scope"], package_profile_scope(DRAWN_IDS[1], PROFILE_ID));
  // Plain nlohmann::json keeps object keys sorted, so converting both sides compares the flags and
  // their values without regard to key order.
  EXPECT_EQ(nlohmann::json(provenance["privacy"]), nlohmann::json(preview.privacy));
  for (const auto& [flag, value] : preview.privacy.items()) EXPECT_EQ(value, false) << flag;

  // Only included holdings, reduced to four fields; none of the profile.
  const Json context = member(preview, "COLLECTION_CONTEXT.json");
  EXPECT_EQ(context["scope"], "broad_owned_collection");
  EXPECT_EQ(context["included_holding_count"], 2);
  EXPECT_EQ(preview.included_holding_count, 2u);
  for (const Json& holding : context["holdings"]) {
    // The exact size matters: a fifth field copied over from the snapshot would fail here even if
    // the known four were right.
    EXPECT_EQ(holding.size(), 4u);
    EXPECT_EQ(holding["card_ref"]["arena_id"], 68500);
  }
  EXPECT_EQ(context["source"]["acquisition_method"], "file_import");
  const Json request = member(preview, "DECK_BUILD_REQUEST.json");
  // The packaged request is a reduced copy. The profile id and the sharing preview id are dropped,
  // while the player's own text must come through unchanged.
  EXPECT_FALSE(request.contains("profile_id"));
  EXPECT_FALSE(request.contains("sharing_preview_id"));
  EXPECT_EQ(request["player_request_text"], "A red aggro deck");
  const Json definitions = member(preview, "RELEVANT_CARD_DEFINITIONS.json");
  EXPECT_EQ(definitions["definition_count"], preview.definition_count);
  // Definitions are keyed by the card key, "logical:" followed by the logical card id, not by
  // arena id.
  EXPECT_TRUE(definitions["definitions"].contains("logical:lightning-strike"));
  EXPECT_EQ(member(preview, "RESPONSE_CONTRACT.json")["required_format_claim"], "standard");
  // Searches the raw bytes of each member, so an id inside free text or an unexpected field is
  // found too. The second search looks for the prefix alone and would catch the id of a different
  // profile.
  for (const auto& [name, bytes] : preview.files) {
    EXPECT_EQ(bytes.find(PROFILE_ID), std::string::npos) << name;
    EXPECT_EQ(bytes.find("arena-profile:"), std::string::npos) << name;
  }
}

TEST(DeckBuildPackage, DraftPackageAdvisesOnThePoolOnly) {
  const DeckBuildPackagePreview preview = preview_deck_build_package(draft_pool().input);
  // A Draft package swaps members: the response contract is left out and the reference deck comes
  // in.
  EXPECT_FALSE(preview.files.contains("RESPONSE_CONTRACT.json"));
  EXPECT_TRUE(preview.files.contains("REFERENCE_DECK.json"));
  const Json context = member(preview, "COLLECTION_CONTEXT.json");
  EXPECT_EQ(context["scope"], "player_supplied_limited_pool");
  // An assertion rather than an expectation, because the indexed reads below need these three
  // holdings to exist.
  ASSERT_EQ(context["holdings"].size(), 3u);
  EXPECT_EQ(context["holdings"][0]["card_ref"]["logical_card_id"], "lightning-strike");
  EXPECT_EQ(context["holdings"][0]["exact_printing_quantity"], 2);
  EXPECT_EQ(context["holdings"][1]["logical_usable_quantity"], 3);
  // The quantities come from the text the player imported, so each holding is labelled as player
  // input rather than as collection evidence.
  for (const Json& holding : context["holdings"]) EXPECT_EQ(holding["evidence_label"], "player_input");
  const Json reference = member(preview, "REFERENCE_DECK.json");
  EXPECT_EQ(reference["resolved_zones"]["sideboard"][0]["entry_provenance"]["line_number"], 4);
  EXPECT_EQ(reference["evidence_label"], "player_input");
  EXPECT_EQ(member(preview, "PROVENANCE.json")["availability_scope"], "player_supplied_limited_pool");
  const std::string& directive = preview.files.at("ANALYSIS_REQUEST.md");
  EXPECT_TRUE(directive.starts_with("# Tovrin \u2014 Draft/Sealed deck advice\n\n"));
  // The Draft directive must hold no backtick at all, unlike the Constructed one, whose code spans
  // the wrapping test checks.
  EXPECT_EQ(directive.find('`'), std::string::npos);
  EXPECT_FALSE(preview.broad_collection_context);
}

TEST(DeckBuildPackage, IdenticalInputsGiveIdenticalBytes) {
  const DeckBuildPackagePreview first = preview_deck_build_package(standard_describe().input);
  // Builds the input anew instead of reusing the first, so the comparison also covers the fixed
  // ids and time that the fixture supplies.
  const DeckBuildPackagePreview again = preview_deck_build_package(standard_describe().input);
  EXPECT_EQ(again.files, first.files);
  EXPECT_EQ(again.package_sha256, first.package_sha256);

  DeckBuildPackageInput later = standard_describe().input;
  later.generated_at_utc = "2026-03-22T12:41:00Z";
  const DeckBuildPackagePreview other_time = preview_deck_build_package(later);
  EXPECT_NE(other_time.package_sha256, first.package_sha256);
  for (const auto& [name, bytes] : first.files) {
    // One comparison states both directions: PROVENANCE.json, which records the time, must differ,
    // and each other member must stay equal byte for byte. The package hash covers the provenance,
    // so it changes as well.
    EXPECT_EQ(other_time.files.at(name) == bytes, name != "PROVENANCE.json") << name;
  }

  // Another package of the same profile has another scope code.
  const DeckBuildPackagePreview second = preview_deck_build_package(
      standard_describe(fixed_ids({"e1e1e1e1-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "e2e2e2e2-bbbb-4bbb-8bbb-bbbbbbbbbbbb"}))
          .input);
  EXPECT_NE(member(second, "PROVENANCE.json")["profile_scope"], member(first, "PROVENANCE.json")["profile_scope"]);
}

TEST(DeckBuildPackage, RefusesInOrder) {
  using Change = std::function<void(DeckBuildPackageInput&)>;
  struct Case {
    const char* name;
    // Chooses the valid input the change starts from: the Draft pool when true, the Standard
    // describe request when false.
    bool draft;
    Change change;
    std::string message;
  };
  // Most changes break one thing in an input that is otherwise accepted, so the sentence
  // identifies the rule. Where a change breaks two, the expected sentence fixes which check runs
  // first.
  const std::vector<Case> cases = {
      {"time without Z", false, [](DeckBuildPackageInput& in) { in.generated_at_utc = "2026-03-22T12:40:00+00:00"; },
       "Package generation time must use an ISO 8601 UTC Z suffix."},
      {"time that is none", false, [](DeckBuildPackageInput& in) { in.generated_at_utc = "2026-02-30T12:40:00Z"; },
       "Package generation time is invalid."},
      {"another snapshot", false,
       [](DeckBuildPackageInput& in) {
         // Both ids move together, so the snapshot still agrees with itself and what fails is its
         // match with the request.
         in.snapshot["snapshot_id"] = in.snapshot["record_id"] = "f0f0f0f0-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
       },
       "Request and snapshot do not have exact profile lineage."},
      {"another profile", false, [](DeckBuildPackageInput& in) { in.snapshot["profile_id"] = "other"; },
       "Request and snapshot do not have exact profile lineage."},
      {"history asked for, before the paths", false,
       [](DeckBuildPackageInput& in) {
         in.request["history_inclusion"]["included"] = true;
         // A revision on the describe path is refused by itself further down the table. Here it is
         // the second fault, and the history sentence must win.
         in.existing_revision = revision();
       },
       "Requested player history must be supplied through the explicit history projection boundary."},
      {"reference path without its deck", true, [](DeckBuildPackageInput& in) { in.reference_deck.reset(); },
       "Reference-deck requests require the exact preserved reference deck."},
      {"improve path without its revision", false,
       [](DeckBuildPackageInput& in) {
         in.request["build_path"] = "improve_existing_revision";
         // The request names the revision correctly, but the input does not carry the record, so
         // an id alone is not enough.
         in.request["existing_revision_id"] = REVISION_ID;
       },
       "Improvement requests require the exact verified existing revision."},
      {"revision on the describe path", false, [](DeckBuildPackageInput& in) { in.existing_revision = revision(); },
       "An existing revision is not permitted for this build path."},
      {"draft on the describe path", false, [](DeckBuildPackageInput& in) { in.request["format_id"] = "draft"; },
       "Draft and Sealed packages require an imported Arena pool."},
      {"draft without pool", true, [](DeckBuildPackageInput& in) { in.limited_pool_quantities.reset(); },
       "Draft and Sealed packages require an exactly resolved imported Arena pool."},
      {"draft with an empty pool", true, [](DeckBuildPackageInput& in) { in.limited_pool_quantities->clear(); },
       "Draft and Sealed packages require an exactly resolved imported Arena pool."},
      {"pool for standard", false,
       [](DeckBuildPackageInput& in) {
         // The Standard input gets a well-formed pool of one card; the format is what makes it
         // unacceptable.
         in.limited_pool_quantities = {{{"logical:lightning-strike", 1}}};
       },
       "Imported Limited pool quantities are permitted only for Draft or Sealed."},
      {"draft with the whole collection", true, [](DeckBuildPackageInput& in) { in.included_card_keys.reset(); },
       "Draft and Sealed packages must be scoped only to the imported pool."},
      {"broad without permission", false, [](DeckBuildPackageInput& in) { in.allow_broad_collection_context = false; },
       "Broad collection context requires explicit confirmation before preview."},
      {"pool card without a reference", true,
       [](DeckBuildPackageInput& in) { in.card_facts["logical:o-shock"].erase("card_ref"); },
       "Imported pool card logical:o-shock has no exact local card reference."},
      {"reference deck of another request", true,
       [](DeckBuildPackageInput& in) { in.request["reference_deck_id"] = "f1f1f1f1-aaaa-4aaa-8aaa-aaaaaaaaaaaa"; },
       "Reference deck does not match the exact request and profile."},
      {"reference deck of another profile", true,
       [](DeckBuildPackageInput& in) { (*in.reference_deck)["profile_id"] = "other"; },
       "Reference deck does not match the exact request and profile."},
      {"revision of another request", false,
       [](DeckBuildPackageInput& in) {
         in.request["build_path"] = "improve_existing_revision";
         // The id is well formed but is not REVISION_ID, so a revision is supplied and only its
         // identity is wrong.
         in.request["existing_revision_id"] = "f2f2f2f2-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
         in.existing_revision = revision();
       },
       "Existing revision does not match the exact request and profile."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a newly built input, so earlier changes cannot carry over.
    DeckBuildPackageInput input = c.draft ? draft_pool().input : standard_describe().input;
    c.change(input);
    try {
      preview_deck_build_package(input);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const DeckBuildPackageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  DeckBuildPackageInput broken = standard_describe().input;
  broken.request["play_mode"] = "bo3";
  // A request that breaks its record contract surfaces as ContractValidationError, not as
  // DeckBuildPackageError. Callers that show refusals have to handle both types.
  EXPECT_THROW(preview_deck_build_package(broken), ContractValidationError);
}

TEST(DeckBuildPackage, WrapsTheDirectiveTheOneFixedWay) {
  const std::string directive = preview_deck_build_package(standard_describe().input).files.at("ANALYSIS_REQUEST.md");
  const fs::path golden = fs::path(TOVRIN_TEST_FIXTURES) / "deckworks" / "analysis_request_standard.md";
  // The stored file is compared byte for byte, so a changed word or line break in the directive
  // needs a matching change there. The read is limited to 1 << 20 bytes, which is 1 MiB.
  EXPECT_EQ(directive, read_regular_file(golden, 1 << 20));
  std::size_t start = 0;
  // Walks the lines by their line feeds: start moves to the character after each one, and the loop
  // ends when no further line feed is found.
  for (std::size_t end = directive.find('\n'); end != std::string::npos; end = directive.find('\n', start)) {
    const std::string line = directive.substr(start, end - start);
    // The limit of 80 counts code points, not bytes. A dash that takes three bytes in UTF-8 counts
    // as one, so line.size() could exceed 80 on a correct line.
    EXPECT_LE(utf8_code_points(line).size(), 80u) << line;
    // An odd number of backticks would mean that a code span opened on this line closes on
    // another.
    EXPECT_EQ(std::count(line.begin(), line.end(), '`') % 2, 0) << "a code span broken: " << line;
    start = end + 1;
  }
  // With width 5, "a `b c`" would need 7 characters, so the line breaks after "a". The span `b c`
  // is exactly 5 wide and is kept whole although it holds a space, and "d" moves on. A blank line
  // parts the paragraphs.
  EXPECT_EQ(wrap_markdown_paragraphs({"a `b c` d", "e"}, 5), "a\n`b c`\nd\n\ne\n");
  // The first word has 21 characters and cannot fit in 5, so it stands alone on an overlong line
  // rather than being split.
  EXPECT_EQ(wrap_markdown_paragraphs({"averyveryverylongword x"}, 5), "averyveryverylongword\nx\n");
}

TEST(DeckBuildPackage, SavesOnceAndNeverTheChangedPreview) {
  testing::TempFolder folder;
  // This folder does not exist yet. That lets the test tell whether a refused save touched the
  // disk, and shows that an accepted save creates it.
  const fs::path exports = folder / "TovrinExports";
  const DeckBuildPackagePreview preview = preview_deck_build_package(standard_describe().input);
  const std::string hash = preview.package_sha256;

  using Change = std::function<void(DeckBuildPackagePreview&, std::string&)>;
  // Changes to files leave file_names and package_sha256 as they were, so the preview no longer
  // agrees with itself. The package hash covers only file names and contents, so a changed schema
  // or package_id would not alter it and each needs its own check. The id also becomes part of the
  // ZIP's file name.
  const std::vector<std::pair<Change, std::string>> refusals = {
      {[](DeckBuildPackagePreview& p, std::string&) { p.schema = "other"; }, "Unsupported deck-build package preview."},
      {[](DeckBuildPackagePreview&, std::string& h) { h = std::string(64, '0'); },
       "Confirmed package hash does not match the reviewed preview."},
      {[](DeckBuildPackagePreview& p, std::string&) { p.files["notes.txt"] = "x"; },
       "Package preview file inventory changed before confirmation."},
      {[](DeckBuildPackagePreview& p, std::string&) { p.files.erase("RESPONSE_CONTRACT.json"); },
       "Package preview file inventory changed before confirmation."},
      {[](DeckBuildPackagePreview& p, std::string&) { p.files["ANALYSIS_REQUEST.md"] += " "; },
       "Package preview content changed before confirmation."},
      {[](DeckBuildPackagePreview& p, std::string&) { p.package_id = "../evil"; },
       "Package preview has no valid Tovrin package ID."},
  };
  for (const auto& [change, message] : refusals) {
    SCOPED_TRACE(message);
    // Works on copies of the preview and of the confirmed hash, because the originals are needed
    // for the real save below.
    DeckBuildPackagePreview changed = preview;
    std::string confirmed = hash;
    change(changed, confirmed);
    try {
      save_confirmed_deck_build_package(changed, exports, confirmed);
      ADD_FAILURE() << "saved";
    } catch (const DeckBuildPackageError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  // None of the refusals may have created even the folder, so the checks must come before the
  // first write.
  EXPECT_FALSE(fs::exists(exports));

  const fs::path saved = save_confirmed_deck_build_package(preview, exports, hash);
  EXPECT_EQ(saved, exports / ("Tovrin_Zira_Rezed_" + DRAWN_IDS[1] + ".zip"));
  // Taken before the second attempt, to prove afterwards that the saved file kept its bytes.
  const std::string zip_sha256 = sha256_file_hex(saved);
  {
    // The inner block ends the reader's life before the next save looks at the same path.
    ZipReader zip(saved);
    std::vector<std::string> names;
    for (const ZipMember& m : zip.members()) {
      names.push_back(m.name);
      // Each read is capped at 1 << 24 bytes, which is 16 MiB. Comparing with the preview shows
      // that what was reviewed is what was stored.
      EXPECT_EQ(zip.read(m, 1 << 24), preview.files.at(m.name)) << m.name;
    }
    // Compares the order as well as the names: members are stored in file_names order.
    EXPECT_EQ(names, preview.file_names);
  }
  try {
    // The same package id gives the same file name, so this save meets the existing ZIP and must
    // refuse even though the contents are identical.
    save_confirmed_deck_build_package(preview, exports, hash);
    ADD_FAILURE() << "saved twice";
  } catch (const DeckBuildPackageError& error) {
    EXPECT_STREQ(error.what(), "A package with this exact request ID already exists; it was not overwritten.");
  }
  EXPECT_EQ(sha256_file_hex(saved), zip_sha256);
  // Exactly one entry may remain in the folder after one success and one refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);  // no temporary left

  // The saved packages with their companions, for a look by hand.
  if (const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS")) {
    const fs::path target = fs::path(artifacts) / "deck_build_package";
    // The fixture's ids are fixed, so each run produces the same file names, and a save refuses an
    // existing one. Without clearing this subfolder first, a second run would fail.
    fs::remove_all(target);
    const fs::path standard_zip = save_confirmed_deck_build_package(preview, target, hash);
    save_deck_build_text_companion(standard_zip, hash);
    // The data root with the package's workflow record and pointer.
    const Built standard = standard_describe();
    FactProjectionOptions options;
    // Format and play mode are set by hand to go with the Standard request, because the facts are
    // projected separately from the package.
    options.format_id = "standard";
    options.play_mode = "best_of_three";
    // The hash comes from the preview made earlier, while the request and snapshot come from a new
    // fixture call. They belong together because identical inputs give identical packages.
    save_deck_build_workflow(target / "data_root", standard.request, standard.input.snapshot,
                             project_deck_validation_facts(lookup(), {68500}, options), standard_zip, hash);
    const DeckBuildPackagePreview draft = preview_deck_build_package(draft_pool().input);
    // The Draft package is confirmed with its own hash; the hash variable belongs to the Standard
    // preview and would be refused.
    const fs::path draft_zip = save_confirmed_deck_build_package(draft, target, draft.package_sha256);
    save_deck_build_text_companion(draft_zip, draft.package_sha256);
  }
}

}  // namespace
}  // namespace tovrin
