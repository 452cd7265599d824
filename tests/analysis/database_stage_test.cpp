// The parse brings its log into the game database once: a second parse of
// the same bytes adds nothing, a grown log adds only its new game, and the
// live-log preflight stops listing a log once a parse imported it.
#include "analysis/database_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/session_folders.h"
#include "common/build_config.h"
#include "common/files.h"
#include "reconstruction/game_boundaries.h"
#include "state/sqlite.h"
#include "support/database_rows.h"
#include "support/folder_parse.h"
#include "support/json_keys.h"
#include "support/recon_fixture.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using tovrin::testing::RECON;
using tovrin::testing::RESOURCES;
using tovrin::testing::SAMPLE_LOG;

using tovrin::testing::first_column_texts;

// A missing key gives the size of the list, one past the last valid position, so a caller that
// compares neighbours should check both sides of a key.
std::ptrdiff_t position(const std::vector<std::string>& keys, const char* key) {
  return std::find(keys.begin(), keys.end(), key) - keys.begin();
}

// Each test gets its own random folder, with the database under "data" and the reports under "Deck
// Logs". Several parses within one test share these folders, which is how the tests observe what a
// later parse does to the rows of an earlier one.
class DatabaseStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-database-stage-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    write_file(
        dir_ / "settings.json",
        Json{{"analysis_root", (dir_ / "data").string()}, {"deck_logs_root", (dir_ / "Deck Logs").string()}}.dump());
    // This must stay in step with the analysis_root written to the settings above, because the
    // tests open the database by this path.
    db_ = dir_ / "data" / "mtga_games.sqlite3";
  }
  void TearDown() override { fs::remove_all(dir_); }

  ParseOptions sample_options(const fs::path& log) const { return tovrin::testing::folder_parse_options(dir_, log); }
  // The reconstruction log is parsed with the card tables that belong to its own fixture; all
  // other options stay as for the sample log.
  ParseOptions recon_options(const fs::path& log) const {
    ParseOptions options = sample_options(log);
    options.cards = RECON / "cards.json";
    options.overrides = RECON / "card_overrides.json";
    return options;
  }

  // Warnings are dropped here, so a test that checks them has to call run_parse itself. An
  // exception from a stage passes through to the test.
  static Json parse(const ParseOptions& options, const ParseStages& stages = default_parse_stages()) {
    std::ostringstream warnings;
    return run_parse(options, stages, warnings);
  }

  fs::path dir_;
  fs::path db_;
};

// Parses the same file twice into one data root. The first half compares the stored rows with the
// counts in the summary, and the second half shows that those rows stay single.
TEST_F(DatabaseStageTest, SampleLogImportsOnceAndThenIsAlreadyImported) {
  const Json first = parse(sample_options(SAMPLE_LOG));
  const Json& imported = first["database_import"];
  EXPECT_THAT(keys_of(imported), ElementsAre("database", "status", "source_sha256", "games_inserted", "games_updated",
                                             "automatic_export_game_ids"));
  EXPECT_EQ(imported["database"], db_.string());
  EXPECT_EQ(imported["status"], "imported");
  EXPECT_EQ(imported["source_sha256"], file_sha256(SAMPLE_LOG));
  const long long games = first["games_detected"].get<long long>();
  // With no games, the comparisons of counts below would hold without proving anything, so the
  // test stops here.
  ASSERT_GT(games, 0);
  EXPECT_EQ(imported["games_inserted"], games);
  EXPECT_EQ(imported["games_updated"], 0);
  // On a first import every complete game is new, so each one is exported.
  const std::vector<std::string> complete =
      first_column_texts(db_, "SELECT game_id FROM games WHERE completion_status = 'complete' ORDER BY game_pk");
  EXPECT_THAT(complete, SizeIs(first["games_completed"].get<std::size_t>()));
  // The lists are compared in order, so the exported ids must follow the order in which the games
  // were stored.
  EXPECT_EQ(imported["automatic_export_game_ids"], Json(complete));
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM games"), ElementsAre(std::to_string(games)));
  // The import row names the log as the player knows it and this parse's
  // session folder and start time.
  const Json history = Json::parse(read_file(dir_ / "Deck Logs" / "history.json"));
  EXPECT_THAT(
      first_column_texts(db_, "SELECT source_filename || '|' || session_directory || '|' || imported_at FROM imports"),
      ElementsAre("Player.log|" + first["session_directory"].get<std::string>() + "|" +
                  history.back()["parse_date"].get<std::string>()));
  // The evidence of every stage reaches its table.
  for (const auto& [table, key] :
       std::vector<std::pair<std::string, std::string>>{{"zone_changes", "zone_events"},
                                                        {"card_actions", "actions_reconstructed"},
                                                        {"combat_events", "combat_sequences"},
                                                        {"unresolved_cards", "unresolved_or_inferred_cards"}}) {
    // The query returns its count as text, and dump() writes a JSON integer as the same digits, so
    // the two can be compared without converting.
    EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM " + table), ElementsAre(first[key].dump())) << table;
  }
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM turns"), ElementsAre(first["turns_reconstructed"].dump()));
  // Each game is stored with the deck its assignment found.
  std::vector<std::string> groups;
  // The query returns distinct identifiers in sorted order, so the names from the summary are
  // sorted as well. They are not made distinct, which means that a deck listed in two groups would
  // fail the comparison.
  for (const Json& group : first["deck_groups"]) groups.push_back(group["deck_identifier"]);
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(
      first_column_texts(db_, "SELECT DISTINCT d.identifier FROM games g JOIN decks d USING (deck_id) ORDER BY 1"),
      groups);

  const Json second = parse(sample_options(SAMPLE_LOG));
  const Json& again = second["database_import"];
  EXPECT_EQ(again["status"], "already_imported");
  EXPECT_EQ(again["source_sha256"], imported["source_sha256"]);
  EXPECT_EQ(again["games_inserted"], 0);
  // This key belongs to the repeated import: the exact key list checked for the first parse does
  // not contain it.
  EXPECT_EQ(again["action_evidence_refreshed"], 0);
  EXPECT_EQ(again["automatic_export_game_ids"], Json::array());
  EXPECT_EQ(second["automatic_coaching_export_status"], "skipped_no_new_or_upgraded_games");
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM imports"), ElementsAre("1"));
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM games"), ElementsAre(std::to_string(games)));
  EXPECT_THAT(first_column_texts(db_, "PRAGMA integrity_check"), ElementsAre("ok"));
}

TEST_F(DatabaseStageTest, ResultFollowsTheSessionKeysAndReachesTheFinalSummaryFile) {
  const Json summary = parse(sample_options(SAMPLE_LOG));
  const std::vector<std::string> keys = keys_of(summary);
  // If database_import were missing, its position would be the size of the list, and this check
  // could still pass with "coaching" as the last key. The next check would then fail, so the two
  // are needed together.
  EXPECT_EQ(position(keys, "coaching") + 1, position(keys, "database_import"));
  EXPECT_EQ(position(keys, "database_import") + 1, position(keys, "automatic_coaching_export_status"));
  const fs::path session = summary["session_directory"].get<std::string>();
  // The summary file in the session folder has to be written after the import has its result, or
  // it would lack this entry.
  EXPECT_EQ(Json::parse(read_file(session / "summary.json"))["database_import"], summary["database_import"]);
}

