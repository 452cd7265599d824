// The dashboard stage of the parse: a failure while building or storing the
// data leaves the stored dashboard data as it was, with nothing beside it;
// once stored, the pages follow, with the index of the stored games beside
// the data.
#include "dashboard/dashboard_data_stage.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "state/temp_folder.h"
#include "support/statistics_database.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DashboardDataStage, AFailureLeavesThePreviousDataAndNoTemporaryFile) {
  testing::TempFolder folder;
  const fs::path data = folder / "data";
  fs::create_directories(data);
  write_file(folder / "settings.json", Json{{"analysis_root", data.string()}}.dump());
  ParseContext context;
  context.options.config = folder / "settings.json";
  context.deck_logs_root = folder / "Deck Logs";
  const fs::path stored = context.deck_logs_root / "Dashboard" / "dashboard_data.json";
  fs::create_directories(stored.parent_path());
  write_file(stored, "{\"games\":[\"previous\"]}");

  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"database that is not SQLite", [&] { write_file(data / "mtga_games.sqlite3", std::string(4096, 'x')); }},
      {"data file that is a folder",
       [&] {
         fs::remove(data / "mtga_games.sqlite3");
         testing::StatisticsDatabase db(data / "mtga_games.sqlite3");
         db.add_game({});
         fs::rename(stored, folder / "kept.json");
         fs::create_directories(stored / "inside");
       }},
  };
  const auto failure = [&context] {
    try {
      dashboard_data_stage(context);
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = names_in(stored.parent_path());
    EXPECT_NE(failure(), "no failure");
    EXPECT_EQ(names_in(stored.parent_path()), before);
    EXPECT_FALSE(context.summary.contains("dashboard"));
  }
  EXPECT_TRUE(fs::is_directory(stored / "inside"));
  fs::remove_all(stored);
  fs::rename(folder / "kept.json", stored);
  EXPECT_EQ(read_file(stored), "{\"games\":[\"previous\"]}");

  // The same root with a sound database stores the new data and writes
  // the pages beside it; the next parse stores the same.
  dashboard_data_stage(context);
  const std::string written = read_file(stored);
  EXPECT_NE(written, "{\"games\":[\"previous\"]}");
  dashboard_data_stage(context);
  EXPECT_EQ(read_file(stored), written);
  EXPECT_EQ(names_in(stored.parent_path()),
            (std::vector<std::string>{"assets", "coaching", "dashboard_data.json", "dashboard_data_index.json", "decks",
                                      "index.html"}));
  EXPECT_EQ(context.summary["dashboard"]["mode"], "offline_static_html");
}

}  // namespace
}  // namespace tovrin
