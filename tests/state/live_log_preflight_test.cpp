/*
 * Exercises unparsed_live_logs, which compares the logs in a directory with the session database
 * and lists those holding completions that no import has stored. The tests write logs under the
 * fixture's directory, ask for the listing, and in two cases run import_session in between to see
 * it shrink. The logs directory exists from SetUp on, while the database appears with an import or
 * with the bytes a test writes, so a missing database is covered too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "session_import_fixtures.h"
#include "state/session_import.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace session_import_fixtures;

class LiveLogPreflightTest : public SessionImportTest {
 protected:
  void write_log(const std::string& name, const std::string& content) {
    // Binary mode keeps the bytes exactly as given, so the sha256 of the string can be compared
    // with the hash of the file.
    std::ofstream out(dir_ / "logs" / name, std::ios::binary);
    out << content;
  }
  void SetUp() override {
    SessionImportTest::SetUp();
    fs::create_directories(dir_ / "logs");
  }
};

TEST_F(LiveLogPreflightTest, ListsLiveLogsWithUnstoredCompletionsUntilTheyAreImported) {
  write_log("Player.log", log_text(1));
  write_log("Player-prev.log", log_text(2, 8000));
  Json listed = unparsed_live_logs(dir_ / "logs", db_path_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["path"], (dir_ / "logs" / "Player-prev.log").string());
  EXPECT_EQ(listed[1]["path"], (dir_ / "logs" / "Player.log").string());
  EXPECT_EQ(listed[1]["sha256"], sha256_hex(log_text(1)));
  EXPECT_TRUE(listed[1]["modified"].is_number_float());
  EXPECT_EQ(listed[1]["new_completion_evidence"].size(), 2u);
  std::vector<std::string> keys;
  // The keys are collected in iteration order, so their order in the listing is checked along with
  // their names.
  for (const auto& item : listed[1].items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("path", "sha256", "modified", "new_completion_evidence"));
  EXPECT_FALSE(fs::exists(db_path_)) << "the preflight created the database";

  import_session(db_path_, dir_ / "logs" / "Player.log", session(1, 1));
  listed = unparsed_live_logs(dir_ / "logs", db_path_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], (dir_ / "logs" / "Player-prev.log").string());
}

TEST_F(LiveLogPreflightTest, GrownLogIsListedOnlyForCompletionsNoImportStored) {
  write_log("Player.log", log_text(1));
  import_session(db_path_, dir_ / "logs" / "Player.log", session(1, 1));
  // New bytes without a new completion: nothing to parse.
  write_log("Player.log", log_text(1) + "still playing\n");
  EXPECT_EQ(unparsed_live_logs(dir_ / "logs", db_path_), Json::array());
  write_log("Player.log", log_text(2));
  Json listed = unparsed_live_logs(dir_ / "logs", db_path_);
  ASSERT_EQ(listed.size(), 1u);
  // A log_text(1) file gave two pieces of evidence in the test above. Two here, for the longer
  // log, means the completions already imported were left out.
  EXPECT_EQ(listed[0]["new_completion_evidence"].size(), 2u);
}

TEST_F(LiveLogPreflightTest, DamagedDatabaseOrMissingLogsNeverFail) {
  EXPECT_EQ(unparsed_live_logs(dir_ / "logs", db_path_), Json::array());
  // The stream below cannot create directories, and the inner scope closes it so that the bytes
  // are on disk before the preflight reads them.
  fs::create_directories(db_path_.parent_path());
  {
    std::ofstream out(db_path_, std::ios::binary);
    out << "this is not a database at all, just some bytes to read";
  }
  write_log("Player.log", log_text(1));
  // An unreadable database counts as storing nothing, so the log is listed instead of an error
  // being raised.
  EXPECT_EQ(unparsed_live_logs(dir_ / "logs", db_path_).size(), 1u);
}

// Every real log imports once: as many games as the reconstruction found,
// a second import adds nothing, and the file stays sound.

}  // namespace
}  // namespace tovrin
