/*
 * Does month arithmetic and ISO date conversion on plain integers, with the date library supplying
 * month lengths and weekdays. The grid and the parser both take month lengths from days_in_month,
 * so they agree on leap years. Those two check their input and refuse it in different ways, by
 * exception and by nullopt; month_heading relies on its caller for a month from 1 to 12.
 */
#include "desktop/month_grid.h"

#include <date/date.h>

#include <cstdio>
#include <stdexcept>

namespace tovrin {

int days_in_month(int year, int month) {
  auto last = date::year_month_day_last(date::year(year), date::month_day_last(date::month(month)));
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

std::vector<std::array<int, 7>> month_grid(int year, int month) {
  if (month < 1 || month > 12 || year < 1 || year > 9999) throw std::invalid_argument("No such month.");
  date::weekday first{date::sys_days(date::year(year) / date::month(month) / 1)};
  int column = static_cast<int>(first.c_encoding());  // 0 is Sunday
  std::vector<std::array<int, 7>> weeks;
  std::array<int, 7> week{};
  // Days run on from the first weekday's column, so cells before day 1 keep the 0 that week{} gave
  // them.
  for (int day = 1; day <= days_in_month(year, month); ++day) {
    week[column] = day;
    if (++column == 7) {
      weeks.push_back(week);
      week = {};
      column = 0;
    }
  }
  // A month ending on Saturday has already stored its last week: February 2026 starts on a Sunday
  // and gives exactly four rows, with no row of zeros after them.
  if (column != 0) weeks.push_back(week);
  return weeks;
}

CalendarMonth previous_month(CalendarMonth month) {
  return month.month == 1 ? CalendarMonth{month.year - 1, 12} : CalendarMonth{month.year, month.month - 1};
}

CalendarMonth next_month(CalendarMonth month) {
  return month.month == 12 ? CalendarMonth{month.year + 1, 1} : CalendarMonth{month.year, month.month + 1};
}

std::string month_heading(CalendarMonth month) {
  static constexpr const char* NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  return std::string(NAMES[month.month - 1]) + " " + std::to_string(month.year);
}

std::optional<CalendarDate> parse_iso_calendar_date(std::string_view text) {
  // The length is tested first, which keeps positions 4 and 7 in bounds.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // The month must be known good before days_in_month gets it below, as that function checks
  // nothing.
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  return CalendarDate{*year, *month, *day};
}

std::string iso_calendar_date(const CalendarDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

}  // namespace tovrin
