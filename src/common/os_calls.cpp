#include "common/os_calls.h"

#include <stdexcept>

#ifdef _WIN32
#include <openssl/rand.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#endif

#if defined(__GNUC__) && !defined(_WIN32)
// jemalloc's control call, present when the program links jemalloc (the
// programs do where it is installed; tests need not).
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));
#define TOVRIN_HAS_MALLCTL 1
#endif

namespace tovrin {

std::optional<LocalCalendar> local_calendar(std::time_t when) {
  LocalCalendar out;
#ifdef _WIN32
  if (localtime_s(&out.tm, &when) != 0) return std::nullopt;
  std::tm utc{};
  gmtime_s(&utc, &when);
  utc.tm_isdst = out.tm.tm_isdst;
  out.offset_seconds = static_cast<long>(std::difftime(std::mktime(&out.tm), std::mktime(&utc)));
  localtime_s(&out.tm, &when);
#else
  if (localtime_r(&when, &out.tm) == nullptr) return std::nullopt;
  out.offset_seconds = out.tm.tm_gmtoff;
  if (out.tm.tm_zone) out.abbreviation = out.tm.tm_zone;
#endif
  return out;
}

long forkable_process_id() {
#ifdef _WIN32
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

void system_random_bytes(char* out, std::size_t count) {
#ifndef _WIN32
  // The system's own source, which OpenSSL's generator seeds from as well:
  // asking OpenSSL would load its provider machinery for a few bytes.
  for (std::size_t filled = 0; filled < count;) {
    const ssize_t got = getrandom(out + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("The system's secure random source is unavailable.");
    filled += static_cast<std::size_t>(got);
  }
#else
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The system's secure random source is unavailable.");
  }
#endif
}

void start_writeback(std::FILE* file, std::uint64_t offset, std::uint64_t length) noexcept {
#ifdef __linux__
  ::sync_file_range(::fileno(file), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  // Windows writes only a whole file, and waits for it (FlushFileBuffers):
  // the sync that follows, where there is one, does that.
  static_cast<void>(file);
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

bool allocator_control(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) noexcept {
#ifdef TOVRIN_HAS_MALLCTL
  return mallctl != nullptr && mallctl(name, old_value, old_length, new_value, new_length) == 0;
#else
  static_cast<void>(name);
  static_cast<void>(old_value);
  static_cast<void>(old_length);
  static_cast<void>(new_value);
  static_cast<void>(new_length);
  return false;
#endif
}

bool allocator_control_available() noexcept {
#ifdef TOVRIN_HAS_MALLCTL
  return mallctl != nullptr;
#else
  return false;
#endif
}

}  // namespace tovrin
