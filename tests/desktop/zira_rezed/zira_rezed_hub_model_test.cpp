// The Zira Rezed hub without a display: which buttons each state enables,
// the detail Refresh composes, stale package listings dropped by
// generation and profile, the routing of a returned answer, the chooser
// and notice lines, and the two-pass collection CSV review.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "desktop/zira_rezed/collection_import_review.h"
#include "desktop/zira_rezed/zira_rezed_hub_model.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Checks the hub's decisions as plain calls, with hand-made statuses, saved decks and package
// listings in place of stored data. A refresh takes a profile and a backend and returns a
// generation number; the package listing is handed in later through accept_listing with that
// number, so a slow background read can be played without a thread. Routing and text lines are
// free functions tested on rows from row(). The collection tests write a small card lookup and a
// CSV to a temporary folder and run review_collection_csv, mostly with a scripted augmenter that
// decides which unknown ids get resolved.
ProfileChoice profile(std::int64_t number, const std::string& label) {
  return {profile_scope_id(number), number, label};
}

// Builds the whole status from the state's name. "limited" carries a snapshot without being ready,
// so the tests can show that having a snapshot is not enough to make it the active one.
CollectionStatus status_of(const std::string& state) {
  CollectionStatus status;
  status.state = state;
  status.ready = state == "ready";
  status.headline = "Heading " + state;
  status.detail = "Detail " + state;
  if (state == "ready" || state == "limited") status.snapshot = Json::object({{"snapshot_id", "s-1"}});
  return status;
}

// The lambdas copy their values, as they are called after this function has returned. They ignore
// folder and profile, and the deck pairs are default ones: only their number matters.
ZiraRezedBackend backend(const std::string& state, std::size_t pairs) {
  ZiraRezedBackend result;
  result.collection_status = [state](const fs::path&, const std::string&) { return status_of(state); };
  result.list_saved_decks = [pairs](const fs::path&, const std::string&) {
    SavedDeckListing listing;
    listing.pairs.resize(pairs);
    return listing;
  };
  return result;
}

// The workflow id is made from the request id, so row("b") twice gives two records that agree in
// both.
SavedPackageRow row(const std::string& request_id, const std::string& text = "Mono red") {
  return {"wf-" + request_id, request_id, "2026-03-07T21:05:09Z", "standard", text};
}

// Gives a listing that succeeded; the failed one in the table below has no listing and an error
// text instead.
PackageListingOutcome listing(std::size_t rows, std::size_t warnings) {
  SavedPackageListing found;
  for (std::size_t i = 0; i < rows; ++i) found.rows.push_back(row("r" + std::to_string(i)));
  found.warnings.assign(warnings, "bad: record");
  return {found, ""};
}