// Follows one live log through two parses. The path stays the same while the content grows from
// two games to three, so the import has to recognise the first two games by what was played and
// not by the file's hash.
TEST_F(DatabaseStageTest, GrownLogInsertsAndExportsOnlyItsNewGame) {
  const std::string full = read_file(RECON / "Player.log");
  const LogSnapshot snapshot = LogSnapshot::from_bytes(full);
  const std::vector<GameRecord> games = detect_games(snapshot);
  ASSERT_THAT(games, SizeIs(3));
  // The live log as it stood before the third game began.
  const fs::path live = dir_ / "live";
  fs::create_directories(live);
  // The cut falls at the byte where the third game's first line starts, so both earlier games keep
  // all their lines. The assertions after the parse confirm that both count as complete.
  write_file(live / "Player.log", full.substr(0, snapshot.offset(games[2].start_line)));

  const Json before = parse(recon_options(live / "Player.log"));
  ASSERT_EQ(before["games_detected"], 2);
  ASSERT_EQ(before["games_completed"], 2);
  EXPECT_EQ(before["database_import"]["status"], "imported");
  EXPECT_EQ(before["database_import"]["games_inserted"], 2);
  EXPECT_EQ(before["database_import"]["automatic_export_game_ids"], Json({games[0].game_id, games[1].game_id}));
  // The preflight reads the same database that the parse has just written, so an imported log must
  // drop out of its list at once.
  EXPECT_THAT(unparsed_live_logs(live, db_), IsEmpty());

  write_file(live / "Player.log", full);
  // The third game's completion is evidence that no import has stored.
  const Json listed = unparsed_live_logs(live, db_);
  ASSERT_THAT(listed, SizeIs(1));
  EXPECT_EQ(listed[0]["path"], (live / "Player.log").string());

  const Json after = parse(recon_options(live / "Player.log"));
  const Json& grown = after["database_import"];
  EXPECT_EQ(grown["status"], "imported");
  // The two known games count neither as inserted nor as updated although their rows now point to
  // the new import. They are therefore not exported a second time.
  EXPECT_EQ(grown["games_inserted"], 1);
  EXPECT_EQ(grown["games_updated"], 0);
  EXPECT_EQ(grown["automatic_export_game_ids"], Json({games[2].game_id}));
  // The earlier games moved to the newest import of the same play.
  EXPECT_THAT(first_column_texts(
                  db_, "SELECT count(*) || ' ' || count(DISTINCT import_id) || ' ' || max(import_id) FROM games"),
              ElementsAre("3 1 2"));
  EXPECT_THAT(unparsed_live_logs(live, db_), IsEmpty());
  EXPECT_THAT(first_column_texts(db_, "PRAGMA integrity_check"), ElementsAre("ok"));
}

