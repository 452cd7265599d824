/*
 * Checks how stored collection data turns into the labels, ids, times and status text a player
 * reads. The free functions are driven by tables of literal input beside the expected output. The
 * status tests go through disk: their fixture writes a CSV, previews it, may change the preview,
 * confirms the import under a temporary data root and then reads the status back from that root.
 * Nothing is saved before the confirm step, so a test that skips it sees a missing collection.
 */
#include "deckworks/collection/deckworks_presentation.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "carddata/card_lookup.h"
#include "deckworks/collection/collection_fixtures.h"
#include "deckworks/collection/collection_snapshots.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace collection_fixtures;

const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

// A label that another row shares gets the profile number added, and the comparison ignores case,
// outer blanks and the spelling of sharp s. So rows 1 and 2 clash as main, and rows 5 and 6 clash
// as strasse. Row 4 has an empty label and falls back to its third value, Bob, while row 3 has
// neither and gets the general text. Row 1 keeps Main although Alice is present.
TEST(DeckworksPresentationTest, ProfileChoicesTellSharedLabelsApartByNumber) {
  // The fifth label is split into two literals because a hex escape takes in every hex digit after
  // it, and the letter e would be read as part of the escape.
  const std::vector<ArenaProfileRow> rows = {
      {1, "Main", "Alice", ""},
      {2, "main", std::nullopt, ""},
      {3, std::nullopt, std::nullopt, ""},
      {4, "", "Bob", ""},
      {5,
       "  Stra\xC3\x9F"
       "e ",
       std::nullopt, ""},
      {6, "STRASSE", std::nullopt, ""},
  };
  const std::vector<ProfileChoice> choices = profile_choices(rows);
  const std::vector<std::string> labels = {"Main \xC2\xB7 Profile 1",
                                           "main \xC2\xB7 Profile 2",
                                           "Arena Profile",
                                           "Bob",
                                           "Stra\xC3\x9F"
                                           "e \xC2\xB7 Profile 5",
                                           "STRASSE \xC2\xB7 Profile 6"};
  // The loop indexes both lists by position, so a differing length has to stop the test here.
  // Choices keep the order of the rows.
  ASSERT_EQ(choices.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(choices[i].label, labels[i]);
    EXPECT_EQ(choices[i].database_profile_id, rows[i].profile_id);
    EXPECT_EQ(choices[i].profile_id, "arena-profile:" + std::to_string(rows[i].profile_id));
  }
}

TEST(DeckworksPresentationTest, ProfileScopeIdTakesOnlyWholeNumbers) {
  EXPECT_EQ(profile_scope_id(Json(7)), "arena-profile:7");
  // The largest unsigned 64-bit value: a conversion through a signed type would print -1 instead.
  EXPECT_EQ(profile_scope_id(Json(18446744073709551615u)), "arena-profile:18446744073709551615");
  // The JSON type decides, not the value: 7.0 is refused as a floating-point number although it is
  // whole, and true is refused although C++ would turn it into 1.
  for (const Json& bad : {Json(true), Json("7"), Json(7.0), Json(nullptr), Json::array({7})}) {
    try {
      profile_scope_id(bad);
      // Reached only when the call returned without throwing. An exception of another type is not
      // caught below and fails the test as well.
      ADD_FAILURE() << bad.dump();
    } catch (const DeckworksPresentationError& error) {
      EXPECT_STREQ(error.what(), "Arena profile ID must be an integer.");
    }
  }
}

