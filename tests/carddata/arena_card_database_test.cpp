// Arena's card database read read-only from SQLite files the tests build
// with Arena's tables and columns: discovery, the inventory, card records,
// export printings, the augmentation of a card map and collection rows.
#include "carddata/arena_card_database.h"

#include <gtest/gtest.h>

#include <chrono>

#include "common/files.h"
#include "common/hashing.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/error_text.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TempFolder;

// The rows are grouped by use: 1001 to 1004 for texts and records, 2001 to 2004 for export
// printings, 3001 to 3005 for collection rows. The last three have ids that cannot be used: 0, -5,
// and 'abc', which SQLite stores as text even in an INTEGER column. That leaves 12 usable ids out
// of 15 rows, so a new row here also changes the counts in the inventory test.
const char* ARENA_SCHEMA = R"sql(
CREATE TABLE Cards (GrpId INTEGER, TitleId INTEGER, Power TEXT, Toughness TEXT, ExpansionCode TEXT,
  CollectorNumber TEXT, IsToken INTEGER, LinkedFaceGrpIds TEXT, TypeTextId INTEGER, SubtypeTextId INTEGER,
  AbilityIds TEXT, IsPrimaryCard INTEGER, IsRebalanced INTEGER, DefunctRebalancedCardGrpId INTEGER, Rarity INTEGER);
CREATE TABLE Localizations_enUS (LocId INTEGER, Formatted INTEGER, Loc TEXT);
CREATE TABLE Versions (Type TEXT, Version TEXT);
INSERT INTO Versions VALUES ('Data', '2026.05.01'), ('GRP', '1.2.3'), ('Other', 'x');
INSERT INTO Localizations_enUS VALUES
  (10, 1, '<i>Lightning</i>&nbsp;&amp;   Thunder'), (10, 0, 'unformatted title'),
  (11, 1, '&#99999999; Odd <b'), (12, 0, 'Only Unformatted'),
  (13, 1, 'Alpha'), (14, 1, 'Beta'), (15, 1, 'Gamma'), (16, 1, 'Forest'), (17, 1, 'Snow-Covered Forest'),
  (20, 1, 'Creature'), (21, 1, 'Human  Wizard'), (22, 1, 'Instant'),
  (501, 1, 'Flying'), (502, 1, 'First strike'), (503, 1, 'When this creature enters, draw a card.'),
  (504, 1, 'Pay {1}'), (505, 1, 'Ward 2.'), (506, 1, '   ');