TEST(ZiraRezedHubRefresh, ButtonsFollowChoiceStatusPairsAndListing) {
  struct Case {
    const char* name;
    bool chosen;
    const char* state;
    std::size_t pairs;
    // Left out where the listing has not arrived or is not waited for; the loop then hands nothing
    // to the model.
    std::optional<PackageListingOutcome> listed;
    bool workbook_running;
    // Filled by position in the order of HubButtons' members, so reordering those members shifts
    // every row of the table.
    HubButtons expected;
    const char* detail;
  };
  // The reason "disk" must not reach the user: the expected detail has a general sentence in its
  // place.
  const PackageListingOutcome failed{std::nullopt, "disk"};
  // Read together, the rows give the rules. The exports and the build request need a ready
  // collection, and a running workbook export holds back only its own button. Resume and import
  // need at least one listed package, while one warning is enough for the notices. The two deck
  // buttons follow the saved pairs alone, so "limited" with 1 pair enables just those, and without
  // a chosen profile even 2 pairs enable nothing.
  const std::vector<Case> cases = {
      {"no choice", false, "ready", 2, std::nullopt, false, {}, "No collection data has been read."},
      {"missing, no decks", true, "missing", 0, std::nullopt, false, {}, "Detail missing"},
      {"limited with decks",
       true,
       "limited",
       1,
       std::nullopt,
       false,
       {false, false, false, false, false, false, true, true},
       "Detail limited"},
      {"ready while listing",
       true,
       "ready",
       0,
       std::nullopt,
       false,
       {true, true, true, false, false, false, false, false},
       "Detail ready\n\nLoading the saved Zira Rezed package list. ZIP contents will be verified only when you "
       "select a package."},
      {"ready, workbook running",
       true,
       "ready",
       0,
       listing(0, 0),
       true,
       {true, false, true, false, false, false, false, false},
       "Detail ready"},
      {"ready with rows and warnings",
       true,
       "ready",
       1,
       listing(2, 3),
       false,
       {true, true, true, true, true, true, true, true},
       "Detail ready\n\n2 saved Zira Rezed package record(s) found. Tovrin will verify only the package you "
       "select.\n3 malformed saved package record(s) were hidden. Nothing was deleted."},
      {"ready with warnings only",
       true,
       "ready",
       0,
       listing(0, 1),
       false,
       {true, true, true, false, false, true, false, false},
       "Detail ready\n\n1 malformed saved package record(s) were hidden. Nothing was deleted."},
      {"listing failed",
       true,
       "ready",
       0,
       failed,
       false,
       {true, true, true, false, false, false, false, false},
       "Detail ready\n\nThe saved Zira Rezed package list could not be read. Nothing was changed. Close and reopen "
       "Zira Rezed to try again."},
  };
  for (const Case& c : cases) {
    // A fresh model for each case, so no listing or generation carries over from the one before.
    ZiraRezedHubModel model;
    const ProfileChoice chosen = profile(1, "Ana · Profile 1");
    model.set_profiles({chosen});
    model.set_workbook_running(c.workbook_running);
    const std::optional<ProfileChoice> choice = c.chosen ? std::optional(chosen) : std::nullopt;
    // Only the status and the saved decks are settled by this call. The package listing is still
    // owed, which is why the "ready while listing" case keeps its loading sentence.
    const std::uint64_t generation = model.refresh(choice, backend(c.state, c.pairs), "/root");
    if (c.listed) {
      ASSERT_TRUE(model.listing_needed()) << c.name;
      EXPECT_TRUE(model.accept_listing(generation, chosen.profile_id, choice, *c.listed)) << c.name;
    }
    const HubButtons b = model.buttons();
    const HubButtons& e = c.expected;
    // Compared as one list so that a failure prints the case's whole row of buttons. Both lists
    // must name the members in the same order.
    EXPECT_EQ(std::vector<bool>({b.export_csv, b.export_workbook, b.create_request, b.resume, b.import_json, b.notices,
                                 b.open_briefing, b.review_game}),
              std::vector<bool>({e.export_csv, e.export_workbook, e.create_request, e.resume, e.import_json, e.notices,
                                 e.open_briefing, e.review_game}))
        << c.name;
    EXPECT_EQ(model.detail(), c.detail) << c.name;
    // The limited case has a snapshot but must not offer it as active; neither must a ready one
    // without a chosen profile.
    EXPECT_EQ(model.active_snapshot().has_value(), std::string(c.state) == "ready" && c.chosen) << c.name;
  }
}

