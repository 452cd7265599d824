/*
 * Pins how note stamps become numbers. The text is read as the wall-clock time it shows and
 * counted in seconds from 1970 as if that clock ran on UTC, while an offset is reported apart from
 * it. Tables of stamps go through the parsers first, then such seconds are turned back into dates
 * and day numbers, before 1970 as well.
 */
#include "state/note_times.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovrin {
namespace {

// 2026-03-01 18:30:05 as seconds since 1970.
constexpr long long EVENING = 1772389805;

TEST(NoteTimes, ReadsTheFourFormsAsWallClockTime) {
  struct Case {
    const char* text;
    std::optional<long long> seconds;
  };
  // The noon and midnight rows subtract from 18:30:05: 12 AM is hour 0, so the whole 18:30:05
  // comes off, while 12 PM is hour 12 and leaves 6:30:05 to take away.
  const Case cases[] = {
      {"2026-03-01T18:30:05-06:00", EVENING},
      {"2026-03-01T18:30:05+05:45", EVENING},  // the offset is dropped, not applied
      {"2026-03-01T18:30:05Z", EVENING},
      {"2026-03-01T18:30:05-0600", EVENING},
      {"2026-03-01T18:30:05+05:30:15", EVENING},
      {"2026-03-01T18:30:05", EVENING},
      {"2026-03-01t18:30:05", EVENING},
      {"  2026-03-01T18:30:05\u00a0", EVENING},
      {"2026-3-1T18:30:5", EVENING},
      {"3/1/2026 6:30:05 PM", EVENING},
      {"03/01/2026 06:30:05 pm", EVENING},
      {"3/1/2026 6:30:05\u202fPM", EVENING},
      {"3/1/2026 18:30:05", EVENING},
      {"3/1/2026 12:00:00 AM", EVENING - 18 * 3600 - 30 * 60 - 5},
      {"3/1/2026 12:00:00 PM", EVENING - 6 * 3600 - 30 * 60 - 5},
      {"1969-12-31T23:59:59", -1},
      // Fractions, other forms and impossible values have no time.
      {"2026-03-01T18:30:05.250", std::nullopt},
      {"2026-03-01T18:30:05.250-06:00", std::nullopt},
      {"2026-03-01 18:30:05", std::nullopt},
      {"2026-03-01", std::nullopt},
      {"2026-03-01T18:30:05-06", std::nullopt},
      {"2026-03-01T18:30:05z", std::nullopt},
      {"2026-03-01T18:30:05-06:0", std::nullopt},
      {"2026-03-01T18:30:05+24:00", std::nullopt},
      {"2026-03-01T18:30:05-06:00:1", std::nullopt},
      {"2026-03-01T18:30:05+0530:15", std::nullopt},
      {"2026-02-30T18:30:05", std::nullopt},
      {"2026-03-01T24:00:00", std::nullopt},
      {"2026-03-01T18:30:60", std::nullopt},
      {"3/1/2026 13:30:05 PM", std::nullopt},
      {"3/1/2026 0:30:05 AM", std::nullopt},
      {"13/1/2026 6:30:05 PM", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_note_time(c.text), c.seconds) << c.text;
}

TEST(NoteTimes, KeepsTheOffsetAStampCarries) {
  struct Case {
    const char* text;
    std::optional<long long> offset;
  };
  // Offsets are signed seconds, so +05:45:30 gives 18000 + 2700 + 30 = 20730. Z gives zero and a
  // stamp without an offset gives nullopt, which keeps the two apart.
  const Case cases[] = {{"2026-03-01T18:30:05-06:00", -6 * 3600},
                        {"2026-03-01T18:30:05+05:45:30", 5 * 3600 + 45 * 60 + 30},
                        {"2026-03-01T18:30:05Z", 0},
                        {"2026-03-01T18:30:05", std::nullopt},
                        {"3/1/2026 6:30:05 PM", std::nullopt}};
  for (const Case& c : cases) {
    const auto time = parse_note_time_with_offset(c.text);
    // Stops the test on a refused stamp, because the next lines dereference the result.
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(time->wall_seconds, EVENING) << c.text;
    EXPECT_EQ(time->offset_seconds, c.offset) << c.text;
  }
}

TEST(NoteTimes, DatesOfWallClockTimes) {
  EXPECT_EQ(wall_date_text(EVENING), "2026-03-01");
  EXPECT_EQ(wall_date_text(-1), "1969-12-31");
  // Days round down: one second before 1970 belongs to day -1, where division truncating towards
  // zero would give day 0.
  EXPECT_EQ(wall_day(-1), -1);
  EXPECT_EQ(wall_day(0), 0);
  // Taking 18:30:06 from 18:30:05 lands on 23:59:59 of the day before, one day number lower.
  EXPECT_EQ(wall_day(EVENING) - wall_day(EVENING - 18 * 3600 - 30 * 60 - 6), 1);
}

}  // namespace
}  // namespace tovrin
