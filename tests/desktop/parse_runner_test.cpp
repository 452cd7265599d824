/*
 * Checks the parse runner from its worker result format up to the dashboard address. Parses go
 * either through run_parser in this process or through a child whose executable is swapped for a
 * shell script, which lets the tests steer exit codes, results and failures without real parsing.
 * The source functions are then judged by which logs the child recorded, in what order, and by the
 * joined text and count. The data root, stages, executable and browser opener are process-wide, so
 * the fixture resets them around its tests, and initialize_runtime has to come before a parse can
 * succeed.
 */
#include "desktop/parse_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/archive.h"
#include "common/build_config.h"
#include "state/temp_folder.h"
#include "support/loopback_sockets.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

// This log comes from the source tree, and the tests rely on its content: the in-process parse
// expects exactly two matches in it.
const fs::path SAMPLE_LOG = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "examples" / "Player.log";
// The program may not have been built yet, so the tests that start it check that the file exists
// and skip otherwise.
const fs::path REAL_TOVRIN = fs::path(TOVRIN_BUILD_DIR) / "tovrin";

// A closing line end adds no empty entry and empty text gives no lines, so the size equals the
// number of records written.
std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Takes a snapshot of the parser folders in the system's temporary directory. Comparing one from
// before a run with one from after shows a folder left behind without having to know its generated
// name.
std::set<fs::path> parser_folders() {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind(PARSER_FOLDER_PREFIX, 0) == 0) found.insert(entry.path());
  }
  return found;
}

// The owner's execute bit is needed because the runner starts the script itself as its program,
// with the first line choosing the shell.
fs::path write_script(const fs::path& path, const std::string& body) {
  write_text_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// A stand-in child: records the log it was given, fails when the log holds
// "FAIL", and answers "<ok>:<log file name>".
fs::path write_recording_child(const fs::path& folder) {
  // The paths are found by argument prefix, so the order of the arguments does not matter. The log
  // path is appended before the verdict, which means a failing run is recorded too. The file name
  // goes into the JSON unescaped, so logs given to this child need names without quotes or
  // backslashes.
  return write_script(
      folder / "child.sh",
      "for arg in \"$@\"; do\n"
      "  case \"$arg\" in\n"
      "    --log=*) log=\"${arg#--log=}\" ;;\n"
      "    --worker-result=*) result=\"${arg#--worker-result=}\" ;;\n"
      "  esac\n"
      "done\n"
      "echo \"$log\" >> '" +
          (folder / "record.txt").string() +
          "'\n"
          "if grep -q FAIL \"$log\"; then ok=false; else ok=true; fi\n"
          "printf '{\"ok\": %s, \"output\": \"%s:%s\"}' \"$ok\" \"$ok\" \"$(basename \"$log\")\" > \"$result\"\n");
}

// Gives a test its own data root and clears the process-wide overrides afterwards, so that no
// script or opener from one test reaches the next.
class ParseRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_runtime_for_testing();
    // The space in the name sends it through settings, child environment and file addresses in
    // these tests. The folder is not created here, so initialize_runtime has to do it.
    root_ = temp_.path() / "data root";
  }
  void TearDown() override {
    reset_runtime_for_testing();
    // Empty values take the overrides away again. This has to happen here, while temp_ still
    // exists, because the executable may point into it.
    set_parse_stages_for_testing(std::nullopt);
    set_parser_executable_for_testing(std::nullopt);
    set_browser_opener_for_testing({});
  }
  // Reads the whole log from the start, so a search also sees the records of earlier runs in the
  // same test.
  std::string app_log_text() const { return read_text_file(root_ / "Tovrin" / "logs" / "tovrin.log"); }
  // One line per run of the recording child, oldest first, with the log path exactly as the child
  // received it.
  std::vector<std::string> recorded() const { return lines_of(read_text_file(temp_ / "record.txt")); }

  TempFolder temp_;
  fs::path root_;
};