TEST(ZiraRezedHubRefresh, StaleListingsAreDropped) {
  ZiraRezedHubModel model;
  const ProfileChoice first = profile(1, "Ana · Profile 1");
  const ProfileChoice second = profile(2, "Ana · Profile 2");
  model.set_profiles({first, second});
  // With two profiles the model picks none by itself. An unknown number such as 9 gives the prompt
  // too, and the prompt's text never counts as a choice.
  EXPECT_EQ(model.initial_box_text(), CHOOSE_PROFILE_PROMPT);
  EXPECT_EQ(model.box_text_for(2), "Ana · Profile 2");
  EXPECT_EQ(model.box_text_for(9), CHOOSE_PROFILE_PROMPT);
  EXPECT_FALSE(model.choice_for(CHOOSE_PROFILE_PROMPT).has_value());

  const std::uint64_t old_generation = model.refresh(first, backend("ready", 0), "/root");
  // Refreshing again before the first listing arrives makes the first generation stale.
  const std::uint64_t new_generation = model.refresh(second, backend("ready", 0), "/root");
  // The first profile's listing arrives after the switch.
  EXPECT_FALSE(model.accept_listing(old_generation, first.profile_id, second, listing(1, 0)));
  // The newest generation, but the box shows another profile meanwhile.
  EXPECT_FALSE(model.accept_listing(new_generation, second.profile_id, first, listing(1, 0)));
  // The two refused listings had a row each, so an enabled button here would mean one of them had
  // been stored.
  EXPECT_FALSE(model.buttons().resume);
  // Now the generation, the profile the listing was read for and the profile in the box all agree.
  EXPECT_TRUE(model.accept_listing(new_generation, second.profile_id, second, listing(1, 0)));
  EXPECT_TRUE(model.buttons().resume);
  // A listing is used once.
  EXPECT_FALSE(model.accept_listing(new_generation, second.profile_id, second, listing(3, 0)));
  // Still the one row accepted first, not the three of the repeated listing.
  EXPECT_EQ(model.candidates().size(), 1u);

  // While a package is being verified both buttons are held back, although the candidate is still
  // there.
  model.set_verification_running(true);
  EXPECT_FALSE(model.buttons().resume);
  EXPECT_FALSE(model.buttons().import_json);
}

TEST(ZiraRezedHubRouting, ExactlyOneMatchingPackageOpens) {
  // "b" is there twice on purpose: two matches are treated like none, so the user never gets one
  // picked by chance.
  const std::vector<SavedPackageRow> rows = {row("a"), row("b"), row("b")};
  EXPECT_EQ(route_returned_response(std::nullopt, rows).kind, ResponseRoute::Kind::older_response);
  EXPECT_EQ(route_returned_response("z", rows).kind, ResponseRoute::Kind::not_found);
  EXPECT_EQ(route_returned_response("b", rows).kind, ResponseRoute::Kind::not_found);
  EXPECT_EQ(route_returned_response("a", {}).kind, ResponseRoute::Kind::not_found);
  // The candidate is a position in the rows passed in, so it holds only for that same list.
  const ResponseRoute found = route_returned_response("a", rows);
  EXPECT_EQ(found.kind, ResponseRoute::Kind::open);
  EXPECT_EQ(found.candidate, 0u);
}

TEST(ZiraRezedHubLines, ChooserAndNotices) {
  // 80 characters is the longest text shown whole. At 81 the first 77 are kept and three dots
  // added, making 80 again. In the second text those 77 end in five blanks, which are dropped, so
  // the dots follow the 72nd letter directly.
  const std::string eighty(80, 'x');
  const std::string cut = std::string(72, 'y') + "     " + "zzzz";  // 81: the 77th is a blank
  EXPECT_EQ(package_chooser_line(row("a", eighty)), "2026-03-07T21:05:09Z · standard · " + eighty);
  EXPECT_EQ(package_chooser_line(row("a", cut)), "2026-03-07T21:05:09Z · standard · " + std::string(72, 'y') + "...");
  // Characters, not bytes: 81 "é" keep 77 of them.
  std::string accents;
  // Each of these letters takes two bytes in UTF-8, so a cut after 77 bytes would fall inside the
  // 39th.
  for (int i = 0; i < 81; ++i) accents += "é";
  std::string kept;
  for (int i = 0; i < 77; ++i) kept += "é";
  EXPECT_EQ(package_chooser_line(row("a", accents)), "2026-03-07T21:05:09Z · standard · " + kept + "...");

  const std::vector<SavedPackageNotice> notices = {{"w1", "package_missing", "gone", "", true},
                                                   {"w2", "package_changed", "changed", "", false},
                                                   {"w3", "package_missing", "gone", "", false}};
  // Keeps the notices of kind package_missing in their order, dismissed or not, so w2 drops out
  // and w1 and w3 remain.
  const std::vector<SavedPackageNotice> missing = missing_package_notices(notices);
  ASSERT_EQ(missing.size(), 2u);
  // A listed package reads as the chooser lists it; one not listed by its id.
  const std::vector<SavedPackageRow> packages = {{"w3", "r3", "2026-03-07T21:05:09Z", "standard", "A red deck"}};
  // The notice's workflow id is looked up in the packages: w1 is not among them, w3 is. The
  // notice's last field decides between Dismissed and Visible.
  EXPECT_EQ(notice_line(missing[0], packages), "Dismissed - w1");
  EXPECT_EQ(notice_line(missing[1], packages), "Visible - 2026-03-07T21:05:09Z · standard · A red deck");
  EXPECT_EQ(notice_status(2), "2 missing saved ZIP notice(s) found.");
}

