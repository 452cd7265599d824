// Reading the time texts of Player Notes and of games as the player's
// wall-clock time.  Four forms are read, in this order:
// "2026-03-01T18:30:00-06:00" (the offset is dropped, not applied: note
// times and Arena's times are both the player's local time),
// "2026-03-01T18:30:00", Arena's "3/1/2026 6:30:00 PM" and
// "3/1/2026 18:30:00".  Fractions of a second fit no form.  Used by the
// note association and session numbering.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Seconds since 1970-01-01 00:00 of the wall-clock time `text` names
// (surrounding White_Space ignored); none when it fits no form.
std::optional<long long> parse_note_time(std::string_view text);

// The same with the offset the text carried ("Z" is 0), in seconds east
// of UTC; none for the forms without one.
struct NoteTime {
  long long wall_seconds = 0;
  std::optional<long long> offset_seconds;
};
std::optional<NoteTime> parse_note_time_with_offset(std::string_view text);

// The calendar day of such a time, counted from 1970-01-01.
long long wall_day(long long seconds);

// Its date as "YYYY-MM-DD".
std::string wall_date_text(long long seconds);

}  // namespace tovrin