TEST(WorkerResult, OneLineWithBlankSeparatorsAsciiEscapesAndNoLineEnd) {
  const struct {
    bool ok;
    const char* output;
    const char* json;
  } cases[] = {
      {false, "The selected log does not exist:\n/nope",
       R"({"ok": false, "output": "The selected log does not exist:\n/nope"})"},
      {true, "{\n  \"wins\": 1\n}\n", R"({"ok": true, "output": "{\n  \"wins\": 1\n}\n"})"},
      {false, "\u00c9chec de l'analyse \u2014 \U0001F600",
       R"({"ok": false, "output": "\u00c9chec de l'analyse \u2014 \ud83d\ude00"})"},
      {true, "", R"({"ok": true, "output": ""})"},
  };
  TempFolder temp;
  for (const auto& c : cases) {
    const WorkerResult result{c.ok, c.output};
    EXPECT_EQ(worker_result_json(result), c.json);
    write_worker_result(temp / "result.json", result);
    EXPECT_EQ(read_text_file(temp / "result.json"), c.json);
    // Reading the file back has to restore the UTF-8 text, which shows that the escapes lose
    // nothing.
    const WorkerResult back = read_worker_result(temp / "result.json");
    EXPECT_EQ(back.ok, c.ok);
    EXPECT_EQ(back.output, c.output);
  }
}

TEST(WorkerResult, ReadsOkAsTruthValueAndMissingOrNullOutputAsEmpty) {
  // Any JSON type may stand for ok: 1 and "yes" count as true, while 0, the empty string, null and
  // a missing key count as false. A result without a verdict is therefore a failure.
  const struct {
    std::string json;
    bool ok;
    std::string output;
  } cases[] = {
      {R"({"ok": true})", true, ""},
      {R"({"ok": false, "output": null})", false, ""},
      {R"({"output": "x"})", false, "x"},
      {R"({"ok": 1, "output": "x"})", true, "x"},
      {R"({"ok": 0, "output": "x"})", false, "x"},
      {R"({"ok": "yes"})", true, ""},
      {R"({"ok": ""})", false, ""},
      {R"({"ok": null})", false, ""},
  };
  TempFolder temp;
  for (const auto& c : cases) {
    write_text_file(temp / "result.json", c.json);
    const WorkerResult result = read_worker_result(temp / "result.json");
    EXPECT_EQ(result.ok, c.ok) << c.json;
    EXPECT_EQ(result.output, c.output) << c.json;
  }
}

TEST(WorkerResult, RefusesMissingMalformedAndNonObjectFiles) {
  TempFolder temp;
  EXPECT_THROW(read_worker_result(temp / "absent.json"), ParseRunnerError);
  // The last two texts are valid JSON but not objects, so a successful parse of the file is not
  // enough. Refusal is an exception here, which the isolated runner turns into a failed outcome.
  for (const std::string text : {"", "{\"ok\": tru", "[true, \"x\"]", "true"}) {
    write_text_file(temp / "result.json", text);
    EXPECT_THROW(read_worker_result(temp / "result.json"), ParseRunnerError) << text;
  }
}

TEST(AppLog, RecordHasLocalTimeWithMillisecondsLevelAndMessage) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'042LL));
  const struct {
    LogLevel level;
    const char* name;
  } cases[] = {{LogLevel::info, "INFO"}, {LogLevel::warning, "WARNING"}, {LogLevel::error, "ERROR"}};
  for (const auto& c : cases) {
    const std::string record = app_log_record(when, c.level, "Parser finished log=x");
    // "2023-11-14 22:13:20,042 INFO Parser finished log=x" in UTC; the
    // date and time are local.
    ASSERT_GE(record.size(), 24u) << record;
    // Milliseconds do not depend on the time zone, so they can be compared exactly. Date and time
    // fill positions 0 to 18, which puts the comma at 19 and the level name at 24.
    EXPECT_EQ(record.substr(19, 5), ",042 ") << record;
    // The digits vary with the machine's time zone, so just the separators are checked.
    EXPECT_EQ(record[4], '-');
    EXPECT_EQ(record[10], ' ');
    EXPECT_EQ(record[13], ':');
    EXPECT_EQ(record.substr(24), std::string(c.name) + " Parser finished log=x");
  }
}

TEST_F(ParseRunnerTest, EverythingRefusesBeforeTheRuntimeIsInitialised) {
  EXPECT_FALSE(runtime_paths());
  // The sample log is a real file, so the refusal can come from nothing but the missing data root.
  // Both runners report it as an outcome, whereas configured_paths throws.
  const ParseOutcome in_process = run_parser(SAMPLE_LOG);
  EXPECT_FALSE(in_process.ok);
  EXPECT_EQ(in_process.text, "Tovrin data location has not been initialized.");
  const ParseOutcome isolated = run_parser_isolated(SAMPLE_LOG);
  EXPECT_FALSE(isolated.ok);
  EXPECT_EQ(isolated.text, "Tovrin data location has not been initialized.");
  try {
    configured_paths();
    ADD_FAILURE() << "configured_paths did not refuse";
  } catch (const ParseRunnerError& e) {
    EXPECT_STREQ(e.what(), "Tovrin data location has not been initialized.");
  }
  // Nothing to write to yet: the record is dropped, not thrown.
  app_log(LogLevel::info, "dropped");
}

