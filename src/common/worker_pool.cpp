#include "common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace tovrin {

std::size_t worker_count() {
  if (const char* text = std::getenv("TOVRIN_WORKERS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end == '\0' && value >= 1 && value <= MAX_WORKERS) return static_cast<std::size_t>(value);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, MAX_WORKERS);
}

std::launch background_launch() { return worker_count() > 1 ? std::launch::async : std::launch::deferred; }

namespace {

// A pool started from inside a worker runs on that worker alone, so nested
// pools never multiply the threads.
thread_local bool inside_worker = false;

}  // namespace

WorkerScope::WorkerScope() : was_worker_(inside_worker) { inside_worker = true; }
WorkerScope::~WorkerScope() { inside_worker = was_worker_; }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  const std::size_t workers = inside_worker ? 1 : std::min(worker_count(), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_index = count;
  auto run = [&] {
    const WorkerScope worker;
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        work(index);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (index < error_index) {
          error_index = index;
          error = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(run);
  run();
  for (std::thread& thread : threads) thread.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace tovrin
