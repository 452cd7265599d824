/*
 * Turns instants into Chicago, UTC and system-zone text and reads date texts back, comparing each
 * result with a fixed expectation. Two settings are shared by the whole process: the TZ variable,
 * which ScopedTz puts back at the end of its scope, and the switch that makes the Chicago zone
 * unavailable, which the fixture turns off after each of its tests. The reading tests are tables
 * in which an empty optional marks a text that must be refused.
 */
#include "common/clock.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tovrin {
namespace {

using namespace std::chrono;

// The sum converts back to SystemTime without a cast, so this compiles only while SystemTime can
// hold microseconds.
SystemTime at(long long epoch_seconds, long long micros = 0) {
  return SystemTime(seconds(epoch_seconds)) + microseconds(micros);
}

// Sets TZ for the C library while a test runs.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", value, 1);
    ::tzset();
  }
  ~ScopedTz() {
    // A TZ that was not set must be removed again, since the C library treats a set but empty TZ
    // differently from a missing one.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

class ParseClockTest : public ::testing::Test {
 protected:
  // Runs even when a test stops early at a failed assertion, so the fallback cannot leak into the
  // next test.
  void TearDown() override { set_chicago_zone_unavailable_for_testing(false); }
};

TEST_F(ParseClockTest, StampsInChicagoWinterAndSummer) {
  struct Case {
    long long epoch;
    const char* folder_stamp;
    const char* iso_with_offset;
    // Seconds east of UTC: -21600 is -6 * 3600 and -18000 is -5 * 3600.
    int offset;
  };
  // The two instants around the spring change are one second apart, yet local time goes from
  // 01:59:59 to 03:00:00 and the offset grows by 3600.
  const Case cases[] = {
      // 2024-01-15T03:58:05Z, standard time.
      {1705291085, "2024-01-14_2158", "2024-01-14T21:58:05-06:00", -21600},
      // 2024-07-04T17:05:09Z, daylight time.
      {1720112709, "2024-07-04_1205", "2024-07-04T12:05:09-05:00", -18000},
      // One second either side of the spring change (2024-03-10 08:00:00Z).
      {1710057599, "2024-03-10_0159", "2024-03-10T01:59:59-06:00", -21600},
      {1710057600, "2024-03-10_0300", "2024-03-10T03:00:00-05:00", -18000},
      // New Year in UTC is still the old year in Chicago.
      {1767225600, "2025-12-31_1800", "2025-12-31T18:00:00-06:00", -21600},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty text shows that parse_clock clears the receiver when it has
    // nothing to warn about.
    std::string warning = "stale";
    const ParseClockTime clock = parse_clock(at(c.epoch), &warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(clock.zone_name, "America/Chicago");
    EXPECT_EQ(clock.folder_stamp, c.folder_stamp);
    EXPECT_EQ(clock.iso_with_offset, c.iso_with_offset);
    EXPECT_EQ(clock.utc_offset_seconds, c.offset);
    // The first 19 characters are date and time without the offset, such as 2024-01-14T21:58:05.
    EXPECT_EQ(clock.local_iso, std::string(c.iso_with_offset).substr(0, 19));
    std::string text = clock.local_iso;
    // Index 10 is the T between date and time, the one character in which local_text differs from
    // local_iso.
    text[10] = ' ';
    EXPECT_EQ(clock.local_text, text);
    EXPECT_EQ(clock.instant, at(c.epoch));
  }
}

TEST_F(ParseClockTest, StampTruncatesSecondsAndFractions) {
  // 2024-01-15T03:58:59.999Z is still 21:58 in Chicago.
  const ParseClockTime clock = parse_clock(at(1705291139, 999999));
  // Rounding to the nearest second or minute would give 21:59, so both texts must cut off what
  // they do not show.
  EXPECT_EQ(clock.folder_stamp, "2024-01-14_2158");
  EXPECT_EQ(clock.local_text, "2024-01-14 21:58:59");
}

TEST_F(ParseClockTest, FallsBackToSystemZoneAndWarnsOnce) {
  // POSIX rules count hours west of UTC, so JST-9 lies nine hours east: 03:58:05Z becomes
  // 12:58:05+09:00.
  ScopedTz tz("JST-9");
  set_chicago_zone_unavailable_for_testing(true);
  std::string first;
  const ParseClockTime clock = parse_clock(at(1705291085), &first);
  EXPECT_EQ(first, "America/Chicago time-zone data is unavailable; using local system time.");
  EXPECT_EQ(clock.folder_stamp, "2024-01-15_1258");
  EXPECT_EQ(clock.iso_with_offset, "2024-01-15T12:58:05+09:00");
  EXPECT_EQ(clock.utc_offset_seconds, 32400);
  EXPECT_NE(clock.zone_name, "America/Chicago");
  EXPECT_FALSE(clock.zone_name.empty());

  // The second fallback still uses the system zone, 17:05Z becoming 02:05 on the next day, but it
  // empties the receiver instead of warning again.
  std::string second = "stale";
  EXPECT_EQ(parse_clock(at(1720112709), &second).folder_stamp, "2024-07-05_0205");
  EXPECT_EQ(second, "");

  // The fallback must not stick: once the zone is available again, the next call uses Chicago
  // without a warning.
  set_chicago_zone_unavailable_for_testing(false);
  std::string restored = "stale";
  EXPECT_EQ(parse_clock(at(1705291085), &restored).zone_name, "America/Chicago");
  EXPECT_EQ(restored, "");
}

// When this test runs in the same process as the one before, it passes only if setting the switch
// also lets the warning be given afresh.
TEST_F(ParseClockTest, FallbackWarningGoesToErrorStreamWithoutReceiver) {
  set_chicago_zone_unavailable_for_testing(true);
  ::testing::internal::CaptureStderr();
  // Neither call passes a receiver, and the captured text must hold the line once, so the second
  // call prints nothing.
  parse_clock(at(0));
  parse_clock(at(60));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "America/Chicago time-zone data is unavailable; using local system time.\n");
}

TEST(UtcIsoTest, WritesZAndOffsetForms) {
  const SystemTime t = at(1767323045, 123456);  // 2026-01-02T03:04:05.123456Z
  EXPECT_EQ(utc_iso_z(t), "2026-01-02T03:04:05Z");
  EXPECT_EQ(utc_iso_offset(t), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(utc_iso_offset(t, true), "2026-01-02T03:04:05.123456+00:00");
  // With fractions asked for, a whole second still gets six digits, which keeps the width of the
  // text constant.
  EXPECT_EQ(utc_iso_offset(at(1767323045), true), "2026-01-02T03:04:05.000000+00:00");
  EXPECT_EQ(utc_iso_z(at(0)), "1970-01-01T00:00:00Z");
}

TEST(LocalIsoTest, WritesSystemOffset) {
  struct Case {
    const char* tz;
    const char* expected;
  };
  // The last rule is 3:30 west of UTC, so 03:04:05Z falls on the previous day at 23:34:05. The
  // 999999 microseconds are dropped, not rounded up.
  const Case cases[] = {
      {"UTC0", "2026-01-02T03:04:05+00:00"},
      {"JST-9", "2026-01-02T12:04:05+09:00"},
      {"<-0330>3:30", "2026-01-01T23:34:05-03:30"},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(local_iso_with_offset(at(1767323045, 999999)), c.expected) << c.tz;
  }
}

TEST(DeviceTimeZoneTest, NamedByTzElseTheSystemZone) {
  {
    // The leading colon belongs to the TZ syntax and must not appear in the zone's name.
    ScopedTz tz(":Asia/Tokyo");
    ASSERT_NE(device_time_zone(), nullptr);
    EXPECT_EQ(device_time_zone()->name(), "Asia/Tokyo");
  }
  {
    // A rule the zone database does not name (the C library's own form)
    // falls back to the system's zone rather than failing.
    ScopedTz tz("JST-9");
    const date::time_zone* zone = device_time_zone();
    ASSERT_NE(zone, nullptr);
    // Compared by address, as the date library hands out pointers into its loaded database.
    EXPECT_EQ(zone, date::current_zone());
  }
}

TEST(ArenaTimeTest, ReadsArenaFormsAndRefusesOthers) {
  struct Case {
    const char* text;
    // The wall time counted as if it were UTC, with no zone applied: 21:58:05 is 12 * 3600 seconds
    // after 09:58:05.
    std::optional<long long> seconds;
  };
  // With AM or PM the hour must be 1 to 12, and 12 AM is hour 0. Month and day may have one digit
  // in the slash form, but minutes and seconds need two. The dashed form needs full padding and
  // takes neither a T nor a zone.
  const Case cases[] = {
      {"1/15/2024 9:58:05 PM", 1705355885},             // 2024-01-15 21:58:05
      {"1/15/2024 9:58:05 AM", 1705312685},             // 2024-01-15 09:58:05
      {"01/05/2024 09:08:07 AM", 1704445687},           // 2024-01-05 09:08:07
      {"12/31/2023 12:00:00 AM", 1703980800},           // midnight
      {"12/31/2023 12:59:59 PM", 1704027599},           // just after noon
      {"2/29/2024 1:00:00 PM", 1709211600},             // leap day
      {"1/15/2024 9:58:05 pm", 1705355885},             // letter case
      {"1/15/2024 9:58:05\xE2\x80\xAFPM", 1705355885},  // narrow no-break space
      {"  1/15/2024 9:58:05 PM \r\n", 1705355885},
      {"1/15/2024 21:58:05", 1705355885},  // 24-hour, no AM/PM
      {"2026-07-22 21:38:14", 1784756294},
      {"2026-07-22 00:00:00", 1784678400},
      {"13/1/2024 1:00:00 PM", std::nullopt},  // would only read day first
      {"15/1/2024 21:58:05", std::nullopt},
      {"2/29/2023 1:00:00 PM", std::nullopt},  // no leap day
      {"1/32/2024 1:00:00 PM", std::nullopt},
      {"0/1/2024 1:00:00 PM", std::nullopt},
      {"1/15/2024 13:58:05 PM", std::nullopt},
      {"1/15/2024 0:58:05 AM", std::nullopt},
      {"1/15/2024 24:00:00", std::nullopt},
      {"1/15/2024 9:60:05 PM", std::nullopt},
      {"1/15/2024 9:58:5 PM", std::nullopt},
      {"1/15/2024 9:58 PM", std::nullopt},
      {"1/15/24 9:58:05 PM", std::nullopt},
      {"123/1/2024 9:58:05 PM", std::nullopt},
      {"1/15/2024  9:58:05 PM", std::nullopt},
      {"1/15/2024 9:58:05 PM extra", std::nullopt},
      {"1/15/2024 9:58:05 XM", std::nullopt},
      {"1/15/2024", std::nullopt},
      {"2026-13-22 21:38:14", std::nullopt},
      {"2026-07-22T21:38:14", std::nullopt},
      {"2026-07-22 21:38:14Z", std::nullopt},
      {"2026-7-22 21:38:14", std::nullopt},
      {"", std::nullopt},
      {"PM", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_arena_time(c.text), c.seconds) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(IsoDateTime, ReadsTheFormsWithAndWithoutZones) {
  const auto z = parse_iso_date_time("2026-12-15T07:10:00.5Z");
  ASSERT_TRUE(z);
  // The fraction is scaled by its place, so .5 is 500000 microseconds and not 5.
  EXPECT_EQ(z->microseconds, 500000);
  EXPECT_EQ(z->offset_seconds, 0);
  const auto offset = parse_iso_date_time("2026-12-15 01:10:00-06:00");
  ASSERT_TRUE(offset);
  // 01:10 at six hours west of UTC is 07:10Z, so both texts name the same instant.
  EXPECT_EQ(offset->instant(), parse_iso_date_time("2026-12-15T07:10:00Z")->instant());
  const auto naive = parse_iso_date_time("2024-02-29T23:59:59.123456");
  ASSERT_TRUE(naive);
  // A text without a zone is still read, but it cannot be placed on the UTC line and so yields no
  // instant.
  EXPECT_FALSE(naive->instant());
  for (const char* bad :
       {"2025-02-29T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T07:10:00.1234567Z", "2026-12-15T07:10:00.Z",
        "2026-12-15T07:10Z", "2026-12-15T07:10:00+0600", "yesterday", "2026-12-15T07:10:00Z "}) {
    EXPECT_FALSE(parse_iso_date_time(bad)) << bad;
  }
}

// A recorded start may stop at the minute; the strict ISO reading above
// still needs the seconds.
TEST(RecordedWallTime, ReadsStartsWithAndWithoutSeconds) {
  const long long five_past_one = *recorded_wall_time("2026-02-23T13:05:00");
  // A zone suffix is accepted but does not shift the result: Z and +01:00 give the same wall time
  // as no suffix. A bare date means midnight, 13 * 3600 + 5 * 60 = 47100 seconds earlier.
  const struct {
    const char* text;
    std::optional<long long> seconds;
  } cases[] = {
      {"2026-02-23T13:05", five_past_one},
      {"2026-02-23 13:05", five_past_one},
      {"2026-02-23T13:05Z", five_past_one},
      {"2026-02-23T13:05+01:00", five_past_one},
      {"2/23/2026 1:05 PM", five_past_one},
      {" 2/23/2026 1:05\u202fpm ", five_past_one},
      {"2/23/2026 13:05", five_past_one},
      {"2/23/2026 1:05:09 PM", five_past_one + 9},
      {"2026-02-23", five_past_one - 13 * 3600 - 5 * 60},
      {"2026-02-23T13:05.5", std::nullopt},
      {"2026-02-23T13", std::nullopt},
      {"2/23/2026 1:5 PM", std::nullopt},
      {"2/23/2026 13:05 PM", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(recorded_wall_time(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace tovrin
