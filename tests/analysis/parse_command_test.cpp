/*
 * Runs the parse command in-process against a temporary folder, then checks its exit status, the
 * text on both streams and the files left on disk. The fixture writes a settings file that points
 * the output roots into that folder, builds a full argument list and captures each run's streams;
 * a test alters one argument or adds stages before running. Several tests then follow the printed
 * summary's paths to the session folder, the archive copy and the history. Statuses seen are 0 for
 * success, 1 for a failed parse and 2 for a bad command line. The last tests call the clean-up and
 * summary-ordering helpers directly or plant leftovers before a run.
 */
#include "analysis/parse_command.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/build_config.h"
#include "common/clock.h"
#include "common/files.h"
#include "support/json_keys.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {

using tovrin::testing::keys_of;

namespace fs = std::filesystem;

using tovrin::testing::SAMPLE_LOG;
// The card names and unresolved ids expected below depend on what this lookup and the overrides
// contain, so changing either file can change the results of the sample parse.
const fs::path SAMPLE_CARDS =
    fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "data" / "reference" / "arena_card_lookup.json.gz";
const fs::path SAMPLE_OVERRIDES = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "card_overrides.json";

class ParseCommandTest : public ::testing::Test {
 protected:
  // A random suffix gives each test its own folder, so concurrent runs do not meet. Both roots in
  // the settings lie inside it; without them output would go to a default folder under the working
  // directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-parse-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    write_file(
        dir_ / "settings.json",
        Json{{"analysis_root", (dir_ / "data").string()}, {"deck_logs_root", (dir_ / "Deck Logs").string()}}.dump());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The positions matter: other tests replace values by index. The log is at 0, the settings path
  // at 2, the card lookup at 4, the overrides at 6 and the archive folder at 8, so a new option
  // belongs at the end.
  std::vector<std::string> args(const fs::path& log) const {
    return {log.string(),
            "--config",
            (dir_ / "settings.json").string(),
            "--cards",
            SAMPLE_CARDS.string(),
            "--overrides",
            SAMPLE_OVERRIDES.string(),
            "--archive",
            (dir_ / "archive").string()};
  }

  // Both streams are emptied first, so after a second call in the same test they hold only that
  // call's text and can be compared as a whole.
  int run(const std::vector<std::string>& arguments, const ParseStages& stages = {}) {
    out_.str("");
    err_.str("");
    return run_parse_command(arguments, out_, err_, stages);
  }

  fs::path sessions() const { return dir_ / "Deck Logs" / "_Combined_Sessions" / "Session_Combined"; }

  fs::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ParseCommandTest, ParsesTheSampleIntoASessionFolder) {
  ASSERT_EQ(run(args(SAMPLE_LOG)), 0) << err_.str();
  const std::string printed = out_.str();
  ASSERT_FALSE(printed.empty());
  // The report ends in exactly one newline: the last byte is one and the byte before it is not.
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_NE(printed[printed.size() - 2], '\n');
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // the comparison with 0x80.
  for (const char c : printed) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  const Json summary = Json::parse(printed);
  // Parsing and printing again must give the same text, which pins both the layout and the key
  // order of the output.
  EXPECT_EQ(printed, report_json(summary) + "\n");

  const std::vector<std::string> keys = keys_of(summary);
  ASSERT_GE(keys.size(), 8u);
  // The first eight keys must all be present and in place even when no stage ran; later keys may
  // be missing, so they are checked only for order below.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            std::vector<std::string>(PARSE_SUMMARY_KEYS.begin(), PARSE_SUMMARY_KEYS.begin() + 8));
  // Every key stands in the summary's fixed order, whatever stages ran.
  std::size_t last = 0;
  for (const std::string& key : keys) {
    const auto at = std::find(PARSE_SUMMARY_KEYS.begin(), PARSE_SUMMARY_KEYS.end(), key);
    ASSERT_NE(at, PARSE_SUMMARY_KEYS.end()) << key;
    const auto index = static_cast<std::size_t>(at - PARSE_SUMMARY_KEYS.begin());
    // Gaps are allowed but steps backwards are not: indices 7, 9, 12 pass, while 9 followed by 8
    // fails.
    EXPECT_GE(index, last) << key;
    last = index;
  }
  EXPECT_EQ(summary["matches_detected"], 2);
  EXPECT_EQ(summary["wins"], 1);
  EXPECT_EQ(summary["losses"], 1);
  EXPECT_EQ(summary["latest_command_zone_cards"], 1);
  EXPECT_EQ(summary["unresolved_card_ids"], Json::array({99990001}));
  EXPECT_EQ(summary["commander"], "Krenko, Mob Boss");
  EXPECT_EQ(summary["deck_identifier"], "Krenko_Mob_Boss");
  EXPECT_EQ(summary["latest_mode"], "symbolic_link");
  // No stage ran, so no export was listed. The stages test below gets "created" from the same
  // field by listing one.
  EXPECT_EQ(summary["automatic_coaching_export_status"], "skipped_no_new_or_upgraded_games");

  const fs::path session = summary["session_directory"].get<std::string>();
  EXPECT_EQ(session.parent_path(), sessions());
  for (const char* name : {"matches.json", "matches.csv", "latest_deck.json", "summary.json", "session_info.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(session / name)) << name;
  }
  // The file holds the printed report without the final newline, which only the command's output
  // adds.
  EXPECT_EQ(read_file(session / "summary.json"), report_json(summary));
  EXPECT_EQ(fs::read_symlink(sessions() / "latest"), session);
  const std::string info = read_file(session / "session_info.txt");
  // The leading newline ties the match to the start of a line, and the single string also requires
  // the three lines to follow one another in this order.
  EXPECT_NE(info.find("\nCommander: Krenko, Mob Boss\nMatch record: 1-1\nDeck identifier: Krenko_Mob_Boss\n"),
            std::string::npos);
  const fs::path archive_copy = summary["source_log_archive"].get<std::string>();
  EXPECT_NE(info.find("\nArchived log filename: " + archive_copy.filename().string() + "\n"), std::string::npos);
  EXPECT_EQ(read_file(archive_copy), read_file(SAMPLE_LOG));

  const Json history = Json::parse(read_file(dir_ / "Deck Logs" / "history.json"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(keys_of(history[0]), std::vector<std::string>({"parse_date", "deck_identifier", "deck_fingerprint",
                                                           "source_filename", "archived_log_filename", "match_record",
                                                           "number_of_games", "session_directory"}));
  EXPECT_EQ(history[0]["source_filename"], "Player.log");
  EXPECT_EQ(history[0]["match_record"], "1-1");
  EXPECT_EQ(history[0]["session_directory"], session.string());
}

TEST_F(ParseCommandTest, SecondRunMakesNumberedFoldersAndASecondHistoryEntry) {
  ASSERT_EQ(run(args(SAMPLE_LOG)), 0) << err_.str();
  const Json first = Json::parse(out_.str());
  ASSERT_EQ(run(args(SAMPLE_LOG)), 0) << err_.str();
  const Json second = Json::parse(out_.str());
  const fs::path a = first["session_directory"].get<std::string>();
  const fs::path b = second["session_directory"].get<std::string>();
  EXPECT_NE(a, b);
  // The suffix "_2" adds two characters and is needed only when both runs would get the same
  // folder name. If the clock moved on between them, the names have equal length and the check is
  // left out.
  if (a.filename().string().size() == b.filename().string().size() - 2) {
    EXPECT_EQ(b.filename().string(), a.filename().string() + "_2");
  }
  EXPECT_EQ(fs::read_symlink(sessions() / "latest"), b);
  EXPECT_EQ(Json::parse(read_file(dir_ / "Deck Logs" / "history.json")).size(), 2u);
  // Parsing the same log twice keeps two archive copies; the second does not replace or reuse the
  // first.
  EXPECT_NE(first["source_log_archive"], second["source_log_archive"]);
}

TEST_F(ParseCommandTest, BadCommandLinesPrintUsageAndTouchNothing) {
  // In order: nothing at all, an option without a log, an unknown option, a second log, and an
  // option that lacks its value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--config", (dir_ / "settings.json").string()},
      {SAMPLE_LOG.string(), "--unknown"},
      {SAMPLE_LOG.string(), "second.log"},
      {SAMPLE_LOG.string(), "--archive"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> with_archive = arguments;
    EXPECT_EQ(run(with_archive), 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(out_.str(), "");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(err_.str().rfind("usage: tovrin-parse", 0), 0u) << err_.str();
  }
  EXPECT_FALSE(fs::exists(dir_ / "archive"));
  EXPECT_FALSE(fs::exists(dir_ / "Deck Logs"));
  // None of the cases names an archive folder, so a copy made by mistake would land in the default
  // "archive" under the working folder. That folder must not exist before the test.
  EXPECT_FALSE(fs::exists("archive"));
}

TEST_F(ParseCommandTest, HelpPrintsTheDescriptionAndExitsZero) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(
      out_.str().find("Parse MTG Arena Player.log files with deck-specific session output and gameplay analysis."),
      std::string::npos);
  EXPECT_NE(out_.str().find("Processed log archive directory (default: archive)"), std::string::npos);
}

TEST_F(ParseCommandTest, MissingLogFailsAndLeavesNothingBehind) {
  const fs::path missing = dir_ / "no such" / "Player.log";
  // A missing log is a failed parse with status 1, not a usage error with 2, and it is noticed
  // before the archive folder is made.
  EXPECT_EQ(run(args(missing)), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Source log does not exist: " + missing.string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "archive"));
  EXPECT_FALSE(fs::exists(dir_ / "Deck Logs"));
}

TEST_F(ParseCommandTest, InputFailuresStopTheParseAfterTheArchiveCopy) {
  write_file(dir_ / "list.json", "[]");
  write_file(dir_ / "broken.json", "{");
  struct Case {
    std::size_t argument;  // index of the value replaced
    fs::path value;
    std::string message_start;
  };
  // An index names the value after its option: 4 is the card lookup, 6 the overrides, 2 the
  // settings. "{" is not valid JSON, while "[]" is valid but not an object, so the settings file
  // has a message for each.
  const std::vector<Case> cases = {
      {4, dir_ / "missing.json.gz", "Could not read the card lookup " + (dir_ / "missing.json.gz").string()},
      {6, dir_ / "list.json", "card_overrides.json must contain an object"},
      {2, dir_ / "broken.json", "Could not read config file " + (dir_ / "broken.json").string() + ": "},
      {2, dir_ / "list.json", "Config file " + (dir_ / "list.json").string() + " must contain a JSON object"},
  };
  for (const Case& c : cases) {
    auto arguments = args(SAMPLE_LOG);
    arguments[c.argument] = c.value.string();
    // The folder left by the previous case must go, or the check that this run made its archive
    // copy would pass by itself.
    fs::remove_all(dir_ / "archive");
    EXPECT_EQ(run(arguments), 1) << c.message_start;
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str().rfind(c.message_start, 0), 0u) << err_.str();
    EXPECT_TRUE(fs::exists(dir_ / "archive")) << c.message_start;
    EXPECT_FALSE(fs::exists(dir_ / "Deck Logs")) << c.message_start;
  }
}

TEST_F(ParseCommandTest, MissingSettingsFileUsesTheDefaultsInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  // The default root is relative, so the run has to happen inside the temporary folder. An absent
  // settings file is accepted, unlike a malformed one.
  fs::current_path(dir_);
  auto arguments = args(SAMPLE_LOG);
  arguments[2] = (dir_ / "absent.json").string();
  const int status = run(arguments);
  // Restored before the assertion, since a failing ASSERT leaves the test at once and the process
  // would stay in a folder that TearDown removes.
  fs::current_path(before);
  ASSERT_EQ(status, 0) << err_.str();
  EXPECT_TRUE(fs::exists(dir_ / "output" / "Deck Logs" / "history.json"));
}

TEST_F(ParseCommandTest, LogWithoutMatchesStillMakesAllFrameFiles) {
  write_file(dir_ / "Quiet.log", "[UnityCrossThreadLogger]Client.SceneChange {\"toSceneName\":\"Home\"}\r\n");
  ASSERT_EQ(run(args(dir_ / "Quiet.log")), 0) << err_.str();
  const Json summary = Json::parse(out_.str());
  for (const char* key : {"matches_detected", "completed_matches", "wins", "losses", "unknown",
                          "latest_main_deck_cards", "latest_command_zone_cards"}) {
    EXPECT_EQ(summary[key], 0) << key;
  }
  EXPECT_EQ(summary["unresolved_card_ids"], Json::array());
  EXPECT_TRUE(summary["commander"].is_null());
  // With no commander to name the deck, the identifier is "Deck_" and the first 12 characters of
  // the fingerprint.
  EXPECT_EQ(summary["deck_identifier"], "Deck_" + summary["deck_fingerprint"].get<std::string>().substr(0, 12));
  const Json history = Json::parse(read_file(dir_ / "Deck Logs" / "history.json"));
  EXPECT_EQ(history[0]["match_record"], "0-0");
  EXPECT_EQ(history[0]["number_of_games"], 0);
  EXPECT_TRUE(fs::exists(sessions() / "latest" / "session_info.txt"));
}

TEST_F(ParseCommandTest, WarnsOnceOnTheErrorStreamWithoutTheChicagoZone) {
  set_chicago_zone_unavailable_for_testing(true);
  const int status = run(args(SAMPLE_LOG));
  // The switch lives outside the fixture, so it is put back before any assertion can end the test
  // and carry it into the next one.
  set_chicago_zone_unavailable_for_testing(false);
  ASSERT_EQ(status, 0) << err_.str();
  // Comparing the whole stream shows the warning came once and alone; the summary on the other
  // stream must still parse.
  EXPECT_EQ(err_.str(), std::string(CHICAGO_ZONE_WARNING) + "\n");
  EXPECT_NO_THROW(Json::parse(out_.str()));
}

TEST_F(ParseCommandTest, OutputOptionReplacesTheDeckLogsRoot) {
  auto arguments = args(SAMPLE_LOG);
  arguments.push_back("--output=" + (dir_ / "elsewhere").string());
  ASSERT_EQ(run(arguments), 0) << err_.str();
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "history.json"));
  EXPECT_FALSE(fs::exists(dir_ / "Deck Logs"));
}

TEST_F(ParseCommandTest, StagesAddTheirKeysInSummaryOrderAndSeeTheSnapshot) {
  ParseStages stages;
  std::vector<std::string> phases;
  stages.diagnosis.push_back([](ParseContext& c) {
    c.summary["arena_log_diagnostics"] = {{"lines", c.log->line_count()}};
  });
  stages.reconstruction.push_back([](ParseContext& c) {
    // This key is set before games_detected, yet games_detected must print at index 9: the fixed
    // order decides, not the order of insertion.
    c.summary["card_identity_records"] = 4;
    c.summary["games_detected"] = 3;
    c.game_count = 3;
    // A stage writes into the staging folder; the file is later expected under the same relative
    // path in the session folder.
    write_file(c.staging / "game-boundaries" / "games.json", "[]");
  });
  stages.storage.push_back([](ParseContext& c) {
    c.report_phase("writing_exports");
    c.summary["automatic_coaching_exports"] = Json::array({"one.zip"});
  });
  out_.str("");
  // Called directly because run() takes no phase callback. A phase reported from inside a stage
  // reaches the same callback as the command's own phases.
  ASSERT_EQ(run_parse_command(args(SAMPLE_LOG), out_, err_, stages,
                              [&phases](std::string_view p) { phases.emplace_back(p); }),
            0)
      << err_.str();
  const Json summary = Json::parse(out_.str());
  const std::vector<std::string> keys = keys_of(summary);
  EXPECT_EQ(keys[8], "arena_log_diagnostics");
  EXPECT_EQ(keys[9], "games_detected");
  EXPECT_GT(summary["arena_log_diagnostics"]["lines"].get<int>(), 400);
  EXPECT_EQ(summary["automatic_coaching_export_status"], "created");
  const fs::path session = summary["session_directory"].get<std::string>();
  EXPECT_TRUE(fs::exists(session / "game-boundaries" / "games.json"));
  const Json session_summary = Json::parse(read_file(sessions() / "latest" / "summary.json"));
  // The file must also hold what the storage stage added, although the phase for writing session
  // outputs is reported before that stage runs.
  EXPECT_EQ(session_summary, summary);
  EXPECT_NE(read_file(session / "session_info.txt").find("Number of games detected: 3\n"), std::string::npos);
  EXPECT_EQ(Json::parse(read_file(dir_ / "Deck Logs" / "history.json"))[0]["number_of_games"], 3);
  EXPECT_EQ(phases, std::vector<std::string>({"reading_source", "reconstructing_evidence", "writing_session_outputs",
                                              "importing_database", "writing_exports", "complete"}));
}

TEST_F(ParseCommandTest, FailingStageRemovesTheStagingFolderAndWritesNoHistory) {
  ParseStages stages;
  fs::path staging;
  stages.reconstruction.push_back([&staging](ParseContext& c) {
    staging = c.staging;
    throw std::runtime_error("Stage broke.");
  });
  EXPECT_EQ(run(args(SAMPLE_LOG), stages), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Stage broke.\n");
  // Shows that the stage really ran. With an empty path the next check would pass without proving
  // anything.
  EXPECT_FALSE(staging.empty());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(dir_ / "Deck Logs" / "history.json"));
  ASSERT_TRUE(fs::is_directory(sessions()));
  EXPECT_FALSE(fs::exists(sessions() / "latest"));
}

// A killed parse leaves its staging folder and the scratch files beside it;
// the next parse removes them, and nothing of a parse still running.
TEST_F(ParseCommandTest, RemovesWhatAKilledParseLeftInTheTemporaryFolder) {
  const fs::path base = dir_ / "temporary";
  // The number after the prefix is a process id, and it decides what may be removed: this one is
  // taken to belong to no running process, the next name carries the test's own.
  const std::string gone = "tovrin-parse-999999998-17";
  const std::string running = "tovrin-parse-" + std::to_string(current_process_id()) + "-18";
  fs::create_directories(base / gone / "zone-tracking");
  fs::create_directories(base / running);
  // A scratch file shares the fate of the folder whose name it starts with. The third name has no
  // such prefix and must stay.
  for (const std::string& name : {gone + ".4242.7.tmp", running + ".4242.8.tmp", std::string("other.tmp")})
    write_file(base / name, "bytes");
  remove_abandoned_staging_folders(base);
  EXPECT_FALSE(fs::exists(base / gone));
  EXPECT_FALSE(fs::exists(base / (gone + ".4242.7.tmp")));
  EXPECT_TRUE(fs::is_directory(base / running));
  EXPECT_TRUE(fs::exists(base / (running + ".4242.8.tmp")));
  EXPECT_TRUE(fs::exists(base / "other.tmp"));
}

// A parse killed while it copied the log leaves its temporary in the
// archive; the next parse removes it, never one of a parse still running.
TEST_F(ParseCommandTest, RemovesTheArchiveTemporaryOfAKilledParse) {
  // Here the process id follows the log's name. The two files differ in that part in the way that
  // counts: a dead process's file goes, the current one's stays.
  const fs::path gone = dir_ / "archive" / "2026-03-14_1902_Player.log.999999998.0123456789ab.tmp";
  const fs::path running =
      dir_ / "archive" / ("2026-03-14_1902_Player.log." + std::to_string(current_process_id()) + ".abcdef012345.tmp");
  write_file(gone, std::string(4096, 'x'));
  write_file(running, "being copied");
  ASSERT_EQ(run(args(SAMPLE_LOG)), 0) << err_.str();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running));
}

TEST_F(ParseCommandTest, SessionSummaryStopsAtTheInteractionCounts) {
  // Keys go in out of order on purpose. Both functions sort them, but session_summary also drops
  // those after interaction_counts, here database_import and latest_mode, while ordered_summary
  // keeps all four.
  Json summary = Json::object();
  summary["latest_mode"] = "x";
  summary["interaction_counts"] = Json::object();
  summary["matches_detected"] = 1;
  summary["database_import"] = Json::object();
  EXPECT_EQ(session_summary(summary).dump(), R"({"matches_detected":1,"interaction_counts":{}})");
  EXPECT_EQ(keys_of(ordered_summary(summary)),
            std::vector<std::string>({"matches_detected", "interaction_counts", "database_import", "latest_mode"}));
}

}  // namespace
}  // namespace tovrin
