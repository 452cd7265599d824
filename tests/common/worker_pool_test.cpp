// The worker pool: every item once, results in index order, the lowest
// failing item's exception, nested calls inline (or on the idle helpers when
// asked), the worker count read on every call, and helper threads kept from
// one call to the next (also in a child made by fork()).
#include "common/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/worker_count_test.h"

namespace tovrin {
namespace {

class WorkerPoolTest : public testing::WorkerCountTest {};

// Holds every caller until `expected` of them are inside at once, so a call
// whose items all wait here proves that many threads ran it together.  The
// bound only keeps a broken pool from hanging the test.
class Gathering {
 public:
  explicit Gathering(std::size_t expected) : expected_(expected) {}
  bool arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++arrived_ == expected_) all_here_.notify_all();
    return all_here_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= expected_; });
  }

 private:
  std::size_t expected_;
  std::size_t arrived_ = 0;
  std::mutex mutex_;
  std::condition_variable all_here_;
};

// The threads that ran a call whose `count` items each wait for all the
// others, or nullopt when they never were all inside at once.
std::optional<std::set<std::thread::id>> threads_running_together(std::size_t count) {
  Gathering gathering(count);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<bool> gathered{true};
  parallel_for(count, [&](std::size_t) {
    if (!gathering.arrive_and_wait()) gathered = false;
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  if (!gathered) return std::nullopt;
  return threads;
}

TEST_F(WorkerPoolTest, RunsEveryItemOnceAndMapsInIndexOrder) {
  struct Case {
    std::size_t workers;
    std::size_t count;
  };
  const std::vector<Case> cases = {{1, 0}, {1, 5}, {2, 1}, {2, 1000}, {8, 3}, {8, 5000}, {4, 4}};
  for (const Case& c : cases) {
    use_workers(c.workers);
    std::vector<std::atomic<int>> runs(c.count);
    parallel_for(c.count, [&](std::size_t index) { ++runs[index]; });
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(runs[i].load(), 1) << "item " << i << " of " << c.count << " with " << c.workers << " workers";
    }
    const std::vector<std::string> mapped =
        parallel_map<std::string>(c.count, [](std::size_t index) { return std::to_string(index * 3); });
    ASSERT_EQ(mapped.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(mapped[i], std::to_string(i * 3)) << c.workers << " workers";
  }
}

TEST_F(WorkerPoolTest, RethrowsTheLowestFailingItemAfterEveryEarlierItemRan) {
  for (std::size_t workers : {1, 2, 8}) {
    use_workers(workers);
    constexpr std::size_t COUNT = 2000;
    const std::set<std::size_t> failing = {37, 38, 900, 1999};
    std::vector<std::atomic<int>> runs(COUNT);
    std::string message;
    try {
      parallel_for(COUNT, [&](std::size_t index) {
        ++runs[index];
        if (failing.count(index) > 0) throw std::runtime_error("item " + std::to_string(index));
      });
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    EXPECT_EQ(message, "item 37") << workers << " workers";
    // Items are handed out in index order, so every one before the failure
    // was started and finished before the call returned.
    for (std::size_t i = 0; i <= 37; ++i) ASSERT_EQ(runs[i].load(), 1) << "item " << i << ", " << workers << " workers";
    if (workers == 1) {
      for (std::size_t i = 38; i < COUNT; ++i) ASSERT_EQ(runs[i].load(), 0) << "item " << i << " ran after the failure";
    }
    // The pool is whole again after a failure.
    std::atomic<std::size_t> total{0};
    parallel_for(COUNT, [&](std::size_t index) { total += index; });
    EXPECT_EQ(total.load(), COUNT * (COUNT - 1) / 2) << workers << " workers";
  }
}

TEST_F(WorkerPoolTest, NestedCallsRunInlineOnTheirWorker) {
  use_workers(8);
  constexpr std::size_t OUTER = 64;
  constexpr std::size_t INNER = 50;
  std::vector<std::vector<int>> inner_results(OUTER);
  std::atomic<int> moved{0};
  parallel_for(OUTER, [&](std::size_t outer) {
    const std::thread::id here = std::this_thread::get_id();
    inner_results[outer] = parallel_map<int>(INNER, [&](std::size_t inner) {
      if (std::this_thread::get_id() != here) ++moved;
      return static_cast<int>(outer * 1000 + inner);
    });
  });
  EXPECT_EQ(moved.load(), 0);
  for (std::size_t outer = 0; outer < OUTER; ++outer) {
    ASSERT_EQ(inner_results[outer].size(), INNER);
    for (std::size_t inner = 0; inner < INNER; ++inner) {
      ASSERT_EQ(inner_results[outer][inner], static_cast<int>(outer * 1000 + inner));
    }
  }
  // A thread that holds a WorkerScope runs its calls alone too.
  std::thread beside([&] {
    const WorkerScope worker;
    const std::thread::id here = std::this_thread::get_id();
    parallel_for(100, [&](std::size_t) {
      if (std::this_thread::get_id() != here) ++moved;
    });
  });
  beside.join();
  EXPECT_EQ(moved.load(), 0);
}

TEST_F(WorkerPoolTest, CallsOnAWorkerCanTakeTheIdleHelpers) {
  use_workers(4);
  // After a call returns, every helper it used waits for work again.
  ASSERT_TRUE(threads_running_together(4).has_value());
  std::optional<std::set<std::thread::id>> together;
  std::thread beside([&] {
    const WorkerScope worker;
    Gathering gathering(4);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<bool> gathered{true};
    parallel_for_with_idle_helpers(4, [&](std::size_t) {
      if (!gathering.arrive_and_wait()) gathered = false;
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    if (gathered) together = threads;
  });
  beside.join();
  ASSERT_TRUE(together.has_value()) << "the idle helpers did not join a call made beside the pool";
  EXPECT_EQ(together->size(), 4u);

  // Inside every item of a call that keeps the helpers busy, each nested
  // call still runs every item once, in its own slots.
  use_workers(8);
  constexpr std::size_t OUTER = 64;
  constexpr std::size_t INNER = 300;
  std::vector<std::vector<std::size_t>> results(OUTER);
  parallel_for(OUTER, [&](std::size_t outer) {
    std::vector<std::size_t> slots(INNER, 0);
    parallel_for_with_idle_helpers(INNER, [&](std::size_t inner) { slots[inner] += outer * 1000 + inner + 1; });
    results[outer] = std::move(slots);
  });
  for (std::size_t outer = 0; outer < OUTER; ++outer) {
    for (std::size_t inner = 0; inner < INNER; ++inner) {
      ASSERT_EQ(results[outer][inner], outer * 1000 + inner + 1) << outer << "/" << inner;
    }
  }
}

TEST_F(WorkerPoolTest, ReadsTheWorkerCountOnEveryCall) {
  // Up, down and up again: each call runs on exactly as many threads as
  // TOVRIN_WORKERS says at that call, its caller among them.
  for (std::size_t workers : {1, 4, 8, 2, 6, 1, 8}) {
    use_workers(workers);
    const auto together = threads_running_together(workers);
    ASSERT_TRUE(together.has_value()) << workers << " workers were never all running at once";
    EXPECT_EQ(together->size(), workers);
    EXPECT_EQ(together->count(std::this_thread::get_id()), 1u) << "the caller takes part";

    std::mutex mutex;
    std::set<std::thread::id> threads;
    parallel_for(4000, [&](std::size_t) {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_LE(threads.size(), workers) << "a call used more threads than " << workers;
  }
}

// Each thread's count of the calls it has worked on.
thread_local int calls_seen = 0;

TEST_F(WorkerPoolTest, KeepsItsThreadsFromOneCallToTheNext) {
  use_workers(8);
  constexpr std::size_t WORKERS = 8;
  std::vector<int> before(WORKERS, -1);
  for (int call = 0; call < 3; ++call) {
    Gathering gathering(WORKERS);
    std::atomic<bool> gathered{true};
    std::atomic<std::size_t> slot{0};
    parallel_for(WORKERS, [&](std::size_t) {
      if (!gathering.arrive_and_wait()) gathered = false;
      before[slot++] = calls_seen++;
    });
    ASSERT_TRUE(gathered.load());
    if (call == 0) continue;
    // A thread started for this call would have seen no call before it.
    for (int seen : before) EXPECT_GE(seen, call) << "call " << call << " ran on a new thread";
  }
}

TEST_F(WorkerPoolTest, CallersOnSeveralThreadsShareThePool) {
  use_workers(8);
  constexpr std::size_t CALLERS = 4;
  constexpr std::size_t COUNT = 3000;
  std::vector<std::vector<std::size_t>> results(CALLERS);
  std::vector<std::thread> callers;
  for (std::size_t caller = 0; caller < CALLERS; ++caller) {
    callers.emplace_back([&, caller] {
      for (int round = 0; round < 20; ++round) {
        results[caller] = parallel_map<std::size_t>(COUNT, [&](std::size_t index) { return index * caller + round; });
      }
    });
  }
  for (std::thread& thread : callers) thread.join();
  for (std::size_t caller = 0; caller < CALLERS; ++caller) {
    ASSERT_EQ(results[caller].size(), COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) ASSERT_EQ(results[caller][i], i * caller + 19) << "caller " << caller;
  }
}

TEST_F(WorkerPoolTest, ChildOfForkStartsWorkersOfItsOwn) {
  use_workers(4);
  ASSERT_TRUE(threads_running_together(4).has_value());  // the parent's helpers exist now
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto together = threads_running_together(4);
    _exit(together && together->size() == 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovrin
