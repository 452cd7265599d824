// Every real log gives a complete session: the combined folder with all its
// reports, one routed session per deck group, and nothing written outside
// the deck logs root, the processed-log archive and the analysis root.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "analysis/parse_command.h"
#include "common/archive.h"
#include "common/build_config.h"
#include "common/files.h"
#include "support/parse_arguments.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::REAL_LOGS;

// The base name has no extension because the test adds ".log.gz" to find the packed log and ".log"
// to name the unpacked one.
struct RealSession {
  const char* file;
  // With "" a log may route nothing at all. Either other value also demands at least one routed
  // package, and holds every routed entry of that log to the same route.
  const char* expected_route;  // "tracked", "Limited", or "" for no check
};

const std::vector<RealSession> REAL_SESSIONS = {
    {"session_2026-02-23_0000_standard-bo1", ""},           {"session_2026-03-11_2124_trad-standard-bo3", "tracked"},
    {"session_2026-03-15_1157_detailed_logs_disabled", ""}, {"session_2026-06-17_1708_brawl", ""},
    {"session_2026-05-01_1751_sealed-matches", "Limited"},  {"session_2026-04-11_1835_firewall", ""},
    {"session_2026-03-06_0000_pick2-draft-only", ""},       {"session_2026-03-22_1232_debug", ""},
};

// Compares path text without asking the disk, so symbolic links are not followed. Under the root
// "/t/Deck Logs", "/t/Deck Logs/a" becomes "a" and passes, while "/t/analysis" becomes
// "../analysis" and fails.
bool inside(const fs::path& path, const fs::path& root) {
  // Both sides are normalized first, or "/t/Deck Logs/../b" would keep its prefix and pass for a
  // path under the root.
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  // An empty result means that no relative path exists, as between an absolute and a relative
  // path. The root itself gives "." and counts as inside.
  return !relative.empty() && *relative.begin() != "..";
}

class RealLogsSession : public tovrin::testing::RealLogsInAFolder<::testing::TestWithParam<RealSession>> {
 protected:
  RealLogsSession() : RealLogsInAFolder("tovrin-real-session-") {}
};

TEST_P(RealLogsSession, WritesTheCompleteSessionAndRoutesEveryDeckGroup) {
  const RealSession& c = GetParam();
  const fs::path gz = REAL_LOGS / (std::string(c.file) + ".log.gz");
  if (!fs::exists(gz)) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << gz << " is absent; skipped.";
  // The log and the settings get a folder of their own, so that the file count at the end can show
  // whether the parse wrote beside its input.
  const fs::path source = dir_ / "source";
  const fs::path log = source / (std::string(c.file) + ".log");
  write_file(log, read_gzip_file(gz));
  const fs::path deck_logs = dir_ / "Deck Logs";
  // Both roots point into the test's folder; what the parse writes under them then lands where the
  // checks below look.
  write_file(source / "settings.json",
             Json{{"analysis_root", (dir_ / "analysis").string()}, {"deck_logs_root", deck_logs.string()}}.dump());
  std::ostringstream out, err;
  const int status =
      run_parse_command(tovrin::testing::parse_arguments(log, source / "settings.json", dir_ / "archive"), out, err);
  // Stops here on failure, since the summary parsed next exists only if the command succeeded.
  ASSERT_EQ(status, 0) << c.file << ": " << err.str();
  const Json summary = Json::parse(out.str());

  const fs::path session = summary["session_directory"].get<std::string>();
  // The list holds for every log, so a draft without games must still give each of these folders.
  for (const char* folder : {"game-boundaries", "game-details", "zone-tracking", "turn-actions", "commander-tracking",
                             "combat-analysis", "gameplay-insights", "coaching", "deck-history", "gameplay-metrics",
                             "performance-statistics", "interaction-analysis", "reports"}) {
    EXPECT_TRUE(fs::is_directory(session / folder)) << c.file << ": " << folder;
  }
  for (const char* file : {"games.json", "turns.json", "actions.json", "summary.json", "session_info.txt"}) {
    EXPECT_TRUE(fs::is_regular_file(session / file)) << c.file << ": " << file;
  }
  EXPECT_EQ(Json::parse(read_file(session / "games.json")).size(), summary["games_detected"].get<std::size_t>());
  EXPECT_TRUE(summary.contains("coaching"));

  const Json& routed = summary["routed_packages"];
  // One package per deck group. The sizes may both be 0, which is why a log with an expected route
  // is checked for emptiness after the loop.
  ASSERT_EQ(routed.size(), summary["deck_groups"].size()) << c.file;
  // A session folder starts with its date, so "2026-03-14_1902" gives "2026", the year folder
  // expected in the archive.
  const std::string year = session.filename().string().substr(0, 4);
  for (const Json& entry : routed) {
    const fs::path folder = entry["session_directory"].get<std::string>();
    EXPECT_TRUE(inside(folder, deck_logs)) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder / "summary.json")) << folder;
    if (std::string(c.expected_route) == "tracked") {
      EXPECT_EQ(entry["analysis_mode"], "tracked") << c.file;
      // The session folder lies two levels below: one folder in between, then the one named by its
      // stamp.
      EXPECT_EQ(folder.parent_path().parent_path().filename(), "Parser Output") << folder;
    } else if (std::string(c.expected_route) == "Limited") {
      EXPECT_EQ(entry["analysis_mode"], "archive_only") << c.file;
      EXPECT_EQ(folder.parent_path().parent_path(), deck_logs / "Archive" / year / "Limited") << folder;
    }
  }
  // The loop above passes without a single check when nothing was routed.
  if (c.expected_route[0] != '\0') {
    EXPECT_FALSE(routed.empty()) << c.file;
  }

  // The parse writes only under the deck logs root, the archive and the
  // analysis root (the game database).
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // Looks at the direct children of the test folder only; "source" is the one the test made
    // itself.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Deck Logs" || name == "archive" || name == "analysis" || name == "source") << name;
  }
  std::vector<std::string> source_files;
  for (const auto& entry : fs::directory_iterator(source)) source_files.push_back(entry.path().filename().string());
  // The log and settings.json, both written by the test.
  EXPECT_EQ(source_files.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Logs, RealLogsSession,
                         ::testing::ValuesIn(tovrin::testing::real_log_cases_in_this_tree("analysis/real_logs_session",
                                                                                          REAL_SESSIONS)),
                         tovrin::testing::RealLogCaseName());

}  // namespace
}  // namespace tovrin
