// Every real log goes through the whole parse into one game database: each
// is imported once, holds as many games there as its session found, and a
// second parse of the same bytes adds nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "state/sqlite.h"
#include "support/database_rows.h"
#include "support/folder_parse.h"
#include "support/real_logs.h"
#include "support/sanitized_tree.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

using tovrin::testing::REAL_LOGS;

struct RealLogGames {
  const char* file;
  long long games;     // games of the session, as the players recorded them where they did
  long long complete;  // of those, stored as complete
  const char* why;
};

const std::vector<RealLogGames> REAL_LOG_GAMES = {
    {"session_2026-02-23_0000_standard-bo1", 2, 2, "two Bo1 games"},
    {"session_2026-03-06_0000_pick2-draft-only", 0, 0, "a draft without games"},
    {"session_2026-03-11_2124_trad-standard-bo3", 2, 2, "one Bo3 match won 2-0"},
    {"session_2026-03-15_1157_detailed_logs_disabled", 0, 0, "no game events with Detailed Logs off"},
    {"session_2026-03-22_1232_debug", 10, 10, "ten single-game matches, each finished"},
    {"session_2026-04-11_1835_firewall", 2, 0, "two games cut off by the firewall"},
    {"session_2026-05-01_1751_sealed-matches", 2, 2, "two Sealed Bo1 games"},
    {"session_2026-06-17_1708_brawl", 1, 1, "one Brawl game"},
};

using tovrin::testing::first_column_texts;

class RealLogsImport : public tovrin::testing::RealLogsInAFolder<::testing::Test> {
 protected:
  RealLogsImport() : RealLogsInAFolder("tovrin-real-import-") {}

  Json parse(const fs::path& log) const { return tovrin::testing::parse_in_folder(dir_, log); }
};

TEST_F(RealLogsImport, EachLogImportsOnceWithTheGamesOfItsSession) {
  const fs::path db = dir_ / "data" / "mtga_games.sqlite3";
  long long imported_logs = 0;
  long long stored_games = 0;
  const std::vector<RealLogGames> logs =
      tovrin::testing::real_log_cases_in_this_tree("analysis/real_logs_import", REAL_LOG_GAMES);
  // The parse that finds its bytes stored runs the same steps for any log:
  // the sanitized tree makes it for the first two only, one with games and
  // one without (its share starts with the Bo1 log and the draft).
  const std::size_t parsed_again =
      static_cast<std::size_t>(tovrin::testing::repeats_in_this_tree(static_cast<int>(logs.size()), 2));
  for (std::size_t n = 0; n < logs.size(); ++n) {
    const RealLogGames& c = logs[n];
    const fs::path gz = REAL_LOGS / (std::string(c.file) + ".log.gz");
    if (!fs::exists(gz)) {
      ADD_FAILURE() << gz << " is missing from the real logs.";
      continue;
    }
    const fs::path log = dir_ / (std::string(c.file) + ".log");
    write_file(log, read_gzip_file(gz));

    const Json first = parse(log);
    const Json& imported = first["database_import"];
    EXPECT_EQ(imported["status"], "imported") << c.file;
    EXPECT_EQ(first["games_detected"], c.games) << c.file << ": " << c.why;
    EXPECT_EQ(imported["games_inserted"], c.games) << c.file;
    EXPECT_EQ(imported["games_updated"], 0) << c.file;
    EXPECT_EQ(imported["automatic_export_game_ids"].size(), static_cast<std::size_t>(c.complete)) << c.file;
    const std::string sha = imported["source_sha256"];
    EXPECT_THAT(first_column_texts(
                    db,
                    "SELECT count(*) || ' ' || CAST(total(completion_status = 'complete') AS INTEGER) FROM games "
                    "JOIN imports USING (import_id) WHERE source_sha256 = ?",
                    sha),
                ElementsAre(std::to_string(c.games) + " " + std::to_string(c.complete)))
        << c.file;

    if (n < parsed_again) {
      const Json again = parse(log)["database_import"];
      EXPECT_EQ(again["status"], "already_imported") << c.file;
      EXPECT_EQ(again["source_sha256"], sha) << c.file;
      EXPECT_EQ(again["games_inserted"], 0) << c.file;
      EXPECT_EQ(again["automatic_export_game_ids"], Json::array()) << c.file;
    }
    fs::remove(log);
    ++imported_logs;
    stored_games += c.games;
  }
  EXPECT_THAT(first_column_texts(db, "SELECT count(*) FROM imports"), ElementsAre(std::to_string(imported_logs)));
  EXPECT_THAT(first_column_texts(db, "SELECT count(*) FROM games"), ElementsAre(std::to_string(stored_games)));
  EXPECT_THAT(first_column_texts(db, "PRAGMA integrity_check"), ElementsAre("ok"));
  EXPECT_THAT(first_column_texts(db, "PRAGMA foreign_key_check"), ElementsAre());
}

}  // namespace
}  // namespace tovrin
