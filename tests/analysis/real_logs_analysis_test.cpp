// The analyses inside whole parses: the shared fixture gives the combat
// sequences, interaction rows, insights and metrics its actions call for;
// a log without games gives the empty forms; every real log gives its
// reports, and no game the players recorded as won is classified as not
// won, nor a recorded loss as won (sessions.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/files.h"
#include "support/real_logs.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::REAL_LOGS;
using tovrin::testing::RECON;

// Gives each test its own folder and one call that runs a whole parse with the default stages. It
// is also the base of the parameterised suite below, so a change here affects the fixture tests
// and the real logs alike.
class AnalysesInAParse : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-analyses-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Parses `log` with the fixture's cards and settings; returns the session folder.
  fs::path parse(const fs::path& log, const fs::path& cards = RECON / "cards.json",
                 const fs::path& overrides = RECON / "card_overrides.json") {
    // The options are filled in directly, without a command line. The settings file must be on
    // disk before run_parse reads it, and the output folder is given besides the root in the
    // settings.
    ParseOptions options;
    options.log = log;
    options.cards = cards;
    options.overrides = overrides;
    options.config = dir_ / "settings.json";
    options.output = dir_ / "out";
    options.archive = dir_ / "archive";
    write_file(options.config,
               Json{{"deck_logs_root", (dir_ / "Deck Logs").string()}, {"analysis_root", (dir_ / "analysis").string()}}
                   .dump());
    std::ostringstream warnings;
    // The summary is kept in the fixture for the tests to read, and a second call replaces it.
    // Warnings are collected but not checked.
    summary_ = run_parse(options, default_parse_stages(), warnings);
    return summary_["session_directory"].get<std::string>();
  }

  fs::path dir_;
  Json summary_;
};

Json read_json(const fs::path& path) { return Json::parse(read_file(path)); }

