/*
 * Checks the path from raw log bytes to the advice shown to a player. Logs come from the RECON
 * fixtures or are written into a temporary folder; diagnose_log judges one file, while
 * inspect_arena_logs reports on a folder's current and previous log together. That report is then
 * the input of both detailed_logs_onboarding_state and diagnostics_text, so its keys are a
 * contract between them. The Detailed Logs setting travels separately:
 * windows_detailed_logs_enabled reads it from a registry or a Wine prefix as an optional bool, and
 * a caller has to pass it to inspect_arena_logs for it to count.
 */
#include "reconstruction/log_diagnostics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "platform/arena_paths.h"
#include "support/recon_fixture.h"

namespace tovrin {
namespace {

using tovrin::testing::RECON;

// Owns a new, empty directory for as long as the object lives. Logs written below path() vanish
// with it, so it must outlive every call that reads them.
class Folder {
 public:
  Folder() {
    // Shared by all instances in the process, so two folders alive at once get different suffixes,
    // such as -0 and -1; the process id keeps test binaries running in parallel apart.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tovrin-diagnostics-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a run that ended without its destructors may have left this very
    // name behind; stale logs there would change the results.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The same advice is expected whether one structure is missing or all of them.
const char* const MISSING_REVIEW = "Review parser compatibility before trusting coaching output.";

// A single structure with a count of zero is enough to turn a log into a warning, even when
// matches and game states were found.
TEST(LogDiagnosis, FixtureLogsHealthyAndPreviousLogWithoutCourseDecks) {
  const LogDiagnosis current = diagnose_log(RECON / "Player.log");
  EXPECT_EQ(current["status"], "healthy");
  EXPECT_EQ(current["missing_expected_structures"], Json::array());
  EXPECT_EQ(current["recommendation"], "No structural regression was detected.");
  EXPECT_EQ(current["malformed_sections"], 0);

  const LogDiagnosis previous = diagnose_log(RECON / "Player-prev.log");
  EXPECT_EQ(previous["status"], "warning");
  EXPECT_EQ(previous["missing_expected_structures"], Json::parse(R"(["course_decks"])"));
  EXPECT_EQ(previous["recommendation"], MISSING_REVIEW);
  EXPECT_EQ(previous["records_read"], 5);
  // The counts add up to more than the 5 records read because one record may count under several
  // structures; only the zero, course_decks, is listed as missing.
  EXPECT_EQ(previous["expected_record_counts"],
            Json::parse(R"({"gre_messages":3,"game_state":3,"course_decks":0,"matches":5})"));
}

// Three of the six lines are records. The first holds gre_messages, game_state and a nested
// matchID; the second holds a course deck and both spellings of the match id, yet adds one to
// matches, giving 2. The third differs in letter case from the known names, so it is read but
// counted nowhere. The object split over two lines is neither a record nor a malformed section.
TEST(LogDiagnosis, CountsEachRecordForEveryStructureItCarries) {
  // The line ends are mixed on purpose: LF, CRLF and a lone CR must each separate records, or two
  // objects would run together and the total would drop below 3.
  const std::string log =
      "[UnityCrossThreadLogger] not json\n"
      R"({"greToClientEvent":{"gameStateMessage":{},"matchID":"m"}})"
      "\r\n"
      R"({"CourseDeckSummary":{},"matchId":"m","matchID":"m"})"
      "\r"
      R"({"coursedeck":1,"GameStateMessage":1})"
      "\n"
      R"({"split":)"
      "\n"
      "1}\n";
  Folder folder;
  write_file(folder.path() / "Player.log", log);
  const LogDiagnosis diagnosis = diagnose_log(folder.path() / "Player.log");
  // Compares the whole diagnosis, so a field added to or dropped from the result fails here too.
  EXPECT_EQ(diagnosis, Json::parse(R"({"status":"healthy","records_read":3,"malformed_sections":0,
      "expected_record_counts":{"gre_messages":1,"game_state":1,"course_decks":1,"matches":2},
      "missing_expected_structures":[],"recommendation":"No structural regression was detected."})"));
}

// Both cases read no records; malformed_sections tells them apart, 0 for an empty file and 1 for
// one that can't be opened. A missing file is reported in the result and doesn't throw.
TEST(LogDiagnosis, EmptyAndMissingLogsAreWarnings) {
  Folder folder;
  write_file(folder.path() / "empty.log", "");
  const LogDiagnosis empty = diagnose_log(folder.path() / "empty.log");
  EXPECT_EQ(empty["status"], "warning");
  EXPECT_EQ(empty["records_read"], 0);
  EXPECT_EQ(empty["malformed_sections"], 0);
  EXPECT_EQ(empty["missing_expected_structures"],
            Json::parse(R"(["gre_messages","game_state","course_decks","matches"])"));
  EXPECT_EQ(empty["recommendation"], MISSING_REVIEW);

  const LogDiagnosis missing = diagnose_log(folder.path() / "absent.log");
  EXPECT_EQ(missing["status"], "warning");
  EXPECT_EQ(missing["malformed_sections"], 1);
  EXPECT_EQ(missing["records_read"], 0);
}

// One healthy log suffices for a healthy report: the previous log keeps its own warning without
// lowering the overall status. No setting is passed, so detailed_logs_likely_enabled follows here
// from the records found.
TEST(ArenaLogReport, FixtureFolderIsHealthyAndVerified) {
  const Json report = inspect_arena_logs(RECON);
  EXPECT_EQ(report["status"], "healthy");
  EXPECT_EQ(report["gameplay_records_detected"], true);
  EXPECT_EQ(report["detailed_logs_likely_enabled"], true);
  EXPECT_EQ(report["guidance"], "At least one Arena log contains match and game-state records.");
  // Stops the test on a wrong size, before the entries are indexed below.
  ASSERT_EQ(report["logs"].size(), 2u);
  const Json& current = report["logs"][0];
  std::vector<std::string> keys;
  for (auto it = current.begin(); it != current.end(); ++it) keys.push_back(it.key());
  // Pins the order of the keys as well as their names, which a comparison of objects might not
  // show as plainly.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "exists", "path", "size", "modified", "status", "records_read",
                                      "gre_messages", "game_state", "matches", "games_possible", "recommendation"}));
  EXPECT_EQ(current["name"], "Player.log");
  // Asks the file system for the size, so editing the fixture needs no new number here.
  EXPECT_EQ(current["size"], std::filesystem::file_size(RECON / "Player.log"));
  EXPECT_TRUE(current["modified"].is_number_float());
  EXPECT_EQ(report["logs"][1]["name"], "Player-prev.log");
  EXPECT_EQ(report["logs"][1]["status"], "warning");
  // Without course decks the previous log still makes games possible.
  EXPECT_EQ(report["logs"][1]["games_possible"], true);
  EXPECT_EQ(detailed_logs_onboarding_state(report)["state"], "verified");
}

// With no records, only a setting of true changes the guidance; unknown and false give the same
// answers. An acknowledgement turns not_detected into acknowledged_unverified but still needs
// attention, and it has no effect once the setting is true.
TEST(ArenaLogReport, MissingLogsGiveGuidanceByTheSettingAndTheAcknowledgement) {
  Folder folder;
  struct Case {
    // No value means the setting could not be determined, which is distinct from off.
    std::optional<bool> setting;
    bool acknowledged;
    bool likely_enabled;
    const char* guidance_start;
    const char* state;
    bool needs_attention;
  };
  const std::vector<Case> cases = {
      {true, false, true, "Detailed Logs are enabled, but no gameplay records are present yet.", "no_game_yet", false},
      {std::nullopt, false, false, "No gameplay records were found.", "not_detected", true},
      {false, false, false, "No gameplay records were found.", "not_detected", true},
      {std::nullopt, true, false, "No gameplay records were found.", "acknowledged_unverified", true},
      {true, true, true, "Detailed Logs are enabled", "no_game_yet", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.acknowledged ? " acknowledged" : ""));
    const Json report = inspect_arena_logs(folder.path(), c.setting);
    EXPECT_EQ(report["status"], "attention_needed");
    // An absent log has just these four keys, so readers of the report must check exists before
    // using size or the counts.
    EXPECT_EQ(report["logs"][0],
              Json::parse(R"({"name":"Player.log","exists":false,"status":"missing","games_possible":false})"));
    EXPECT_EQ(report["detailed_logs_likely_enabled"], c.likely_enabled);
    EXPECT_EQ(report["gameplay_records_detected"], false);
    // rfind from position 0 can match only at the start, making this a prefix test; the rest of
    // the guidance is left open.
    EXPECT_EQ(report["guidance"].get<std::string>().rfind(c.guidance_start, 0), 0u) << report["guidance"];
    const Json state = detailed_logs_onboarding_state(report, c.acknowledged);
    EXPECT_EQ(state["state"], c.state);
    EXPECT_EQ(state["needs_attention"], c.needs_attention);
  }
  EXPECT_EQ(detailed_logs_onboarding_state(inspect_arena_logs(folder.path()))["message"],
            "Before playing, enable Options > Account > Detailed Logs (Plugin Support) in Arena, then restart Arena.");
}

TEST(ArenaLogReport, TextRendersEachLogWithGroupedNumbers) {
  Folder folder;
  // 1,200,000 bytes of one healthy-looking log.
  std::string log = R"({"greToClientEvent":{"gameStateMessage":{}},"matchId":"m","CourseDeck":{}})"
                    "\n";
  // Fills up to exactly 1,200,000 bytes, the 1 being the final newline. The filler line isn't
  // JSON, so the record counts stay at 1.
  log += std::string(1'200'000 - log.size() - 1, 'x') + "\n";
  write_file(folder.path() / "Player.log", log);
  const Json report = inspect_arena_logs(folder.path());
  EXPECT_EQ(diagnostics_text(report),
            "Arena Log Diagnostics\n"
            "\n"
            "Player.log: Healthy\n"
            "  Size: 1,200,000 bytes\n"
            "  Match records: 1\n"
            "  Game-state records: 1\n"
            "Player-prev.log: Not found\n"
            "\n"
            "Detailed Logs: Gameplay records detected\n"
            "At least one Arena log contains match and game-state records.\n"
            "\n"
            "Arena rotates the previous session into Player-prev.log. Tovrin checks both files and protects duplicate "
            "imports by content hash.");
  Json awaiting = inspect_arena_logs(folder.path() / "none", true);
  // The newlines on both sides make the search match a complete line, not part of a longer one.
  EXPECT_NE(diagnostics_text(awaiting).find("\nDetailed Logs: Enabled; awaiting a game\n"), std::string::npos);
  EXPECT_NE(diagnostics_text(inspect_arena_logs(folder.path() / "none")).find("\nDetailed Logs: Not detected\n"),
            std::string::npos);
}