// Four records go in and three definitions come out, because a key that is not a number is left
// out rather than raising an error. Keys turn from text into integers on the way.
TEST(DeckworksPresentationTest, CollectionDefinitionsProjectTheCardRecords) {
  CardLookup::Cards cards;
  cards["68500"] = Json{{"name", "Lightning Strike"}, {"oracle_id", "o-1"}, {"scryfall_id", "s-1"}, {"set", "m19"},
                        {"collector_number", "152"},  {"rarity", "common"}};
  // Merged in from Arena's card database: no oracle or Scryfall id.
  cards["70000"] = Json{{"name", "Arena Only"}, {"set", "y24"}, {"collector_number", 7}};
  // Leading zeros do not make a key invalid: 042 is found under 42 below.
  cards["042"] = Json{{"name", "Leading Zero"}};
  cards["not-an-id"] = Json{{"name", "Skipped"}};
  // The cards are moved into the lookup, so the local map must not be read after this line.
  const CollectionDefinitions definitions = collection_definitions(CardLookup(std::move(cards), Json::object()));

  ASSERT_EQ(definitions.size(), 3u);
  const CollectionDefinition& strike = definitions.at(68500);
  EXPECT_EQ(strike.name, "Lightning Strike");
  EXPECT_EQ(strike.logical_card_id, "o-1");
  EXPECT_EQ(strike.printing_id, "s-1");
  EXPECT_EQ(strike.set, "m19");
  EXPECT_EQ(strike.collector_number, "152");
  const CollectionDefinition& arena_only = definitions.at(70000);
  EXPECT_EQ(arena_only.logical_card_id, std::nullopt);
  EXPECT_EQ(arena_only.printing_id, std::nullopt);
  // The record holds the number 7 here, not text, and the definition gives it as a string.
  EXPECT_EQ(arena_only.collector_number, "7");
  EXPECT_EQ(definitions.at(42).name, "Leading Zero");
}

