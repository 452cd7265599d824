// The whole pipeline (with the statistics, the dashboard data and the
// coaching exports built deck by deck on the workers) writes the same bytes
// with one worker as with eight.  The debug log has three decks to export.
// A ZIP's members are compared, not its bytes: the archive stamps each
// member with the moment it was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "packages/parse_pipeline.h"
#include "support/parse_workers.h"
#include "support/real_logs.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

TEST(ParsePipelineWorkers, OneWorkerAndEightWriteTheSameBytesWithTheExports) {
  std::vector<fs::path> logs;
  for (const std::string name : {"session_2026-03-22_1232_debug", "session_2026-06-17_1708_brawl"}) {
    const fs::path log = tovrin::testing::real_log(name);
    if (log.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real log " << name << " is absent; skipped.";
    logs.push_back(log);
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tovrin-pipeline-workers-" + std::to_string(std::random_device{}()));
  std::optional<std::string> saved;
  if (const char* value = std::getenv("TOVRIN_WORKERS")) saved = value;
  const auto one = tovrin::testing::parse_with_workers(logs, "1", parse_pipeline_stages(), dir, dir / "one");
  const auto eight = tovrin::testing::parse_with_workers(logs, "8", parse_pipeline_stages(), dir, dir / "eight");
  if (saved) setenv("TOVRIN_WORKERS", saved->c_str(), 1);
  else unsetenv("TOVRIN_WORKERS");

  std::size_t zips = 0;
  for (const auto& [name, bytes] : one)
    zips += name.find("Automatic Coaching Exports/") != std::string::npos && name.ends_with("_AI_Coaching.zip");
  EXPECT_GE(zips, 4u);
  std::vector<std::string> names_one, names_eight;
  for (const auto& [name, bytes] : one) names_one.push_back(name);
  for (const auto& [name, bytes] : eight) names_eight.push_back(name);
  ASSERT_EQ(names_one, names_eight);
  for (const auto& [name, bytes] : one) {
    // Not EXPECT_EQ on the texts: a report of megabytes would flood the log.
    if (name.ends_with(".zip")) {
      EXPECT_TRUE(tovrin::testing::zip_members(dir / "one" / name) ==
                  tovrin::testing::zip_members(dir / "eight" / name))
          << name << " holds other members with one worker than with eight";
    } else {
      EXPECT_TRUE(bytes == eight.at(name)) << name << " differs between one worker and eight";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovrin
