// Every real log parses end to end, and its match outcomes agree with what
// the players recorded (sessions.md), where they recorded them.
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

struct RealLog {
  const char* file;
  std::vector<std::string> outcomes;  // in the order of matches.json
  const char* why;
  // The program's own card lookup names every card of the latest deck but
  // these; the commander, for Brawl.
  std::vector<long long> unresolved_card_ids = {};
  const char* commander = nullptr;
};

const std::vector<RealLog> REAL_LOG_CASES = {
    {"session_2026-02-23_0000_standard-bo1", {"win", "loss"}, "Bo1 win by concession, then a loss"},
    {"session_2026-03-11_2124_trad-standard-bo3", {"win"}, "one Bo3 match won 2-0"},
    // The player won one game, but with Detailed Logs off the log holds no
    // room events: no match can be read from it.
    {"session_2026-03-15_1157_detailed_logs_disabled", {}, "no structured records"},
    // sessions.md does not record the result; the log's final result names
    // the opponent's team after a concession.
    {"session_2026-06-17_1708_brawl", {"loss"}, "one Brawl match conceded", {}, "Hei Bai, Forest Guardian"},
    {"session_2026-05-01_1751_sealed-matches", {"win", "win"}, "two Sealed matches won"},
    // Connection tests: both matches were cut off and never completed.
    {"session_2026-04-11_1835_firewall", {"unknown", "unknown"}, "matches that never complete", {75864}},
    {"session_2026-03-06_0000_pick2-draft-only", {}, "a draft without games"},
    // Ten matches in the order they started, the 9:28 AM match first.
    {"session_2026-03-22_1232_debug",
     {"win", "loss", "loss", "loss", "loss", "win", "win", "win", "loss", "win"},
     "ten matches"},
};

class RealLogsParse : public tovrin::testing::RealLogsInAFolder<::testing::TestWithParam<RealLog>> {
 protected:
  RealLogsParse() : RealLogsInAFolder("tovrin-real-parse-") {}
};

TEST_P(RealLogsParse, ParsesAndAgreesWithTheRecordedOutcomes) {
  const RealLog& c = GetParam();
  const fs::path log = tovrin::testing::real_log(c.file);
  if (log.empty())
    TOVRIN_SKIP_WITHOUT_SHARED_DATA() << REAL_LOGS / (std::string(c.file) + ".log.gz") << " is absent; skipped.";
  write_file(
      dir_ / "settings.json",
      Json{{"deck_logs_root", (dir_ / "Deck Logs").string()}, {"analysis_root", (dir_ / "analysis").string()}}.dump());
  std::ostringstream out, err;
  const int status =
      run_parse_command(tovrin::testing::parse_arguments(log, dir_ / "settings.json", dir_ / "archive"), out, err);
  ASSERT_EQ(status, 0) << c.file << ": " << err.str();
  const Json summary = Json::parse(out.str());
  EXPECT_EQ(summary["matches_detected"], c.outcomes.size()) << c.why;
  const Json matches =
      Json::parse(read_file(fs::path(summary["session_directory"].get<std::string>()) / "matches.json"));
  std::vector<std::string> outcomes;
  for (const Json& match : matches) outcomes.push_back(match["outcome"]);
  EXPECT_EQ(outcomes, c.outcomes) << c.why;
  long long wins = 0, losses = 0;
  for (const auto& o : c.outcomes) {
    wins += o == "win";
    losses += o == "loss";
  }
  EXPECT_EQ(summary["unresolved_card_ids"], Json(c.unresolved_card_ids)) << c.why;
  EXPECT_EQ(summary["commander"], c.commander ? Json(c.commander) : Json(nullptr)) << c.why;
  EXPECT_EQ(summary["wins"], wins);
  EXPECT_EQ(summary["losses"], losses);
}

INSTANTIATE_TEST_SUITE_P(Logs, RealLogsParse,
                         ::testing::ValuesIn(tovrin::testing::real_log_cases_in_this_tree("analysis/real_logs_parse",
                                                                                          REAL_LOG_CASES)),
                         tovrin::testing::RealLogCaseName());

}  // namespace
}  // namespace tovrin
