/*
 * Runs the game database functions against real SQLite files in a folder made for each test,
 * covering schema creation and upgrade, Arena profiles, session game numbers and the note window's
 * list. initialize_database creates or upgrades the file, and the tests then put rows in with
 * plain SQL. The functions under test mostly take the path and not a connection, so a test lets
 * its own connection go out of scope first and reads results back through a new one. seed has to
 * run before add_game, whose rows point at the import, decks and profiles stored there.
 */
#include "state/game_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "support/database_rows.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using tovrin::testing::first_column_texts;

std::vector<std::string> columns(Database& db, const std::string& table) {
  Statement query = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  query.bind(1, table);
  std::vector<std::string> names;
  while (query.step()) names.push_back(query.column_text(0));
  return names;
}

// Binary mode keeps the bytes untranslated for exact comparison. A file that cannot be opened
// gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GameDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs that happen side by side out of each other's
    // folders. Process ids are reused, so SetUp also clears whatever an aborted run left under the
    // same name.
    dir_ = fs::temp_directory_path() / ("tovrin_gamedb_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    db_path_ = dir_ / "mtga_games.sqlite3";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The older-schema fixture, built from its SQL script.
  void create_older_database() {
    // Uses Database::open and not initialize_database, so the file keeps its old schema until the
    // test itself opens it for the upgrade.
    Database db = Database::open(db_path_);
    db.execute(read_file(fs::path(TOVRIN_TEST_FIXTURES) / "db" / "older_schema.sql"));
  }

  // A fresh database with one import and one deck; games are added by test.
  void seed() {
    // Deck 2 has an empty identifier and profile 2 has no friendly label, which lets the tests
    // reach the names that stand in for them.
    Database db = initialize_database(db_path_);
    db.execute(
        "INSERT INTO imports (import_id, source_sha256) VALUES (1, 'aa');"
        "INSERT INTO decks (deck_id, fingerprint, identifier) VALUES (1, 'fp1', 'Mono_Red'), (2, 'fp2', '');"
        "INSERT INTO arena_profiles (profile_id, arena_user_id, friendly_label, player_name, created_at) "
        "VALUES (1, 'USER-A', 'Main', 'Alice', 'x'), (2, 'USER-B', NULL, 'Bea', 'y')");
  }

  // The game id doubles as the natural key, and the import is fixed to 1, so without seed the
  // foreign key refuses the row. An empty optional is stored as NULL. The connection closes on
  // return, leaving the file free for the function under test.
  void add_game(const std::string& game_id, const std::optional<std::string>& started_at,
                std::optional<std::int64_t> deck_id, std::optional<std::int64_t> profile_id,
                const std::optional<std::string>& analysis_mode = "tracked",
                const std::optional<std::string>& completion_status = "complete") {
    Database db = initialize_database(db_path_);
    Statement insert = db.prepare(
        "INSERT INTO games (natural_key, game_id, import_id, deck_id, started_at, arena_profile_id, "
        "analysis_mode, completion_status) VALUES (?, ?, 1, ?, ?, ?, ?, ?)");
    insert.bind_all(game_id, game_id, deck_id, started_at, profile_id, analysis_mode, completion_status).run();
  }

  fs::path dir_;
  fs::path db_path_;
};

