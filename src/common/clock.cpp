/*
 * Turns instants into local and UTC text, and reads several spellings of a date and time back into
 * numbers. parse_clock takes its UTC offset from the Chicago zone, held in one mutex-guarded state
 * for the whole process, or from the system's local time when that zone is missing, and builds its
 * texts from the one shifted instant. The parsers share no state: they walk the text by position,
 * check the ranges and return nullopt on a mismatch. Their wall times are seconds since 1970-01-01
 * 00:00 counted as if the wall clock were UTC, so a zone matters only where an offset is applied.
 * recorded_wall_time tries the parsers in turn.
 */
#include "common/clock.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>

#include "common/os_calls.h"

namespace tovrin {
namespace {

using std::chrono::seconds;

constexpr const char* CHICAGO = "America/Chicago";

// The mutex guards the other fields. `loaded` with a null `chicago` means the lookup failed, and
// that answer is kept.
struct ClockState {
  std::mutex mutex;
  bool loaded = false;
  bool chicago_unavailable_for_testing = false;
  const date::time_zone* chicago = nullptr;
};

// Built on first use, which C++ makes thread-safe, so it does not depend on the order of static
// initialisation.
ClockState& clock_state() {
  static ClockState state;
  return state;
}

using LocalTm = LocalCalendar;

// The C library's local time honours TZ as the player's system sees it.
LocalTm system_local(SystemTime t) {
  // Floored first so that an instant before 1970 lands in the second that contains it: -0.5 s
  // becomes -1, not 0.
  const std::time_t raw = std::chrono::system_clock::to_time_t(std::chrono::floor<seconds>(t));
  return local_calendar(raw).value_or(LocalTm{});
}

// Pads to two digits but never cuts: 5 gives "05", 123 stays "123".
std::string two(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// The sign is split off before dividing, so it appears once: -12600 becomes 210 minutes and then
// "-03:30". Odd seconds of an offset are dropped.
std::string offset_text(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const long magnitude = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  return sign + two(static_cast<int>(magnitude / 60)) + ":" + two(static_cast<int>(magnitude % 60));
}

struct Wall {
  int year, month, day, hour, minute, second;
};

Wall wall_of(date::local_seconds local) {
  // Floor rounds towards the past, which keeps the time of day non-negative before 1970: -1 s is
  // the day before at 23:59:59.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> hms(local - day);
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

std::string date_text(const Wall& w) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", w.year, w.month, w.day);
  return buffer;
}

std::string time_text(const Wall& w) { return two(w.hour) + ":" + two(w.minute) + ":" + two(w.second); }

// Loads the Chicago zone once; reports whether this call found it missing
// for the first time, which is when the warning is due.
const date::time_zone* load_chicago(ClockState& state, bool& newly_missing) {
  // The caller must hold state.mutex, since this reads and writes the shared fields.
  newly_missing = false;
  if (!state.loaded) {
    // Set before the lookup, so a failure counts as loaded too and later calls do not search
    // again.
    state.loaded = true;
    state.chicago = nullptr;
    if (!state.chicago_unavailable_for_testing) {
      try {
        state.chicago = date::locate_zone(CHICAGO);
      } catch (const std::exception&) {
        state.chicago = nullptr;
      }
    }
    newly_missing = state.chicago == nullptr;
  }
  return state.chicago;
}

std::string fallback_zone_name(SystemTime t, const LocalTm& local) {
  try {
    const date::time_zone* zone = date::current_zone();
    const auto info = zone->get_info(std::chrono::floor<seconds>(t));
    // The database's zone and the C library can disagree, for instance when TZ is set. The name is
    // used only if its offset at this very instant, daylight saving included, matches the one the
    // texts are built with.
    if (info.offset.count() == local.offset_seconds) return zone->name();
  } catch (const std::exception&) {
    // No usable zone database either; the C library's abbreviation will do.
  }
  return local.abbreviation.empty() ? "local" : local.abbreviation;
}

// Checks neither for digits nor for overflow; callers pass checked runs of at most four digits.
int digits_value(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool all_digits(std::string_view text) {
  // Without this an empty text would pass the loop and count as a number.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads a run of `min`..`max` digits at `pos`; advances `pos`.
std::optional<int> read_number(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t end = pos;
  while (end < text.size() && end - pos < max + 1 && text[end] >= '0' && text[end] <= '9') ++end;
  // The scan may go one digit past `max`, so an overlong run is refused instead of split: "123"
  // with a maximum of 2 has length 3 and fails. `pos` stays put on failure.
  const std::size_t length = end - pos;
  if (length < min || length > max) return std::nullopt;
  const int value = digits_value(text.substr(pos, length));
  pos = end;
  return value;
}

// `pos` moves only on a match, so a caller can try an optional character and carry on from the
// same place.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// One blank before AM/PM: a space, a no-break space or the narrow no-break
// space that newer Windows locales put there.
bool read_meridiem_blank(std::string_view text, std::size_t& pos) {
  for (std::string_view blank :
       {std::string_view(" "), std::string_view("\xC2\xA0"), std::string_view("\xE2\x80\xAF")}) {
    if (text.substr(pos, blank.size()) == blank) {
      pos += blank.size();
      return true;
    }
  }
  return false;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Counts the wall time as if it were UTC: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000. A leap
// second (:60) is refused.
std::optional<long long> wall_seconds(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Catches days the month does not have, such as February 30, and February 29 outside leap years.
  if (!ymd.ok()) return std::nullopt;
  const auto days = date::sys_days(ymd).time_since_epoch().count();
  return static_cast<long long>(days) * 86400 + hour * 3600 + minute * 60 + second;
}

// `seconds_optional`: "1:05 PM" reads as "1:05:00 PM".
std::optional<long long> parse_month_day_year(std::string_view text, bool seconds_optional = false) {
  std::size_t pos = 0;
  const auto month = read_number(text, pos, 1, 2);
  if (!month || !expect(text, pos, '/')) return std::nullopt;
  const auto day = read_number(text, pos, 1, 2);
  if (!day || !expect(text, pos, '/')) return std::nullopt;
  const auto year = read_number(text, pos, 4, 4);
  if (!year || !expect(text, pos, ' ')) return std::nullopt;
  auto hour = read_number(text, pos, 1, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = read_number(text, pos, 2, 2);
  if (!minute) return std::nullopt;
  // Stands when the text stops at the minute and seconds_optional allows it.
  std::optional<int> second = 0;
  if (expect(text, pos, ':')) {
    second = read_number(text, pos, 2, 2);
  } else if (!seconds_optional) {
    return std::nullopt;
  }
  if (!second) return std::nullopt;

  // Nothing after the time means a 24-hour clock, so hours 0 to 23 are accepted here.
  if (pos == text.size()) return wall_seconds(*year, *month, *day, *hour, *minute, *second);

  if (!read_meridiem_blank(text, pos) || text.size() - pos != 2) return std::nullopt;
  // Setting bit 0x20 lowers an ASCII letter, so "PM" and "pm" read alike.
  const char first = static_cast<char>(text[pos] | 0x20);
  const char last = static_cast<char>(text[pos + 1] | 0x20);
  if ((first != 'a' && first != 'p') || last != 'm') return std::nullopt;
  if (*hour < 1 || *hour > 12) return std::nullopt;
  // Twelve wraps to 0 before the afternoon's 12 is added: 12 AM is 0, 12 PM is 12, 1 PM is 13.
  int h = *hour % 12;
  if (first == 'p') h += 12;
  return wall_seconds(*year, *month, *day, h, *minute, *second);
}

std::optional<long long> parse_iso_local(std::string_view text) {
  // Exactly "YYYY-MM-DD HH:MM:SS".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const std::string_view parts[] = {text.substr(0, 4),  text.substr(5, 2),  text.substr(8, 2),
                                    text.substr(11, 2), text.substr(14, 2), text.substr(17, 2)};
  // The length and separators were checked above, but digits_value would turn a letter into a
  // wrong number without complaint.
  for (std::string_view part : parts) {
    if (!all_digits(part)) return std::nullopt;
  }
  return wall_seconds(digits_value(parts[0]), digits_value(parts[1]), digits_value(parts[2]), digits_value(parts[3]),
                      digits_value(parts[4]), digits_value(parts[5]));
}

}  // namespace

ParseClockTime parse_clock(SystemTime now, std::string* warning) {
  if (warning) warning->clear();
  ClockState& state = clock_state();
  const date::time_zone* chicago = nullptr;
  bool newly_missing = false;
  {
    // The lock covers only the lookup; the warning and the formatting below run outside it.
    std::lock_guard<std::mutex> lock(state.mutex);
    chicago = load_chicago(state, newly_missing);
  }
  // Only the call that found the zone missing warns: into `warning` if given, otherwise to stderr.
  // Later calls leave `warning` empty even though they use the fallback too.
  if (newly_missing) {
    if (warning) {
      *warning = std::string(CHICAGO_ZONE_WARNING);
    } else {
      std::cerr << CHICAGO_ZONE_WARNING << std::endl;
    }
  }

  const auto instant = std::chrono::floor<seconds>(now);
  ParseClockTime out;
  out.instant = now;
  if (chicago) {
    // Asked for this instant, because the offset changes with daylight saving.
    out.utc_offset_seconds = static_cast<int>(chicago->get_info(instant).offset.count());
    out.zone_name = CHICAGO;
  } else {
    const LocalTm local = system_local(now);
    out.utc_offset_seconds = static_cast<int>(local.offset_seconds);
    out.zone_name = fallback_zone_name(now, local);
  }
  // Adding the offset makes the fields read as local time: 18:05 UTC at -21600 s shows 12:05.
  const date::local_seconds local{instant.time_since_epoch() + seconds(out.utc_offset_seconds)};
  const Wall w = wall_of(local);
  // Stops at the minute and has no colons, as in "2026-02-23_1305"; two calls within one minute
  // give the same stamp.
  out.folder_stamp = date_text(w) + "_" + two(w.hour) + two(w.minute);
  out.local_iso = date_text(w) + "T" + time_text(w);
  out.local_text = date_text(w) + " " + time_text(w);
  out.iso_with_offset = out.local_iso + offset_text(out.utc_offset_seconds);
  return out;
}

void set_chicago_zone_unavailable_for_testing(bool unavailable) {
  ClockState& state = clock_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.chicago_unavailable_for_testing = unavailable;
  // Makes the next parse_clock look the zone up again, which also makes a warning due again.
  state.loaded = false;
  state.chicago = nullptr;
}

// Floored to whole seconds because %S prints a fraction for any finer duration.
std::string utc_iso_z(SystemTime t) { return date::format("%Y-%m-%dT%H:%M:%SZ", std::chrono::floor<seconds>(t)); }

std::string utc_iso_offset(SystemTime t, bool microseconds) {
  if (microseconds) {
    return date::format("%Y-%m-%dT%H:%M:%S+00:00", std::chrono::floor<std::chrono::microseconds>(t));
  }
  return date::format("%Y-%m-%dT%H:%M:%S+00:00", std::chrono::floor<seconds>(t));
}

std::string local_iso_with_offset(SystemTime t) {
  const LocalTm local = system_local(t);
  // std::tm counts years from 1900 and months from 0.
  const Wall w{local.tm.tm_year + 1900, local.tm.tm_mon + 1, local.tm.tm_mday,
               local.tm.tm_hour,        local.tm.tm_min,     local.tm.tm_sec};
  return date_text(w) + "T" + time_text(w) + offset_text(local.offset_seconds);
}

std::optional<long long> parse_arena_time(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // A dash in fifth place settles the format: month/day/year text has no dashes, so the other
  // parser need not be tried.
  if (text.size() >= 5 && text[4] == '-') return parse_iso_local(text);
  return parse_month_day_year(text);
}

std::optional<std::chrono::system_clock::time_point> IsoDateTime::instant() const {
  if (!offset_seconds) return std::nullopt;
  // Local time minus its offset is UTC: 13:05 at -06:00 is 19:05. Without an offset there is no
  // instant to give.
  return std::chrono::system_clock::time_point(std::chrono::seconds(naive_seconds - *offset_seconds) +
                                               std::chrono::microseconds(microseconds));
}

namespace {

// `seconds_optional`: "2026-02-23T13:05" reads as "2026-02-23T13:05:00";
// a fraction still needs the seconds.
std::optional<IsoDateTime> parse_iso(std::string_view text, bool seconds_optional) {
  std::size_t pos = 0;
  // Reads exactly `count` digits and moves `pos` only if all of them are there.
  const auto digits = [&](std::size_t count) -> std::optional<int> {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
  };
  const auto literal = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  const auto year = digits(4);
  if (!year || !literal('-')) return std::nullopt;
  const auto month = digits(2);
  if (!month || !literal('-')) return std::nullopt;
  const auto day = digits(2);
  if (!day || !(literal('T') || literal(' '))) return std::nullopt;
  const auto hour = digits(2);
  if (!hour || !literal(':')) return std::nullopt;
  const auto minute = digits(2);
  if (!minute) return std::nullopt;
  std::optional<int> second = 0;
  const bool has_seconds = literal(':');
  if (has_seconds) {
    second = digits(2);
  } else if (!seconds_optional) {
    return std::nullopt;
  }
  if (!second) return std::nullopt;
  IsoDateTime result;
  if (has_seconds && literal('.')) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t count = pos - start;
    if (count < 1 || count > 6) return std::nullopt;
    int value = 0;
    // Pads the fraction on the right to six digits: ".25" becomes 250000. More than six digits are
    // refused above, not rounded.
    for (std::size_t i = 0; i < 6; ++i) value = value * 10 + (i < count ? text[start + i] - '0' : 0);
    result.microseconds = value;
  }
  if (literal('Z')) {
    result.offset_seconds = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    const auto offset_hours = digits(2);
    if (!offset_hours || !literal(':')) return std::nullopt;
    const auto offset_minutes = digits(2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -12600.
    result.offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  }
  // Trailing text, blanks included, makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  const date::year_month_day ymd{date::year(*year), date::month(static_cast<unsigned>(*month)),
                                 date::day(static_cast<unsigned>(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // The offset is not subtracted here; the wall time stays as written and instant() applies the
  // offset.
  result.naive_seconds = static_cast<long long>(date::sys_days(ymd).time_since_epoch().count()) * 86400LL +
                         *hour * 3600LL + *minute * 60LL + *second;
  return result;
}

}  // namespace

std::optional<IsoDateTime> parse_iso_date_time(std::string_view text) { return parse_iso(text, false); }

const date::time_zone* device_time_zone() {
  // The zone database throws for a name it lacks; a device zone that cannot
  // be found must not stop a window from showing its times.
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // POSIX allows a colon before a zone name in TZ; the database's names have none.
    if (name.front() == ':') name.remove_prefix(1);
    try {
      // A TZ value that is no database name, such as a POSIX rule string, throws and falls through
      // to the system's zone, then to UTC.
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    // Not even UTC was found, so callers must be ready for null.
    return nullptr;
  }
}

}  // namespace tovrin

namespace tovrin {

std::optional<long long> recorded_wall_time(std::string_view text) {
  // A start written by hand or by another tool may stop at the minute.
  if (auto iso = parse_iso(text, true)) return iso->naive_seconds;
  if (auto arena = parse_arena_time(text)) return *arena;
  // Adds the one form parse_arena_time refuses, month/day/year without seconds, as in "2/23/2026
  // 1:05 PM".
  if (auto minutes = parse_month_day_year(trim(text), true)) return *minutes;
  // A bare date such as "2026-02-23" counts as its midnight. The length is taken untrimmed, so
  // blanks around the date make it fail.
  if (text.size() == 10)
    if (auto date = parse_iso_date_time(std::string(text) + "T00:00:00")) return date->naive_seconds;
  return std::nullopt;
}

}  // namespace tovrin
