/*
 * Runs the launcher's command line inside the test process and checks the exit code, both output
 * streams and the files left behind. The fixture points a fake environment at a temporary data
 * root and records browser requests instead of opening them. Its run() passes the arguments to
 * run_launcher and then resets the shared runtime, so one test can issue several commands in a
 * row. Parse stages and the browser opener are process-wide hooks: a test sets its stages before
 * the run that needs them, and TearDown clears both.
 */
#include "desktop/launcher/launcher.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_config.h"
#include "common/json.h"
#include "common/version.h"
#include "desktop/parse_runner.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

// The parse tests depend on its content: two matches are expected from it.
const fs::path SAMPLE_LOG = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "examples" / "Player.log";

struct LauncherRun {
  int code;
  std::string out;
  std::string err;
};

// The data root is named here but not created, so a test can prove that a command touched no user
// data by checking that root_ still does not exist.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from an uninitialised runtime, in case an earlier test in the process left one
    // behind.
    reset_runtime_for_testing();
    root_ = temp_ / "root";
    env_.set("TOVRIN_DATA_ROOT", root_.string());
    set_browser_opener_for_testing([this](const std::string& url) {
      opened_.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    reset_runtime_for_testing();
    set_parse_stages_for_testing(std::nullopt);
    // The opener captures this fixture, so it must be gone before the fixture is destroyed.
    set_browser_opener_for_testing({});
  }
  LauncherRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = run_launcher(args, out, err, env_);
    // One-off commands and parse children run without a display: none of
    // them may start the widget toolkit.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The runtime is bound to the environment it was started with. Dropping it here lets the next
    // run in the same test pick up changed variables.
    reset_runtime_for_testing();
    return {code, out.str(), err.str()};
  }
  fs::path samples_file() const { return root_ / "Tovrin" / "logs" / "live_monitor_diagnostics.jsonl"; }

  TempFolder temp_;
  fs::path root_;
  // Declared after temp_ because its home folder is built from that path, and members are
  // initialised in order of declaration.
  platform::FakeEnvironment env_{{}, temp_.path() / "home"};
  std::vector<std::string> opened_;
};

// The option is recognised before or after others and in shortened forms, down to --v, since no
// other option starts that way.
TEST_F(LauncherTest, VersionWinsOverEveryLaterOption) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--version", "--self-test"}, {"--log", "x", "--version"}, {"--ver"}, {"--show", "--v"}}) {
    const LauncherRun r = run(args);
    EXPECT_EQ(r.code, 0) << args.front();
    EXPECT_EQ(r.out, std::string(APP_VERSION) + "\n");
    EXPECT_EQ(r.err, "");
  }
  // It touches no user data.
  EXPECT_FALSE(fs::exists(root_));
}

// An option may be cut to any prefix that fits one name, and a value may follow as the next
// argument or after an equals sign. When an option is repeated, the last value wins.
TEST(LauncherCommandLine, ReadsPrefixesValuesAndEqualsForms) {
  const LauncherOptions a = parse_launcher_command_line({"--lo", "a.log", "--no", "--work", "r.json"});
  EXPECT_EQ(a.log, "a.log");
  EXPECT_TRUE(a.no_open);
  EXPECT_EQ(a.worker_result, "r.json");
  // After an equals sign the value is taken as it stands: --version becomes the log's name and
  // does not switch on the version option, and an empty value counts as given.
  const LauncherOptions b = parse_launcher_command_line({"--log=--version", "--worker-result=", "--sh"});
  EXPECT_EQ(b.log, "--version");
  EXPECT_FALSE(b.version);
  EXPECT_EQ(b.worker_result, "");
  EXPECT_TRUE(b.show);
  // A lone dash is a value, not an option, so --log accepts it.
  const LauncherOptions c = parse_launcher_command_line({"--log", "-", "--dash", "--diag", "--self"});
  EXPECT_EQ(c.log, "-");
  EXPECT_TRUE(c.dashboard);
  EXPECT_TRUE(c.diagnostics_json);
  EXPECT_TRUE(c.self_test);
  const LauncherOptions last = parse_launcher_command_line({"--log", "first.log", "--log", "second.log"});
  EXPECT_EQ(last.log, "second.log");
}

// Unknown arguments are gathered into one message, and they fail the run even after --version. A
// prefix that fits two options is refused with both names, and a following option is not taken as
// a missing value.
TEST_F(LauncherTest, BadCommandLineExitsTwoWithUsageAndError) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"--version", "stray", "-x"}, "unrecognized arguments: stray -x"},
      {{"--d"}, "ambiguous option: --d could match --diagnostics-json, --dashboard"},
      {{"--s"}, "ambiguous option: --s could match --self-test, --show"},
      {{"--log"}, "argument --log: expected one argument"},
      {{"--log", "--no-open"}, "argument --log: expected one argument"},
      {{"--log", "a.log", "--worker-result"}, "argument --worker-result: expected one argument"},
      {{"--version=2"}, "argument --version: ignored explicit argument '2'"},
  };
  for (const auto& c : cases) {
    const LauncherRun r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, launcher_usage_text() + "tovrin: error: " + c.error + "\n");
  }
  // rfind with position 0 can match at the start only, so this is a "starts with" check.
  EXPECT_EQ(launcher_usage_text().rfind("usage: tovrin [-h] [--version]", 0), 0u);
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(LauncherTest, HelpPrintsDescriptionWithoutTheInternalOption) {
  for (const std::string option : {"--help", "-h", "--he"}) {
    // Help ends the reading of the command line where it stands, so the unknown option after it is
    // never complained about.
    const LauncherRun r = run({"--log", "x.log", option, "--bogus"});
    EXPECT_EQ(r.code, 0) << option;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, launcher_help_text());
  }
  const std::string help = launcher_help_text();
  EXPECT_NE(help.find("\nTovrin launcher\n"), std::string::npos);
  EXPECT_NE(help.find("--log LOG"), std::string::npos);
  EXPECT_NE(help.find("--no-open"), std::string::npos);
  // The option for the parse child's result file is accepted but kept out of the help text.
  EXPECT_EQ(help.find("worker"), std::string::npos);
}

TEST_F(LauncherTest, WithoutACommandOrDisplayTheDesktopExplains) {
  // The widget toolkit would abort the process without a display: the
  // desktop application says why and ends with 1 before starting it.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--show"}, {"--no-open"}, {"--worker-result", "r.json"}}) {
    const LauncherRun r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Tovrin needs a graphical desktop session; no display was found.\n");
  }
  // A result path without --log does not start a parse, so no result file appears.
  EXPECT_FALSE(fs::exists(temp_ / "r.json"));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(LauncherTest, SelfTestReportsTheInstallationOfTheDataRoot) {
  const LauncherRun r = run({"--self-test"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const Json report = Json::parse(r.out);
  std::vector<std::string> keys;
  // Keys are collected in the order they were printed, so the comparison below also fixes the
  // order of the report.
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "installation", "settings_exists", "card_lookup_exists",
                                            "overrides_exists", "extractor"}));
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["extractor"], Json::parse(R"({"ok": true, "algorithm": "pair_map_heuristic_v1"})"));
  EXPECT_EQ(report["installation"]["data_root"], fs::absolute(root_).string());
  // The runtime is initialised from the data root: its settings file is made.
  EXPECT_EQ(report["settings_exists"], true);
  EXPECT_TRUE(fs::is_regular_file(root_ / "Tovrin" / "settings.json"));
}

