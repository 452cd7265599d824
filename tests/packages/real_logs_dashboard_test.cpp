// The debug, Sealed and Brawl real logs parsed one after another into one
// root: the dashboard data then describes the whole game database.
#include <gtest/gtest.h>

#include <set>

#include "common/files.h"
#include "common/text_lines.h"
#include "packages/parse_pipeline.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/folder_parse.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// The game counts expected below belong to exactly these three logs; another log here changes
// them.
const char* const LOGS[] = {"session_2026-03-22_1232_debug", "session_2026-05-01_1751_sealed-matches",
                            "session_2026-06-17_1708_brawl"};
const std::set<std::string> SEVEN_ZONES = {"battlefield", "command", "exile", "graveyard", "hand", "library", "stack"};

// Returns the first column of each row as text. Being a set, it drops repeats and order, which
// suits the comparisons of ids below.
std::set<std::string> strings(const fs::path& db_path, const std::string& sql) {
  Database db = Database::open_read_only(db_path);
  Statement query = db.prepare(sql);
  std::set<std::string> values;
  while (query.step()) values.insert(query.column_text(0));
  return values;
}

TEST(RealLogsDashboard, DescribesEveryCompleteGameOfTheDatabase) {
  std::vector<fs::path> logs;
  for (const char* name : LOGS) {
    logs.push_back(testing::real_log(name));
    // All logs are looked up before the first parse, so a missing one skips the test before any
    // work is done.
    if (logs.back().empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are not in ../shared/real-logs.";
  }
  testing::TempFolder folder;
  const fs::path root = folder / "Deck Logs";
  const fs::path db = folder / "data" / "mtga_games.sqlite3";
  // The same folder serves each parse, so every log adds its games to the one database instead of
  // starting a new one.
  for (const fs::path& log : logs) testing::parse_in_folder(folder.path(), log, parse_pipeline_stages());

  const std::string text = read_file(root / "Dashboard" / "dashboard_data.json");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(is_valid_utf8(text));
  // Compact: strings escape their line breaks, so none is left anywhere.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const Json data = parse_json_untrusted(text);

  for (const Json& game : data["games"]) EXPECT_LE(game.size(), 24u) << game.dump().substr(0, 200);

  const std::set<std::string> complete =
      strings(db,
              "SELECT game_id FROM games WHERE analysis_mode IN ('tracked', 'archive_only') "
              "AND (completion_status = 'complete' OR completion_status IS NULL)");
  // A multiset keeps repeats. With one id listed twice, 14 entries would still form the right set
  // of 13, and only the size comparison would show it.
  std::multiset<std::string> coached;
  for (const Json& game : data["coaching_games"]) coached.insert(game["game_id"].get<std::string>());
  EXPECT_EQ(complete.size(), 13u) << "ten debug games, two Sealed, one Brawl";
  EXPECT_EQ(std::set<std::string>(coached.begin(), coached.end()), complete);
  EXPECT_EQ(coached.size(), complete.size()) << "a game is listed twice";

  // The two Sealed games are the archive-only ones and form the Limited
  // events' games.
  const std::set<std::string> sealed = strings(db, "SELECT game_id FROM games WHERE analysis_mode = 'archive_only'");
  EXPECT_EQ(sealed.size(), 2u);
  std::set<std::string> limited;
  for (const Json& event : data["limited_events"])
    for (const Json& id : event["game_ids"]) limited.insert(id.get<std::string>());
  // Fails both when a Sealed game belongs to no event and when an event claims a game that is not
  // archive-only.
  EXPECT_EQ(limited, sealed);

  for (const Json& game : data["coaching_games"]) {
    SCOPED_TRACE(game["game_id"].get<std::string>());
    const Json& snapshots = game["replay"]["snapshots"];
    ASSERT_FALSE(snapshots.empty());
    // A max_turn that is not a number counts as 0, so such a game must have exactly one snapshot.
    const long long last = game["max_turn"].is_number() ? game["max_turn"].get<long long>() : 0;
    // One snapshot per turn plus one for turn 0: a max_turn of 9 needs ten.
    ASSERT_EQ(snapshots.size(), static_cast<std::size_t>(last + 1));
    for (std::size_t turn = 0; turn < snapshots.size(); ++turn) {
      // Position and turn number must match, which rules out gaps, repeats and a wrong order.
      EXPECT_EQ(snapshots[turn]["turn_number"], turn);
      std::set<std::string> zones;
      for (const auto& [zone, objects] : snapshots[turn]["zones"].items()) zones.insert(zone);
      // Each snapshot must name all seven zones and no other, whatever objects they hold.
      EXPECT_EQ(zones, SEVEN_ZONES);
    }
  }
  ASSERT_EQ(data["methodology"].size(), 3u);
  for (const Json& line : data["methodology"]) EXPECT_FALSE(line.get<std::string>().empty());
}

}  // namespace
}  // namespace tovrin
