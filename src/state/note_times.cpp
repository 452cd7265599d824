/*
 * Turns a time text into seconds of wall-clock time, and such seconds back into a day number or a
 * date. The text is stripped and decoded to code points once, then handed to a format-driven
 * reader with one form after another until one fits from end to end. A failed attempt leaves
 * nothing behind: position, fields and offset start afresh with the next form. The offset travels
 * beside the seconds and is not added to them, so day and date stay those that the text itself
 * shows.
 */
#include "state/note_times.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "common/unicode_text.h"

namespace tovrin {
namespace {

constexpr long long SECONDS_PER_DAY = 86400;

// The four forms, tried in order.  A strptime-like reader: %Y takes four
// digits, the other numbers one or two, a blank takes any run of
// White_Space, %p AM or PM in any case, %z "Z" or an offset such as
// "-06:00", "-0600" or "+05:45:30".
constexpr std::array<std::u32string_view, 4> TIME_FORMATS = {U"%Y-%m-%dT%H:%M:%S%z", U"%Y-%m-%dT%H:%M:%S",
                                                             U"%m/%d/%Y %I:%M:%S %p", U"%m/%d/%Y %H:%M:%S"};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

char32_t ascii_lower_code_point(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

// Up to `most` digits (at least one); none when there is no digit.
std::optional<int> read_digits(std::u32string_view text, std::size_t& pos, std::size_t least, std::size_t most) {
  std::size_t end = pos;
  while (end < text.size() && end - pos < most && is_digit(text[end])) ++end;
  // A failed read leaves `pos` where it was. Equal `least` and `most` demand an exact width, as
  // for the four-digit year; the widest read here is six digits, which fits an int.
  if (end - pos < least) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < end; ++i) value = value * 10 + static_cast<int>(text[i] - U'0');
  pos = end;
  return value;
}

// "Z", or a sign, two hour digits and two minute digits, optionally two
// second digits and a fraction, with colons used consistently.
bool read_offset(std::u32string_view text, std::size_t& pos, long long& offset) {
  if (pos < text.size() && text[pos] == U'Z') {
    ++pos;
    offset = 0;
    return true;
  }
  if (pos >= text.size() || (text[pos] != U'+' && text[pos] != U'-')) return false;
  const bool west = text[pos] == U'-';
  ++pos;
  const auto hours = read_digits(text, pos, 2, 2);
  if (!hours) return false;
  const bool colon = pos < text.size() && text[pos] == U':';
  if (colon) ++pos;
  const auto minutes = read_digits(text, pos, 2, 2);
  if (!minutes || *minutes > 59) return false;
  int seconds = 0;
  if (pos < text.size() && (text[pos] == U':' || is_digit(text[pos]))) {
    // The seconds must be set off in the same way as the minutes: "+05:45:30" and "+054530" pass,
    // "+05:4530" does not.
    if ((text[pos] == U':') != colon) return false;
    if (colon) ++pos;
    const auto read = read_digits(text, pos, 2, 2);
    if (!read || *read > 59) return false;
    seconds = *read;
    if (pos < text.size() && text[pos] == U'.') {
      ++pos;
      // The fraction is consumed so that the text can end after it, but its value does not enter
      // the offset.
      if (!read_digits(text, pos, 1, 6)) return false;
    }
  }
  // An offset of a day or more names no zone.
  offset = *hours * 3600LL + *minutes * 60LL + seconds;
  // "-06:00" gives 21600 and then -21600. The limit below is tested on the size without its sign,
  // so "+24:00" and "-24:00" are both refused.
  if (west) offset = -offset;
  return *hours * 3600 + *minutes * 60 + seconds < 86400;
}

// Walks the form and the text side by side and gives up at the first mismatch. `offset` may be set
// even when a later check fails, so the caller passes an empty one with each form.
std::optional<long long> read_with_format(std::u32string_view text, std::u32string_view format,
                                          std::optional<long long>& offset) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::optional<bool> afternoon;
  std::size_t pos = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    const char32_t c = format[f];
    if (c == U' ') {
      const std::size_t start = pos;
      while (pos < text.size() && is_white_space(text[pos])) ++pos;
      if (pos == start) return std::nullopt;
      continue;
    }
    if (c != U'%') {
      // Letters of the form match in either case ("t" as well as "T").
      if (pos >= text.size() || ascii_lower_code_point(text[pos]) != ascii_lower_code_point(c)) return std::nullopt;
      ++pos;
      continue;
    }
    // Steps onto the letter after the percent sign, so a form must not end in a lone "%".
    const char32_t field = format[++f];
    if (field == U'z') {
      long long seconds_east = 0;
      if (!read_offset(text, pos, seconds_east)) return std::nullopt;
      offset = seconds_east;
      continue;
    }
    if (field == U'p') {
      if (pos + 2 > text.size()) return std::nullopt;
      // Setting this bit turns an ASCII capital into its small letter, so "PM", "pm" and "Pm" read
      // alike.
      const char32_t first = text[pos] | 0x20;
      const char32_t last = text[pos + 1] | 0x20;
      if ((first != U'a' && first != U'p') || last != U'm') return std::nullopt;
      afternoon = first == U'p';
      pos += 2;
      continue;
    }
    const auto value = read_digits(text, pos, field == U'Y' ? 4 : 1, field == U'Y' ? 4 : 2);
    if (!value) return std::nullopt;
    switch (field) {
      case U'Y': year = *value; break;
      case U'm': month = *value; break;
      case U'd': day = *value; break;
      case U'H': hour = *value; break;
      case U'I': hour = *value; break;
      case U'M': minute = *value; break;
      case U'S': second = *value; break;
      default: return std::nullopt;
    }
  }
  // Left-over text fails the form. This is where the second form refuses "2026-03-01T18:30:00.5".
  if (pos != text.size()) return std::nullopt;
  if (afternoon) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The modulo takes the 12 out before the half day is added: 12 AM becomes 0, 12 PM stays 12
    // and 6 PM becomes 18.
    hour = hour % 12 + (*afternoon ? 12 : 0);
  }
  if (year < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Refuses what the digit widths let through, such as month 13 or February 30. It has to come
  // before the conversion to days, which is meaningful for real dates alone.
  if (!date.ok()) return std::nullopt;
  const long long days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * SECONDS_PER_DAY + hour * 3600LL + minute * 60LL + second;
}

}  // namespace