// Covers both sides of the first separator, 999 and 1000, a full leading group that must not start
// with a comma, and a minus sign that stays in front of the digits.
TEST(ArenaLogReport, GroupedCounts) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1200000, "1,200,000"}, {-45000, "-45,000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(grouped_count(value), text);
}

// An absent value stays unknown instead of becoming false, and the number 1 and the text "1" both
// read as on.
TEST(DetailedLogsSetting, ReadsArenasRegistryValueAsATruthValue) {
  const std::string key(platform::ARENA_REGISTRY_KEY);
  struct Case {
    std::optional<platform::RegistryValue> value;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {platform::RegistryValue{std::uint32_t{1}}, true},
      {platform::RegistryValue{std::uint32_t{0}}, false},
      {platform::RegistryValue{std::string("1")}, true},
      {platform::RegistryValue{std::string()}, false},
  };
  for (const Case& c : cases) {
    platform::FakeRegistry registry;
    // Makes the key exist in every case with a truthy neighbour, so the unset case proves that the
    // lookup goes by value name and not by the key's presence.
    registry.write(key, "SomeOtherValue", std::uint32_t{1});
    if (c.value) registry.write(key, DETAILED_LOGS_REGISTRY_VALUE, *c.value);
    EXPECT_EQ(windows_detailed_logs_enabled(registry), c.expected);
  }
}

TEST(DetailedLogsSetting, ReadsTheWinePrefixUserRegistry) {
  Folder folder;
  const auto prefix = folder.path() / "prefix";
  const auto profile = prefix / "drive_c" / "users" / "player";
  std::filesystem::create_directories(profile / "AppData" / "LocalLow" / "Wizards Of The Coast" / "MTGA");
  platform::FakeEnvironment env({{"WINEPREFIX", prefix.string()}, {"USER", "player"}}, folder.path() / "home");
  // Has to run before user.reg is written: a prefix without that file leaves the setting unknown.
  EXPECT_EQ(windows_detailed_logs_enabled(env), std::nullopt);

  // Registry files double the backslashes in key names, and the C++ literal doubles them again,
  // hence four here for each path separator. The dword is hexadecimal text, read as 1.
  write_file(prefix / "user.reg",
             "WINE REGISTRY Version 2\n\n"
             "[Software\\\\Wizards Of The Coast\\\\MTGA] 1700000000\n"
             "\"UseVerboseLogs_h1628246859\"=dword:00000001\n");
  EXPECT_EQ(windows_detailed_logs_enabled(env), true);
  const Json report = default_arena_log_report(env);
  EXPECT_EQ(report["logs"][0]["exists"], false);
  EXPECT_EQ(report["detailed_logs_likely_enabled"], false);  // printed without the registry value
}

}  // namespace
}  // namespace tovrin
