// The whole session of one parse: the combined folder with every report
// folder and the flat gameplay files, the routed sessions with their
// `latest` pointers, and the summary complete up to the coaching totals;
// and the reading of the values the stages keep for each other.
#include "analysis/session_outputs.h"

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "common/build_config.h"
#include "common/files.h"
#include "support/parse_arguments.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::RESOURCES;

// Each name must be a folder directly below the session. The check runs one way: a folder missing
// from the session fails, while an extra one goes unnoticed, so a new report folder has to be
// added here to be covered.
const std::vector<std::string> SESSION_FOLDERS = {
    "game-boundaries",        "game-details",         "zone-tracking", "turn-actions", "commander-tracking",
    "combat-analysis",        "gameplay-insights",    "coaching",      "deck-history", "gameplay-metrics",
    "performance-statistics", "interaction-analysis", "reports"};
const std::vector<std::string> SESSION_FILES = {"matches.json",     "matches.csv", "latest_deck.json", "summary.json",
                                                "session_info.txt", "games.json",  "turns.json",       "actions.json"};

// Both roots in the settings and the archive passed to the command lie below dir_, so the data of
// one test stays apart from that of another.
class SessionOutputsTest : public ::testing::Test {
 protected:
  // The random number in the name keeps tests that run at the same time out of each other's
  // folders. The settings have to be written here because parse() hands their path to the command.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-session-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    write_file(
        dir_ / "settings.json",
        Json{{"analysis_root", (dir_ / "data").string()}, {"deck_logs_root", (dir_ / "Deck Logs").string()}}.dump());
  }
  // GoogleTest calls this even after a failed ASSERT in the test body. remove_all deletes the
  // `latest` links themselves and does not follow them.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the whole command in this process and reads the summary from its standard output. A
  // non-zero status is recorded with the error text but does not stop the test; the caller then
  // gets an empty object.
  Json parse(const fs::path& log) {
    std::ostringstream out, err;
    const int status =
        run_parse_command(tovrin::testing::parse_arguments(log, dir_ / "settings.json", dir_ / "archive"), out, err);
    EXPECT_EQ(status, 0) << err.str();
    return status == 0 ? Json::parse(out.str()) : Json::object();
  }

  fs::path dir_;
};

// Every summary key up to the coaching totals is present, in order.
void expect_complete_up_to_coaching(const Json& summary) {
  std::vector<std::string> expected;
  // The key is added before the test for "coaching", so the expected list ends with the coaching
  // totals and not just before them.
  for (const std::string& key : PARSE_SUMMARY_KEYS) {
    expected.push_back(key);
    if (key == "coaching") break;
  }
  std::vector<std::string> keys;
  // Only as many keys as expected are collected, so whatever follows the coaching totals is left
  // open. A summary that is too short gives a shorter list and fails, and so does a changed order.
  for (const auto& [key, value] : summary.items()) {
    if (keys.size() < expected.size()) keys.push_back(key);
  }
  EXPECT_EQ(keys, expected);
}

// EXPECT instead of ASSERT lets one run name every missing folder and file.
void expect_complete_session(const fs::path& session) {
  for (const std::string& folder : SESSION_FOLDERS) EXPECT_TRUE(fs::is_directory(session / folder)) << folder;
  for (const std::string& file : SESSION_FILES) EXPECT_TRUE(fs::is_regular_file(session / file)) << file;
  for (const char* file :
       {"deck_history.json", "game_deck_groups.json", "course_deck_registry.json", "game_deck_assignments.json"}) {
    EXPECT_TRUE(fs::is_regular_file(session / "deck-history" / file)) << file;
  }
}

TEST_F(SessionOutputsTest, ParsesTheSampleIntoTheCompleteSessionAndRoutedSessions) {
  const Json summary = parse(RESOURCES / "examples" / "Player.log");
  expect_complete_up_to_coaching(summary);
  const fs::path session = summary["session_directory"].get<std::string>();
  expect_complete_session(session);

  const Json games = Json::parse(read_file(session / "games.json"));
  EXPECT_EQ(games.size(), summary["games_detected"].get<std::size_t>());
  for (const Json& game : games) EXPECT_TRUE(game.contains("commander_tracking"));
  const Json actions = Json::parse(read_file(session / "actions.json"));
  EXPECT_EQ(actions.size(), summary["actions_reconstructed"].get<std::size_t>());
  ASSERT_FALSE(actions.empty());
  // Looks at the key written first, so the order of the fields in the file matters and not just
  // their presence.
  EXPECT_EQ(actions[0].begin().key(), "game_id");

  const Json coaching = Json::parse(read_file(session / "coaching" / "coaching_summary.json"));
  EXPECT_EQ(summary["coaching"], coaching);
  EXPECT_EQ(coaching["games"], summary["games_detected"]);

  // One routed package belongs to each deck group; a group without a package, or a package too
  // many, ends the test before the loop.
  ASSERT_EQ(summary["routed_packages"].size(), summary["deck_groups"].size());
  long long routed_games = 0;
  for (const Json& entry : summary["routed_packages"]) {
    const fs::path routed = entry["session_directory"].get<std::string>();
    routed_games += entry["games"].get<long long>();
    // The entry in the combined summary carries exactly one key more than the routed session's own
    // file: an entry of 10 keys needs a file of 9.
    EXPECT_EQ(Json::parse(read_file(routed / "summary.json")).size(), entry.size() - 1);
    // A tracked session lies directly in the folder that holds `latest`; with any other mode there
    // is one more folder in between, so the link is two levels up.
    const fs::path root =
        entry["analysis_mode"] == "tracked" ? routed.parent_path() : routed.parent_path().parent_path();
    // This has to be an ASSERT, because read_symlink throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(root / "latest")) << root;
    EXPECT_EQ(fs::read_symlink(root / "latest"), routed);
    EXPECT_TRUE(fs::is_regular_file(routed / "session_info.txt"));
  }
  // A game left out of the routing, or routed twice, would change this sum.
  EXPECT_EQ(routed_games, summary["games_detected"]);
}

TEST_F(SessionOutputsTest, SampleCommanderReportAgreesWithItsTurns) {
  const Json summary = parse(RESOURCES / "examples" / "Player.log");
  // A failed parse returns an empty object, so the test ends here before the session path is read
  // from it.
  ASSERT_TRUE(summary.contains("session_directory"));
  const fs::path session = summary["session_directory"].get<std::string>();
  // The turn in which the turn replay saw Krenko cast.
  std::vector<long long> cast_turns;
  for (const Json& game : Json::parse(read_file(session / "turn-actions" / "turn_actions.json"))) {
    for (const Json& action : game["actions"]) {
      if (action["action_type"] == "spell_cast" && action["card_name"] == "Krenko, Mob Boss") {
        cast_turns.push_back(action["turn_number"]);
      }
    }
  }
  // The exact list also rules out a cast counted twice, which would give {7, 7}.
  ASSERT_EQ(cast_turns, std::vector<long long>({7}));
  EXPECT_EQ(summary["commander_casts"], 1);
  EXPECT_EQ(summary["wins_without_resolving_commander"], 0);
  const std::string report = read_file(session / "commander-tracking" / "COMMANDER_REPORT.md");
  // The four lines are searched as one text, so their order and the absence of lines between them
  // are checked too.
  EXPECT_NE(report.find("- Games with a cast: 1\n- Total casts: 1\n- Total removals: 0\n- Wins without resolving: 0\n"),
            std::string::npos)
      << report;
  // The 7 in this row is the same turn that the replay gave in cast_turns above.
  EXPECT_NE(report.find("| RivalTwo | win | 1 | 7 | 0 |\n"), std::string::npos) << report;
}

TEST_F(SessionOutputsTest, ALogWithoutMatchesGivesZeroCountsAndEmptyLists) {
  const fs::path log = dir_ / "Player.log";
  write_file(log, "[UnityCrossThreadLogger]Nothing happened today\n");
  const Json summary = parse(log);
  expect_complete_up_to_coaching(summary);
  EXPECT_EQ(summary["games_detected"], 0);
  EXPECT_EQ(summary["deck_groups"], Json::array());
  EXPECT_EQ(summary["routed_packages"], Json::array());
  // Comparing the dumped text fixes the order of the keys as well as the zeros.
  EXPECT_EQ(summary["coaching"].dump(),
            R"({"games":0,"mistakes":0,"review_opportunities":0,"successful_decisions":0,"lessons":0})");
  const fs::path session = summary["session_directory"].get<std::string>();
  expect_complete_session(session);
  for (const char* file : {"games.json", "turns.json", "actions.json"}) {
    // An empty result is still a readable JSON list, with no newline after it.
    EXPECT_EQ(read_file(session / file), "[]") << file;
  }
  const Json statistics =
      Json::parse(read_file(session / "performance-statistics" / "core_performance_statistics.json"));
  EXPECT_EQ(statistics["direct_observations"]["total_games"], 0);
  // "Deck Logs" is the deck_logs_root of the settings; a log without games must not start an
  // archive there.
  EXPECT_FALSE(fs::exists(dir_ / "Deck Logs" / "Archive"));
}