TEST_F(ParseRunnerTest, InitialiseSetsPathsCreatesSettingsAndLogFolder) {
  const fs::path previous = fs::current_path();
  // The data root is passed as a relative path, which needs a known working directory. That
  // directory belongs to the whole process and is put back at once.
  fs::current_path(temp_.path());
  const RuntimePaths paths = initialize_runtime("data root/");
  fs::current_path(previous);
  // Path comparison treats a trailing slash as one more element, so this holds only if the
  // relative path was made absolute and its slash dropped.
  EXPECT_EQ(paths.data_root, root_);
  EXPECT_EQ(paths.settings, root_ / "Tovrin" / "settings.json");
  EXPECT_EQ(paths.log, root_ / "Tovrin" / "logs" / "tovrin.log");
  EXPECT_TRUE(fs::is_regular_file(paths.settings));
  EXPECT_TRUE(fs::is_directory(paths.log.parent_path()));
  ASSERT_TRUE(runtime_paths());
  EXPECT_EQ(runtime_paths()->data_root, root_);

  app_log(LogLevel::warning, "first");
  app_log(LogLevel::info, "second\nline");
  const std::vector<std::string> lines = lines_of(app_log_text());
  // Two records give three lines because a line end inside a message is written as it stands, and
  // the continuation carries no time or level.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(24), "WARNING first");
  EXPECT_EQ(lines[1].substr(24), "INFO second");
  EXPECT_EQ(lines[2], "line");
}

TEST_F(ParseRunnerTest, ConfiguredPathsFollowTheSettingsReadAfresh) {
  initialize_runtime(root_);
  const fs::path settings = root_ / "Tovrin" / "settings.json";
  // The output folder is taken from deck_logs_root, then output_root, then "Deck Logs" below the
  // analysis root. An empty string counts as not set, so the fourth case falls back to the data
  // root. Settings that cannot be parsed or are not an object give the same defaults instead of an
  // error.
  const struct {
    std::string settings;
    fs::path analysis;
    fs::path output;
  } cases[] = {
      {R"({"analysis_root": "/a", "deck_logs_root": "/d", "output_root": "/o"})", "/a", "/d"},
      {R"({"analysis_root": "/a", "output_root": "/o"})", "/a", "/o"},
      {R"({"analysis_root": "/a"})", "/a", "/a/Deck Logs"},
      {R"({"analysis_root": "", "deck_logs_root": ""})", root_, root_ / "Deck Logs"},
      {R"({})", root_, root_ / "Deck Logs"},
      {"not json", root_, root_ / "Deck Logs"},
      {R"(["/a"])", root_, root_ / "Deck Logs"},
  };
  for (const auto& c : cases) {
    // The file is replaced without initialising again, so a value remembered from the previous
    // case would show up here as a mismatch.
    write_text_file(settings, c.settings);
    const ConfiguredPaths paths = configured_paths();
    EXPECT_EQ(paths.analysis_root, c.analysis) << c.settings;
    EXPECT_EQ(paths.output_root, c.output) << c.settings;
  }
  write_text_file(settings, R"({"deck_logs_root": "/reports"})");
  EXPECT_EQ(dashboard_path(), fs::path("/reports/Dashboard/index.html"));
}

TEST_F(ParseRunnerTest, InProcessParseOfMissingLogNamesIt) {
  initialize_runtime(root_);
  const ParseOutcome outcome = run_parser(temp_ / "nope.log");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "The selected log does not exist:\n" + (temp_ / "nope.log").string());
}

TEST_F(ParseRunnerTest, InProcessParseReturnsTheSummaryAndLogsItsTail) {
  initialize_runtime(root_);
  // An empty set of stages takes the place of the default ones, so the summary checked below does
  // not depend on what those add.
  set_parse_stages_for_testing(ParseStages{});
  const ParseOutcome outcome = run_parser(SAMPLE_LOG);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  const Json summary = Json::parse(outcome.text);
  // Writing the parsed summary again has to give the same bytes. This fixes the layout and the
  // single closing line end, and shows that nothing else is mixed into the text.
  EXPECT_EQ(report_json(summary) + "\n", outcome.text);
  EXPECT_EQ(summary["matches_detected"], 2);
  // The parse wrote under this data root, with its archive copy.
  const fs::path session = summary["session_directory"].get<std::string>();
  // Finding the prefix at position 0 means the session path starts with the data root's output
  // folder.
  EXPECT_EQ(session.string().rfind((root_ / "Deck Logs").string(), 0), 0u) << session;
  EXPECT_TRUE(fs::is_directory(root_ / "Player Logs" / "Tovrin Archive"));
  const std::string log = app_log_text();
  // The summary follows its record on new lines, beginning with the opening brace.
  EXPECT_NE(log.find(" INFO Parser finished log=" + SAMPLE_LOG.string() + "\n{\n"), std::string::npos) << log;
}