TEST_F(AnalysesInAParse, FixtureGivesItsCombatInteractionsInsightsAndMetrics) {
  const fs::path session = parse(RECON / "Player.log");
  // All three sequences belong to the first game, as the turns 3, 5 and 7 below show, so the other
  // two games add none.
  EXPECT_EQ(summary_["combat_sequences"], 3);
  EXPECT_EQ(summary_["tactical_plays_detected"], 0);
  EXPECT_EQ(summary_["gameplay_insights_games"], 3);
  EXPECT_EQ(summary_["interaction_events"], 6);
  // The counts add up to the six events: 2 + 1 + 1 + 2. Kinds that did not occur are still listed
  // with 0 when the log has games.
  EXPECT_EQ(summary_["interaction_counts"], (Json{{"targeted_removal", 2},
                                                  {"damage_spell", 0},
                                                  {"sacrifice_effect", 1},
                                                  {"counterspell", 0},
                                                  {"bounce", 1},
                                                  {"exile", 2},
                                                  {"mass_removal", 0},
                                                  {"board_wipe", 0}}));

  const Json combat = read_json(session / "combat-analysis" / "combat_analysis.json");
  // Each game has a report, with or without combat, and the size is asserted first because the
  // lines below index into the array.
  ASSERT_EQ(combat.size(), 3u);
  const Json& brawl = combat[0];
  EXPECT_EQ(brawl["game_id"], "m1-brawl:g1");
  std::vector<long long> turns, damage;
  for (const Json& sequence : brawl["combat_events"]) {
    turns.push_back(sequence["turn_number"]);
    damage.push_back(sequence["observed_combat_damage_to_players"]);
    // The opponent ended at 0: every turn that damaged them was lethal.
    EXPECT_EQ(sequence["actual_lethal_attack"], true);
  }
  EXPECT_EQ(turns, (std::vector<long long>{3, 5, 7}));
  EXPECT_EQ(damage, (std::vector<long long>{1, 3, 23}));
  EXPECT_EQ(brawl["combat_events"][0]["attackers"][0]["card_name"], "Goblin Chieftain");
  // A base power that is not available is null rather than 0, as the second sequence shows further
  // down; 0 would read as a real power.
  EXPECT_EQ(brawl["combat_events"][0]["attackers"][0]["base_power"], 2);
  // The block is tied to its attacker by instance id, which tells two copies of the same card
  // apart where a name could not.
  EXPECT_EQ(brawl["combat_events"][0]["blockers"][0]["blocked_attacker_instance_id"], 120);
  // The blocker died at the damage line, not before it.
  EXPECT_EQ(brawl["combat_events"][0]["creatures_removed_before_damage"], Json::array());
  EXPECT_TRUE(brawl["combat_events"][1]["attackers"][0]["base_power"].is_null());
  // One flag for each of the three damaging turns.
  ASSERT_EQ(brawl["possible_lethal_flags"].size(), 3u);
  for (const Json& flag : brawl["possible_lethal_flags"]) EXPECT_EQ(flag["classification"], "observed_lethal_attack");
  // A Krenko commander keeps the Goblin metrics.
  ASSERT_EQ(brawl["krenko_combat_metrics"].size(), 3u);
  // The entries run parallel to the combat sequences, so index 0 is turn 3 and index 2 is turn 7.
  EXPECT_EQ(brawl["krenko_combat_metrics"][0]["goblins_attacking"], 1);
  // False although the third sequence counts 23 damage to players: the two fields answer different
  // questions and neither may be derived from the other.
  EXPECT_EQ(brawl["krenko_combat_metrics"][2]["player_attacked"], false);
  // A game without combat keeps its place in the array with an empty list, so the index still
  // matches the game.
  EXPECT_EQ(combat[1]["combat_events"], Json::array());

  const Json interactions = read_json(session / "interaction-analysis" / "interaction_analysis.json");
  ASSERT_EQ(interactions.size(), 3u);
  std::vector<std::string> rows;
  for (const Json& row : interactions[0]["interaction_events"]) {
    rows.push_back(std::to_string(row["line"].get<long long>()) + " " + row["classification"][0].get<std::string>() +
                   " " + row["affected_objects"][0]["card_name"].get<std::string>());
    // The event is still reported when its source card is not known.
    EXPECT_TRUE(row["source_card"].is_null());
  }
  // No card of the fixture has rules text: only the removal effects make
  // rows, and combat damage makes none.
  EXPECT_EQ(rows, (std::vector<std::string>{"58 targeted_removal Llanowar Elves", "88 exile Llanowar Elves",
                                            "88 exile Giant Growth", "92 sacrifice_effect Forest",
                                            "94 bounce Goblin Chieftain",
                                            "110 targeted_removal Krenko, Tin Street Kingpin"}));
  EXPECT_EQ(interactions[0]["opponent_name"], "Rival");

  const Json insights = read_json(session / "gameplay-insights" / "gameplay_insights.json");
  ASSERT_EQ(insights.size(), 3u);
  EXPECT_EQ(insights[0]["primary_win_condition"], "Krenko, Tin Street Kingpin");
  // This report ties the win to lethal combat, while the metrics below call the reason for the
  // same win uncertain. The two judgements are separate and need not agree.
  EXPECT_EQ(insights[0]["win_condition_attribution"]["ending_relationship"], "observed_lethal_combat");
  EXPECT_EQ(insights[0]["combat_phases"][0]["combat_effects"][0]["source"], "Goblin Chieftain");
  EXPECT_EQ(insights[0]["combat_phases"][1]["combat_effects"][0]["estimated_bonus_damage"], 3);
  EXPECT_EQ(insights[0]["primary_engines"], Json::array());
  // Seven entries, as many as the land progression below has, for a game whose last combat is in
  // turn 7.
  EXPECT_EQ(insights[0]["board_threat_assessment"].size(), 7u);
  // Lost games have no win condition.
  EXPECT_TRUE(insights[1]["primary_win_condition"].is_null());
  EXPECT_TRUE(insights[2]["win_condition_attribution"].is_null());

  const Json metrics = read_json(session / "gameplay-metrics" / "gameplay_metrics.json");
  ASSERT_EQ(metrics.size(), 3u);
  // Won by Krenko's damage in a turn without attackers.
  EXPECT_EQ(metrics[0]["win_condition_classification"], "win_observed_reason_uncertain");
  EXPECT_EQ(metrics[1]["win_condition_classification"], "not_a_win");
  EXPECT_EQ(metrics[2]["win_condition_classification"], "not_a_win");
  std::vector<long long> lands;
  // The figure is a running total, so a row without a new land repeats the one before. 1, 1, 2, 2,
  // 2, 2, 2 means one land in the first row, one in the third and none after.
  for (const Json& row : metrics[0]["land_and_mana_progression"]) lands.push_back(row["lands_played_total"]);
  EXPECT_EQ(lands, (std::vector<long long>{1, 1, 2, 2, 2, 2, 2}));
  EXPECT_FALSE(metrics[0]["commander_cast_timeline"].empty());
  EXPECT_EQ(metrics[0]["commander_tax_progression"].size(), 2u);
}

