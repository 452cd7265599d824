#include "common/freed_memory.h"

#include <cstdint>

#include "common/os_calls.h"

namespace tovrin {

void hand_back_freed_memory() noexcept {
  // Arena 4096 is jemalloc's name for all of them.
  allocator_control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

std::optional<std::size_t> held_freed_bytes() noexcept {
  if (!allocator_control_available()) return std::nullopt;
  // The statistics are a copy taken at the last "epoch"; writing it takes
  // a fresh one.
  std::uint64_t epoch = 1;
  std::size_t length = sizeof epoch;
  if (!allocator_control("epoch", &epoch, &length, &epoch, length)) return std::nullopt;
  static const std::size_t page = [] {
    std::size_t size = 0;
    std::size_t size_length = sizeof size;
    return allocator_control("arenas.page", &size, &size_length, nullptr, 0) ? size : 0;
  }();
  if (page == 0) return std::nullopt;
  std::size_t dirty_pages = 0;
  length = sizeof dirty_pages;
  if (!allocator_control("stats.arenas.4096.pdirty", &dirty_pages, &length, nullptr, 0)) return std::nullopt;
  return dirty_pages * page;
}

}  // namespace tovrin