TEST_F(ParseRunnerTest, FailedParseGivesErrorTextBlankLineAndCapturedOutput) {
  initialize_runtime(root_);
  ParseStages stages;
  // The exception is thrown inside a stage, so it has to be caught by run_parser and turned into
  // text. The accented letters check that the message passes through as UTF-8.
  stages.reconstruction.push_back([](ParseContext&) { throw std::runtime_error("\u00c9chec du d\u00e9coupage."); });
  set_parse_stages_for_testing(stages);
  const ParseOutcome outcome = run_parser(SAMPLE_LOG);
  EXPECT_FALSE(outcome.ok);
  // The error text is followed by a blank line and then the captured output. Nothing was captured
  // here, so the text ends after the blank line.
  EXPECT_EQ(outcome.text, "\u00c9chec du d\u00e9coupage.\n\n");
  const std::string log = app_log_text();
  EXPECT_NE(log.find(" ERROR Parser failed log=" + SAMPLE_LOG.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\u00c9chec du d\u00e9coupage."), std::string::npos) << log;
}

TEST_F(ParseRunnerTest, ChildGetsParentEnvironmentDataRootLowPriorityAndNullStreams) {
  initialize_runtime(root_);
  // Reports what the child sees as eleven fields separated by bars. The streams are looked up
  // through $$, the script's own process: inside a command substitution, /proc/self would show the
  // pipe of the substitution instead. The result's folder also goes to a file of its own, so the
  // test can look for it later.
  const fs::path probe = write_script(
      temp_ / "probe.sh",
      "for arg in \"$@\"; do case \"$arg\" in --worker-result=*) result=\"${arg#--worker-result=}\" ;; esac; done\n"
      "printf '{\"ok\": true, \"output\": \"%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\"}' "
      "\"$TOVRIN_PARSER_WORKER\" \"$TOVRIN_DATA_ROOT\" \"$TOVRIN_TEST_INHERITED\" \"$(nice)\" "
      "\"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" "
      "\"$#\" \"$1\" \"$2\" \"$(basename \"$(dirname \"$result\")\")\" > \"$result\"\n"
      "echo \"$(dirname \"$result\")\" > '" +
          (temp_ / "folder.txt").string() + "'\n");
  set_parser_executable_for_testing(probe);
  // A different data root in the parent's own environment must not reach
  // the child: it would write the games into another folder.
  ::setenv("TOVRIN_DATA_ROOT", (temp_ / "elsewhere").c_str(), 1);
  ::setenv("TOVRIN_TEST_INHERITED", "kept", 1);
  // The name starts with a dash and holds a space, so it reaches the child intact only as part of
  // a single --log= argument. No such file exists, which shows that this function leaves the
  // existence check to the child.
  const ParseOutcome outcome = run_parser_isolated("-weird name.log");
  ::unsetenv("TOVRIN_DATA_ROOT");
  ::unsetenv("TOVRIN_TEST_INHERITED");
  ASSERT_TRUE(outcome.ok) << outcome.text;

  std::vector<std::string> parts;
  std::stringstream fields(outcome.text);
  for (std::string part; std::getline(fields, part, '|');) parts.push_back(part);
  ASSERT_EQ(parts.size(), 11u) << outcome.text;
  EXPECT_EQ(parts[0], "1");
  EXPECT_EQ(parts[1], root_.string());
  EXPECT_EQ(parts[2], "kept");
  errno = 0;
  const int parent_nice = getpriority(PRIO_PROCESS, 0);
  // The child runs ten steps nicer than its parent, up to the limit of 19: a parent at 0 gives 10,
  // and one at 12 gives 19 rather than 22.
  EXPECT_EQ(parts[3], std::to_string(std::min(parent_nice + 10, 19)));
  EXPECT_EQ(parts[4], "/dev/null");
  EXPECT_EQ(parts[5], "/dev/null");
  EXPECT_EQ(parts[6], "/dev/null");
  // The arguments are --log, --no-open and --worker-result. An argument added to the runner
  // changes this count.
  EXPECT_EQ(parts[7], "3");
  EXPECT_EQ(parts[8], "--log=-weird name.log");
  EXPECT_EQ(parts[9], "--no-open");
  EXPECT_EQ(parts[10].rfind(PARSER_FOLDER_PREFIX, 0), 0u) << parts[10];
  // The result folder is gone once the outcome was read.
  const fs::path folder = lines_of(read_text_file(temp_ / "folder.txt")).at(0);
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_NE(app_log_text().find(" INFO Parser worker finished log=-weird name.log exit=0 elapsed="), std::string::npos);
}

TEST_F(ParseRunnerTest, ChildWithoutReadableResultFailsNamingItsExitCode) {
  initialize_runtime(root_);
  // Exit code 0 is no success by itself: the first child writes nothing and the third writes JSON
  // that breaks off. A child ended by a signal is reported as 128 plus the signal number, so
  // signal 9 gives 137.
  const struct {
    std::string body;
    int code;
  } cases[] = {
      {"exit 0\n", 0},
      {"exit 3\n", 3},
      {"for a in \"$@\"; do case \"$a\" in --worker-result=*) printf '{\"ok\": tr' > \"${a#--worker-result=}\";; "
       "esac; done\nexit 0\n",
       0},
      {"kill -9 $$\n", 137},
  };
  for (const auto& c : cases) {
    set_parser_executable_for_testing(write_script(temp_ / "child.sh", c.body));
    const ParseOutcome outcome = run_parser_isolated(SAMPLE_LOG);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "The isolated parser worker exited with code " + std::to_string(c.code) +
                                " without returning a readable result.")
        << c.body;
    EXPECT_NE(app_log_text().find(" ERROR Parser worker returned no readable result log=" + SAMPLE_LOG.string() +
                                  " exit=" + std::to_string(c.code) + " elapsed="),
              std::string::npos);
  }
}

TEST_F(ParseRunnerTest, ChildThatCannotStartFailsWithTheReason) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(temp_ / "no-such-program");
  // Taken before the run, so folders that were already there do not count against it.
  const std::set<fs::path> before = parser_folders();
  const ParseOutcome outcome = run_parser_isolated(SAMPLE_LOG);
  EXPECT_FALSE(outcome.ok);
  // The reason comes from the failed start, so the test asks for some text and does not fix its
  // wording.
  EXPECT_FALSE(outcome.text.empty());
  EXPECT_NE(app_log_text().find(" ERROR Could not start isolated parser worker log=" + SAMPLE_LOG.string()),
            std::string::npos);
  EXPECT_EQ(parser_folders(), before);
}

