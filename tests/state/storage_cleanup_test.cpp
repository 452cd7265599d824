/*
 * Exercises storage cleanup end to end in a throwaway folder tree with a fixed clock: how old
 * files and database games are chosen, protected and deleted. The fixture derives a layout from a
 * settings file, and its helpers backdate files, insert games and turn plan rows back into short
 * relative paths. A test lays out its data, lets build_cleanup_plan split it into candidates and
 * protected entries, and may hand that plan to execute_cleanup to see what disappears. Ages are
 * measured from NOW, so results do not depend on the day of the run. Retention settings and size
 * formatting are checked without the fixture.
 */
#include "state/storage_cleanup.h"

#include "common/files.h"
#include "state/game_database.h"
#include "state/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// 2026-12-15T12:00:00Z
const SystemTime NOW = SystemTime(std::chrono::seconds(1797336000));

class StorageCleanupTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. Tests within one process
  // share the path, which works because SetUp and TearDown both empty it.
  fs::path root = fs::temp_directory_path() / ("tovrin-cleanup-" + std::to_string(::getpid()));
  // Tests may change its fields before building a plan, as the one that moves reports_root does.
  StorageLayout layout;

  void SetUp() override {
    // A run that was killed never reached TearDown, and its files would show up in this test's
    // plan.
    fs::remove_all(root);
    fs::create_directories(root / "Tovrin");
    const fs::path settings = root / "Tovrin" / "settings.json";
    // The settings must be on disk before the layout is read from them; the export root named here
    // is what places exports under root / "Exports".
    write_file(settings, "{\"ai_package_export_root\": \"" + (root / "Exports").string() + "\"}");
    layout = layout_from_settings(settings);
    // Points the active logs into the temporary tree, so a test can create them and no real Arena
    // log is involved.
    layout.active_logs = {root / "Arena" / "Player.log", root / "Arena" / "Player-prev.log"};
  }
  void TearDown() override { fs::remove_all(root); }

  // A file of `bytes` bytes last changed `days` days before NOW.
  fs::path file(const fs::path& path, double days, std::size_t bytes = 10) {
    fs::create_directories(path.parent_path());
    write_file(path, std::string(bytes, 'x'));
    // Going through a double allows fractional days; 0.5 gives 43200 seconds before NOW.
    const auto when =
        NOW - std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(days * 86400));
    // Has to follow the write, which would otherwise reset the time to the present. The file clock
    // may have another epoch than the system clock, hence the conversion.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
    return path;
  }

  // Keeps the order of the rows, so comparisons with an expected list also pin the order of the
  // plan. The relative path is computed from the text alone, so a row for a deleted file works and
  // links are not resolved.
  std::vector<std::string> paths(const Json& rows) const {
    std::vector<std::string> out;
    for (const auto& row : rows)
      out.push_back(fs::path(row["path"].get<std::string>()).lexically_relative(root).string());
    return out;
  }
  // Gives the first matching row's reason. The fallback text makes a failed comparison say that
  // the file was missing from the protected list.
  std::string reason_of(const Json& plan, const std::string& relative) const {
    for (const auto& row : plan["protected_files"]) {
      if (fs::path(row["path"].get<std::string>()).lexically_relative(root) == relative) {
        return row["protected_reason"].get<std::string>();
      }
    }
    return "<not protected>";
  }

  // A database with games (game_id, started_at, status, import).
  void games(const std::vector<std::tuple<std::string, std::string, std::string, int>>& rows) {
    Database db = initialize_database(layout.database_path);
    // All three imports exist whichever ones the games use, so a test can leave the highest import
    // without games.
    for (int import_id : {1, 2, 3}) {
      db.prepare("INSERT OR IGNORE INTO imports (import_id, source_sha256) VALUES (?, ?)")
          .bind(1, import_id)
          .bind(2, "sha" + std::to_string(import_id))
          .step();
    }
    // Gives the rows the keys key1, key2 and so on. Numbering restarts with each call, so a second
    // call on the same database would repeat keys.
    int n = 0;
    for (const auto& [game_id, started, status, import_id] : rows) {
      db.prepare(
            "INSERT INTO games (natural_key, game_id, import_id, started_at, completion_status) VALUES (?,?,?,?,?)")
          .bind(1, "key" + std::to_string(++n))
          .bind(2, game_id)
          .bind(3, import_id)
          .bind(4, started)
          .bind(5, status)
          .step();
      // Must be read before the next insert, which would replace it with the observation's own row
      // id.
      const auto pk = db.last_insert_rowid();
      // One dependent row per game lets a test see that deleting a game takes its observations
      // along.
      db.prepare("INSERT INTO battlefield_observations (game_pk, turn_number, line, instance_id) VALUES (?, 1, 1, 1)")
          .bind(1, pk)
          .step();
    }
  }
  // Opens its own read-only connection for each query, so it sees what is committed on disk. The
  // query must yield a row, as COUNT(*) does.
  long long count(const std::string& sql) {
    Database db = Database::open_read_only(layout.database_path);
    Statement statement = db.prepare(sql);
    statement.step();
    return statement.column_int64(0);
  }
};

