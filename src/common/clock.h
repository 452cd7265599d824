// Time texts.  Parse stamps use local time in America/Chicago and fall back
// to the system zone, with a one-time warning, when the zone database
// lacks it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tovrin {

using SystemTime = std::chrono::system_clock::time_point;

struct ParseClockTime {
  SystemTime instant;
  std::string folder_stamp;     // "YYYY-MM-DD_HHMM"
  std::string local_iso;        // "YYYY-MM-DDTHH:MM:SS" with no offset
  std::string local_text;       // "YYYY-MM-DD HH:MM:SS"
  std::string zone_name;        // "America/Chicago" or the fallback's name
  std::string iso_with_offset;  // "YYYY-MM-DDTHH:MM:SS-06:00"
  int utc_offset_seconds = 0;   // local minus UTC at `instant`
};

// The parse clock at `now`.  `warning` receives the fallback warning the
// first time the Chicago zone is missing (empty otherwise); without a
// `warning` the text goes to the error stream instead, so it is never lost.
ParseClockTime parse_clock(SystemTime now, std::string* warning = nullptr);

// The fallback warning's text.
inline constexpr std::string_view CHICAGO_ZONE_WARNING =
    "America/Chicago time-zone data is unavailable; using local system time.";

// For tests: makes the Chicago zone look missing (or present again); either
// way the clock is loaded anew, and warns anew, on its next use.
void set_chicago_zone_unavailable_for_testing(bool unavailable);

// UTC ISO 8601 to the second: "2026-01-02T03:04:05Z" or "...+00:00".
std::string utc_iso_z(SystemTime t);
std::string utc_iso_offset(SystemTime t, bool microseconds = false);

// The system's local time with its offset, to the second:
// "2026-01-02T03:04:05-06:00".
std::string local_iso_with_offset(SystemTime t);

// Arena's US stamps "1/15/2024 9:58:05 PM" (month/day/year, 12-hour; also
// month/day/year with a 24-hour clock and no AM/PM), and the 24-hour ISO
// form "2024-01-15 21:58:05" that other locales write.  Surrounding blanks
// are ignored; AM/PM in any letter case, after a space or a narrow or plain
// no-break space.  Day and month are never swapped: "13/1/2024 ..." is
// nullopt.  Returns the naive wall time as seconds since the epoch, or
// nullopt.
std::optional<long long> parse_arena_time(std::string_view text);

// An ISO 8601 date and time: "YYYY-MM-DDTHH:MM:SS" (or a blank for "T"),
// an optional fraction of 1 to 6 digits, then "Z", "+HH:MM", "-HH:MM" or no
// zone at all; the date and time must be real ones.
struct IsoDateTime {
  long long naive_seconds = 0;  // the wall time, seconds since the epoch
  int microseconds = 0;
  std::optional<int> offset_seconds;  // none: the text named no zone
  // The instant, when the text named a zone.
  std::optional<std::chrono::system_clock::time_point> instant() const;
};
std::optional<IsoDateTime> parse_iso_date_time(std::string_view text);

// The device's time zone: the zone named by TZ (a leading ":" ignored) when
// the zone database knows it, else the system's (/etc/localtime), else UTC;
// null only when the zone database cannot be read at all (callers then show
// UTC).  Functions that show times take a zone so tests can pin one; they
// default to this.
const date::time_zone* device_time_zone();

// A game's recorded start as naive wall-time seconds: ISO 8601 keeping the
// clock time (any zone dropped), Arena's month/day/year forms, each with or
// without seconds, or a bare YYYY-MM-DD date; nullopt when it reads in none
// of them.
std::optional<long long> recorded_wall_time(std::string_view text);

}  // namespace tovrin