TEST_F(ParseRunnerTest, RealChildReportsMissingLogThroughItsResult) {
  if (!fs::exists(REAL_TOVRIN)) GTEST_SKIP() << "tovrin is not built in " << TOVRIN_BUILD_DIR;
  initialize_runtime(root_);
  set_parser_executable_for_testing(REAL_TOVRIN);
  const fs::path missing = temp_ / "gone" / "Player.log";
  // Neither the log nor its folder exists. The real program still writes a readable result, so the
  // caller gets its message and not the one about an unreadable result.
  const ParseOutcome outcome = run_parser_isolated(missing);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "The selected log does not exist:\n" + missing.string());
  // A child that delivered its result is logged as finished at INFO level even when it exits with
  // 1. ERROR is used when the result cannot be read.
  EXPECT_NE(app_log_text().find(" INFO Parser worker finished log=" + missing.string() + " exit=1 elapsed="),
            std::string::npos);
}

TEST_F(ParseRunnerTest, RealChildParsesIntoTheParentsDataRoot) {
  if (!fs::exists(REAL_TOVRIN)) GTEST_SKIP() << "tovrin is not built in " << TOVRIN_BUILD_DIR;
  initialize_runtime(root_);
  set_parser_executable_for_testing(REAL_TOVRIN);
  ::setenv("TOVRIN_DATA_ROOT", (temp_ / "elsewhere").c_str(), 1);
  const SourceOutcome outcome = run_selected_source(SAMPLE_LOG);
  ::unsetenv("TOVRIN_DATA_ROOT");
  ASSERT_TRUE(outcome.ok) << outcome.text;
  // The sample is named Player.log, so a Player-prev.log beside it would be parsed as well and
  // make this 2.
  EXPECT_EQ(outcome.count, 1);
  const Json summary = Json::parse(outcome.text);
  const std::string session = summary["session_directory"];
  EXPECT_EQ(session.rfind((root_ / "Deck Logs").string(), 0), 0u) << session;
  // The folder named in the parent's own environment was not even created, so the child worked
  // with the runtime's data root alone.
  EXPECT_FALSE(fs::exists(temp_ / "elsewhere"));
  // The child's parser sampler wrote beside the application log.
  const std::vector<std::string> samples =
      lines_of(read_text_file(root_ / "Tovrin" / "logs" / "live_monitor_diagnostics.jsonl"));
  // More than one sample is expected because the last one has to mark the end of the parse.
  ASSERT_GE(samples.size(), 2u);
  EXPECT_EQ(Json::parse(samples.back())["role"], "parser");
  EXPECT_EQ(Json::parse(samples.back())["phase"], "complete");
}

TEST_F(ParseRunnerTest, ZipStopsAtTheFirstFailedLogAndRemovesItsExtraction) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  const fs::path archive = temp_ / "logs.zip";
  // The number before an extracted name is the entry's position in the archive. The skipped
  // notes.txt still uses up 0001, so b.log becomes 0002_b.log.
  write_zip(archive, {{"a.log", "fine"}, {"notes.txt", "ignored"}, {"b.log", "FAIL"}, {"c.log", "fine"}});
  const SourceOutcome outcome = run_selected_source(archive);
  EXPECT_FALSE(outcome.ok);
  // The count covers logs that parsed successfully, while the text also includes the output of the
  // one that failed.
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(outcome.text, "true:0000_a.log\nfalse:0002_b.log");
  const std::vector<std::string> parsed = recorded();
  // Two runs mean that c.log was not tried after b.log failed. Their recorded paths point into the
  // extraction, which has to be gone by now.
  ASSERT_EQ(parsed.size(), 2u);
  for (const std::string& path : parsed) EXPECT_FALSE(fs::exists(path)) << path;
}

TEST_F(ParseRunnerTest, ZipWithEveryLogParsedSucceedsWithItsCount) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  // The capitals check that the archive is recognised by its extension regardless of case.
  const fs::path archive = temp_ / "Logs.ZIP";
  write_zip(archive, {{"x/Player-prev.log", "fine"}, {"x/Player.log", "fine"}});
  const SourceOutcome outcome = run_selected_source(archive);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.count, 2);
  // The folder x/ is dropped from the extracted names, and the logs run in the order of the
  // archive.
  EXPECT_EQ(outcome.text, "true:0000_Player-prev.log\ntrue:0001_Player.log");
}

TEST_F(ParseRunnerTest, RefusedOrUnreadableZipFailsWithItsMessage) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  // This is a valid archive without a log in it, as opposed to the broken file below, so it is
  // refused with a fixed message.
  write_zip(temp_ / "none.zip", {{"readme.txt", "no logs"}});
  const SourceOutcome refused = run_selected_source(temp_ / "none.zip");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(refused.text, "No Arena .log files were found in the ZIP archive.");

  write_text_file(temp_ / "broken.zip", "this is not an archive");
  const SourceOutcome broken = run_selected_source(temp_ / "broken.zip");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.count, 0);
  EXPECT_FALSE(broken.text.empty());
  // The recording child creates this file on its first run, so its absence proves that neither
  // archive led to a parse.
  EXPECT_FALSE(fs::exists(temp_ / "record.txt"));
}

TEST_F(ParseRunnerTest, PlayerLogBringsItsPreviousLogFirst) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  const fs::path arena = temp_ / "MTGA";
  write_text_file(arena / "Player-prev.log", "fine");
  write_text_file(arena / "Player.log", "fine");
  // Choosing Player.log also parses the Player-prev.log beside it, and does so first.
  const SourceOutcome both = run_selected_source(arena / "Player.log");
  EXPECT_TRUE(both.ok);
  EXPECT_EQ(both.count, 2);
  EXPECT_EQ(both.text, "true:Player-prev.log\ntrue:Player.log");
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{(arena / "Player-prev.log").string(), (arena / "Player.log").string()}));

  // The child appends to this file, so it is removed to let the second run be judged alone.
  fs::remove(temp_ / "record.txt");
  fs::remove(arena / "Player.log");
  // The chosen log no longer exists, yet the call succeeds because its previous log is still
  // there. Without that one it fails, as MissingChosenLogParsesNothing shows.
  const SourceOutcome previous_only = run_selected_source(arena / "Player.log");
  EXPECT_TRUE(previous_only.ok);
  EXPECT_EQ(previous_only.count, 1);
  EXPECT_EQ(recorded(), std::vector<std::string>{(arena / "Player-prev.log").string()});
}

TEST_F(ParseRunnerTest, FailedPreviousLogStopsBeforeThePlayerLog) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  write_text_file(temp_ / "Player-prev.log", "FAIL");
  write_text_file(temp_ / "Player.log", "fine");
  const SourceOutcome outcome = run_selected_source(temp_ / "Player.log");
  EXPECT_FALSE(outcome.ok);
  // The previous log failed and Player.log was not started, so nothing counts as parsed.
  EXPECT_EQ(outcome.count, 0);
  EXPECT_EQ(outcome.text, "false:Player-prev.log");
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(ParseRunnerTest, MissingChosenLogParsesNothing) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  // Player.log is tried as well because it takes the path that looks for a previous log. None
  // exists here, so it has to fail like any other name.
  for (const fs::path& chosen : {temp_ / "other.log", temp_ / "Player.log"}) {
    const SourceOutcome outcome = run_selected_source(chosen);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.count, 0);
    EXPECT_EQ(outcome.text, "The selected log does not exist:\n" + chosen.string());
  }
  EXPECT_FALSE(fs::exists(temp_ / "record.txt"));
}

TEST_F(ParseRunnerTest, ExactSourcesRunInOrderAndStopAtAVanishedOne) {
  initialize_runtime(root_);
  set_parser_executable_for_testing(write_recording_child(temp_.path()));
  write_text_file(temp_ / "b.log", "fine");
  write_text_file(temp_ / "a.log", "fine");
  // The names are given against alphabetical order, so a sorted run would show in the text.
  const SourceOutcome all = run_exact_sources({temp_ / "b.log", temp_ / "a.log"});
  EXPECT_TRUE(all.ok);
  EXPECT_EQ(all.count, 2);
  EXPECT_EQ(all.text, "true:b.log\ntrue:a.log");

  const SourceOutcome vanished = run_exact_sources({temp_ / "a.log", temp_ / "gone.log", temp_ / "b.log"});
  EXPECT_FALSE(vanished.ok);
  // The first log was parsed before the missing one was reached, and it keeps its count. The text
  // is the message alone, without the output of that log, unlike a failed parse, which is appended
  // to the earlier output.
  EXPECT_EQ(vanished.count, 1);
  EXPECT_EQ(vanished.text, "The completed-game source no longer exists: " + (temp_ / "gone.log").string());

  write_text_file(temp_ / "bad.log", "FAIL");
  const SourceOutcome failed = run_exact_sources({temp_ / "a.log", temp_ / "bad.log", temp_ / "b.log"});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.count, 1);
  EXPECT_EQ(failed.text, "true:a.log\nfalse:bad.log");
  // The record is not cleared between the calls: two runs from the first, one before the vanished
  // log, and two from the last, where the failing log ran but b.log did not.
  EXPECT_EQ(recorded().size(), 2u + 1u + 2u);
}

