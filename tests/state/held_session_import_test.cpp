#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session_import_fixtures.h"
#include "state/session_import.h"
#include "state/sqlite.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace session_import_fixtures;

// Whether another connection holds the write lock of `db_path` now.
bool write_lock_taken(const fs::path& db_path) {
  Database probe = Database::open(db_path);
  probe.set_busy_timeout(std::chrono::milliseconds(0));
  try {
    probe.execute("BEGIN IMMEDIATE");
    probe.execute("ROLLBACK");
    return false;
  } catch (const SqliteError&) {
    return true;
  }
}

// The names in `folder`, sorted; none when it does not exist.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A held import writes its rows first and asks only then: a new database
// does not appear under its name before the answer, and a refusal leaves
// every file as it was, even after a failure of the import's own; an
// allowed one ends as import_session would, also when another import made
// the database while the answer was awaited.  No file of the import's own
// is left anywhere.
TEST_F(SessionImportTest, HeldImportStoresOnlyOnceAllowed) {
  struct Case {
    const char* name;
    bool earlier_import;
    bool spoiled;         // records that cannot be stored: fails after the schema is up
    bool made_meanwhile;  // another import makes the database before the answer
  };
  const Case cases[] = {
      {"new database", false, false, false},           {"earlier import", true, false, false},
      {"failing import", true, true, false},           {"failing import into a new database", false, true, false},
      {"database made meanwhile", false, false, true},
  };
  for (const Case& c : cases) {
    for (const bool allowed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (allowed ? ", allowed" : ", refused"));
      fs::remove_all(db_path_.parent_path());
      if (c.earlier_import) import(log_text(1, 6000), session(1, 1));
      std::string before = c.earlier_import ? file_sha256(db_path_) : "";
      SessionImportInput input = session(2, 2);
      if (c.spoiled) input.games[1]["opponent_name"] = {{"x", 1}};
      int asked = 0;
      bool rows_written = false;
      const auto may_store = [&] {
        ++asked;
        if (c.made_meanwhile) {
          import(log_text(1, 6000), session(1, 1));
          before = file_sha256(db_path_);
        }
        rows_written = fs::exists(db_path_) && write_lock_taken(db_path_);
        return allowed;
      };
      const LogSnapshot log = LogSnapshot::from_bytes(log_text(2), dir_ / "Player.log");
      std::optional<Json> result;
      if (allowed && c.spoiled) {
        EXPECT_THROW(import_session_held(db_path_, log, session_import_view(input), may_store), SessionImportError);
      } else {
        result = import_session_held(db_path_, log, session_import_view(input), may_store);
      }
      EXPECT_EQ(asked, 1);
      // Only an import that reached its commit still holds the lock.
      EXPECT_EQ(rows_written, c.earlier_import && !c.spoiled);
      const bool database_before = c.earlier_import || c.made_meanwhile;
      if (!allowed) {
        EXPECT_EQ(result, std::nullopt);
        if (database_before) EXPECT_EQ(file_sha256(db_path_), before);
        else EXPECT_FALSE(fs::exists(db_path_.parent_path()));
      } else if (!c.spoiled) {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ((*result)["status"], "imported");
        EXPECT_EQ((*result)["database"], db_path_.string());
        // The earlier import stored the first game already.
        EXPECT_EQ((*result)["games_inserted"], database_before ? 1 : 2);
        EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM imports"), ElementsAre(database_before ? "2" : "1"));
        EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM games"), ElementsAre("2"));
      } else {
        // The failed import's rows are gone; the schema stays.
        EXPECT_THAT(strings(db_path_, "SELECT count(*) FROM imports"), ElementsAre(database_before ? "1" : "0"));
      }
      const bool stored_somewhere = allowed || database_before;
      EXPECT_EQ(names_in(dir_), stored_somewhere ? std::vector<std::string>{"analysis"} : std::vector<std::string>{});
      if (stored_somewhere) {
        EXPECT_THAT(names_in(db_path_.parent_path()), ElementsAre("mtga_games.sqlite3"));
      }
    }
  }
}

}  // namespace
}  // namespace tovrin
