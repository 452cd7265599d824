// What the database-wide statistics (historical statistics, card
// performance) share: the win-loss record, rates, the chronological sort
// key and display date of a stored game, the profile question and the
// exact form of their JSON files.  Used by historical_statistics and
// card_performance; the report pages of the dashboard read the same rates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "state/sqlite.h"

namespace tovrin {

// wins / games (or any count over a denominator) rounded to 4 decimals;
// null when the denominator is 0.
Json rate_json(std::int64_t count, std::int64_t denominator);
// a - b rounded to 4 decimals; null when either is null.
Json rate_difference(const Json& a, const Json& b);

// A win-loss tally over games whose outcome is "win", "loss" or anything
// else.
struct Record {
  std::int64_t games = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;

  void add(const std::optional<std::string>& outcome);
  // {games, wins, losses, unknown, win_rate}.
  Json to_json() const;
  // The same five keys appended to an existing record.
  void append_to(Json& object) const;
};

// A rate as a percentage with one decimal ("62.5%").
std::string percent_text(double rate);

// The point in time of a start or import time: Arena's
// "month/day/year hour:minute:second AM", ISO 8601 to the second with an
// offset or "Z", or ISO 8601 without offset (local time).  A text that
// fits none sorts as the earliest time (nullopt).
std::optional<std::int64_t> stored_time_point(std::string_view text);

// The start time, else the import time (an empty text counts as absent).
std::string game_time_text(const std::optional<std::string>& started_at, const std::optional<std::string>& imported_at);

// The time's date part: cut at the first blank, then at the first "T";
// "Unknown" when nothing is left.
std::string display_date(std::string_view time_text);

// Whether the games of the database belong to more than one Arena profile,
// so that deck identifiers are scoped by profile.
bool profiles_separated(Database& db);

// The statistics' JSON form: indent 2, ASCII, no final newline, written
// directly over what was there.
void write_statistics_json(const std::filesystem::path& path, const Json& value);

}  // namespace tovrin