TEST_F(LauncherTest, MissingLogWritesExactWorkerResult) {
  const fs::path result = temp_ / "r.json";
  const LauncherRun r = run({"--log", "/nope", "--worker-result", result.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The file is compared as text, not as parsed JSON, so spacing and key order count too. In the
  // raw string \n is a backslash and an n, the escaped form that stands in the file.
  EXPECT_EQ(read_text_file(result), R"({"ok": false, "output": "The selected log does not exist:\n/nope"})");
  EXPECT_TRUE(fs::is_regular_file(root_ / "Tovrin" / "settings.json"));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(LauncherTest, LogWithoutWorkerResultPrintsTheOutput) {
  const LauncherRun r = run({"--log", "/nope"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "The selected log does not exist:\n/nope\n");
}

TEST_F(LauncherTest, NonAsciiParseErrorIsEscapedInTheResult) {
  ParseStages stages;
  // The stage throws the real accented letter in UTF-8. The raw string expected below holds the
  // six ASCII characters of its escape, so the result file stays pure ASCII.
  stages.reconstruction.push_back(
      [](ParseContext&) { throw std::runtime_error("Journal illisible \u00e0 la ligne 3."); });
  set_parse_stages_for_testing(stages);
  const fs::path result = temp_ / "r.json";
  const LauncherRun r = run({"--log", SAMPLE_LOG.string(), "--no-open", "--worker-result", result.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_text_file(result), R"({"ok": false, "output": "Journal illisible \u00e0 la ligne 3.\n\n"})");
}

TEST_F(LauncherTest, SuccessfulParseOpensTheDashboardUnlessNoOpen) {
  set_parse_stages_for_testing(ParseStages{});
  // The page exists before the first run, so the empty list of opened addresses is due to
  // --no-open and not to a missing dashboard.
  write_text_file(root_ / "Deck Logs" / "Dashboard" / "index.html", "<html></html>");
  const LauncherRun quiet = run({"--log", SAMPLE_LOG.string(), "--no-open"});
  EXPECT_EQ(quiet.code, 0) << quiet.out;
  // The stages are empty, so this count does not depend on them.
  EXPECT_EQ(Json::parse(quiet.out)["matches_detected"], 2);
  EXPECT_TRUE(opened_.empty());

  const LauncherRun opening = run({"--log", SAMPLE_LOG.string()});
  EXPECT_EQ(opening.code, 0);
  EXPECT_EQ(opened_, std::vector<std::string>{file_uri(root_ / "Deck Logs" / "Dashboard" / "index.html")});
  EXPECT_NE(read_text_file(root_ / "Tovrin" / "logs" / "tovrin.log").find(" INFO Parser finished log="),
            std::string::npos);
}

// The value is compared exactly: " 1" with its leading space does not count, nor do words such as
// true. The refused values come first, because the samples file stays once it has been written.
TEST_F(LauncherTest, ParserSamplesOnlyWhenWorkerVariableIsExactlyOne) {
  set_parse_stages_for_testing(ParseStages{});
  for (const std::string value : {"true", "yes", "0", " 1"}) {
    env_.set("TOVRIN_PARSER_WORKER", value);
    EXPECT_EQ(run({"--log", SAMPLE_LOG.string(), "--no-open"}).code, 0);
    EXPECT_FALSE(fs::exists(samples_file())) << value;
  }
  env_.set("TOVRIN_PARSER_WORKER", "1");
  EXPECT_EQ(run({"--log", SAMPLE_LOG.string(), "--no-open"}).code, 0);
  std::istringstream lines(read_text_file(samples_file()));
  std::vector<Json> samples;
  for (std::string line; std::getline(lines, line);) samples.push_back(Json::parse(line));
  // At least two samples are needed to show more than a single entry; the last one must carry the
  // final phase.
  ASSERT_GE(samples.size(), 2u);
  for (const Json& sample : samples) EXPECT_EQ(sample["role"], "parser");
  EXPECT_EQ(samples.back()["phase"], "complete");
}

TEST_F(LauncherTest, SamplerStopsAlsoWhenTheParseFails) {
  ParseStages stages;
  stages.reconstruction.push_back([](ParseContext&) { throw std::runtime_error("Broken."); });
  set_parse_stages_for_testing(stages);
  env_.set("TOVRIN_PARSER_WORKER", "1");
  EXPECT_EQ(run({"--log", SAMPLE_LOG.string(), "--no-open"}).code, 1);
  std::istringstream lines(read_text_file(samples_file()));
  std::vector<Json> samples;
  for (std::string line; std::getline(lines, line);) samples.push_back(Json::parse(line));
  ASSERT_GE(samples.size(), 2u);
  // The last sample names the phase in which the stage threw, not "complete", so the file tells
  // where a failed parse stopped.
  EXPECT_EQ(samples.back()["phase"], "reconstructing_evidence");
}

// An absent dashboard is reported by the exit code alone, with both streams empty.
TEST_F(LauncherTest, DashboardCommandExitsOneWithNothingToOpen) {
  const LauncherRun none = run({"--dashboard"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  EXPECT_TRUE(opened_.empty());

  write_text_file(root_ / "Deck Logs" / "Dashboard" / "index.html", "<html></html>");
  const LauncherRun some = run({"--dash"});
  EXPECT_EQ(some.code, 0);
  EXPECT_EQ(opened_, std::vector<std::string>{file_uri(root_ / "Deck Logs" / "Dashboard" / "index.html")});
}

TEST_F(LauncherTest, DiagnosticsJsonReportsTheArenaLogFolderOfTheProfile) {
  const fs::path profile = temp_ / "profile";
  env_.set("USERPROFILE", profile.string());
  const LauncherRun before = run({"--diagnostics-json"});
  EXPECT_EQ(before.code, 0);
  ASSERT_FALSE(before.out.empty());
  EXPECT_EQ(before.out.back(), '\n');
  const Json missing = Json::parse(before.out);
  EXPECT_EQ(missing["status"], "attention_needed");
  EXPECT_EQ(missing["gameplay_records_detected"], false);
  // Parsing the output and formatting it again must give the same bytes, which ties the command to
  // report_json plus one newline.
  EXPECT_EQ(report_json(missing) + "\n", before.out);

  const fs::path arena = profile / "AppData" / "LocalLow" / "Wizards Of The Coast" / "MTGA";
  fs::create_directories(arena);
  fs::copy_file(SAMPLE_LOG, arena / "Player.log");
  const Json present = Json::parse(run({"--diagnostics-json"}).out);
  EXPECT_EQ(present["status"], "healthy");
  EXPECT_EQ(present["gameplay_records_detected"], true);
  // Two entries are listed although one file was copied, so the list is not limited to the logs
  // that exist.
  ASSERT_EQ(present["logs"].size(), 2u);
  // No user data is touched.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(LauncherTest, UnwritableDataRootIsAFatalStartupError) {
  // A regular file in the place of a parent folder makes creating the root fail whatever the
  // user's rights, where a permission bit would not stop an administrator.
  write_text_file(temp_ / "blocker", "a file, not a folder");
  env_.set("TOVRIN_DATA_ROOT", (temp_ / "blocker" / "root").string());
  const LauncherRun r = run({"--log", SAMPLE_LOG.string(), "--no-open"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Tovrin could not start", 0), 0u) << r.err;
}

// A saved data root on an unplugged drive: the one-off commands refuse it
// instead of making it again with an empty database on the wrong disk.
TEST_F(LauncherTest, OneOffCommandsRefuseASavedRootThatIsGone) {
  // SetUp named a data root through this variable; it has to go so that the choice saved in the
  // bootstrap file is used.
  env_.unset("TOVRIN_DATA_ROOT");
  const fs::path bootstrap = temp_ / "bootstrap.json";
  const fs::path gone = temp_ / "unplugged" / "MTGA Logs";
  const std::string saved = R"({"selected_data_root": ")" + gone.string() + R"("})";
  write_text_file(bootstrap, saved);
  env_.set("TOVRIN_BOOTSTRAP_PATH", bootstrap.string());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--log", SAMPLE_LOG.string(), "--no-open"}, std::vector<std::string>{"--dashboard"}}) {
    const LauncherRun r = run(args);
    EXPECT_EQ(r.code, 1) << args.front();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Tovrin cannot access its saved data location:\n\n" + gone.string() +
                         "\n\nNo replacement database was created. Reconnect the location and try again, or start "
                         "Tovrin to choose another folder.\n");
    EXPECT_FALSE(fs::exists(temp_ / "unplugged"));
    // The saved choice must survive the refusal unchanged, so that reconnecting the drive is
    // enough to get the data back.
    EXPECT_EQ(read_text_file(bootstrap), saved);
  }
}

}  // namespace
}  // namespace tovrin