INSERT INTO Cards (GrpId, TitleId, Power, Toughness, ExpansionCode, CollectorNumber, IsToken, LinkedFaceGrpIds,
                   TypeTextId, SubtypeTextId, AbilityIds, IsPrimaryCard, IsRebalanced, DefunctRebalancedCardGrpId) VALUES
  (1001, 10, '2', '0', 'DMU', '', 0, '1002:7, 1003 ,x', 20, 21, '1:501,2:502, 3 : 503 ,9,4:x', 1, 0, 0),
  (1002, 11, 3, '', 'dmu', '12', 1, NULL, 22, NULL, '5:504,6:505,7:506', 1, 0, 0),
  (1004, 12, NULL, NULL, NULL, NULL, 0, '', NULL, 21, NULL, 1, 0, 0),
  (2001, 13, NULL, NULL, 'SNC', '12a', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (2002, 14, NULL, NULL, 'snc', '12A', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (2003, 15, NULL, NULL, 'SNC', '13', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (2004, 15, NULL, NULL, 'SNC', '13', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (3001, 16, NULL, NULL, 'M21', '1', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (3002, 17, NULL, NULL, 'KHM', '2', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (3003, 13, NULL, NULL, 'Y24', '3', 0, '', NULL, NULL, NULL, 0, 1, 2001),
  (3004, 14, NULL, NULL, 'Y24', '4', 0, '', NULL, NULL, NULL, 0, 1, 2002),
  (3005, 15, NULL, NULL, 'Y24', '5', 0, '', NULL, NULL, NULL, 0, 1, 9999),
  (0, 13, NULL, NULL, '', '', 0, '', NULL, NULL, NULL, 1, 0, 0),
  (-5, 13, NULL, NULL, '', '', 0, '', NULL, NULL, NULL, 1, 0, 0),
  ('abc', 13, NULL, NULL, '', '', 0, '', NULL, NULL, NULL, 1, 0, 0);
)sql";

// Closes the connection before the path is returned, so a hash taken afterwards covers the
// finished file.
fs::path make_database(const fs::path& path, const std::string& sql = ARENA_SCHEMA) {
  fs::create_directories(path.parent_path());
  Database db = Database::open(path);
  db.execute(sql);
  db.close();
  return path;
}

// Refusals are compared by their text, so a changed wording fails here. A missing file raises
// fs::filesystem_error instead and is checked with EXPECT_THROW.
std::string message_of(const std::function<void()>& work) { return testing::error_text<ArenaCardDatabaseError>(work); }

// Each test gets a freshly built database, and its hash from before the test is compared again
// afterwards. A test that needs another schema builds a second file in temp_ and leaves this one
// alone.
class ArenaCardDatabase : public ::testing::Test {
 protected:
  // A folder name that a careless URI would cut at "?" or "#".
  void SetUp() override {
    // The "%d" in the folder name belongs to the same trap: in a URI a percent sign begins an
    // escape, so it has to be escaped itself.
    database_ = make_database(temp_ / "a?b#c%d" / "Raw_CardDatabase_abc.mtga");
    // Taken after the database is closed and before any reader opens it; TearDown compares against
    // this value.
    sha256_ = sha256_file_hex(database_);
  }
  void TearDown() override {
    // Nothing the reader does writes the file or leaves a journal.
    if (!database_.empty() && fs::exists(database_)) {
      EXPECT_EQ(sha256_file_hex(database_), sha256_);
      EXPECT_FALSE(fs::exists(database_.string() + "-journal"));
      EXPECT_FALSE(fs::exists(database_.string() + "-wal"));
    }
  }

  TempFolder temp_;
  fs::path database_;
  std::string sha256_;
};

TEST_F(ArenaCardDatabase, RecordsCarryCleanEnglishTextsInTheDocumentedShape) {
  // Of the seven ids, -3 and 0 are dropped as unusable and the second 1001 counts once. That
  // leaves 1001, 1002, 1004 and 999999, so four are requested, three are resolved and 999999 is
  // reported as unresolved.
  const ArenaCardRecords read = read_arena_card_records(database_, {1002, 1001, 1001, -3, 0, 999999, 1004});
  EXPECT_EQ(read.metadata, (Json{{"source", "arena_local_database"},
                                 {"status", "loaded"},
                                 {"data_version", "2026.05.01"},
                                 {"grp_version", "1.2.3"},
                                 {"requested_ids", 4},
                                 {"resolved_ids", 3},
                                 {"unresolved_ids", {999999}}}));
  const Json provenance = {
      {"database_data_version", "2026.05.01"}, {"database_grp_version", "1.2.3"}, {"read_only", true}};
  // The title loses its tags, its entities are decoded and runs of spaces shrink to one; the
  // formatted text wins over the unformatted one with the same LocId. The empty collector number
  // becomes null. From '1002:7, 1003 ,x' come 1002 and 1003. From the ability list, the numbers
  // after the colon give texts 501, 502 and 503, while "9" and "4:x" add nothing. Only the first
  // two texts count as keywords.
  EXPECT_EQ(read.records["1001"],
            (Json{{"arena_id", 1001},
                  {"name", "Lightning & Thunder"},
                  {"power", "2"},
                  {"toughness", "0"},
                  {"set", "dmu"},
                  {"collector_number", nullptr},
                  {"is_token", false},
                  {"type_line", "Creature — Human Wizard"},
                  {"oracle_text", "Flying\nFirst strike\nWhen this creature enters, draw a card."},
                  {"keywords", {"Flying", "First strike"}},
                  {"linked_face_arena_ids", {1002, 1003}},
                  {"source", "arena_local_database"},
                  {"provenance", provenance}}));
  const Json& odd = read.records["1002"];
  // The entity names code point 99999999, far above the Unicode limit of 1114111, so the
  // replacement character stands in for it.
  EXPECT_EQ(odd["name"], "\uFFFD Odd <b");  // an unclosed tag stays text
  EXPECT_EQ(odd["power"], "3");             // the column's text affinity made it text
  EXPECT_EQ(odd["toughness"], nullptr);
  EXPECT_EQ(odd["is_token"], true);
  // Without a subtype the type stands alone, with no dash after it.
  EXPECT_EQ(odd["type_line"], "Instant");
  EXPECT_EQ(odd["oracle_text"], "Pay {1}\nWard 2.");  // a blank text is no ability
  // Neither "Pay {1}" nor "Ward 2." is taken for a keyword, though both stay in the oracle text.
  EXPECT_EQ(odd["keywords"], Json::array());
  EXPECT_EQ(odd["linked_face_arena_ids"], Json::array());
  const Json& untitled = read.records["1004"];
  EXPECT_EQ(untitled["name"], nullptr);  // only an unformatted title
  // The reverse case: with only a subtype there is no leading dash, and the double space in the
  // stored text shrinks to one.
  EXPECT_EQ(untitled["type_line"], "Human Wizard");
  EXPECT_EQ(untitled["oracle_text"], nullptr);
  EXPECT_EQ(untitled["set"], nullptr);

  // Nothing wanted opens nothing, even a path that does not exist.
  const ArenaCardRecords none = read_arena_card_records(temp_ / "missing.mtga", {0, -1});
  EXPECT_EQ(none.metadata, (Json{{"source", "arena_local_database"}, {"status", "no_ids_requested"}}));
  EXPECT_EQ(none.records, Json::object());
}

TEST_F(ArenaCardDatabase, OptionalColumnsMayBeAbsentAndManyIdsAreReadInBatches) {
  // This Cards table stops at LinkedFaceGrpIds and so lacks the type, subtype and ability columns.
  // The recursive query fills it with ids 1 to 1201, all sharing one title.
  const fs::path lean = make_database(temp_ / "lean.mtga", R"sql(
CREATE TABLE Cards (GrpId INTEGER, TitleId INTEGER, Power TEXT, Toughness TEXT, ExpansionCode TEXT,
  CollectorNumber TEXT, IsToken INTEGER, LinkedFaceGrpIds TEXT);
CREATE TABLE Localizations_enUS (LocId INTEGER, Formatted INTEGER, Loc TEXT);
CREATE TABLE Versions (Type TEXT, Version TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1201)
INSERT INTO Cards SELECT i, 1, '1', '1', 'TST', CAST(i AS TEXT), 0, '' FROM n;
INSERT INTO Localizations_enUS VALUES (1, 1, 'Token Soldier');
)sql");
  std::vector<long long> ids;
  for (long long id = 1; id <= 1201; ++id) ids.push_back(id);
  // Batches hold up to 500 ids in their given order: 1201 ids give 500, 500 and 201, and the third
  // batch starts at 1001. One id beyond 1200 makes sure the last batch is an uneven one.
  const auto batches = arena_id_batches(ids);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 500u);
  EXPECT_EQ(batches[1].size(), 500u);
  EXPECT_EQ(batches[2].size(), 201u);
  EXPECT_EQ(batches[2].front(), 1001);

  const ArenaCardRecords read = read_arena_card_records(lean, ids);
  // All batches have to end up in one result; keeping only the last one would leave 201 records.
  EXPECT_EQ(read.records.size(), 1201u);
  // The Versions table exists here but has no rows, which gives the text "Unknown" and no error.
  EXPECT_EQ(read.metadata["data_version"], "Unknown");
  EXPECT_EQ(read.records["1201"]["name"], "Token Soldier");
  // An absent column reads like an empty one: null for the type line and an empty list for the
  // keywords.
  EXPECT_EQ(read.records["1201"]["type_line"], nullptr);
  EXPECT_EQ(read.records["1201"]["keywords"], Json::array());
}

TEST_F(ArenaCardDatabase, InventoryCountsUsableIdsAndHashesTheFile) {
  const ArenaCardInventory read = read_arena_card_inventory(database_);
  // Fifteen rows less the ids 0, -5 and 'abc' leave twelve.
  EXPECT_EQ(read.arena_ids.size(), 12u);
  EXPECT_FALSE(read.arena_ids.count(0));
  // The first id is the smallest one, as the ids are held in order.
  EXPECT_EQ(*read.arena_ids.begin(), 1001);
  // The path is reported in canonical form, and the hash and byte count describe the file as it
  // lies on disk.
  EXPECT_EQ(read.inventory, (Json{{"source", "arena_local_database"},
                                  {"read_only", true},
                                  {"path", fs::canonical(database_).string()},
                                  {"sha256", sha256_file_hex(database_)},
                                  {"byte_count", fs::file_size(database_)},
                                  {"identity_count", 12},
                                  {"data_version", "2026.05.01"},
                                  {"grp_version", "1.2.3"}}));
}

TEST_F(ArenaCardDatabase, RefusesFilesThatAreNotArenasCardDatabase) {
  const auto db = [&](const char* name, const std::string& sql) { return make_database(temp_ / name, sql); };
  // The columns have no declared type, so SQLite converts nothing: '12' stays text and 2.5 stays a
  // fraction. Together with 0, -4 and NULL, no row has a usable id. The file also has no
  // localization table, which the inventory does not ask for but reading records does, so the same
  // file gives two different refusals below.
  const fs::path no_ids = db("no_ids.mtga",
                             "CREATE TABLE Cards (GrpId, TitleId, Power, Toughness, ExpansionCode, CollectorNumber, "
                             "IsToken, LinkedFaceGrpIds); CREATE TABLE Versions (Type, Version); "
                             "INSERT INTO Cards (GrpId) VALUES (0), (-4), ('12'), (2.5), (NULL);");
  const fs::path no_versions = db("no_versions.mtga", "CREATE TABLE Cards (GrpId INTEGER);");
  const fs::path no_grp_id =
      db("no_grp_id.mtga", "CREATE TABLE Cards (Id INTEGER); CREATE TABLE Versions (Type, Version);");
  // All three tables are present, and of the columns that the smaller database above has, only
  // Toughness is missing.
  const fs::path no_fields = db("no_fields.mtga",
                                "CREATE TABLE Cards (GrpId, TitleId, Power, IsToken, ExpansionCode, CollectorNumber, "
                                "LinkedFaceGrpIds); CREATE TABLE Versions (Type, Version); "
                                "CREATE TABLE Localizations_enUS (LocId, Formatted, Loc);");
  const fs::path text = temp_ / "text.mtga";
  // Large enough to be read as a database page but without SQLite's header, so the failure comes
  // from SQLite and not from the schema checks.
  write_file(text, std::string(4096, 'x'));

  EXPECT_EQ(message_of([&] { read_arena_card_inventory(no_ids); }),
            "Arena card database contained no usable Arena IDs.");
  EXPECT_EQ(message_of([&] { read_arena_card_inventory(no_versions); }),
            "Unsupported Arena card database schema: required tables are missing.");
  EXPECT_EQ(message_of([&] { read_arena_card_inventory(no_grp_id); }),
            "Unsupported Arena card database schema: GrpId is missing.");
  EXPECT_EQ(message_of([&] { read_arena_card_records(no_ids, {1}); }),
            "Unsupported Arena card database schema: required tables are missing.");
  EXPECT_EQ(message_of([&] { read_arena_card_records(no_fields, {1}); }),
            "Unsupported Arena card database schema: required card fields are missing.");
  EXPECT_EQ(message_of([&] { read_arena_export_printing(no_fields, "A", "B", "1"); }),
            "Unsupported Arena card database schema: required card fields are missing.");
  for (const auto& work : std::vector<std::function<void()>>{[&] { read_arena_card_inventory(text); },
                                                             [&] { read_arena_card_records(text, {1}); }}) {
    // Only the beginning is compared, because the rest of the message is not fixed by this test.
    EXPECT_EQ(message_of(work).rfind("Arena card database could not be read safely: ", 0), 0u) << message_of(work);
  }
  // The refused file must come out of both attempts unchanged.
  EXPECT_EQ(read_file(text), std::string(4096, 'x'));
  // A path that does not exist is a file system error and not an ArenaCardDatabaseError, so
  // callers have to handle two kinds of exception.
  EXPECT_THROW(read_arena_card_inventory(temp_ / "missing.mtga"), fs::filesystem_error);
  EXPECT_THROW(read_arena_card_records(temp_ / "missing.mtga", {1}), fs::filesystem_error);
  EXPECT_THROW(direct_collection_normalization(temp_ / "missing.mtga", {{1, 1}}), fs::filesystem_error);
}

TEST_F(ArenaCardDatabase, ExportPrintingResolvesOnlyOneMatchingTitle) {
  // Set and number ignore case, so "snc" and "12a" match both 2001 and 2002. The title then
  // decides, compared without case and outer spaces: " BETA " leaves 2002.
  const auto printing = read_arena_export_printing(database_, " BETA ", "snc", "12a");
  ASSERT_TRUE(printing);
  EXPECT_EQ((*printing)["arena_id"], 2002);
  // The same two candidates, with the other title picking 2001.
  EXPECT_EQ((*read_arena_export_printing(database_, "alpha", "SNC", "12A"))["arena_id"], 2001);
  EXPECT_FALSE(read_arena_export_printing(database_, "Gamma", "SNC", "13"));  // two ids share the title
  // Set and number match two cards here, but neither has this title; a near match is not offered
  // instead.
  EXPECT_FALSE(read_arena_export_printing(database_, "Delta", "SNC", "12a"));
  EXPECT_FALSE(read_arena_export_printing(database_, "Alpha", "SNC", "99"));
}

TEST_F(ArenaCardDatabase, AugmentingAddsOnlyMissingIdsAndSaysWhy) {
  JsonRecordMap cards;
  cards["1001"] = Json{{"name", "Kept"}};
  // 1001 is already in the map and -1 is unusable, so only 1002 and 42424242 are looked up, which
  // makes two requested ids.
  const AugmentedCards added = augment_cards_from_arena(cards, {1001, 1002, 42424242, -1}, database_);
  EXPECT_EQ(added.cards.size(), 2u);
  // The database has its own title for 1001, but a record already in the map is never replaced by
  // it.
  EXPECT_EQ(added.cards.at("1001"), (Json{{"name", "Kept"}}));
  EXPECT_EQ(added.cards.at("1002")["source"], "arena_local_database");
  EXPECT_EQ(added.metadata["status"], "loaded");
  EXPECT_EQ(added.metadata["requested_ids"], 2);
  // Braces around a single number build a list of one element in this JSON library, not a plain
  // number.
  EXPECT_EQ(added.metadata["unresolved_ids"], Json{42424242});

  // The variable names a file that does not exist, so discovery finds no database for the two
  // cases below.
  platform::FakeEnvironment nowhere({{"TOVRIN_ARENA_CARD_DATABASE", (temp_ / "absent.mtga").string()}}, temp_.path());
  // With no id left to look up, the status is "not_needed" although no database can be found. The
  // need is settled first, so a complete map never reports "unavailable".
  const AugmentedCards needless = augment_cards_from_arena(cards, {1001}, std::nullopt, nowhere);
  EXPECT_EQ(needless.metadata, (Json{{"source", "arena_local_database"},
                                     {"status", "not_needed"},
                                     {"requested_ids", 0},
                                     {"resolved_ids", 0},
                                     {"unresolved_ids", Json::array()}}));
  // 1001 is already there, so 7 and 3 remain. They are reported in ascending order, and the map
  // comes back as it was.
  const AugmentedCards unavailable = augment_cards_from_arena(cards, {7, 1001, 3}, std::nullopt, nowhere);
  EXPECT_EQ(unavailable.cards.size(), 1u);
  EXPECT_EQ(unavailable.metadata, (Json{{"source", "arena_local_database"},
                                        {"status", "unavailable"},
                                        {"requested_ids", 2},
                                        {"resolved_ids", 0},
                                        {"unresolved_ids", {3, 7}}}));
}

TEST_F(ArenaCardDatabase, CollectionRowsAreIncludedExcludedOrHeldForReview) {
  // Each pair is an id and the number owned. The mirrored card 3003 has 4 copies, like its
  // original 2001, and is excluded with a pointer to it. 3004 has 2 copies where 2002 has 1, and
  // 3005 points to 9999, which has no row; both are held for manual review. 77777 is not in the
  // database and -2 is no usable id, so neither gets an entry.
  const Json rows = direct_collection_normalization(
      database_, {{2001, 4}, {2002, 1}, {3001, 20}, {3002, 4}, {3003, 4}, {3004, 2}, {3005, 1}, {77777, 1}, {-2, 1}});
  EXPECT_EQ(
      rows,
      (Json{{"2001", {{"collectibility", "collectible"}, {"normalization_action", "include"}, {"name", "Alpha"}}},
            {"2002", {{"collectibility", "collectible"}, {"normalization_action", "include"}, {"name", "Beta"}}},
            {"3001",
             {{"collectibility", "basic_land_art_grant"}, {"normalization_action", "exclude"}, {"name", "Forest"}}},
            {"3002",
             {{"collectibility", "collectible"}, {"normalization_action", "include"}, {"name", "Snow-Covered Forest"}}},
            {"3003",
             {{"collectibility", "mirrored_rebalanced_record"},
              {"normalization_action", "exclude"},
              {"name", "Alpha"},
              {"mirror_of", 2001}}},
            {"3004",
             {{"collectibility", "mirrored_rebalanced_record"},
              {"normalization_action", "manual_review"},
              {"name", "Beta"}}},
            {"3005",
             {{"collectibility", "mirrored_rebalanced_record"},
              {"normalization_action", "manual_review"},
              {"name", "Gamma"}}}}));
  // With no usable id in the collection the answer is an empty object and not an error.
  EXPECT_EQ(direct_collection_normalization(database_, {{0, 1}}), Json::object());

  // Lacks the two columns that tell a rebalanced card and its original, so the schema is refused.
  const fs::path lean = make_database(temp_ / "lean.mtga", "CREATE TABLE Cards (GrpId, TitleId, IsPrimaryCard);");
  EXPECT_EQ(message_of([&] {
              direct_collection_normalization(lean, {{1, 1}});
            }),
            "The installed Arena card database cannot classify collection rows safely.");
  // Here the columns are complete but the table of titles is missing. The message says "could not"
  // where the one above says "cannot", so the two causes can be told apart.
  const fs::path no_texts =
      make_database(temp_ / "no_texts.mtga",
                    "CREATE TABLE Cards (GrpId, TitleId, IsPrimaryCard, IsRebalanced, DefunctRebalancedCardGrpId);");
  EXPECT_EQ(message_of([&] {
              direct_collection_normalization(no_texts, {{1, 1}});
            }),
            "The installed Arena card database could not classify collection rows safely.");
}

TEST(ArenaCardDatabaseDiscovery, FindsTheNewestFileOfArenasInstallations) {
  TempFolder temp;
  // Puts a file where an installation keeps its raw data and sets its write time back by the given
  // seconds, so the order by age does not depend on how fast the test runs.
  const auto place = [&](const fs::path& installation, const std::string& name, int age_seconds) {
    const fs::path file = installation / "MTGA_Data" / "Downloads" / "Raw" / name;
    write_file(file, "db");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return file;
  };
  const fs::path program_files = temp / "pf";
  const fs::path arena = program_files / "Wizards of the Coast" / "MTGA";
  place(arena, "Raw_CardDatabase_old.mtga", 100);
  const fs::path newest = place(arena, "Raw_CardDatabase_new.mtga", 10);
  // The newest file of all, with an age of 0, but not a card database by its name; choosing by age
  // alone would pick it.
  place(arena, "Raw_ClientLocalization_x.mtga", 0);
  const fs::path x86 = place(temp / "pf86" / "Wizards of the Coast" / "MTGA", "Raw_CardDatabase_x86.mtga", 50);

  platform::FakeEnvironment env(
      {{"ProgramFiles", program_files.string()}, {"ProgramFiles(x86)", (temp / "pf86").string()}}, temp / "home");
  // Files from both Program Files folders compete together: the ages are 100, 10 and 50 seconds,
  // and the one of 10 wins.
  EXPECT_EQ(discover_arena_card_database(env), newest);
  fs::last_write_time(x86, fs::last_write_time(newest));
  // Renaming keeps the write time, so both files are now equally new and age can no longer decide.
  // The check below fixes which of the two wins.
  fs::rename(x86, x86.parent_path() / "Raw_CardDatabase_zzz.mtga");
  EXPECT_EQ(discover_arena_card_database(env), x86.parent_path() / "Raw_CardDatabase_zzz.mtga");  // equal times

  // The variable decides alone, even when it names nothing.
  env.set("TOVRIN_ARENA_CARD_DATABASE", (temp / "nothing.mtga").string());
  EXPECT_EQ(discover_arena_card_database(env), std::nullopt);
  // Without the variable the file ending in zzz would be chosen, as shown above, so this result
  // can only come from the variable.
  env.set("TOVRIN_ARENA_CARD_DATABASE", newest.string());
  EXPECT_EQ(discover_arena_card_database(env), newest);

  // Without Program Files variables: Steam's installation and the Wine prefix.
  const fs::path home = temp / "home";
  platform::FakeEnvironment linux_env({{"WINEPREFIX", (home / "wine").string()}, {"USER", "player"}}, home);
  // None of the places to search exists yet, which has to give no result and no exception.
  EXPECT_EQ(discover_arena_card_database(linux_env), std::nullopt);
  fs::create_directories(home / "wine" / "drive_c" / "users" / "player");
  const fs::path wine = place(home / "wine" / "drive_c" / "Program Files" / "Wizards of the Coast" / "MTGA",
                              "Raw_CardDatabase_w.mtga", 30);
  EXPECT_EQ(discover_arena_card_database(linux_env), wine);
  // Written 5 seconds back against 30 for the Wine file, so the newest file wins across the kinds
  // of installation too.
  const fs::path steam =
      place(home / ".steam" / "steam" / "steamapps" / "common" / "MTGA", "Raw_CardDatabase_s.mtga", 5);
  EXPECT_EQ(discover_arena_card_database(linux_env), steam);
}

}  // namespace
}  // namespace tovrin
