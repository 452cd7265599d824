// The parse spreads games over workers; what it writes must not depend on
// how many.  Two real logs are parsed with one worker and with eight, at
// the same start time into the same folders, and every file written (the
// session folders, the routed deck folders, the archive, the history and
// the game database) is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "analysis/parse_command.h"
#include "common/build_config.h"
#include "common/files.h"
#include "support/parse_workers.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

const std::vector<std::string> LOGS = {"session_2026-02-23_0000_standard-bo1", "session_2026-06-17_1708_brawl"};

class ParseWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-parse-workers-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    if (const char* value = std::getenv("TOVRIN_WORKERS")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) setenv("TOVRIN_WORKERS", saved_->c_str(), 1);
    else unsetenv("TOVRIN_WORKERS");
    fs::remove_all(dir_);
  }

  std::map<std::string, std::string> parse_all(const std::vector<fs::path>& logs, const char* workers,
                                               const fs::path& kept) {
    return tovrin::testing::parse_with_workers(logs, workers, default_parse_stages(), dir_, kept);
  }

  fs::path dir_;
  std::optional<std::string> saved_;
};

TEST_F(ParseWorkersTest, OneWorkerAndEightWriteTheSameBytes) {
  std::vector<fs::path> logs;
  for (const std::string& name : LOGS) {
    const fs::path log = tovrin::testing::real_log(name);
    if (log.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real log " << name << " is absent; skipped.";
    logs.push_back(log);
  }
  const auto one = parse_all(logs, "1", dir_ / "one");
  const auto eight = parse_all(logs, "8", dir_ / "eight");
  ASSERT_GT(one.size(), 40u);
  std::vector<std::string> names_one, names_eight;
  for (const auto& [name, bytes] : one) names_one.push_back(name);
  for (const auto& [name, bytes] : eight) names_eight.push_back(name);
  ASSERT_EQ(names_one, names_eight);
  for (const auto& [name, bytes] : one) {
    // Not EXPECT_EQ on the texts: a report of megabytes would flood the log.
    EXPECT_TRUE(bytes == eight.at(name)) << name << " differs between one worker and eight";
  }
}

}  // namespace
}  // namespace tovrin