TEST(KeptRecordsTest, ReadsAbsentAndForeignValuesAsEmptyLists) {
  ParseContext context;
  Json storage = Json::object();
  EXPECT_EQ(kept_records(context, COMBAT_REPORTS, storage), Json::array());
  // A value kept under the same name with another type, or JSON that is
  // not a list.
  constexpr KeptKey<std::string> FOREIGN{COMBAT_REPORTS.name};
  context.kept.keep(FOREIGN, std::string("not records"));
  EXPECT_EQ(kept_records(context, COMBAT_REPORTS, storage), Json::array());
  // An object with one entry also has size 1, so the reader has to ask for a list and not just for
  // something filled.
  context.kept.keep(COMBAT_REPORTS, Json::object({{"game_id", "g"}}));
  EXPECT_EQ(kept_records(context, COMBAT_REPORTS, storage), Json::array());
  context.kept.keep(COMBAT_REPORTS, Json::array({Json{{"game_id", "g"}}}));
  const Json& kept = kept_records(context, COMBAT_REPORTS, storage);
  EXPECT_EQ(kept.size(), 1u);
  // Comparing addresses proves that no copy was made, which equal contents could not show.
  EXPECT_EQ(&kept, context.kept.get(COMBAT_REPORTS)) << "a kept list is read where it is kept";
  // Nothing was kept under this key, and this reader answers with null where kept_records gives an
  // empty list.
  EXPECT_TRUE(kept_json_or_null(context, GAMEPLAY_INSIGHTS).is_null());
}

// The typed values are read in their record form; the commander games'
// record form, when their stage kept it, is read where it is kept.
TEST(KeptRecordsTest, ReadsTypedValuesInTheirRecordForm) {
  ParseContext context;
  // Starts as null, which does not equal an empty list, so the two checks below cannot pass on
  // untouched storage.
  Json storage;
  EXPECT_EQ(kept_records(context, DETAILED_GAMES, storage), Json::array());
  EXPECT_EQ(kept_records(context, COMMANDER_GAMES, storage), Json::array());
  DetailedGame game;
  game.player_deck_label = "Mono-Red";
  context.kept.keep(DETAILED_GAMES, {game});
  const Json& details = kept_records(context, DETAILED_GAMES, storage);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0], game.to_json());
  // The typed list is empty while the record form holds one game. A result converted from the
  // typed list would therefore be empty, and the address check below shows that the kept records
  // win.
  context.kept.keep(COMMANDER_GAMES, std::vector<CommanderGame>{});
  const Json records = Json::array({Json{{"game_id", "c1"}}});
  context.kept.keep(COMMANDER_GAME_RECORDS, records);
  EXPECT_EQ(&kept_records(context, COMMANDER_GAMES, storage), context.kept.get(COMMANDER_GAME_RECORDS));
}

// A stage that reads a value no earlier stage kept is a fault of the stage
// list, named by the value.
TEST(KeptValuesTest, KeepsTakesAndReleasesByKey) {
  KeptValues kept;
  EXPECT_FALSE(kept.has(MATCH_REVIEWS));
  // The inner catch checks the text and throws again, because EXPECT_THROW has to see the
  // exception itself to pass.
  EXPECT_THROW(
      {
        try {
          kept.at(MATCH_REVIEWS);
        } catch (const KeptValuesError& error) {
          EXPECT_STREQ(error.what(), "No stage before this one kept \"match_reviews\".");
          throw;
        }
      },
      KeptValuesError);
  kept.keep(MATCH_REVIEWS, Json::array({1}));
  // at() gives access to the kept value itself, so the list [1] becomes [1, 2] for later readers.
  kept.at(MATCH_REVIEWS).push_back(2);
  EXPECT_EQ(*kept.get(MATCH_REVIEWS), Json::array({1, 2}));
  // take() hands the value over and clears the key. A second take gives nullopt, where at() would
  // throw.
  EXPECT_EQ(kept.take(MATCH_REVIEWS), std::optional<Json>(Json::array({1, 2})));
  EXPECT_FALSE(kept.has(MATCH_REVIEWS));
  EXPECT_EQ(kept.take(MATCH_REVIEWS), std::nullopt);

  kept.keep(COACHING_TOTALS, Json::object());
  kept.keep(ZONE_GAMES, std::vector<ZoneGame>(2));
  std::vector<std::any> released;
  // Values arrive in the order of the keys: released[0] holds the coaching totals and released[1]
  // the two zone games. ACTION_GAMES was never kept and leaves no empty slot.
  kept.release(released, COACHING_TOTALS, ZONE_GAMES, ACTION_GAMES);
  EXPECT_EQ(released.size(), 2u) << "a value not kept releases nothing";
  EXPECT_FALSE(kept.has(COACHING_TOTALS));
  EXPECT_FALSE(kept.has(ZONE_GAMES));
  // any_cast throws unless the type matches exactly, so the value must have kept its type on
  // release.
  EXPECT_EQ(std::any_cast<std::vector<ZoneGame>>(released[1]).size(), 2u);
}

}  // namespace
}  // namespace tovrin
