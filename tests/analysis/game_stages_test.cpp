// The game stages inside a whole parse of the shared fixture: their report
// folders land in the session folder and their counts in the summary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/files.h"
#include "common/json.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::RECON;

TEST(GameStages, ParseOfTheFixtureCountsAndReportsItsGames) {
  auto root = std::filesystem::temp_directory_path() / ("tovrin-game-stages-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  ParseOptions options;
  options.log = RECON / "Player.log";
  options.cards = RECON / "cards.json";
  options.overrides = RECON / "card_overrides.json";
  // The fixture's settings name no analysis root, so the game database
  // would land in the working folder, shared with other test programs.
  std::filesystem::create_directories(root);
  Json settings = read_json_file((RECON / "settings_default.json").string());
  settings["analysis_root"] = (root / "analysis").string();
  write_file(root / "settings.json", settings.dump());
  options.config = root / "settings.json";
  options.output = root / "out";
  options.archive = root / "archive";
  std::ostringstream warnings;
  Json summary = run_parse(options, default_parse_stages(), warnings);

  EXPECT_EQ(summary["games_detected"], 3);
  EXPECT_EQ(summary["games_completed"], 3);
  EXPECT_EQ(summary["games_with_confident_results"], 3);
  EXPECT_EQ(summary["games_with_confident_commanders"], 1);

  std::vector<std::string> order;
  for (auto it = summary.begin(); it != summary.end(); ++it) order.push_back(it.key());
  auto at = [&](const char* key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
  EXPECT_LT(at("unresolved_card_ids"), at("games_detected"));
  EXPECT_EQ(at("games_detected") + 1, at("games_completed"));
  EXPECT_EQ(at("games_completed") + 1, at("games_with_confident_results"));
  EXPECT_EQ(at("games_with_confident_results") + 1, at("games_with_confident_commanders"));

  std::filesystem::path session = summary["session_directory"].get<std::string>();
  for (const char* file :
       {"game-boundaries/games.json", "game-boundaries/games.csv", "game-boundaries/GAME_BOUNDARY_REPORT.md",
        "game-details/game_details.json", "game-details/game_details.csv", "game-details/GAME_DETAIL_REPORT.md"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(session / file)) << file;
  }
  Json details = Json::parse(read_file(session / "game-details" / "game_details.json"));
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0]["game_id"], "m1-brawl:g1");
  EXPECT_EQ(details[0]["player_deck_label"], "Krenko, Tin Street Kingpin Brawl deck");
  // The detail reports show the games reconciled with the turn replay: its
  // totals leave Rival at 0, where the raw messages left 25.
  EXPECT_EQ(details[0]["final_life_totals"], Json::parse(R"({"1":20,"2":0})"));
  EXPECT_EQ(details[0]["ending_type"], "life_total_loss");
  EXPECT_EQ(details[1]["ending_type"], "concession");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tovrin
