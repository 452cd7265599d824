// The storage window's texts and states without a display: a plan's
// rendering (a fixture with more protected files than are named), the
// choice labels of a policy, the policy from the widgets, the export list
// and which buttons each state enables.
#include "desktop/settings/storage_report.h"

#include <gtest/gtest.h>

#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Builds a cleanup plan by hand, so rendering is tested without measuring a disk. Its numbers are
// chosen to tell the counts apart: 25 protected files against 20 named ones, and candidates from
// two categories. The other tests here feed small policies, flags and folders straight to the
// functions behind the window and compare complete results.
Json plan_fixture() {
  Json protected_files = Json::array();
  for (int i = 1; i <= 25; ++i) {
    protected_files.push_back(Json{{"category", "exports"},
                                   {"path", "/data/Exports/export-" + std::to_string(i) + ".zip"},
                                   {"protected_reason", "pinned export"}});
  }
  Json plan = Json::object();
  plan["schema"] = "tovrin-cleanup-plan/1";
  // The display text is what gets rendered, not the bytes: database records show "record count
  // only" although their byte count is 0.
  plan["category_totals"] = Json{{"archives", {{"bytes", 2048}, {"display", "2.0 KB"}, {"items", 2}}},
                                 {"database_records", {{"bytes", 0}, {"display", "record count only"}, {"items", 7}}}};
  // Reports come first here but Archives first in the expected text, so the renderer has to group
  // and order the categories itself.
  plan["candidate_files"] = Json::array({Json{{"category", "reports"}, {"path", "/data/r1"}},
                                         Json{{"category", "archives"}, {"path", "/data/a1"}},
                                         Json{{"category", "archives"}, {"path", "/data/a2"}}});
  plan["candidate_database_games"] = Json::array({Json{{"game_pk", 1}}});
  plan["protected_files"] = protected_files;
  plan["protected_database_games"] = Json::array({Json{{"game_pk", 2}}});
  plan["recoverable_display"] = "3.0 KB";
  plan["errors"] = Json::array({"Could not measure /data/x: Permission denied"});
  plan["warnings"] = Json::array({"Estimates may differ if files change before cleanup."});
  return plan;
}

TEST(StorageReport, RenderingNamesTheFirstTwentyProtectedFiles) {
  // The flag selects the preview heading. "Protected: 26" is the 25 files plus the one database
  // game, and the warning is counted but its text is not printed, unlike the error's.
  const std::string text = render_storage_plan(plan_fixture(), true);
  std::string expected =
      "Cleanup Preview\n\nRecoverable: 3.0 KB across 3 file(s) and 1 database game(s).\nProtected: 26\nWarnings: "
      "1\nErrors: 1\n\nCategory totals\n- Archives: 2.0 KB (2 item(s))\n- Database Records: record count only (7 "
      "item(s))\n\nCleanup candidates\n- Archives: 2 file(s)\n- Reports: 1 file(s)\n- Historical database games: "
      "1\nOnly the items represented by this preview are eligible for the confirmed cleanup.\n\nProtected files: "
      "25\n";
  // Files 21 to 25 appear only in the total of 25; no line names them.
  for (int i = 1; i <= 20; ++i) expected += "- export-" + std::to_string(i) + ".zip: pinned export\n";
  expected +=
      "\nProtected database games: 1\nGames associated with retained Player Notes must be detached, reassigned, "
      "converted to unassigned, or have their notes deleted before the games can be removed.\n\nMeasurement "
      "errors\n\u2022 Could not measure /data/x: Permission denied";
  EXPECT_EQ(text, expected);
  // The heading's 25 characters and two line breaks make 27.
  EXPECT_EQ(render_storage_plan(plan_fixture(), false).substr(0, 27), "Storage Usage Calculation\n\n");
}

TEST(StorageReport, ChoiceLabelsAndThePolicyTheyGive) {
  // A null means no limit. The label for it depends on the row: "Keep indefinitely" for reports,
  // "Forever" for the database.
  const Json policy{{"archives_days", 30},
                    {"reports_days", nullptr},
                    {"exports_days", 45},
                    {"diagnostic_days", 365},
                    {"database_months", nullptr}};
  std::vector<std::string> labels;
  for (const RetentionRow& row : retention_rows()) labels.push_back(retention_choice_label(row, policy));
  // 45 days is no choice: the first label stands.
  EXPECT_EQ(labels, (std::vector<std::string>{"30 days", "Keep indefinitely", "30 days", "One year", "Forever"}));
  // Turning the labels back into a policy gives 30 for exports, so the unlisted 45 is not
  // preserved. The two flags are the automatic cleanup and its confirmation. Comparing the dumped
  // text also fixes the order of the keys.
  EXPECT_EQ(edited_policy(labels, 50, true, false).dump(),
            R"({"archives_days":30,"reports_days":null,"exports_days":30,"diagnostic_days":365,)"
            R"("diagnostic_max_mb":50,"database_months":null,"automatic_cleanup_enabled":true,)"
            R"("automatic_cleanup_confirmed":false})");
}

TEST(StorageReport, ButtonsFollowTheWindowState) {
  // The first argument says whether work is running, the second whether a preview is ready.
  // Without a preview everything but the run button is usable.
  const StorageButtons idle = storage_buttons(false, false);
  EXPECT_TRUE(idle.calculate && idle.preview && idle.save && idle.protect && idle.unprotect && idle.retention);
  EXPECT_FALSE(idle.run);
  EXPECT_TRUE(storage_buttons(false, true).run);
  // Running work wins over a ready preview: even the run button is off.
  const StorageButtons busy = storage_buttons(true, true);
  EXPECT_FALSE(busy.calculate || busy.preview || busy.save || busy.protect || busy.unprotect || busy.run ||
               busy.retention);
}

TEST(StorageReport, ExportListMarksPinnedZipsAndSkipsMissingFolders) {
  testing::TempFolder temp;
  StorageLayout layout;
  layout.analysis_exports_root = temp / "Exports";
  // This folder is never created; listing must pass over it without an error.
  layout.automatic_exports_root = temp / "Missing";
  layout.pins_path = temp / "pins.json";
  // b.zip is written before a.zip, yet the list is expected in name order. The text file must not
  // appear at all.
  testing::write_text_file(temp / "Exports" / "b.zip", "z");
  testing::write_text_file(temp / "Exports" / "a.zip", "z");
  testing::write_text_file(temp / "Exports" / "a.txt", "t");
  // The pin is stored as the full path of the zip, while the list shows only the file name.
  testing::write_text_file(layout.pins_path,
                           "{\"pinned_exports\": [\"" + (temp / "Exports" / "b.zip").string() + "\"]}");
  std::vector<std::string> lines;
  for (const ExportEntry& entry : export_entries(layout)) lines.push_back(entry.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"[Cleanup eligible] a.zip", "[Protected] b.zip"}));
}

}  // namespace
}  // namespace tovrin
