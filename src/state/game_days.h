// The normalised day of a stored game: the calendar day of its `started_at`
// text, as SQL over the game database.  Arena's US stamps ("3/7/2025
// 9:05:00 PM", month/day/year) and ISO stamps ("2025-03-07T21:05:00")
// both give "2025-03-07"; a game without a start time has no day (NULL), so
// it fails every date condition.
//
// Computed inside the query so that date filters, the "recent" window and
// the date sort run in the database over any number of games.  Used by the
// game explorer's queries; anything that filters or orders stored games by
// their day uses this one expression.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// The SQL expression of the normalised day of `column` (constant SQL text
// naming a column such as "g.started_at", never a value).
std::string normalised_day_sql(std::string_view column);

}  // namespace tovrin
