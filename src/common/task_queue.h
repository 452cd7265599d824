// Work whose pieces become ready as other pieces finish, spread over the
// worker pool: a task may add the tasks that wait for it, so a step that
// waits for one piece of another (a ZIP member's chunks for that member's
// text) starts as soon as that piece exists instead of after the whole
// step before it.
//
// The tasks are run by up to worker_count() threads of the pool, the
// caller's included, in the order they were queued (those queued with
// add_first ahead of the rest); run() returns once every task, those added
// while it runs included, has finished.  Tasks keep their own failures, as
// the callers' pieces do; should one throw all the same, the others still
// run and run() rethrows the first exception.  Called by the automatic
// exports.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "common/worker_pool.h"

namespace tovrin {

class TaskQueue {
 public:
  using Task = std::function<void()>;

  // Queues a task behind the others, or ahead of them; from a running task
  // too.
  void add(Task task);
  void add_first(Task task);

  // Runs every task queued before and during the call on the worker pool,
  // on at most `threads` of its threads (the caller's included): each one
  // serves the queue until it is done, so work that runs beside other
  // users of the pool leaves them the rest.
  void run(std::size_t threads = MAX_WORKERS);

 private:
  void queue(Task task, bool first);
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::size_t unfinished_ = 0;  // queued or running
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace tovrin
