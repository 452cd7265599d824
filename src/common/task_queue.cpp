#include "common/task_queue.h"

#include <algorithm>
#include <utility>

#include "common/worker_pool.h"

namespace tovrin {

void TaskQueue::add(Task task) { queue(std::move(task), false); }

void TaskQueue::add_first(Task task) { queue(std::move(task), true); }

void TaskQueue::queue(Task task, bool first) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++unfinished_;
    if (first) tasks_.push_front(std::move(task));
    else tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void TaskQueue::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !tasks_.empty() || unfinished_ == 0; });
    if (tasks_.empty()) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The other tasks still run, so that every thread can stop.
      std::lock_guard<std::mutex> failure_lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    task = nullptr;  // what it holds goes on this thread, outside the lock
    lock.lock();
    // The tasks a task adds are counted before it is done, so the count
    // reaches zero only when nothing is left to add more.
    if (--unfinished_ == 0) changed_.notify_all();
  }
}

void TaskQueue::run(std::size_t threads) {
  // Every thread serves until the queue is done; a thread that finds it
  // empty waits for the tasks that running ones may still add.
  parallel_for(std::clamp<std::size_t>(threads, 1, worker_count()), [this](std::size_t) { serve(); });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tovrin