TEST(FileUri, PercentEncodesAllButUnreservedCharacters) {
  const struct {
    fs::path path;
    std::string uri;
  } cases[] = {
      {"/tmp/Deck Logs/Dashboard/index.html", "file:///tmp/Deck%20Logs/Dashboard/index.html"},
      {"/home/r\u00e9mi/a#b?c%d.html", "file:///home/r%C3%A9mi/a%23b%3Fc%25d.html"},
      {"/x/a~b_c-d.e", "file:///x/a~b_c-d.e"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri);
}

TEST_F(ParseRunnerTest, DashboardOpensTheIndexFileOnlyWhenItExists) {
  initialize_runtime(root_);
  std::vector<std::string> opened;
  bool opener_result = true;
  // The opener refers to local variables, so it must not be called after this test's body.
  // TearDown removes it.
  set_browser_opener_for_testing([&](const std::string& url) {
    opened.push_back(url);
    return opener_result;
  });
  EXPECT_EQ(dashboard_url(), std::nullopt);
  // Without an index file there is no address, and the opener must not be called at all.
  EXPECT_FALSE(open_dashboard());
  EXPECT_TRUE(opened.empty());

  const fs::path index = root_ / "Deck Logs" / "Dashboard" / "index.html";
  write_text_file(index, "<html></html>");
  EXPECT_EQ(dashboard_path(), index);
  EXPECT_EQ(dashboard_url(), file_uri(index));
  EXPECT_TRUE(open_dashboard());
  // Exactly one entry also shows that asking for the address does not open anything.
  EXPECT_EQ(opened, std::vector<std::string>{file_uri(index)});

  // A browser that cannot be started is not reported as opened.
  opener_result = false;
  EXPECT_FALSE(open_dashboard());
}

TEST_F(ParseRunnerTest, OnlyAProcessThatStaysServesTheDashboardOnceADatabaseExists) {
  initialize_runtime(root_);
  const fs::path index = root_ / "Deck Logs" / "Dashboard" / "index.html";
  const fs::path database = root_ / "mtga_games.sqlite3";
  // An empty file is enough, since its existence is what matters here.
  write_text_file(database, "");

  // A one-off command hands the file even with a database: it exits at once.
  EXPECT_EQ(dashboard_url(), std::nullopt);
  write_text_file(index, "<html></html>");
  EXPECT_EQ(dashboard_url(), file_uri(index));

  set_dashboard_server_allowed(true);
  fs::remove(database);
  EXPECT_EQ(dashboard_url(), file_uri(index));  // no database: checked again later
  // The dashboard folder is removed so that the check further down can show that starting the
  // server creates it again.
  fs::remove_all(index.parent_path());
  write_text_file(database, "");
  // The vector has its full size before the threads start, so the references they hold stay valid
  // and each thread writes to its own element. All four may arrive before a server exists, which
  // is where a second one could be started.
  std::vector<std::optional<std::string>> urls(4);
  std::vector<std::thread> callers;
  for (auto& url : urls) callers.emplace_back([&url] { url = dashboard_url(); });
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(urls[0]);
  EXPECT_EQ(urls[0]->rfind("file:///", 0), 0u) << *urls[0];  // the page that forwards to the server
  EXPECT_EQ(urls[0]->find("tovrin-capability"), std::string::npos);
  for (const auto& url : urls) EXPECT_EQ(url, urls[0]);  // one server per process
  EXPECT_TRUE(fs::is_directory(index.parent_path()));

  fs::remove(database);
  EXPECT_EQ(dashboard_url(), urls[0]);  // kept for the rest of the process
  EXPECT_EQ(app_log_text().find("tovrin-capability"), std::string::npos);

  stop_dashboard_server();
  // The server is stopped, the database removed and no index file left, so there is nothing to
  // hand out.
  EXPECT_EQ(dashboard_url(), std::nullopt);
}

// A variable of this process's environment for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that was set but empty is restored as empty, and one that was not set is removed
    // again.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name has to outlive this object. The string literals passed
  // in do.
  const char* name_;
  std::optional<std::string> old_;
};

