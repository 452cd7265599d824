// The parse's export stages end to end on the sample log: the summary
// closes with the exports and the release status; a parse that fails after
// its import leaves its exports to the next parse that succeeds, but not
// those it wrote before it failed; the player's Local Only notes and the
// data root's paths never reach a ZIP; the same log again exports nothing.
#include "packages/export_stages.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/build_config.h"
#include "common/files.h"
#include "packages/automatic_exports.h"
#include "packages/parse_pipeline.h"
#include "packages/pending_exports.h"
#include "state/temp_folder.h"
#include "support/folder_parse.h"
#include "support/resource_paths.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::RESOURCES;

class ExportStagesTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  fs::path data_ = folder_ / "data";
  fs::path root_ = folder_ / "Deck Logs";
  fs::path exports_ = root_ / AUTOMATIC_EXPORTS_FOLDER;

  void SetUp() override {
    write_file(folder_ / "settings.json",
               Json{{"analysis_root", data_.string()}, {"deck_logs_root", root_.string()}}.dump());
  }

  Json parse(const ParseStages& stages = parse_pipeline_stages()) {
    const ParseOptions options =
        tovrin::testing::folder_parse_options(folder_.path(), RESOURCES / "examples" / "Player.log");
    std::ostringstream warnings;
    return run_parse(options, stages, warnings);
  }

  std::vector<fs::path> zips() const {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(exports_, error), end; !error && it != end; it.increment(error))
      if (it->path().extension() == ".zip") found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(ExportStagesTest, ZipsWrittenBeforeAFailureAreNotExportedAgain) {
  // A folder where the export index goes: every ZIP is written, then the
  // index cannot be.
  fs::create_directories(exports_ / AUTOMATIC_EXPORT_INDEX_FILE / "taken");
  EXPECT_THROW(parse(), FileWriteError);
  EXPECT_EQ(zips().size(), 2u);
  EXPECT_TRUE(pending_exports(pending_exports_path(data_ / "mtga_games.sqlite3")).empty());
}

TEST_F(ExportStagesTest, ExportsLostToAFailedParseComeWithTheNextOneWithoutLocalOnlyNotes) {
  // A stage after the import and the dashboard fails: nothing is exported.
  ParseStages failing = parse_pipeline_stages();
  failing.storage.insert(failing.storage.end() - 2,
                         [](ParseContext&) { throw std::runtime_error("The disk is full."); });
  EXPECT_THROW(parse(failing), std::runtime_error);
  EXPECT_TRUE(zips().empty());
  const std::set<std::string> due = pending_exports(pending_exports_path(data_ / "mtga_games.sqlite3"));
  ASSERT_EQ(due.size(), 3u);

  // The player writes a shared and a Local Only note on the first game.
  const std::string game = *due.begin();
  write_file(data_ / "player_notes.json", Json::array({
                                                          {{"note_id", "shared-1"},
                                                           {"note_type", "possible_mistake"},
                                                           {"text", "Shared thought about the attack"},
                                                           {"game_id", game},
                                                           {"include_in_export", true}},
                                                          {{"note_id", "local-1"},
                                                           {"note_type", "possible_mistake"},
                                                           {"text", "Private worry kept on this machine"},
                                                           {"game_id", game},
                                                           {"include_in_export", false}},
                                                      })
                                              .dump());

  const Json summary = parse();
  EXPECT_EQ(summary["database_import"]["status"], "already_imported");
  EXPECT_EQ(summary["automatic_coaching_export_status"], EXPORTS_CREATED);
  ASSERT_EQ(summary["automatic_coaching_exports"].size(), 2u);
  EXPECT_EQ(summary["release_status_file"], (root_ / "RELEASE_STATUS.json").string());
  // Every key of the summary in its order, the export keys included.
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys, PARSE_SUMMARY_KEYS);

  // The dashboard holds the Local Only note; the exports never do.
  EXPECT_NE(read_file(root_ / "Dashboard" / "dashboard_data.json").find("Private worry"), std::string::npos);
  std::size_t games = 0;
  bool shared_seen = false;
  for (const fs::path& zip : zips()) {
    const auto members = testing::zip_members(zip);
    ASSERT_EQ(members.size(), 3u);
    for (const auto& [name, text] : members) {
      EXPECT_EQ(text.find("Private worry"), std::string::npos) << name;
      EXPECT_EQ(text.find(folder_.path().string()), std::string::npos) << name;
      EXPECT_EQ(text.find("companion_path"), std::string::npos) << name;
      shared_seen |= text.find("Shared thought about the attack") != std::string::npos;
    }
    games += parse_json_untrusted(members[1].second)["games"].get<std::size_t>();
    EXPECT_GT(parse_json_untrusted(members[1].second)["public_card_definition_count"].get<int>(), 0);
  }
  EXPECT_EQ(games, 3u);
  EXPECT_TRUE(shared_seen);
  EXPECT_TRUE(pending_exports(pending_exports_path(data_ / "mtga_games.sqlite3")).empty());
  const Json status = parse_json_untrusted(read_file(root_ / "RELEASE_STATUS.json"));
  EXPECT_EQ(status["automatic_coaching_exports"], summary["automatic_coaching_exports"]);
  EXPECT_EQ(status["dashboard"], summary["dashboard"]);

  // The same log once more: nothing new.
  const Json again = parse();
  EXPECT_EQ(again["automatic_coaching_exports"], Json::array());
  EXPECT_EQ(again["automatic_coaching_export_status"], EXPORTS_SKIPPED);
  EXPECT_EQ(zips().size(), 2u);
  EXPECT_EQ(parse_json_untrusted(read_file(exports_ / AUTOMATIC_EXPORT_INDEX_FILE))["status"], EXPORTS_SKIPPED);
  EXPECT_EQ(parse_json_untrusted(read_file(root_ / "RELEASE_STATUS.json"))["automatic_coaching_export_status"],
            EXPORTS_SKIPPED);
}

}  // namespace
}  // namespace tovrin