TEST(ZiraRezedHubLines, ExportMessagesCarryThousandsSeparators) {
  CollectionExportResult result;
  result.path = "/tmp/Tovrin Collection.csv";
  result.row_count = 1234;
  result.copy_count = 4567890;
  EXPECT_EQ(csv_saved_question(result),
            "1,234 owned card rows and 4,567,890 copies were saved locally.\n\n/tmp/Tovrin Collection.csv\n\nOpen "
            "the CSV now?");
  EXPECT_NE(workbook_saved_question(result).find("copies were saved locally in a detailed Excel workbook.\n\n"),
            std::string::npos);
  // The date changes from day to day, so only the start and the length are checked: 18 characters,
  // 10 for the date and 5 for the extension make 33.
  const std::string name = collection_export_file_name("xlsx");
  EXPECT_EQ(name.rfind("Tovrin Collection ", 0), 0u);
  EXPECT_EQ(name.size(), std::string("Tovrin Collection 2026-03-07.xlsx").size());
}

// The lookup knows 101 to 103 and the CSV also lists 999, so exactly one id is unresolved unless
// an augmenter adds it. The quantities 4, 2, 1 and 3 add up to 10 copies.
class CollectionImportReviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(lookup_, R"({"101": {"name": "Alpha", "set": "m21", "collector_number": "1"},
                       "102": {"name": "Beta", "set": "m21", "collector_number": "2"},
                       "103": {"name": "Gamma", "set": "m21", "collector_number": "3"}})");
    write(csv_, "arena_id,quantity\n101,4\n102,2\n103,1\n999,3\n");
  }
  // Opening the stream empties an existing file, so tests can write over the fixture's files.
  // Binary mode keeps the line breaks as given, and the stream closes at the end of the statement,
  // before anything reads the file.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Comes before the two paths, which are built from it.
  testing::TempFolder temp_;
  fs::path lookup_ = temp_ / "lookup.json";
  fs::path csv_ = temp_ / "collection.csv";
};

