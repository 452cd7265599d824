// The line rules of Arena's Player.log on one decoded line: the time
// prefix, the match header and the JSON-line shape, and the reading of a
// time text as an instant for durations.  LogSnapshot applies them to a
// whole log; stages that hold a single line call them directly.
#pragma once

#include <optional>
#include <string_view>

namespace tovrin {

// The time text of the line's time prefix: the first "]" that is followed
// by a time text and then ":".  Empty when the line has none.
std::string_view find_time_prefix(std::string_view line);

struct MatchHeaderParts {
  std::string_view time_text;
  std::string_view user_id;
};

// A line holding "]", a time text, ": Match to ", a user id (one or more
// characters other than ":") and ": MatchGameRoomStateChangedEvent".  The
// header is recognised by that structure whatever form the time text has.
std::optional<MatchHeaderParts> parse_match_header(std::string_view line);

// The line with surrounding white space removed.
std::string_view trim_log_whitespace(std::string_view line);

// True when the trimmed line begins with "{" and ends with "}"; whether it
// parses is the caller's second test.
bool looks_like_json_object(std::string_view trimmed);

// True for Arena's US form: month "/" day "/" year, hour ":" minutes ":"
// seconds and "AM" or "PM" (month, day and hour one or two digits, year
// four, minutes and seconds two).
bool is_us_time_text(std::string_view text);

// The wall-clock instant of a time text as seconds since the epoch of a
// naive calendar (no zone), for durations only.  Reads the US form
// (12-hour clock, month first) and the 24-hour ISO form
// "YYYY-MM-DD HH:MM:SS"; any other form, or an impossible date, gives
// nullopt: a day and a month are never guessed.
std::optional<long long> arena_time_seconds(std::string_view text);

// Whole seconds from `start` to `end`, or nullopt when either is unreadable.
std::optional<long long> duration_seconds_between(std::string_view start, std::string_view end);

}  // namespace tovrin
