#include "common/freed_memory.h"

#include <cstdint>

#if defined(__GNUC__) && !defined(_WIN32)
// jemalloc's control call, present when the program links jemalloc.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));
#define TOVRIN_HAS_MALLCTL 1
#endif

namespace tovrin {

void hand_back_freed_memory() noexcept {
#ifdef TOVRIN_HAS_MALLCTL
  // Arena 4096 is jemalloc's name for all of them.
  if (mallctl != nullptr) mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
#endif
}

std::optional<std::size_t> held_freed_bytes() noexcept {
#ifdef TOVRIN_HAS_MALLCTL
  if (mallctl == nullptr) return std::nullopt;
  // The statistics are a copy taken at the last "epoch"; writing it takes
  // a fresh one.
  std::uint64_t epoch = 1;
  std::size_t length = sizeof epoch;
  if (mallctl("epoch", &epoch, &length, &epoch, length) != 0) return std::nullopt;
  static const std::size_t page = [] {
    std::size_t size = 0;
    std::size_t size_length = sizeof size;
    return mallctl("arenas.page", &size, &size_length, nullptr, 0) == 0 ? size : 0;
  }();
  if (page == 0) return std::nullopt;
  std::size_t dirty_pages = 0;
  length = sizeof dirty_pages;
  if (mallctl("stats.arenas.4096.pdirty", &dirty_pages, &length, nullptr, 0) != 0) return std::nullopt;
  return dirty_pages * page;
#else
  return std::nullopt;
#endif
}

FreedMemoryWatch::FreedMemoryWatch(std::size_t limit, std::chrono::microseconds interval) {
  if (!held_freed_bytes()) return;
  thread_ = std::thread([this, limit, interval] { watch(limit, interval); });
}

FreedMemoryWatch::~FreedMemoryWatch() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  thread_.join();
}

std::size_t FreedMemoryWatch::hand_backs() const {
  std::lock_guard lock(mutex_);
  return hand_backs_;
}

void FreedMemoryWatch::watch(std::size_t limit, std::chrono::microseconds interval) {
  std::unique_lock lock(mutex_);
  while (!stop_requested_.wait_for(lock, interval, [this] { return stopping_; })) {
    lock.unlock();
    const std::optional<std::size_t> held = held_freed_bytes();
    const bool hand_back = held && *held > limit;
    if (hand_back) hand_back_freed_memory();
    lock.lock();
    if (!held) return;
    if (hand_back) ++hand_backs_;
  }
}

}  // namespace tovrin