TEST_F(CollectionImportReviewTest, ArenaDatabaseResolvesWhatTheLookupLacks) {
  std::vector<long long> asked;
  // Records which ids it is asked for, then returns the given cards plus 999. The cards passed in
  // must be kept in the result, or the ids known from the lookup would be lost.
  const ArenaCardAugmenter augment = [&asked](const JsonRecordMap& cards, const std::vector<long long>& ids) {
    asked = ids;
    AugmentedCards result{cards, Json::object({{"status", "loaded"}, {"resolved_ids", 1}, {"data_version", 77}})};
    result.cards.emplace("999", Json::object({{"name", "Delta"}}));
    return result;
  };
  // The baseline: an augmenter that adds nothing leaves 999 unresolved, and the provenance must
  // not mention the fallback.
  const Json first = review_collection_csv(csv_, "arena-profile:1", lookup_, std::nullopt,
                                           [](const JsonRecordMap& cards, const std::vector<long long>&) {
                                             return AugmentedCards{cards, Json::object({{"resolved_ids", 0}})};
                                           });
  EXPECT_EQ(first["normalization_summary"]["unresolved_records"], 1);
  EXPECT_FALSE(first["provenance"].dump().find("arena_local_fallback") != std::string::npos);

  const Json second =
      review_collection_csv(csv_, "arena-profile:1", lookup_, "0f8b2a4e-1c3d-4e5f-8a9b-0c1d2e3f4a5b", augment);
  // Only the id the lookup lacks is asked for, not all four.
  EXPECT_EQ(asked, std::vector<long long>({999}));
  EXPECT_EQ(second["normalization_summary"]["unresolved_records"], 0);
  // 4 + 2 + 1 from the lookup's cards plus 3 copies of the newly resolved 999.
  EXPECT_EQ(second["normalization_summary"]["usable_copies"], 10);
  // The augmenter reports the version as a number; the review stores it as text.
  EXPECT_EQ(second["arena_data_version"], "77");
  EXPECT_NE(second.dump().find("arena_local_fallback"), std::string::npos);
  EXPECT_EQ(second["replaces_snapshot_id"], "0f8b2a4e-1c3d-4e5f-8a9b-0c1d2e3f4a5b");

  const std::string text = collection_review_text("Ana · Profile 1", second);
  EXPECT_EQ(text,
            "Profile: Ana · Profile 1\nFile: collection.csv\nUsable: 10 copies across 4 IDs\nUnresolved: "
            "0\nSource SHA-256: " +
                preview_source_sha256(second));
  // A SHA-256 is 32 bytes, written here as 64 hexadecimal digits.
  EXPECT_EQ(preview_source_sha256(second).size(), 64u);
  EXPECT_NE(collection_confirm_question("Ana", second).find("Usable copies: 10\nUnresolved IDs: 0\nSource SHA-256:\n"),
            std::string::npos);
}

TEST_F(CollectionImportReviewTest, SecondPassKeepsTheFirstPassesIdAndTime) {
  int passes = 0;
  const ArenaCardAugmenter augment = [&passes](const JsonRecordMap& cards, const std::vector<long long>&) {
    ++passes;
    AugmentedCards result{cards, Json::object({{"resolved_ids", 1}, {"data_version", ""}})};
    result.cards.emplace("999", Json::object({{"name", "Delta"}}));
    return result;
  };
  const Json without = review_collection_csv(csv_, "arena-profile:1", lookup_, std::nullopt,
                                             [](const JsonRecordMap& cards, const std::vector<long long>&) {
                                               return AugmentedCards{cards, Json::object({{"resolved_ids", 0}})};
                                             });
  const Json with = review_collection_csv(csv_, "arena-profile:1", lookup_, std::nullopt, augment);
  // The review asks the augmenter once and does not ask again after cards were added.
  EXPECT_EQ(passes, 1);
  EXPECT_TRUE(with["arena_data_version"].is_null());
  // The description of the source file must be the same in both reviews, whether or not 999 was
  // resolved.
  EXPECT_EQ(with["source_artifact"], without["source_artifact"]);
  EXPECT_EQ(with["normalization_summary"]["usable_ids"], 4);
}

TEST_F(CollectionImportReviewTest, BadInputStopsWithTheImportsSentence) {
  struct Case {
    std::string csv;
    std::string message;
  };
  // The message is a fragment to look for, not the whole text. A repeated id stops the review
  // instead of adding up or replacing the quantity, and the bytes FF and FE cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"", "Collection CSV is empty."},
      {"arena_id,quantity\n101,1\n101,2\n", "duplicate arena_id 101"},
      {"arena_id,quantity\n\xff\xfe,1\n", "UTF-8"},
      {"name,count\nAlpha,1\n", ""},
  };
  for (const Case& c : cases) {
    write(csv_, c.csv);
    try {
      review_collection_csv(csv_, "arena-profile:1", lookup_, std::nullopt);
      // Reached only when no exception was thrown. It records the failure without throwing, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.csv;
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  write(lookup_, "not json");
  EXPECT_ANY_THROW(review_collection_csv(csv_, "arena-profile:1", lookup_, std::nullopt));
}

}  // namespace
}  // namespace tovrin