TEST_F(GameDatabaseTest, FreshDatabaseInMissingFolderHasTheWholeSchema) {
  // Neither "new" nor "folder" exists yet, so the opening has to create both levels before SQLite
  // can create the file.
  fs::path path = dir_ / "new" / "folder" / "games.sqlite3";
  Database db = initialize_database(path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_THAT(first_column_texts(db, "PRAGMA user_version"), ElementsAre("13"));
  EXPECT_THAT(first_column_texts(db, "PRAGMA foreign_keys"), ElementsAre("1"));
  // Rows of sqlite_master in rowid order follow the order of creation, so this fixes the sequence
  // of the CREATE TABLE statements as well as the names. An AUTOINCREMENT column would add
  // SQLite's own sqlite_sequence table to the list.
  EXPECT_THAT(first_column_texts(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
              ElementsAre("imports", "players", "arena_profiles", "decks", "deck_revisions", "game_deck_assignments",
                          "deck_cards", "commanders", "games", "profile_decks", "game_players", "turns", "game_objects",
                          "card_actions", "zone_changes", "combat_events", "life_changes", "battlefield_observations",
                          "game_results", "unresolved_cards"));
  EXPECT_THAT(
      first_column_texts(db,
                         "SELECT name || ':' || tbl_name FROM sqlite_master WHERE type = 'index' "
                         "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name"),
      ElementsAre("idx_actions_game_actor:card_actions", "idx_actions_grp:card_actions",
                  "idx_combat_game:combat_events", "idx_games_game_id:games", "idx_life_game:life_changes",
                  "idx_objects_grp:game_objects", "idx_zone_game_arrivals:zone_changes", "idx_zone_grp:zone_changes"));
  EXPECT_THAT(
      columns(db, "games"),
      ElementsAre("game_pk", "natural_key", "match_id", "game_id", "import_id", "deck_id", "started_at", "ended_at",
                  "opponent_name", "outcome", "winner_name", "loser_name", "result_reason", "analysis_mode", "event_id",
                  "format", "local_went_first", "local_mulligans", "opening_hand_size", "ending_type",
                  "local_commander", "opponent_commander", "max_turn", "completion_status",
                  "player_session_game_number", "action_evidence_schema", "arena_profile_id", "final_life_totals_json",
                  "detail_evidence_json", "integrity_diagnostics_json"));
  // Only the number of columns is fixed here; the upgrade test expects the same 36, which ties the
  // two routes together.
  EXPECT_EQ(columns(db, "card_actions").size(), 36u);
  EXPECT_THAT(columns(db, "game_results"),
              ElementsAre("game_pk", "outcome", "winner_name", "loser_name", "confidence", "reason"));
  EXPECT_THAT(columns(db, "deck_cards"), ElementsAre("deck_id", "section", "grp_id", "card_name", "quantity"));
  EXPECT_THAT(columns(db, "commanders"), ElementsAre("deck_id", "grp_id", "card_name", "quantity"));
  EXPECT_THAT(columns(db, "game_players"), ElementsAre("game_pk", "player_id", "role"));
  EXPECT_THAT(first_column_texts(db, "PRAGMA integrity_check"), ElementsAre("ok"));
}

TEST_F(GameDatabaseTest, ForeignKeysAreEnforcedOnEveryConnection) {
  Database db = initialize_database(db_path_);
  // No import 99 exists. SQLite by default leaves foreign keys off in a new connection and does
  // not store the setting in the file, so each opening has to switch them on again.
  EXPECT_THROW(db.execute("INSERT INTO games (natural_key, import_id) VALUES ('k', 99)"), SqliteError);
}

TEST_F(GameDatabaseTest, SecondOpeningChangesNothing) {
  for (bool older : {false, true}) {
    fs::remove(db_path_);
    if (older) create_older_database();
    initialize_database(db_path_).close();
    // The first opening may create or upgrade, so the bytes are taken after it and after close has
    // finished with the file. Comparing bytes can also catch a needless write that leaves the rows
    // equal, since SQLite's header holds a change counter.
    std::string first = file_bytes(db_path_);
    initialize_database(db_path_).close();
    EXPECT_EQ(file_bytes(db_path_), first) << (older ? "migrated" : "fresh");
  }
}

// Setting a newer schema's version back would let that version misread its
// own file: the opening is refused and the file stays byte for byte.
TEST_F(GameDatabaseTest, RefusesADatabaseOfANewerSchemaTouchingNothing) {
  initialize_database(db_path_).close();
  // The temporary connection is destroyed at the end of this statement, so the file is complete
  // and unlocked when its bytes are read. 14 is one above the version the other tests expect;
  // raising the schema version means changing both, and the message below.
  Database::open(db_path_).execute("PRAGMA user_version = 14");
  const std::string before = file_bytes(db_path_);
  try {
    initialize_database(db_path_);
    FAIL();
  } catch (const GameDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "This game database was written by a newer version of Tovrin (schema version "
              "14; this version reads up to 13). Update Tovrin to use " +
                  db_path_.string() + "; it was left as it is.");
  }
  EXPECT_EQ(file_bytes(db_path_), before);
  // SQLite keeps its rollback journal beside the database under this suffix; one left here would
  // mean that a write had been started.
  EXPECT_FALSE(fs::exists(dir_ / "mtga_games.sqlite3-journal"));
}

// The upgraded games table ends with the same 30 columns as a fresh one, but those after max_turn
// stand in another order. A statement that relied on column positions would therefore read
// different fields in the two kinds of database.
TEST_F(GameDatabaseTest, OlderSchemaGainsEveryColumnAndKeepsItsRows) {
  create_older_database();
  Database db = initialize_database(db_path_);
  EXPECT_THAT(first_column_texts(db, "PRAGMA user_version"), ElementsAre("13"));
  // 20 is the length of the table list expected of a fresh database.
  EXPECT_THAT(first_column_texts(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), ElementsAre("20"));
  EXPECT_THAT(columns(db, "imports"), ElementsAre("import_id", "source_sha256", "source_filename", "imported_at",
                                                  "session_directory", "completion_evidence_json"));
  // Added columns follow the old ones, in the upgrade's order.
  EXPECT_THAT(
      columns(db, "games"),
      ElementsAre("game_pk", "natural_key", "match_id", "game_id", "import_id", "deck_id", "started_at", "ended_at",
                  "opponent_name", "outcome", "winner_name", "loser_name", "result_reason", "analysis_mode", "event_id",
                  "format", "local_went_first", "local_mulligans", "opening_hand_size", "ending_type",
                  "local_commander", "opponent_commander", "max_turn", "final_life_totals_json", "detail_evidence_json",
                  "integrity_diagnostics_json", "completion_status", "player_session_game_number",
                  "action_evidence_schema", "arena_profile_id"));
  std::vector<std::string> actions = columns(db, "card_actions");
  EXPECT_EQ(actions.size(), 36u);
  EXPECT_EQ(actions.back(), "display_name");
  // Joining with || gives NULL as soon as one part is NULL, so a mode or status the upgrade left
  // empty would lose the whole line.
  EXPECT_THAT(first_column_texts(
                  db, "SELECT game_id || ' ' || analysis_mode || ' ' || completion_status FROM games ORDER BY game_pk"),
              ElementsAre("m1:g1 tracked complete", "m2:g1 tracked incomplete", "m3:g1 tracked incomplete",
                          "m4:g1 tracked complete"));
  // The added display_name stays NULL in an old row and is not filled from card_name; ifnull turns
  // it into the dash.
  EXPECT_THAT(first_column_texts(db, "SELECT card_name || ' ' || ifnull(display_name, '-') FROM card_actions"),
              ElementsAre("Mountain -"));
  EXPECT_THAT(first_column_texts(db, "PRAGMA integrity_check"), ElementsAre("ok"));
  // integrity_check does not look at foreign keys. foreign_key_check returns a row for each broken
  // reference, so no rows is the good result.
  EXPECT_THAT(first_column_texts(db, "PRAGMA foreign_key_check"), ElementsAre());
}

// A query of one game reads that game's rows through an index: a scan
// would cost every stored game's rows, on every game detail and re-import.
TEST_F(GameDatabaseTest, QueriesOfOneGameSearchAnIndex) {
  // Both kinds of database are tried because the upgrade must add the indexes too, not just the
  // columns. The connection ends with each round, before the next one removes the file.
  for (bool older : {false, true}) {
    fs::remove(db_path_);
    if (older) create_older_database();
    Database db = initialize_database(db_path_);
    const char* const queries[] = {
        "SELECT * FROM games WHERE game_id = ?1 ORDER BY game_pk LIMIT 1",
        "SELECT * FROM card_actions WHERE game_pk = ?1 ORDER BY sequence",
        "SELECT * FROM zone_changes WHERE game_pk = ?1 ORDER BY COALESCE(line, 0), COALESCE(sequence, 0)",
        "SELECT * FROM game_players WHERE game_pk = ?1 AND role = 'local'",
        "DELETE FROM game_players WHERE game_pk = ?1",
        "DELETE FROM turns WHERE game_pk = ?1",
        "DELETE FROM game_objects WHERE game_pk = ?1",
        "DELETE FROM card_actions WHERE game_pk = ?1",
        "DELETE FROM zone_changes WHERE game_pk = ?1",
        "DELETE FROM combat_events WHERE game_pk = ?1",
        "DELETE FROM life_changes WHERE game_pk = ?1",
        "DELETE FROM battlefield_observations WHERE game_pk = ?1",
        "DELETE FROM game_results WHERE game_pk = ?1",
        "DELETE FROM game_deck_assignments WHERE game_pk = ?1",
    };
    for (const char* query : queries) {
      // The parameters stay unbound, since the query is only planned and the DELETE statements
      // remove nothing.
      Statement plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + query);
      bool stepped = false;
      while (plan.step()) {
        stepped = true;
        // Column 3 holds the step's description. SQLite begins it with SEARCH when an index or key
        // narrows the rows and with SCAN when it walks a whole table or index; a sorting step
        // begins with neither and passes.
        const std::string step = plan.column_text(3);
        EXPECT_FALSE(step.starts_with("SCAN ")) << query << ": " << step << (older ? " (migrated)" : " (fresh)");
      }
      // Without this, a plan with no rows would skip the loop and pass unchecked.
      EXPECT_TRUE(stepped) << query;
    }
    // The card statistics' reads of every stored game never leave their
    // indexes for the wide rows.
    for (const char* query : {
             "SELECT action_type, grp_id, card_name, turn_number FROM card_actions "
             "WHERE game_pk = ?1 AND card_name IS NOT NULL AND grp_id > 0 AND actor_name IS ?2",
             "SELECT DISTINCT grp_id FROM zone_changes WHERE game_pk = ?1 AND to_zone = 'battlefield' AND grp_id > 0",
         }) {
      Statement plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + query);
      ASSERT_TRUE(plan.step()) << query;
      // A covering index holds every column the query names, so the table's rows are not read.
      // Adding a column to one of these queries means adding it to the index as well. Only the
      // first step is checked, which is the table access; a later one for DISTINCT may follow.
      EXPECT_THAT(plan.column_text(3), ::testing::HasSubstr("USING COVERING INDEX")) << query;
    }
  }
}

TEST_F(GameDatabaseTest, CompletionStatusIsDerivedOnlyOnce) {
  create_older_database();
  {
    Database db = initialize_database(db_path_);
    // The upgrade marks this game incomplete, as the older-schema test shows. The change to
    // complete stands for a later correction: deriving the status again at the next opening would
    // set it back. The block closes this connection first.
    db.execute("UPDATE games SET completion_status = 'complete' WHERE game_id = 'm2:g1'");
  }
  Database db = initialize_database(db_path_);
  EXPECT_THAT(first_column_texts(db, "SELECT completion_status FROM games WHERE game_id = 'm2:g1'"),
              ElementsAre("complete"));
}

TEST_F(GameDatabaseTest, BackfillGivesRealArenaAccountsProfilesAndLinksTheirGames) {
  create_older_database();
  Database db = initialize_database(db_path_);
  Statement profile =
      db.prepare("SELECT profile_id, arena_user_id, friendly_label, player_name, created_at FROM arena_profiles");
  ASSERT_TRUE(profile.step());
  EXPECT_EQ(profile.column_int64(0), 1);
  EXPECT_EQ(profile.column_text(1), "USER-A");
  // The backfill has no label to go by, so the player name serves as both the friendly label and
  // the player name.
  EXPECT_EQ(profile.column_text(2), "Alice");
  EXPECT_EQ(profile.column_text(3), "Alice");
  std::string created = profile.column_text(4);
  // 19 characters with a blank at index 10 is the shape of YYYY-MM-DD HH:MM:SS; the time itself
  // depends on when the test runs.
  EXPECT_EQ(created.size(), 19u);
  EXPECT_EQ(created[10], ' ');
  EXPECT_FALSE(profile.step()) << "a player known only by name got a profile";
  profile.reset();
  // Game 4's local player is known only by name: no profile, even though
  // its opponent has one.
  EXPECT_THAT(
      first_column_texts(db, "SELECT game_id || ' ' || ifnull(arena_profile_id, 'none') FROM games ORDER BY game_pk"),
      ElementsAre("m1:g1 1", "m2:g1 1", "m3:g1 1", "m4:g1 none"));
  // Three games belong to profile 1, yet its deck is linked once. The brackets show that
  // arena_deck_id is an empty text; a NULL would have made the whole line NULL.
  EXPECT_THAT(
      first_column_texts(db, "SELECT profile_id || ' ' || deck_id || ' [' || arena_deck_id || ']' FROM profile_decks"),
      ElementsAre("1 1 []"));
}

TEST_F(GameDatabaseTest, ScopedDeckIdentifier) {
  // With separate set, the name is Profile_, the id or Unknown, two underscores and the base name;
  // without it the profile plays no part. A missing base and an empty one both become
  // Unknown_Deck.
  struct Case {
    std::optional<std::int64_t> profile;
    std::optional<std::string> base;
    bool separate;
    std::string expected;
  };
  const Case cases[] = {
      {7, "Mono_Red", true, "Profile_7__Mono_Red"},
      {std::nullopt, "Mono_Red", true, "Profile_Unknown__Mono_Red"},
      {std::nullopt, std::nullopt, true, "Profile_Unknown__Unknown_Deck"},
      {3, "", true, "Profile_3__Unknown_Deck"},
      {std::nullopt, std::nullopt, false, "Unknown_Deck"},
      {7, "Mono_Red", false, "Mono_Red"},
  };
  for (const Case& c : cases) EXPECT_EQ(scoped_deck_identifier(c.profile, c.base, c.separate), c.expected);
}

TEST_F(GameDatabaseTest, ListsProfilesByLabelThenPlayerNameThenId) {
  fs::path missing = dir_ / "sub" / "fresh.sqlite3";
  // Listing is allowed to create the database: a missing file gives an empty list and then exists,
  // folder included.
  EXPECT_TRUE(list_arena_profiles(missing).empty());
  EXPECT_TRUE(fs::exists(missing));
  {
    Database db = initialize_database(db_path_);
    db.execute(
        "INSERT INTO arena_profiles (profile_id, arena_user_id, friendly_label, player_name, created_at) VALUES "
        "(1, 'U1', 'Zed', 'Alice', 't1'), (2, 'U2', NULL, 'Bea', 't2'), (3, 'U3', 'Bea', 'Xavier', 't3'), "
        "(4, 'U4', 'Amy', NULL, 't4')");
  }
  std::vector<ArenaProfileRow> rows = list_arena_profiles(db_path_);
  std::vector<std::int64_t> ids;
  for (const ArenaProfileRow& row : rows) ids.push_back(row.profile_id);
  // The player name stands in for a missing label: Amy (4), Bea (2, by player name), Bea (3, by
  // label), Zed (1). Sorting on the bare label would put the NULL of profile 2 first.
  EXPECT_THAT(ids, ElementsAre(4, 2, 3, 1));
  EXPECT_EQ(rows[1].friendly_label, std::nullopt);
  EXPECT_EQ(rows[1].player_name, "Bea");
  EXPECT_EQ(rows[1].created_at, "t2");
}

TEST_F(GameDatabaseTest, SetsTrimmedProfileLabelAndRefusesBadOnes) {
  seed();
  set_arena_profile_label(db_path_, 2, "  Second account \t");
  // The new label moves the profile: as Bea it came before Main at index 0, as Second account it
  // comes after it at index 1.
  EXPECT_EQ(list_arena_profiles(db_path_)[1].friendly_label, "Second account");
  struct Case {
    std::int64_t profile;
    std::string label;
    std::string message;
  };
  const Case cases[] = {
      {1, "   ", "Enter a friendly Arena profile label."},
      {1, "", "Enter a friendly Arena profile label."},
      {99, "Label", "That Arena profile is no longer available."},
  };
  for (const Case& c : cases) {
    try {
      set_arena_profile_label(db_path_, c.profile, c.label);
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.label;
    } catch (const GameDatabaseError& error) {
      EXPECT_STREQ(error.what(), c.message.c_str());
    }
  }
}

TEST_F(GameDatabaseTest, EmptyLabelIsRefusedBeforeTheDatabaseIsOpened) {
  EXPECT_THROW(set_arena_profile_label(db_path_, 1, " "), GameDatabaseError);
  // Opening would have created the file, so its absence proves that the label was checked first.
  EXPECT_FALSE(fs::exists(db_path_));
}

TEST_F(GameDatabaseTest, ExactArenaUserIdChecksScopeAndStoredValue) {
  // A folder whose name holds URI characters must still be read.
  db_path_ = dir_ / "odd?#%folder" / "games.sqlite3";
  {
    Database db = initialize_database(db_path_);
    db.execute(
        "INSERT INTO arena_profiles (profile_id, arena_user_id, created_at) VALUES "
        "(1, 'ABCDEF123', 't'), (2, 'name:Alice', 't'), (3, '   ', 't'), (4, x'4142', 't')");
  }
  EXPECT_EQ(exact_arena_user_id(db_path_, "arena-profile:1"), "ABCDEF123");
  // The digits are read as a number, so leading zeros do not matter.
  EXPECT_EQ(exact_arena_user_id(db_path_, "arena-profile:0001"), "ABCDEF123");
  // Two kinds of refusal are told apart. Text that is not exactly the prefix followed by digits is
  // invalid. A well-formed scope is refused when its profile does not exist or its stored id
  // cannot be matched: one starting with name:, a blank one, or a blob, even though the bytes
  // x'4142' would read as AB. A number too large for 64 bits counts as an unknown profile, not as
  // invalid text.
  const std::string invalid = "The selected Arena profile was invalid.";
  const std::string refused = "Tovrin cannot securely match this saved profile to the open Arena account.";
  struct Case {
    std::string scope;
    std::string message;
  };
  const Case cases[] = {
      {"arena-profile:1 ", invalid},
      {"arena-profile:", invalid},
      {"arena-profile:1a", invalid},
      {" arena-profile:1", invalid},
      {"arena-profile:-1", invalid},
      {"profile:1", invalid},
      {"arena-profile:2", refused},
      {"arena-profile:3", refused},
      {"arena-profile:4", refused},
      {"arena-profile:99", refused},
      {"arena-profile:99999999999999999999999", refused},
  };
  for (const Case& c : cases) {
    try {
      exact_arena_user_id(db_path_, c.scope);
      ADD_FAILURE() << "accepted " << c.scope;
    } catch (const GameDatabaseError& error) {
      EXPECT_EQ(error.what(), c.message) << c.scope;
    }
  }
}

TEST_F(GameDatabaseTest, ExactArenaUserIdOfMissingDatabaseCannotBeReadSafely) {
  try {
    exact_arena_user_id(dir_ / "missing.sqlite3", "arena-profile:1");
    FAIL();
  } catch (const GameDatabaseError& error) {
    EXPECT_STREQ(error.what(), "The selected Arena profile could not be read safely.");
  }
  // Unlike list_arena_profiles, this lookup must not create the database it fails to find.
  EXPECT_FALSE(fs::exists(dir_ / "missing.sqlite3"));
}

TEST_F(GameDatabaseTest, SessionGameNumberSaveRefusesAnotherNumberAndCorrectOverwrites) {
  seed();
  add_game("m1:g1", "1/15/2024 9:00:00 PM", 1, 1);
  // Opens a new connection at each call, so it sees what the function under test has committed.
  auto stored = [&] {
    Database db = initialize_database(db_path_);
    return first_column_texts(db,
                              "SELECT ifnull(player_session_game_number, 'none') FROM games WHERE game_id = 'm1:g1'");
  };
  save_player_session_game_number(db_path_, "m1:g1", 3);
  EXPECT_THAT(stored(), ElementsAre("3"));
  // Saving the number already stored is accepted, so a repeated save does no harm; only a
  // different one is refused.
  save_player_session_game_number(db_path_, "m1:g1", 3);
  try {
    save_player_session_game_number(db_path_, "m1:g1", 4);
    FAIL();
  } catch (const GameDatabaseError& error) {
    EXPECT_STREQ(error.what(), "This game is already identified as Session Game 3.");
  }
  EXPECT_THAT(stored(), ElementsAre("3"));
  // Ignored without a word: empty id, numbers below 1, unknown games.
  save_player_session_game_number(db_path_, "", 5);
  save_player_session_game_number(db_path_, "m1:g1", 0);
  save_player_session_game_number(db_path_, "other:g1", 5);
  // A correction may replace a stored number, but it ignores values below 1 just as a save does.
  correct_player_session_game_number(db_path_, "m1:g1", -2);
  EXPECT_THAT(stored(), ElementsAre("3"));
  correct_player_session_game_number(db_path_, "m1:g1", 7);
  EXPECT_THAT(stored(), ElementsAre("7"));
}

