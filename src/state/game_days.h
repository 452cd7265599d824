// The normalised day of a game's start, computed inside SQL so that
// queries can order and filter games by day without reading them first.
// Arena writes starts as ISO 8601 text or in the US month/day/year form
// ("3/7/2025 9:05:00 PM"); both become YYYY-MM-DD.
//
// Used by every query over the game database that orders or filters games
// by day (the dashboard data, the game explorer).
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// The SQL expression of the normalised day of `column`, a column name of
// the calling query (program text, never outside input): a text with "/"
// read as month/day/year (the number before the first "/", the number
// between the first and second "/", the four characters after the second)
// and rewritten with leading zeros; any other text cut to its first ten
// characters; NULL stays NULL.
std::string normalised_day_sql(std::string_view column);

}  // namespace tovrin