TEST(StorageRetention, NormalisesEveryValue) {
  // Covers one kind of input per key: 7 report days is not accepted and becomes 90, null stays
  // null, "30" turns into a number, 2.9 is cut to 2, "yes" becomes true and an empty list false.
  // The unknown key is dropped, and comparing the dumped text pins the key order too.
  const Json policy = retention_settings(Json::parse(R"({"storage_retention": {
      "archives_days": 365, "reports_days": 7, "exports_days": null, "diagnostic_days": "30",
      "diagnostic_max_mb": 2.9, "database_months": 24.0, "automatic_cleanup_enabled": "yes",
      "automatic_cleanup_confirmed": [], "unknown": 1}})"));
  EXPECT_EQ(policy.dump(),
            R"({"archives_days":365,"reports_days":90,"exports_days":null,"diagnostic_days":30,"diagnostic_max_mb":2,)"
            R"("database_months":24,"automatic_cleanup_enabled":true,"automatic_cleanup_confirmed":false})");
  // A value that is not an object counts as no settings at all, so the defaults apply.
  EXPECT_EQ(retention_settings(Json::parse(R"({"storage_retention": [1]})")), retention_settings(Json::object()));
  // Zero, negative, non-numeric and huge values must all end as a limit of at least 1 MB; 1e300
  // does not fit a long long.
  for (const char* mb : {R"("12")", "0", "-4", R"("x")", "1e300"}) {
    const Json value =
        retention_settings(Json::parse(std::string(R"({"storage_retention": {"diagnostic_max_mb": )") + mb + "}}"));
    EXPECT_GE(value["diagnostic_max_mb"].get<long long>(), 1) << mb;
  }
  EXPECT_EQ(human_size(1536), "1.5 KB");
  EXPECT_EQ(human_size(-5), "0 bytes");
  EXPECT_EQ(human_size(1023), "1023 bytes");
  // TB is the largest unit, so five times 1024 TB is shown as 5120.0 TB and not in a bigger unit.
  EXPECT_EQ(human_size(5.0 * 1024 * 1024 * 1024 * 1024 * 1024), "5120.0 TB");
}

TEST_F(StorageCleanupTest, ProtectsWhatMattersAndListsOnlyProgramExports) {
  file(layout.active_logs[0], 400);
  file(layout.archive_root / "2025" / "old.log.gz", 100);
  file(layout.archive_root / "2026" / "new.log.gz", 10);
  file(layout.reports_root / "Dashboard" / "index.html", 400);
  // The stored data and the index of its games beside it.
  file(layout.reports_root / "Dashboard" / "dashboard_data.json", 400);
  file(layout.reports_root / "Dashboard" / "dashboard_data_index.json", 400);
  file(layout.reports_root / "history.json", 400);
  // Both sessions are equally old on disk, so age cannot explain why this one is kept and the
  // 2025-12-01 one is offered.
  const fs::path session = layout.reports_root / "Krenko Logs" / "Parser Output" / "krenko" / "2026-01-02_1030";
  file(session / "summary.json", 400);
  file(layout.reports_root / "Krenko Logs" / "Parser Output" / "krenko" / "2025-12-01_0900" / "summary.json", 400);
  fs::create_directory_symlink(session, layout.reports_root / "Krenko Logs" / "Parser Output" / "krenko" / "latest");
  file(layout.reports_root / "Other" / "Latest" / "copy.json", 400);
  file(layout.analysis_exports_root / "Deck_AI_Analysis.zip", 400);
  file(layout.analysis_exports_root / "Deck_AI_Analysis.txt", 400);
  file(layout.analysis_exports_root / "Solo_AI_Analysis.zip", 400);
  file(layout.analysis_exports_root / "my tax return.pdf", 400);
  file(layout.automatic_exports_root / "krenko_2025_AI_Coaching.zip", 400);
  // Only the zip is pinned, yet the txt of the same name must be protected with it.
  set_export_pin(layout, layout.analysis_exports_root / "Deck_AI_Analysis.zip", true);
  EXPECT_THROW(set_export_pin(layout, root / "elsewhere.zip", true), StorageCleanupError);

  const Json plan = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  EXPECT_EQ(reason_of(plan, "Arena/Player.log"), "active Arena log");
  EXPECT_EQ(reason_of(plan, "Exports/Deck_AI_Analysis.zip"), "pinned export pair");
  EXPECT_EQ(reason_of(plan, "Exports/Deck_AI_Analysis.txt"), "pinned export pair");
  EXPECT_EQ(reason_of(plan, "Deck Logs/Dashboard/index.html"), "current dashboard");
  EXPECT_EQ(reason_of(plan, "Deck Logs/Dashboard/dashboard_data.json"), "current dashboard");
  EXPECT_EQ(reason_of(plan, "Deck Logs/Dashboard/dashboard_data_index.json"), "current dashboard");
  EXPECT_EQ(reason_of(plan, "Deck Logs/history.json"), "current report session");
  EXPECT_EQ(reason_of(plan, "Deck Logs/Krenko Logs/Parser Output/krenko/2026-01-02_1030/summary.json"),
            "current report session");
  // Archives come first, then reports, then exports, with the analysis exports ahead of the
  // automatic ones.
  const std::vector<std::string> expected{
      "Player Logs/Tovrin Archive/2025/old.log.gz",
      "Deck Logs/Krenko Logs/Parser Output/krenko/2025-12-01_0900/summary.json",
      "Exports/Solo_AI_Analysis.zip",
      "Deck Logs/Automatic Coaching Exports/krenko_2025_AI_Coaching.zip",
  };
  EXPECT_EQ(paths(plan["candidate_files"]), expected) << plan["candidate_files"].dump(1);
  EXPECT_EQ(plan["warnings"], Json::array({"Estimates may differ if files change before cleanup."}));
  // The four are the two Deck files, the Solo zip and the automatic zip. The pinned pair counts
  // towards the total although it is not a candidate.
  EXPECT_EQ(plan["category_totals"]["exports"]["items"], 4) << "the player's own file is not listed";
  EXPECT_EQ(cleanup_summary(plan).substr(0, 16), "Cleanup Preview\n");
}

TEST_F(StorageCleanupTest, FilesTheProgramWorksWithAreNeverCandidatesWhateverTheirAge) {
  // The reports share the analysis folder, beside the database.
  layout.reports_root = layout.database_path.parent_path();
  const fs::path db = layout.database_path;
  const std::vector<fs::path> kept = {
      layout.reports_root / "Dashboard.lock",
      layout.reports_root / "history.json.lock",
      layout.reports_root / "player_notes.json.lock",
      layout.reports_root / "pending_automatic_exports.json",
      layout.reports_root / "pending_automatic_exports.json.lock",
      layout.reports_root / "recommendation_dismissals.json",
      fs::path(db.string() + "-journal"),
      fs::path(db.string() + "-wal"),
      fs::path(db.string() + "-shm"),
      layout.archive_root / "archive.lock",
  };
  for (const auto& path : kept) file(path, 400);
  file(layout.reports_root / "Krenko Logs" / "old_report.md", 400);
  // Protection depends on the place as well as the name: the same file name one folder down is an
  // ordinary old report.
  file(layout.reports_root / "Krenko Logs" / "pending_automatic_exports.json", 400);  // not beside the database

  const Json plan = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  EXPECT_EQ(paths(plan["candidate_files"]),
            (std::vector<std::string>{"Krenko Logs/old_report.md", "Krenko Logs/pending_automatic_exports.json"}))
      << plan["candidate_files"].dump(1);
  // These files must be absent from both lists, not merely marked as protected.
  for (const char* list : {"candidate_files", "protected_files"}) {
    for (const auto& row : plan[list]) {
      const fs::path listed = row["path"].get<std::string>();
      EXPECT_EQ(std::find(kept.begin(), kept.end(), listed), kept.end()) << listed;
    }
  }
}

