// The operating-system calls the common services need, each with its
// Windows and POSIX forms in this one place: the local calendar time with
// its offset and zone name, this process's id as fork() children tell it
// apart, the system's secure random bytes, the early writing of a file's
// bytes to the disk and jemalloc's control call.
// Everything above common reaches the system through src/platform; common
// lies below platform, so what it needs of the system is kept here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace tovrin {

// A calendar time in the C library's local zone (TZ as the player's system
// sees it): its fields, its offset from UTC and, where the C library names
// it, the zone's abbreviation.
struct LocalCalendar {
  std::tm tm{};
  long offset_seconds = 0;
  std::string abbreviation;
};

// `when` in the local zone; none when the C library cannot place it.
std::optional<LocalCalendar> local_calendar(std::time_t when);

// The id that tells a fork() child from its parent; 0 where there is no
// fork().
long forkable_process_id();

// Fills `out` with `count` bytes from the system's secure random source;
// throws std::runtime_error when it is unavailable.
void system_random_bytes(char* out, std::size_t count);

// Asks the system to start writing the `length` bytes of `file` from
// `offset` (already handed to the system, not in the stream's buffer) to
// the disk, without waiting for them, so that a later sync finds them
// written.  Only a hint: nothing is reported, the sync that follows
// reports what failed.  Nothing where the system has no such call.
void start_writeback(std::FILE* file, std::uint64_t offset, std::uint64_t length) noexcept;

// jemalloc's mallctl, where the program links jemalloc; false (and nothing
// done) without it, or when the call fails.
bool allocator_control(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) noexcept;

// Whether the program links jemalloc, so allocator_control can succeed.
bool allocator_control_available() noexcept;

}  // namespace tovrin