// The stored rows of every game, with all their columns.
std::vector<std::string> game_rows(const fs::path& db_path) {
  std::vector<std::string> rows;
  Database db = Database::open_read_only(db_path);
  for (const char* table : {"games", "game_results", "card_actions", "turns", "zone_changes"}) {
    // A table name cannot be bound as a parameter, so it is joined into the text from the fixed
    // list above. Ordering by the first two columns makes two readings of the same rows
    // comparable.
    Statement query = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    while (query.step()) {
      std::string row = table;
      // A marker stands for NULL so that a column changing between NULL and an empty text shows up
      // as a difference.
      for (int column = 0; column < query.column_count(); ++column)
        row += "|" + (query.is_null(column) ? std::string("<null>") : query.column_text(column));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Three parses write to one database: a log cut short, the whole log, then the short one again.
// The last parse must not replace the finished game with its earlier, incomplete state.
TEST_F(DatabaseStageTest, OlderPrefixParsedAgainNeverDegradesTheCompleteGame) {
  const fs::path live = dir_ / "live";
  fs::create_directories(live);
  const std::string full = read_file(SAMPLE_LOG);
  const LogSnapshot snapshot = LogSnapshot::from_bytes(full);
  const std::string prefix = full.substr(0, snapshot.offset(400));
  write_file(live / "Player.log", prefix);
  const Json before = parse(sample_options(live / "Player.log"));
  // The cut must leave exactly one game unfinished. Otherwise the later update of one game and the
  // risk of losing its ending would not be tested.
  ASSERT_EQ(before["games_completed"].get<long long>() + 1, before["games_detected"].get<long long>());

  write_file(live / "Player.log", full);
  const Json whole = parse(sample_options(live / "Player.log"));
  ASSERT_EQ(whole["games_completed"], whole["games_detected"]);
  // The unfinished game is already stored, so completing it counts as an update and not as an
  // insert.
  EXPECT_EQ(whole["database_import"]["games_updated"], 1);
  const std::vector<std::string> complete = game_rows(db_);
  EXPECT_THAT(first_column_texts(db_, "SELECT DISTINCT import_id || ' ' || completion_status FROM games"),
              ElementsAre("2 complete"));

  // These are the bytes of the first import again, so their hash is already known although a
  // longer log has been imported since. The rows are compared with all columns, which includes the
  // import each game belongs to.
  write_file(live / "Player.log", prefix);
  const Json again = parse(sample_options(live / "Player.log"));
  EXPECT_EQ(again["database_import"]["status"], "already_imported");
  EXPECT_EQ(game_rows(db_), complete);
}

TEST_F(DatabaseStageTest, DeckFolderOutsideTheDeckLogsFolderStillImportsTheGames) {
  write_file(dir_ / "settings.json", Json{{"analysis_root", (dir_ / "data").string()},
                                          {"deck_logs_root", (dir_ / "Deck Logs").string()},
                                          {"deck_folder_map", {{"Krenko_Mob_Boss", "../../escaped"}}}}
                                         .dump());
  // run_parse is called directly because this test needs the warnings that the parse helper drops.
  std::ostringstream warnings;
  const Json summary = run_parse(sample_options(SAMPLE_LOG), default_parse_stages(), warnings);
  EXPECT_EQ(summary["database_import"]["games_inserted"], summary["games_detected"]);
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM games"), ElementsAre(summary["games_detected"].dump()));
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  // The deck's session went to its default folder, and the player is told.
  const std::string expected =
      "The deck folder set for Krenko_Mob_Boss leads out of the deck logs folder; its "
      "session was written to " +
      (dir_ / "Deck Logs" / "Krenko_ Mob Boss Logs").string() + " instead.";
  EXPECT_NE(warnings.str().find(expected + "\n"), std::string::npos) << warnings.str();
  std::vector<std::string> routed_warnings;
  // Only an entry whose folder was replaced carries a warning. The list must hold exactly one,
  // with the same text as in the warning stream but without the line break.
  for (const Json& entry : summary["routed_packages"]) {
    if (entry.contains("warning")) routed_warnings.push_back(entry["warning"]);
  }
  EXPECT_THAT(routed_warnings, ElementsAre(expected));
}

TEST_F(DatabaseStageTest, LiveLogIsListedUntilAParseImportsIt) {
  const fs::path live = dir_ / "live";
  fs::create_directories(live);
  write_file(live / "Player.log", read_file(SAMPLE_LOG));
  // No parse has run yet, so there is no database file at this point, and the preflight still has
  // to list the log.
  const Json listed = unparsed_live_logs(live, db_);
  ASSERT_THAT(listed, SizeIs(1));
  EXPECT_EQ(listed[0]["sha256"], file_sha256(SAMPLE_LOG));

  parse(sample_options(live / "Player.log"));
  EXPECT_THAT(unparsed_live_logs(live, db_), IsEmpty());
}

// Changes the live file in the middle of a parse. The import must record the hash of the bytes
// that were read, because a hash taken from the live file afterwards would describe lines that
// nobody parsed.
TEST_F(DatabaseStageTest, LogThatGrowsDuringTheParseIsImportedAsTheBytesThatWereParsed) {
  const fs::path live = dir_ / "live";
  fs::create_directories(live);
  write_file(live / "Player.log", read_file(SAMPLE_LOG));
  ParseStages stages;
  // Arena goes on writing once the archive copy is taken.
  stages.diagnosis.push_back([&live](ParseContext&) { append_text_lines(live / "Player.log", {"{\"later\":1}"}); });
  stages.storage.push_back(database_import_stage);
  const Json summary = parse(sample_options(live / "Player.log"), stages);
  EXPECT_EQ(summary["database_import"]["source_sha256"], file_sha256(SAMPLE_LOG));
  EXPECT_EQ(file_sha256(summary["source_log_archive"].get<std::string>()), file_sha256(SAMPLE_LOG));
  // Shows that the live file really did change; without this, the two checks above could pass on
  // an untouched log.
  EXPECT_NE(file_sha256(live / "Player.log"), file_sha256(SAMPLE_LOG));
}

// The output option moves the reports only. The database keeps following analysis_root, so parses
// with different output folders still share one set of games.
TEST_F(DatabaseStageTest, DatabaseFollowsTheSettingsWhenTheOutputFolderMoves) {
  ParseOptions options = sample_options(SAMPLE_LOG);
  options.output = dir_ / "elsewhere";
  const Json summary = parse(options);
  EXPECT_EQ(summary["database_import"]["database"], db_.string());
  EXPECT_TRUE(fs::is_regular_file(db_));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "mtga_games.sqlite3"));
}

// Runs nothing but storage stages, so no game records reach the import. The log and its deck are
// stored all the same, which makes an import row with zero games a valid state.
TEST_F(DatabaseStageTest, ParseWithoutSessionRecordsStillImportsItsLogAndKeepsTheResult) {
  ParseStages stages;
  stages.storage.push_back(database_import_stage);
  Json kept;
  // Stages in a list run in the order they were added, so the import has already kept its result
  // here. at() throws if it has not, which would fail the parse.
  stages.storage.push_back([&kept](ParseContext& context) { kept = context.kept.at(DATABASE_IMPORT); });
  const Json summary = parse(sample_options(SAMPLE_LOG), stages);
  EXPECT_EQ(summary["database_import"]["status"], "imported");
  EXPECT_EQ(summary["database_import"]["games_inserted"], 0);
  EXPECT_EQ(summary["database_import"]["automatic_export_game_ids"], Json::array());
  EXPECT_EQ(kept, summary["database_import"]);
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM imports"), ElementsAre("1"));
  EXPECT_THAT(first_column_texts(db_, "SELECT count(*) FROM games"), ElementsAre("0"));
  EXPECT_THAT(first_column_texts(db_, "SELECT identifier || ' ' || fingerprint FROM decks"),
              ElementsAre(summary["deck_identifier"].get<std::string>() + " " +
                          summary["deck_fingerprint"].get<std::string>()));
}

// Whether another connection takes the write lock of `db` within some
// seconds: the import written beside the routing holds it from its
// transaction's start until it is allowed to commit.
bool writer_seen(const fs::path& db) {
  Database probe = Database::open(db);
  // Without a wait, a held lock is reported at once as an error instead of blocking the probe
  // until the import lets go.
  probe.set_busy_timeout(std::chrono::milliseconds(0));
  // 2000 attempts with 5 ms between them give the import about ten seconds to begin its
  // transaction.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    try {
      // BEGIN IMMEDIATE asks for the write lock without writing anything. When it succeeds, no
      // import holds the lock yet, and the rollback frees it again so that the import can take it.
      probe.execute("BEGIN IMMEDIATE");
      probe.execute("ROLLBACK");
    } catch (const SqliteError&) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The import runs beside the routing but commits only in its own stage: a
// parse that fails before it reports that failure, even when the import
// failed too, and leaves the database (or its absence) as it was.
TEST_F(DatabaseStageTest, ParseFailingBeforeTheImportStageLeavesTheDatabaseAsItWas) {
  struct Case {
    const char* name;
    bool earlier_import;
    bool newer_schema;  // the import itself fails
  };
  const Case cases[] = {{"new database", false, false}, {"earlier import", true, false}, {"newer schema", true, true}};
  const char* saved = std::getenv("TOVRIN_WORKERS");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> workers_before = saved ? std::optional<std::string>(saved) : std::nullopt;
  const fs::path live = dir_ / "live" / "Player.log";
  // Two worker counts times three cases give six runs within one test, all in the same folder.
  for (const char* workers : {"1", "8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + workers);
      // SetUp runs once for the whole test, so each run clears what the previous one left;
      // otherwise the new database case would find an old file.
      for (const char* folder : {"data", "Deck Logs", "archive", "live"}) fs::remove_all(dir_ / folder);
      setenv("TOVRIN_WORKERS", workers, 1);
      fs::create_directories(live.parent_path());
      write_file(live, read_file(SAMPLE_LOG));
      if (c.earlier_import) {
        ParseStages import_only;
        import_only.storage.push_back(database_import_stage);
        parse(sample_options(live), import_only);
      }
      // The temporary connection closes at the end of this statement, so the hash taken next
      // already includes the raised version number.
      if (c.newer_schema) Database::open(db_).execute("PRAGMA user_version = 99");
      const std::string before = c.earlier_import ? file_sha256(db_) : "";
      // New bytes, so that the import has games to write.
      append_text_lines(live, {"{\"later\":1}"});

      // A writer can be expected only with more than one worker, an existing database to probe and
      // a schema the import accepts. In the other runs the probe is not called and writer stays
      // false.
      const bool rows_beside = std::string(workers) != "1" && c.earlier_import && !c.newer_schema;
      bool writer = false;
      ParseStages failing = default_parse_stages();
      // This stage is added after the default routing stages. Where a writer is expected, it waits
      // until the import holds its lock before throwing, so the failure hits an open transaction
      // and not one that has yet to start.
      failing.routing.push_back([&](ParseContext&) {
        if (rows_beside) writer = writer_seen(db_);
        throw std::runtime_error("The routing failed.");
      });
      try {
        parse(sample_options(live), failing);
        ADD_FAILURE() << "The parse did not fail.";
      } catch (const std::exception& e) {
        // With the newer schema the import fails as well, yet the routing's message is the one
        // that must come out.
        EXPECT_STREQ(e.what(), "The routing failed.");
      }
      EXPECT_EQ(writer, rows_beside);
      if (c.earlier_import) {
        EXPECT_EQ(file_sha256(db_), before);
      } else {
        EXPECT_FALSE(fs::exists(db_));
      }
      // SQLite keeps its rollback journal beside the database under this name while a transaction
      // is open, so a leftover would mean that the import was not wound up.
      EXPECT_FALSE(fs::exists(db_.string() + "-journal"));
    }
  }
  // The environment belongs to the whole test process, so later tests would inherit the worker
  // count. The loop uses no ASSERT checks, so a failed comparison does not skip this step.
  if (workers_before) setenv("TOVRIN_WORKERS", workers_before->c_str(), 1);
  else unsetenv("TOVRIN_WORKERS");
}

TEST_F(DatabaseStageTest, UnusableDatabaseFailsTheParseBeforeLatestMoves) {
  // The analysis root is a file, so the database cannot be created in it.
  write_file(dir_ / "data", "not a folder");
  ParseStages stages;
  stages.storage.push_back(database_import_stage);
  std::ostringstream out, err;
  // The command entry point is used instead of run_parse because it turns the exception into an
  // exit status and a message, which are what this test checks.
  const int status =
      run_parse_command({SAMPLE_LOG.string(), "--config", (dir_ / "settings.json").string(), "--cards",
                         (RESOURCES / "data" / "reference" / "arena_card_lookup.json.gz").string(), "--overrides",
                         (RESOURCES / "card_overrides.json").string(), "--archive", (dir_ / "archive").string()},
                        out, err, stages);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(err.str().empty());
  EXPECT_EQ(out.str(), "");
  const fs::path sessions = dir_ / "Deck Logs" / "_Combined_Sessions" / "Session_Combined";
  // Neither the latest folder nor the history may exist, so both have to be written after the
  // import has succeeded. Moving either one ahead of the storage stages would break this test.
  EXPECT_FALSE(fs::exists(sessions / "latest"));
  EXPECT_FALSE(fs::exists(dir_ / "Deck Logs" / "history.json"));
  EXPECT_EQ(read_file(dir_ / "data"), "not a folder");
}

}  // namespace
}  // namespace tovrin