TEST_F(AnalysesInAParse, LogWithoutGamesWritesTheEmptyForms) {
  write_file(dir_ / "Player.log", "[UnityCrashHandler64] nothing here\n");
  const fs::path session = parse(dir_ / "Player.log");
  EXPECT_EQ(summary_["combat_sequences"], 0);
  EXPECT_EQ(summary_["tactical_plays_detected"], 0);
  EXPECT_EQ(summary_["gameplay_insights_games"], 0);
  EXPECT_EQ(summary_["interaction_events"], 0);
  // Without games the counts are an empty object, not the eight kinds at 0 that the fixture gives.
  EXPECT_EQ(summary_["interaction_counts"], Json::object());
  for (const char* file : {"combat-analysis/combat_analysis.json", "interaction-analysis/interaction_analysis.json",
                           "gameplay-insights/gameplay_insights.json", "gameplay-metrics/gameplay_metrics.json"}) {
    // The files are written even when there is nothing to report, so a reader can open them
    // without checking first. The text is exactly "[]", with no newline.
    EXPECT_EQ(read_file(session / file), "[]") << file;
  }
  EXPECT_EQ(read_file(session / "combat-analysis" / "COMBAT_REPORT.md"), "# Combat and Tactical Play Report\n");
  EXPECT_EQ(read_file(session / "gameplay-insights" / "GAMEPLAY_INSIGHTS.md"), "# Gameplay Insights\n");
  // The written report lists a kind with 0 even though the counts in the summary are empty here.
  EXPECT_NE(read_file(session / "interaction-analysis" / "INTERACTION_REPORT.md").find("- Board Wipe: 0\n"),
            std::string::npos);
}

// One real log: its name without the ".log.gz" ending, and the results to hold the parse to.
struct RecordedLog {
  const char* file;
  std::vector<std::string> recorded;  // game results in sessions.md, in game order; empty when not recorded
};

// A log with an empty list is still parsed and its reports are checked against its games; only the
// comparison of results falls away. The order of the results is significant, as entry i is
// compared with game i.
const std::vector<RecordedLog> RECORDED_LOGS = {
    {"session_2026-02-23_0000_standard-bo1", {"win", "loss"}},
    {"session_2026-03-11_2124_trad-standard-bo3", {"win", "win"}},
    {"session_2026-05-01_1751_sealed-matches", {"win", "win"}},
    {"session_2026-03-15_1157_detailed_logs_disabled", {}},
    {"session_2026-06-17_1708_brawl", {}},
    {"session_2026-04-11_1835_firewall", {}},
    {"session_2026-03-06_0000_pick2-draft-only", {}},
    {"session_2026-03-22_1232_debug", {}},
};

// Takes the folder and parse() from the fixture above and adds the log as the test's parameter.
class RealLogsAnalyses : public AnalysesInAParse, public ::testing::WithParamInterface<RecordedLog> {};