std::optional<NoteTime> parse_note_time_with_offset(std::string_view text) {
  const std::u32string points = utf8_code_points(strip_white_space(text));
  // The 12-hour form can stand before the 24-hour one: "3/1/2026 18:30:00" fails it for want of a
  // blank and AM or PM, and goes on to the last form.
  for (std::u32string_view format : TIME_FORMATS) {
    std::optional<long long> offset;
    if (const auto seconds = read_with_format(points, format, offset)) return NoteTime{*seconds, offset};
  }
  return std::nullopt;
}

std::optional<long long> parse_note_time(std::string_view text) {
  const auto time = parse_note_time_with_offset(text);
  if (!time) return std::nullopt;
  return time->wall_seconds;
}

long long wall_day(long long seconds) {
  // Rounds down, where plain division would round towards zero and put the hours before 1970 on
  // day 0: -1 gives -((1 + 86399) / 86400) = -1, and -86400 gives -1 as well.
  return seconds >= 0 ? seconds / SECONDS_PER_DAY : -((-seconds + SECONDS_PER_DAY - 1) / SECONDS_PER_DAY);
}

std::string wall_date_text(long long seconds) {
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(wall_day(seconds)))};
  // Holds the ten characters of a date with a four-digit year and the terminator, with room to
  // spare for a longer or negative year.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

}  // namespace tovrin