TEST(DeckworksPresentationTest, RealCardIdsResolveThroughTheCardLookup) {
  const CardIndex& real = testing::real_card_table();
  // Without the shared table there is nothing to resolve, so the test is skipped instead of
  // failing.
  if (real.size() == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "the shared card table is absent";
  const CollectionDefinitions definitions = collection_definitions(CardLookup(real.all_records(), Json::object()));
  testing::TempFolder folder;
  // One id that the table knows and one that it does not. The unknown row stays in the holdings as
  // unresolved, but its single copy is not counted, so the usable copies are 2 and not 3.
  const fs::path csv = write_csv(folder, "real.csv", "arena_id,quantity\n6873,2\n999999999,1\n");
  const Json preview = preview_collection_csv(csv, PROFILE_ID, definitions, fixed_options());
  EXPECT_EQ(preview["holdings"][0]["card_ref"]["canonical_name"], "Crash of Rhinos");
  EXPECT_EQ(preview["holdings"][0]["card_ref"]["identity_state"], "exact");
  EXPECT_EQ(preview["holdings"][1]["card_ref"]["identity_state"], "unresolved");
  EXPECT_EQ(preview["normalization_summary"]["usable_copies"], 2);
}

// Each stored time is first read with its own offset and then moved to the zone. 03:04:05Z less
// five hours is 22:04:05 on the day before in New York, while in July the difference is four
// hours. 14:00 at +02:00 is 12:00 UTC and so 21:00 in Tokyo. Fractions of a second are dropped,
// and hour 0 shows as 12 AM. Text that cannot be converted still has its T turned into a blank and
// its Z into UTC, as the month 13 row shows.
TEST(DeckworksPresentationTest, StoredTimesShowOnTheZonesClock) {
  struct Case {
    const char* stored;
    const char* zone;
    const char* shown;
  };
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", "UTC", "January 2, 2026 at 3:04:05 AM"},
      {"2026-03-05T21:07:03.123456Z", "UTC", "March 5, 2026 at 9:07:03 PM"},
      {" 2026-01-02T12:00:00+00:00 ", "UTC", "January 2, 2026 at 12:00:00 PM"},
      {"2026-01-02T00:30:00Z", "UTC", "January 2, 2026 at 12:30:00 AM"},
      {"2026-01-02T03:04:05Z", "America/New_York", "January 1, 2026 at 10:04:05 PM"},
      {"2026-07-01T12:00:00Z", "America/New_York", "July 1, 2026 at 8:00:00 AM"},  // summer time
      {"2026-07-01T14:00:00+02:00", "Asia/Tokyo", "July 1, 2026 at 9:00:00 PM"},
      // No offset, or no time at all: shown as stored.
      {"2026-01-02T03:04:05", "UTC", "2026-01-02 03:04:05"},
      {"2026-13-02T03:04:05Z", "UTC", "2026-13-02 03:04:05 UTC"},
      {"not a time", "UTC", "not a time"},
      {"", "UTC", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(local_timestamp_display(c.stored, zone(c.zone)), c.shown) << c.stored;

  // Without a zone the device's applies.
  const char* before = std::getenv("TZ");
  // Copied before setenv runs, because the pointer from getenv may no longer hold the old value
  // afterwards.
  const std::string saved = before ? before : "";
  ::setenv("TZ", "America/New_York", 1);
  // An EXPECT and not an ASSERT: a failure must not leave the test before the variable is put
  // back, or later tests would run in the wrong zone.
  EXPECT_EQ(local_timestamp_display("2026-01-02T03:04:05Z"), "January 1, 2026 at 10:04:05 PM");
  // A variable that was not set is removed again, since an empty TZ is not the same as none.
  if (before) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST(DeckworksPresentationTest, RequestTextFollowsTheFormatUntilThePlayerWritesIt) {
  const std::string draft = limited_request_suggestion("draft");
  const std::string sealed = limited_request_suggestion("sealed");
  EXPECT_EQ(draft,
            "Build the strongest 40-card Draft deck from this imported pool. Use only cards and quantities in the "
            "Arena export, plus ordinary basic lands as needed. Include a mana base and briefly explain the key "
            "inclusions and cuts.");
  EXPECT_EQ(sealed.substr(0, 41), "Build the strongest 40-card Sealed deck f");
  EXPECT_EQ(limited_request_suggestion("standard"), "");
  // The format name is matched with its case, so a capital letter gives no suggestion.
  EXPECT_EQ(limited_request_suggestion("Draft"), "");

  using Suggestion = std::optional<std::string>;
  // Holds the text in the box and the suggestion last filled in automatically, then the new format
  // and the two values expected back.
  struct Case {
    std::string text;
    Suggestion in_force;
    const char* format;
    std::string shown;
    Suggestion now_in_force;
  };
  const std::string edited = draft + " Prefer two colours.";
  // The text is replaced only when it is blank or equals the suggestion in force. Anything else
  // belongs to the player: it stays as it is and the suggestion in force is cleared. A format
  // without a suggestion empties an automatic text and also leaves none in force.
  const std::vector<Case> cases = {
      {"", std::nullopt, "draft", draft, draft},
      {"  \n", std::nullopt, "sealed", sealed, sealed},
      {draft, draft, "sealed", sealed, sealed},
      {sealed, sealed, "standard", "", std::nullopt},
      {edited, draft, "sealed", edited, std::nullopt},
      {edited, std::nullopt, "draft", edited, std::nullopt},
      {draft, std::nullopt, "sealed", draft, std::nullopt},  // the player's own text, even if it reads the same
  };
  for (const Case& c : cases) {
    const RequestTextChange change = request_text_after_format_change(c.text, c.in_force, c.format);
    EXPECT_EQ(change.text, c.shown) << c.text << " -> " << c.format;
    EXPECT_EQ(change.automatic_suggestion, c.now_in_force) << c.text << " -> " << c.format;
  }
}

// Each test gets a new fixture object and with it a new temporary folder, so it starts with no
// saved collection.
class CollectionStatusTest : public ::testing::Test {
 protected:
  fs::path data_root() const { return folder_ / "data"; }

  // Confirms a preview of `content`, changed by `edit` before saving.
  void save(const std::string& content, const std::function<void(Json&)>& edit = {}) {
    // The fixed creation time is what makes the saved date in the detail texts predictable.
    CollectionCsvOptions options = fixed_options();
    options.created_at_utc = "2026-01-02T03:04:05Z";
    Json preview = preview_collection_csv(write_csv(folder_, "c.csv", content), PROFILE_ID, definitions(), options);
    // The edit comes after the preview and before the confirm, so a test can store counts and
    // messages that the CSV itself would not give. An empty function is skipped, as calling it
    // would throw.
    if (edit) edit(preview);
    confirm_collection_import(preview, data_root(), PROFILE_ID,
                              preview["source_artifact"]["sha256"].get<std::string>());
  }
  CollectionStatus status() { return collection_status(data_root(), PROFILE_ID, zone("UTC")); }

  testing::TempFolder folder_;
};

TEST_F(CollectionStatusTest, MissingReadyAndLimitedCollections) {
  CollectionStatus missing = status();
  EXPECT_EQ(missing.state, "missing");
  EXPECT_FALSE(missing.ready);
  EXPECT_EQ(missing.headline, "No collection saved for this Arena profile");
  EXPECT_EQ(missing.detail, "Choose a collection CSV below. You can review its summary before anything is saved.");
  EXPECT_FALSE(missing.snapshot);

  save("arena_id,quantity\n68500,1\n");
  const CollectionStatus ready = status();
  EXPECT_EQ(ready.state, "ready");
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.headline, "Collection ready");
  EXPECT_EQ(ready.detail, "1 cards across 1 different Arena card. Saved January 2, 2026 at 3:04:05 AM. Ready to use.");
  // The next line dereferences the optional, so the test must stop here when it is empty.
  ASSERT_TRUE(ready.snapshot);
  EXPECT_EQ((*ready.snapshot)["snapshot_id"], SNAPSHOT_ID);
}

// Unresolved records alone turn the state to limited; warnings change only the last sentence, as
// the first case stays ready with two of them. Counts are grouped in thousands, and a summary
// without any counts reads as zeros.
TEST_F(CollectionStatusTest, DetailCountsCardsAndRecordWarnings) {
  const Json warning{{"code", "w"}, {"message", "Check it."}, {"severity", "warning"}, {"field", nullptr}};
  struct Case {
    Json summary;
    Json messages;
    const char* state;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{{"usable_copies", 1234567}, {"usable_ids", 2}, {"unresolved_records", 0}},
       Json::array({warning, warning}),
       "ready",
       "1,234,567 cards across 2 different Arena cards. Saved January 2, 2026 at 3:04:05 AM. 2 warnings need review."},
      {{{"usable_copies", 0}, {"usable_ids", 1000}, {"unresolved_records", 3}},
       Json::array({warning}),
       "limited",
       "0 cards across 1,000 different Arena cards. Saved January 2, 2026 at 3:04:05 AM. 1 warning need review."},
      {Json::object(), Json::array(), "ready",
       "0 cards across 0 different Arena cards. Saved January 2, 2026 at 3:04:05 AM. Ready to use."},
  };
  for (const Case& c : cases) {
    // Clears what the previous case saved, so each status comes from this case's import alone.
    fs::remove_all(data_root());
    save("arena_id,quantity\n68500,1\n", [&](Json& preview) {
      preview["normalization_summary"] = c.summary;
      preview["validation_messages"] = c.messages;
    });
    const CollectionStatus shown = status();
    EXPECT_EQ(shown.state, c.state);
    // The expected state is a C string, so it is wrapped to compare the characters and not the
    // addresses.
    EXPECT_EQ(shown.ready, std::string(c.state) == "ready");
    EXPECT_EQ(shown.headline, shown.ready ? "Collection ready" : "Some cards need attention");
    EXPECT_EQ(shown.detail, c.detail);
    EXPECT_TRUE(shown.snapshot);
  }
}

TEST_F(CollectionStatusTest, StateThatFailsVerificationNeedsAttentionAndIsNeverReady) {
  save("arena_id,quantity\n68500,1\n");
  const fs::path snapshot = collection_profile_folder(data_root(), PROFILE_ID) / "snapshots" / (SNAPSHOT_ID + ".json");
  // One more newline leaves the JSON readable with the same content but changes the bytes, so only
  // the hash check can notice it. The status then gives the reason as its detail and hands out no
  // snapshot.
  testing::write_text_file(snapshot, testing::read_text_file(snapshot) + "\n");
  const CollectionStatus shown = status();
  EXPECT_EQ(shown.state, "needs_attention");
  EXPECT_FALSE(shown.ready);
  EXPECT_EQ(shown.headline, "Saved collection needs attention");
  EXPECT_EQ(shown.detail, "Current collection snapshot hash does not match its pointer.");
  EXPECT_FALSE(shown.snapshot);
}

}  // namespace
}  // namespace tovrin
