// The calendar arithmetic of the date picker (date_picker.h): the weeks of
// a month, stepping between months, the heading, and reading the ISO date
// a date field already holds.  No widgets here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct CalendarMonth {
  int year = 0;
  int month = 0;  // 1 to 12
  bool operator==(const CalendarMonth&) const = default;
};

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const CalendarDate&) const = default;
};

// The weeks of the month, Sunday first, 0 for days of neighbouring months.
// Throws std::invalid_argument outside the months of the years 1 to 9999.
std::vector<std::array<int, 7>> month_grid(int year, int month);

int days_in_month(int year, int month);
CalendarMonth previous_month(CalendarMonth month);
CalendarMonth next_month(CalendarMonth month);
// "<full English month name> <year>", for example "February 2028".
std::string month_heading(CalendarMonth month);

// A calendar date written exactly YYYY-MM-DD (a real date); nullopt for
// any other text.
std::optional<CalendarDate> parse_iso_calendar_date(std::string_view text);
std::string iso_calendar_date(const CalendarDate& date);

}  // namespace tovrin