TEST_P(RealLogsAnalyses, ReportsEveryGameAndNeverContradictsARecordedResult) {
  const RecordedLog& c = GetParam();
  if (!fs::is_directory(REAL_LOGS))
    TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No real logs at " << REAL_LOGS << "; skipped.";
  // An empty path means the log is not there, which skips this case alone.
  const fs::path log = tovrin::testing::real_log(c.file);
  if (log.empty())
    TOVRIN_SKIP_WITHOUT_SHARED_DATA() << REAL_LOGS / (std::string(c.file) + ".log.gz") << " is absent; skipped.";
  const fs::path resources = TOVRIN_SOURCE_RESOURCE_ROOT;
  const fs::path lookup = resources / "data" / "reference" / "arena_card_lookup.json.gz";
  if (!fs::exists(lookup)) GTEST_SKIP() << "No card lookup at " << lookup << "; skipped.";
  // Real logs need the full card lookup and overrides in place of the fixture's small files, which
  // are the defaults of parse().
  const fs::path session = parse(log, lookup, resources / "card_overrides.json");

  // The game details serve as the reference list: the other four reports must have the same games
  // in the same order.
  const Json games = read_json(session / "game-details" / "game_details.json");
  const Json combat = read_json(session / "combat-analysis" / "combat_analysis.json");
  const Json interactions = read_json(session / "interaction-analysis" / "interaction_analysis.json");
  const Json insights = read_json(session / "gameplay-insights" / "gameplay_insights.json");
  const Json metrics = read_json(session / "gameplay-metrics" / "gameplay_metrics.json");
  for (const Json* reports : {&combat, &interactions, &insights, &metrics}) {
    // Asserted, not just expected, because the loop below and the later ones index these arrays by
    // game number.
    ASSERT_EQ(reports->size(), games.size()) << c.file;
    // Matching ids at each index are what allow the results loop to read metrics[i] and
    // insights[i] as the same game.
    for (std::size_t i = 0; i < games.size(); ++i) EXPECT_EQ((*reports)[i]["game_id"], games[i]["game_id"]);
  }
  EXPECT_EQ(summary_["gameplay_insights_games"], games.size());
  // The total in the summary must equal the sum over the reports; for the fixture that would be 3
  // + 0 + 0 = 3.
  long long sequences = 0;
  for (const Json& report : combat) sequences += static_cast<long long>(report["combat_events"].size());
  EXPECT_EQ(summary_["combat_sequences"], sequences);

  // The number of games is known only where results were recorded. A mismatch stops here, before
  // results are compared with the wrong games.
  if (!c.recorded.empty()) {
    ASSERT_EQ(metrics.size(), c.recorded.size()) << c.file;
  }
  for (std::size_t i = 0; i < c.recorded.size(); ++i) {
    const std::string classification = metrics[i]["win_condition_classification"];
    // A win passes with whichever classification is not "not_a_win", including one that leaves the
    // reason uncertain. Text other than "win" is taken as a loss, so the table's spelling matters.
    if (c.recorded[i] == "win") {
      EXPECT_NE(classification, "not_a_win") << c.file << " game " << i + 1;
      EXPECT_FALSE(insights[i]["primary_win_condition"].is_null()) << c.file << " game " << i + 1;
    } else {
      EXPECT_EQ(classification, "not_a_win") << c.file << " game " << i + 1;
      EXPECT_TRUE(insights[i]["primary_win_condition"].is_null()) << c.file << " game " << i + 1;
    }
  }
}

// Makes one test for each case returned from the table above, so a further log needs a new row
// there and no change to the test body.
INSTANTIATE_TEST_SUITE_P(RealLogs, RealLogsAnalyses,
                         ::testing::ValuesIn(tovrin::testing::real_log_cases_in_this_tree("analysis/real_logs_analysis",
                                                                                          RECORDED_LOGS)),
                         tovrin::testing::RealLogCaseName());

}  // namespace
}  // namespace tovrin
