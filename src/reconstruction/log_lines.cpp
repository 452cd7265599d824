/*
 * Recognises time texts and match headers in a single log line and converts two known time forms
 * to seconds. time_text_length is the shared core of the first task: it decides by shape alone
 * where a time text ends, and both find_time_prefix and parse_match_header rely on it. The second
 * task is stricter: arena_time_seconds accepts only a complete US or ISO text with possible
 * values. A time can therefore be found in a line and still have no instant. The views returned
 * point into the caller's line and are valid only as long as its text is.
 */
#include "reconstruction/log_lines.h"

#include <algorithm>
#include <cstring>

#include "common/os_calls.h"

namespace tovrin {
namespace {

// The leading ":" of this text is also the one that ends the time text, and the leading ":" of the
// next is the one that ends the user id.
constexpr std::string_view MATCH_TO = ": Match to ";
constexpr std::string_view ROOM_EVENT = ": MatchGameRoomStateChangedEvent";
// Long enough for every locale's date and time with a day-period word.
constexpr std::size_t MAX_TIME_TEXT = 48;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool allowed_in_time_text(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes of multi-byte characters stay allowed: some locales write their
  // day-period word in their own script.
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '/' || c == '-' ||
         c == '.' || c == ',' || c == ':' || u >= 0x80;
}

// Length of the time text starting at `start`, when one starts there and is
// ended by a ":" that is not part of the clock; 0 otherwise.
std::size_t time_text_length(std::string_view s, std::size_t start) {
  if (start >= s.size() || !is_digit(s[start])) return 0;
  int colons = 0;
  bool date_separator_before_clock = false;
  // The extra 1 leaves room for the terminating ":" after a time text of the full length.
  const std::size_t limit = std::min(s.size(), start + MAX_TIME_TEXT + 1);
  for (std::size_t j = start; j < limit; ++j) {
    const char c = s[j];
    if (c == ':') {
      // A ":" followed by a digit belongs to the clock. In "1/2/2024 3:04:05 PM: Match to" two are
      // counted that way, and the one after "PM" ends the text with a length of 19.
      if (j + 1 < s.size() && is_digit(s[j + 1])) {
        ++colons;
        continue;
      }
      // The terminating ":".  A time text holds a date before its clock
      // and the clock holds hours, minutes and seconds.
      if (colons < 2 || !date_separator_before_clock || s[j - 1] == ' ') return 0;
      return j - start;
    }
    if (!allowed_in_time_text(c)) return 0;
    // Only a separator seen before the first ":" counts as part of a date, so a clock followed by
    // a dash does not qualify.
    if (colons == 0 && (c == '/' || c == '-' || c == '.')) date_separator_before_clock = true;
  }
  return 0;
}

// Reads exactly `min`..`max` digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, int min, int max, int& value) {
  int count = 0;
  value = 0;
  while (pos < s.size() && is_digit(s[pos]) && count < max) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= min && (pos >= s.size() || !is_digit(s[pos]));
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs a month from 1 to 12, since it indexes the table directly; to_seconds tests the month
// before it calls this.
int days_in_month(int y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end and makes month lengths
  // follow one formula. 1970-01-01 becomes year 1969 with day of year 306; that is era 4 and day
  // 135080 of the era, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<long long> to_seconds(int y, int mo, int d, int h, int mi, int se) {
  // The order of the tests matters: the month is known to be in range before days_in_month is
  // called.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return std::nullopt;
  if (h < 0 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return days_from_civil(y, mo, d) * 86400LL + h * 3600LL + mi * 60LL + se;
}

// The numbers as written, before any range test; the hour is still on the 12-hour clock.
struct UsParts {
  int month, day, year, hour, minute, second;
  bool pm;
};

// Checks the form only, so "13/40/2024 99:99:99 AM" passes here and in is_us_time_text.
// arena_time_seconds is where impossible values are refused.
std::optional<UsParts> read_us(std::string_view s) {
  UsParts p{};
  std::size_t pos = 0;
  if (!read_number(s, pos, 1, 2, p.month) || !expect(s, pos, '/')) return std::nullopt;
  if (!read_number(s, pos, 1, 2, p.day) || !expect(s, pos, '/')) return std::nullopt;
  if (!read_number(s, pos, 4, 4, p.year) || !expect(s, pos, ' ')) return std::nullopt;
  if (!read_number(s, pos, 1, 2, p.hour) || !expect(s, pos, ':')) return std::nullopt;
  if (!read_number(s, pos, 2, 2, p.minute) || !expect(s, pos, ':')) return std::nullopt;
  if (!read_number(s, pos, 2, 2, p.second) || !expect(s, pos, ' ')) return std::nullopt;
  const std::string_view rest = s.substr(pos);
  if (rest == "AM") {
    p.pm = false;
  } else if (rest == "PM") {
    p.pm = true;
  } else {
    return std::nullopt;
  }
  return p;
}

}  // namespace

// Tries each "]" from the left, because a line may hold brackets that no time follows. In "[a]
// [b]1/2/2024 3:04:05 PM: x" the first is passed over and the second gives the time.
std::string_view find_time_prefix(std::string_view line) {
  std::size_t from = 0;
  while (from < line.size()) {
    const void* hit = std::memchr(line.data() + from, ']', line.size() - from);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<const char*>(hit) - line.data();
    if (const std::size_t length = time_text_length(line, at + 1); length != 0) {
      return line.substr(at + 1, length);
    }
    from = at + 1;
  }
  return {};
}

std::optional<MatchHeaderParts> parse_match_header(std::string_view line) {
  std::size_t from = 0;
  while (true) {
    const std::size_t m = find_text(line, MATCH_TO, from);
    if (m == std::string_view::npos) return std::nullopt;
    // Each failed candidate resumes one character further on, so the loop always advances and a
    // later ": Match to " in the same line can still match.
    from = m + 1;
    const std::size_t id_start = m + MATCH_TO.size();
    const std::size_t id_end = line.find(':', id_start);
    if (id_end == std::string_view::npos || id_end == id_start) continue;
    if (line.substr(id_end, ROOM_EVENT.size()) != ROOM_EVENT) continue;
    // Takes the nearest "]" before the match text, whereas find_time_prefix takes the first that
    // fits.
    const std::size_t bracket = line.rfind(']', m);
    if (bracket == std::string_view::npos) continue;
    const std::size_t length = time_text_length(line, bracket + 1);
    // The time text must end exactly where ": Match to " begins; otherwise other text stands
    // between them.
    if (length == 0 || bracket + 1 + length != m) continue;
    return MatchHeaderParts{line.substr(bracket + 1, length), line.substr(id_start, id_end - id_start)};
  }
}

std::string_view trim_log_whitespace(std::string_view line) {
  // Every line of the log is trimmed; a plain loop beats a search for any
  // of six characters.
  auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // The test covers the space and the five characters from tab to carriage return. A line of white
  // space alone ends with first equal to last and gives an empty view.
  std::size_t first = 0;
  std::size_t last = line.size();
  while (first < last && white(line[first])) ++first;
  while (last > first && white(line[last - 1])) --last;
  return line.substr(first, last - first);
}

bool looks_like_json_object(std::string_view trimmed) {
  // The size is tested first because front and back may not be called on an empty view.
  return trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}';
}

bool is_us_time_text(std::string_view text) { return read_us(text).has_value(); }

std::optional<long long> arena_time_seconds(std::string_view text) {
  if (const auto us = read_us(text)) {
    if (us->hour < 1 || us->hour > 12) return std::nullopt;
    // On the 12-hour clock 12 comes before 1, so the remainder turns it into 0: 12 AM is hour 0,
    // 12 PM is 12 and 3 PM is 15.
    const int hour = us->hour % 12 + (us->pm ? 12 : 0);
    return to_seconds(us->year, us->month, us->day, hour, us->minute, us->second);
  }
  // 24-hour ISO form: exactly YYYY-MM-DD HH:MM:SS.
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (read_number(text, pos, 4, 4, y) && expect(text, pos, '-') && read_number(text, pos, 2, 2, mo) &&
      expect(text, pos, '-') && read_number(text, pos, 2, 2, d) && expect(text, pos, ' ') &&
      read_number(text, pos, 2, 2, h) && expect(text, pos, ':') && read_number(text, pos, 2, 2, mi) &&
      expect(text, pos, ':') && read_number(text, pos, 2, 2, se) && pos == text.size()) {
    return to_seconds(y, mo, d, h, mi, se);
  }
  return std::nullopt;
}

// The result is negative when end lies before start. From 11:59:50 PM to 12:00:10 AM on the next
// date it is 20, because the dates take part.
std::optional<long long> duration_seconds_between(std::string_view start, std::string_view end) {
  const auto a = arena_time_seconds(start);
  const auto b = arena_time_seconds(end);
  if (!a || !b) return std::nullopt;
  return *b - *a;
}

}  // namespace tovrin