TEST_F(GameDatabaseTest, NumbersOfALoadAreWrittenTogetherOrSkippedWhileAnotherWriterHoldsTheFile) {
  seed();
  add_game("m1:g1", "1/15/2024 9:00:00 PM", 1, 1);
  add_game("m1:g2", "1/15/2024 9:30:00 PM", 1, 1);
  auto stored = [&] {
    Database db = initialize_database(db_path_);
    return first_column_texts(db, "SELECT ifnull(player_session_game_number, 'none') FROM games ORDER BY game_id");
  };
  // The last two pairs must be passed over without failing the rest: one has no game id, and the
  // other's 0 must not undo the 2 given to the same game before it.
  const std::vector<std::pair<std::string, std::int64_t>> numbers = {{"m1:g1", 1}, {"m1:g2", 2}, {"", 4}, {"m1:g2", 0}};
  {
    Database importer = Database::open(db_path_);
    // BEGIN IMMEDIATE takes the write lock at once, before any row is changed. The call below
    // waits up to 50 milliseconds for it and then reports false instead of throwing. Leaving the
    // block closes the connection and frees the lock.
    importer.execute("BEGIN IMMEDIATE");
    EXPECT_FALSE(correct_player_session_game_numbers(db_path_, numbers, std::chrono::milliseconds(50)));
  }
  EXPECT_THAT(stored(), ElementsAre("none", "none"));
  EXPECT_TRUE(correct_player_session_game_numbers(db_path_, numbers, std::chrono::milliseconds(50)));
  EXPECT_THAT(stored(), ElementsAre("1", "2"));
}

TEST_F(GameDatabaseTest, NoteWindowListsCompleteGamesWithDecksNewestFirst) {
  seed();
  add_game("old", "1/15/2024 1:00:00 PM", 1, 1);
  add_game("new", "1/15/2024 3:00:00 PM", 1, 1);
  // Listed although its status is NULL and its mode is archive_only. Having no profile, it does
  // not count as a second one, so the deck names stay unscoped. It shares its start with the game
  // before it and, added later, is expected first.
  add_game("same-start", "1/15/2024 3:00:00 PM", 2, std::nullopt, "archive_only", std::nullopt);
  // This game and the next two start latest, so each would head the list if its filter failed: one
  // is incomplete, one has another mode, one has no deck.
  add_game("incomplete", "1/15/2024 4:00:00 PM", 1, 1, "tracked", "incomplete");
  add_game("other-mode", "1/15/2024 4:00:00 PM", 1, 1, "practice");
  add_game("no-deck", "1/15/2024 4:00:00 PM", std::nullopt, 1);
  std::vector<NoteWindowGame> games = note_window_games(db_path_);
  std::vector<std::string> listed;
  for (const NoteWindowGame& game : games) listed.push_back(*game.game_id + " " + game.deck_identifier);
  // Only profile 1 has games: no scoping.
  EXPECT_THAT(listed, ElementsAre("same-start Unknown_Deck", "new Mono_Red", "old Mono_Red"));
  EXPECT_EQ(games[1].base_deck_identifier, "Mono_Red");
  EXPECT_EQ(games[1].arena_profile_label, "Main");
  EXPECT_EQ(games[0].completion_status, std::nullopt);
  EXPECT_EQ(games[0].base_deck_identifier, "");
}

TEST_F(GameDatabaseTest, NoteWindowScopesEveryRowWhenGamesSpanTwoProfiles) {
  seed();
  add_game("a", "1/15/2024 1:00:00 PM", 1, 1);
  add_game("b", "1/15/2024 2:00:00 PM", 1, 2);
  add_game("c", "1/15/2024 3:00:00 PM", 1, std::nullopt);
  std::vector<std::string> listed;
  for (const NoteWindowGame& game : note_window_games(db_path_)) listed.push_back(game.deck_identifier);
  // Newest first, so the games come as c, b, a. Two different profiles are enough to prefix every
  // row, including the one without a profile, which would otherwise look like a deck shared by
  // both.
  EXPECT_THAT(listed, ElementsAre("Profile_Unknown__Mono_Red", "Profile_2__Mono_Red", "Profile_1__Mono_Red"));
}

TEST_F(GameDatabaseTest, NoteWindowGameRecordKeepsItsKeyOrder) {
  NoteWindowGame game;
  game.game_id = "m:g1";
  game.session_game_number = 2;
  game.deck_identifier = "Mono_Red";
  Json record = note_window_game_json(game);
  std::vector<std::string> keys;
  // The keys are collected in the record's own order and not sorted, so moving a field in
  // note_window_game_json breaks this test.
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("game_id", "started_at", "ended_at", "opponent_name", "outcome", "event_id", "format",
                                "local_commander", "opponent_commander", "import_id", "analysis_mode",
                                "completion_status", "session_game_number", "base_deck_identifier", "arena_profile_id",
                                "arena_profile_label", "deck_identifier"));
  EXPECT_EQ(record["session_game_number"], 2);
  // A field without a value is written as null and not left out, so the set of keys is the same
  // for every game.
  EXPECT_TRUE(record["started_at"].is_null());
}

}  // namespace
}  // namespace tovrin