// What the server answers a bare request for `target` from a process that
// holds only what it sends.
int status_of(int port, const std::string& target, const std::string& headers = "") {
  // Returns 0 when there is no connection or too short an answer, which cannot be mistaken for an
  // HTTP status. Extra headers have to bring their own line ends.
  const int fd = testing::connect_to_loopback(port);
  if (fd < 0) return 0;
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers + "\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char answer[16] = {};
  // Waits for 15 bytes or the end of the connection, so an answer arriving in small pieces is not
  // cut short. The sixteenth byte stays zero and ends the string.
  const ssize_t got = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
  ::close(fd);
  // In "HTTP/1.1 200 OK" the status starts at position 9 and ends before 12, so at least 12 bytes
  // are needed. The conversion stops at the blank after it.
  return got >= 12 ? std::atoi(answer + 9) : 0;
}

// Every account on the machine can read a running browser's command line
// (/proc/<pid>/cmdline): the browser is handed a page that only the player
// can read, which forwards to the server, never the address that holds
// the capability; and the server answers no read that lacks it.
TEST_F(ParseRunnerTest, TheBrowsersCommandLineNamesOnlyAPlayerOnlyPageThatForwardsToTheServer) {
  // A runtime folder of its own keeps the forwarding page away from the user's session and makes
  // the listing below exact.
  const fs::path runtime = temp_.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // The browser as the desktop starts it: this stand-in records its own
  // command line as another account would read it.
  const fs::path bin = temp_.path() / "bin";
  const fs::path record = temp_.path() / "browser-cmdline";
  // The record is written under another name and then renamed, so the waiting loop cannot find it
  // half written.
  write_text_file(bin / "xdg-open", "#!/bin/sh\ncat /proc/$$/cmdline > '" + record.string() + ".part' && mv '" +
                                        record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::replace);
  const char* path = std::getenv("PATH");
  // The script's folder comes first so that it is found before an installed xdg-open. The rest of
  // the search path stays because the script needs cat and mv. Both variables are set before the
  // server and the browser are started.
  ScopedVariable search("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  ScopedVariable runtime_folder("XDG_RUNTIME_DIR", runtime.string());
  initialize_runtime(root_);
  write_text_file(root_ / "mtga_games.sqlite3", "");
  write_text_file(root_ / "Deck Logs" / "Dashboard" / "index.html", "<html><body>Dashboard</body></html>");
  set_dashboard_server_allowed(true);

  ASSERT_TRUE(open_dashboard());
  // The opener may return before the browser has run, so this waits up to 200 times 50 ms, or 10
  // seconds.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string cmdline = read_text_file(record);
  const std::optional<std::string> handed = dashboard_url();
  ASSERT_TRUE(handed);

  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(runtime / "tovrin")) pages.push_back(entry.path());
  ASSERT_EQ(pages.size(), 1u);
  const fs::path page = pages.front();
  EXPECT_EQ(*handed, file_uri(page));
  // The page holds the capability, so the owner alone may read and write it, and the folder around
  // it is closed to others as well.
  EXPECT_EQ(fs::status(page).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(runtime / "tovrin").permissions() & fs::perms::all, fs::perms::owner_all);

  const std::string forwarding = read_text_file(page);
  const std::size_t start = forwarding.find("url=http://127.0.0.1:");
  ASSERT_NE(start, std::string::npos) << forwarding;
  // Skips the four characters of "url=" and takes everything up to the closing quote.
  const std::string address = forwarding.substr(start + 4, forwarding.find('"', start) - start - 4);
  const std::size_t marker = address.find("/index.html?tovrin-capability=");
  ASSERT_NE(marker, std::string::npos) << address;
  // The marker text is 30 characters long, and what follows it is the capability. The length check
  // then shows that no further parameter is attached.
  const std::string capability = address.substr(marker + 30);
  ASSERT_EQ(capability.size(), 43u);
  EXPECT_NE(cmdline.find(*handed), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(capability), std::string::npos) << "the capability is on the browser's command line";

  const int port = std::stoi(address.substr(17, marker - 17));
  EXPECT_EQ(status_of(port, "/api/games"), 403);
  EXPECT_EQ(status_of(port, "/dashboard_data.json"), 403);
  // The capability is accepted as a cookie whose name contains the port, and below it is accepted
  // in the query of the page address.
  EXPECT_EQ(
      status_of(port, "/api/health", "Cookie: tovrin-capability-" + std::to_string(port) + "=" + capability + "\r\n"),
      200);
  EXPECT_EQ(status_of(port, address.substr(marker)), 200);
  EXPECT_EQ(app_log_text().find(capability), std::string::npos);

  // Stopping here, before the scoped variables are restored, lets the test see that the page is
  // removed together with its server.
  stop_dashboard_server();
  EXPECT_FALSE(fs::exists(page)) << "the forwarding page outlived its server";
}

}  // namespace
}  // namespace tovrin