TEST_F(StorageCleanupTest, DiagnosticLogsAreTrimmedOldestFirstToTheirLimit) {
  // Ages run from 6 days for part0 to 1 day for part5. The six files hold 60 MB, and removing
  // part0 leaves 50 MB, which fits the default limit, so nothing newer is offered.
  for (int i = 0; i < 6; ++i) file(layout.diagnostic_root / ("part" + std::to_string(i) + ".log"), 6 - i, 10u << 20);
  const Json plan = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  EXPECT_EQ(paths(plan["candidate_files"]), (std::vector<std::string>{"Tovrin/logs/part0.log"}));
  EXPECT_EQ(plan["recoverable_display"], "10.0 MB");
}

TEST_F(StorageCleanupTest, GamesOfTheDatabase) {
  // Each row differs in the one fact that decides its fate. "newest" is dated 2020 but belongs to
  // the highest import, so its protection must come from the import and not from its date.
  games({{"noted", "3/14/2025 9:05:12 PM", "complete", 1},
         {"old", "3/14/2025 9:05:12 PM", "complete", 1},
         {"iso-old", "2025-01-02T03:04:05Z", "complete", 2},
         {"unfinished", "3/14/2025 9:05:12 PM", "incomplete", 1},
         {"undated", "", "complete", 1},
         {"recent", "12/01/2026 9:05:12 AM", "complete", 2},
         {"newest", "1/1/2020 1:00:00 AM", "complete", 3}});
  const std::vector<Json> notes{Json{{"note_id", "n1"}, {"game_id", "noted"}}};
  const Json plan = build_cleanup_plan(layout, Json::object(), notes, NOW);
  std::map<std::string, std::string> reasons;
  for (const auto& game : plan["protected_database_games"]) reasons[game["game_id"]] = game["reason"];
  EXPECT_EQ(reasons["noted"], "retained Player Note");
  EXPECT_EQ(reasons["unfinished"], "incomplete or provisional game");
  EXPECT_EQ(reasons["newest"], "current parsed session");
  EXPECT_EQ(reasons["undated"], "unknown game date");
  EXPECT_EQ(reasons["recent"], "inside retention period");
  ASSERT_EQ(plan["candidate_database_games"].size(), 2u);
  // "iso-old" has the earlier date, so this also shows that candidates are not sorted by date.
  EXPECT_EQ(plan["candidate_database_games"][0]["game_id"], "old");
  EXPECT_EQ(reason_of(plan, "mtga_games.sqlite3"), "database structure retained");

  // A null month count means games are kept forever, which leaves no candidates.
  const Json forever = build_cleanup_plan(layout, Json{{"database_months", nullptr}}, notes, NOW);
  EXPECT_TRUE(forever["candidate_database_games"].empty());
  EXPECT_EQ(forever["category_totals"]["database_records"]["items"], 0);

  const Json result = execute_cleanup(layout, plan, Json::object(), notes, true, NOW);
  EXPECT_EQ(result["status"], "completed");
  EXPECT_EQ(result["deleted_database_games"], 2);
  EXPECT_EQ(result["backup"]["status"], "validated");
  // Seven games less the two candidates leave five, and the observations shrink by the same
  // number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM games"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM battlefield_observations"), 5);
  {
    Database backup = Database::open_read_only(result["backup"]["path"].get<std::string>());
    Statement games_before = backup.prepare("SELECT COUNT(*) FROM games");
    games_before.step();
    // All seven games are in the backup, so it was taken before the deletion.
    EXPECT_EQ(games_before.column_int64(0), 7);
  }
  // A second run in the same second keeps the first backup.
  const Json again_plan = build_cleanup_plan(layout, Json{{"database_months", 3}}, std::vector<Json>{}, NOW);
  ASSERT_FALSE(again_plan["candidate_database_games"].empty());
  const Json again = execute_cleanup(layout, again_plan, Json{{"database_months", 3}}, std::vector<Json>{}, true, NOW);
  EXPECT_NE(again["backup"]["path"], result["backup"]["path"]);
  EXPECT_TRUE(fs::exists(result["backup"]["path"].get<std::string>()));
}

