// Independent pieces of work spread over the cores.  The parse replays
// every game of a log on its own (zones, turns, combat, insights), so those
// stages hand their games to parallel_for; each result goes to its own
// slot, so the output is the same, in the same order, whatever the number
// of workers.
//
// The number of workers is TOVRIN_WORKERS when it is a whole number from 1
// to 256, else the number of cores, read again on every call.  The helper
// threads are started when a call first needs them and kept for the rest
// of the process (a live monitor parses again and again), shared by every
// thread that calls parallel_for.  Called by the parse stages.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace tovrin {

inline constexpr std::size_t MAX_WORKERS = 256;

// The workers a parallel_for uses now (re-read on every call, so a test can
// change it between parses).
std::size_t worker_count();

// Marks the current thread as a worker while it lives: a pool started on it
// runs on it alone.  Work that runs beside the pool (on its own thread)
// holds one, so the threads never multiply; each thread also costs the C
// library a memory arena of its own.
class WorkerScope {
 public:
  WorkerScope();
  ~WorkerScope();
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

 private:
  bool was_worker_;
};

// How work handed to std::async starts: on its own thread when there are
// workers to spare, else when its result is first asked for.
std::launch background_launch();

// Starts the helper threads now unless they are running: they allocate in
// the memory arena of the thread that starts them, so a parse starts them
// from its own thread before the work it starts beside it can.
void start_workers();

// Calls `work(i)` for every i below `count`, on up to worker_count()
// threads (the calling thread is one of them).  When a call throws, the
// remaining items are not started and the exception of the lowest item
// that threw is rethrown after every worker has stopped.
void parallel_for(std::size_t count, const std::function<void(std::size_t index)>& work);

// Like parallel_for, but a call made on a worker (or on a thread holding a
// WorkerScope) also hands items to the helpers that are idle when it
// starts, instead of running them all on its own thread: a large game's
// lines are decoded by the helpers that have finished the smaller games.
// It never starts helpers of its own there, and with none idle it runs on
// its caller alone.  The items must not wait for one another.
void parallel_for_with_idle_helpers(std::size_t count, const std::function<void(std::size_t index)>& work);

// The results of `work(i)` for every i below `count`, in index order.
template <typename Result, typename Work>
std::vector<Result> parallel_map(std::size_t count, Work work) {
  std::vector<std::optional<Result>> slots(count);
  parallel_for(count, [&](std::size_t index) { slots[index].emplace(work(index)); });
  std::vector<Result> results;
  results.reserve(count);
  for (std::optional<Result>& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace tovrin
