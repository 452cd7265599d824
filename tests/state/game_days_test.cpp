/*
 * Runs the expression from normalised_day_sql in an in-memory database on slash-separated and ISO
 * start times, reusing one prepared statement.
 */
#include "state/game_days.h"

#include <gtest/gtest.h>

#include "state/sqlite.h"

namespace tovrin {
namespace {

TEST(NormalisedDay, BothStartFormsBecomeOneDay) {
  Database db = Database::open_in_memory();
  Statement day = db.prepare("SELECT " + normalised_day_sql("?1"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3/7/2025 9:05:00 PM", "2025-03-07"},
      {"12/25/2024 21:05:00", "2024-12-25"},
      {"2025-03-07T21:05:00-06:00", "2025-03-07"},
      {"2025-03-07", "2025-03-07"},
  };
  for (const auto& [start, expected] : cases) {
    day.reset();
    day.bind(1, start);
    ASSERT_TRUE(day.step());
    // The offset is not applied: 21:05 at -06:00 is already 8 March in UTC, yet the 7th is
    // expected.
    EXPECT_EQ(day.column_text(0), expected) << start;
  }
  day.reset();
  day.bind(1, nullptr);
  ASSERT_TRUE(day.step());
  EXPECT_EQ(day.column_type(0), SqliteType::null);
}

}  // namespace
}  // namespace tovrin
