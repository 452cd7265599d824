#include "common/freed_memory.h"

#include <cstddef>

#if defined(__GNUC__) && !defined(_WIN32)
// jemalloc's control call, present when the program links jemalloc.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));
#endif

namespace tovrin {

void hand_back_freed_memory() noexcept {
#if defined(__GNUC__) && !defined(_WIN32)
  // Arena 4096 is jemalloc's name for all of them.
  if (mallctl != nullptr) mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#endif
}

}  // namespace tovrin