TEST_F(StorageCleanupTest, ExecutionRefusesWhatWasNotReviewed) {
  const fs::path old = file(layout.archive_root / "old.log.gz", 200);
  const Json plan = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  // Returns the refusal's message, or "executed" when nothing was refused, so each case compares a
  // single string.
  const auto refusal = [&](const Json& reviewed, const CleanupNotes& notes, bool confirmed) -> std::string {
    try {
      execute_cleanup(layout, reviewed, Json::object(), notes, confirmed, NOW);
      return "executed";
    } catch (const StorageCleanupError& error) {
      return error.what();
    }
  };
  EXPECT_EQ(refusal(plan, std::vector<Json>{}, false), "Cleanup requires explicit confirmation.");
  // A missing value stands for notes that could not be read, while an empty vector means there are
  // none; only the former blocks cleanup.
  EXPECT_EQ(refusal(plan, std::nullopt, true), "Player Notes could not be read, so nothing was cleaned up.");
  // At 150 days the file is still old enough to delete, so the refusal comes from its changed size
  // and time and not from a lost candidacy.
  file(old, 150, 11);  // touched after the preview
  EXPECT_EQ(refusal(plan, std::vector<Json>{}, true), "The cleanup preview is stale. Calculate and review it again.");
  EXPECT_TRUE(fs::exists(old));

  const Json fresh = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  const Json result = execute_cleanup(layout, fresh, Json::object(), std::vector<Json>{}, true, NOW);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(result["deleted"]["archives"]["items"], 1);
  // Only a file was deleted, so no database backup is made.
  EXPECT_EQ(result["backup"]["status"], "not_needed");
  EXPECT_EQ(cleanup_summary(result).substr(0, 19), "Cleanup completed.\n");
}

TEST_F(StorageCleanupTest, UnreadableNotesOrPinsDeleteNothing) {
  file(layout.analysis_exports_root / "Deck_AI_Analysis.zip", 400);
  // Cut-off JSON makes the pins unreadable, so the plan cannot tell which exports are pinned and
  // must offer none of them.
  write_file(layout.pins_path, "{\"pinned_exports\": [");
  const std::string pins_before = read_file(layout.pins_path);
  const Json plan = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  EXPECT_TRUE(plan["candidate_files"].empty());
  EXPECT_EQ(plan["errors"].size(), 1u);
  EXPECT_THROW(set_export_pin(layout, layout.analysis_exports_root / "Deck_AI_Analysis.zip", true),
               StorageCleanupError);
  // Setting a pin must fail without rewriting the damaged file, which would lose whatever pins it
  // still holds.
  EXPECT_EQ(read_file(layout.pins_path), pins_before);

  const Json on{{"automatic_cleanup_enabled", true}, {"automatic_cleanup_confirmed", true}};
  const Json automatic = run_automatic_cleanup(layout, on, std::nullopt, NOW);
  EXPECT_EQ(automatic["status"], "failed_safely");
  EXPECT_TRUE(fs::exists(layout.analysis_exports_root / "Deck_AI_Analysis.zip"));
  // Enabling automatic cleanup is not enough; until it is also confirmed, the run only reports
  // that it is waiting.
  EXPECT_EQ(
      run_automatic_cleanup(layout, Json{{"automatic_cleanup_enabled", true}}, std::vector<Json>{}, NOW)["status"],
      "awaiting_confirmation");
  EXPECT_EQ(run_automatic_cleanup(layout, Json::object(), std::vector<Json>{}, NOW)["status"], "disabled");
}

TEST_F(StorageCleanupTest, FailedBackupLeavesTheDatabaseAndReportsRollback) {
  // Both games have the same date, so the import decides. Import 3 exists without games and must
  // not count as the current session, or both games would be candidates.
  games({{"old", "3/14/2025 9:05:12 PM", "complete", 1}, {"newest", "3/14/2025 9:05:12 PM", "complete", 2}});
  const Json plan = build_cleanup_plan(layout, Json::object(), std::vector<Json>{}, NOW);
  ASSERT_EQ(plan["candidate_database_games"].size(), 1u);
  // A plain file in the folder's place makes the backup fail after a valid plan has been built.
  write_file(layout.backups_root, "a file where the backups folder should be");
  const Json result = execute_cleanup(layout, plan, Json::object(), std::vector<Json>{}, true, NOW);
  EXPECT_EQ(result["status"], "failed_safely");
  EXPECT_EQ(result["rollback"], true);
  EXPECT_EQ(result["errors"][0]["category"], "database");
  EXPECT_EQ(count("SELECT COUNT(*) FROM games"), 2);
}

}  // namespace
}  // namespace tovrin
