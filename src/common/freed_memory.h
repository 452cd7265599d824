// Handing the pages of freed memory back to the system.  The allocator
// keeps freed pages for a while so that the next allocations reuse them
// without faulting fresh ones in; where a stage about to run cannot reuse
// what the stages before it freed, those pages only stand beside its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

namespace tovrin {

// Returns every freed page the allocator still holds to the system.  Does
// nothing when the program does not allocate through jemalloc.  Called by
// the parse once the log is indexed and before its exports.
void hand_back_freed_memory() noexcept;

// The freed pages the allocator holds now, in bytes; nullopt when the
// program does not allocate through jemalloc or it keeps no statistics.
std::optional<std::size_t> held_freed_bytes() noexcept;

// While it lives, a thread looks at the freed pages the allocator holds
// every `interval` and hands them all back once they pass `limit`.
//
// The allocator hands freed pages back a tenth of a second after they are
// freed, at its own pace; a parse of a few tenths of a second frees and
// allocates faster than that, so the pages its finished work freed stood
// beside the work that followed.  Looking is one statistics call; handing
// back happens only when enough is held to be worth the page faults of
// taking it again.  Without jemalloc no thread is started.
class FreedMemoryWatch {
 public:
  FreedMemoryWatch(std::size_t limit, std::chrono::microseconds interval);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // Whether a thread is watching.
  bool watching() const noexcept { return thread_.joinable(); }
  // How many times it has handed pages back so far.
  std::size_t hand_backs() const;

 private:
  void watch(std::size_t limit, std::chrono::microseconds interval);

  mutable std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::size_t hand_backs_ = 0;
  std::thread thread_;
};

}  // namespace tovrin
