#include "common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/os_calls.h"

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

using ProcessId = long;
ProcessId current_process() { return forkable_process_id(); }

// jemalloc gives every thread an arena of its own, and an arena keeps the
// pages freed in it for reuse by its own threads.  A helper that lives as
// long as the process would keep the high-water mark of every job it ran
// (and the readers started beside the stages would take fresh arenas), so
// the helpers allocate in the arena of the thread that started them.
std::optional<unsigned> current_arena() {
  unsigned arena = 0;
  std::size_t length = sizeof arena;
  if (allocator_control("thread.arena", &arena, &length, nullptr, 0)) return arena;
  return std::nullopt;
}

void use_arena(std::optional<unsigned> arena) {
  if (arena) allocator_control("thread.arena", nullptr, nullptr, &*arena, sizeof *arena);
}

// One parallel_for in progress.  It lives on its caller's stack; the
// caller takes items too and leaves only once every helper has let go.
struct Job {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  std::size_t error_index = 0;
  // Guarded by the pool's mutex.
  std::size_t seats = 0;   // helpers that may still join
  std::size_t active = 0;  // helpers inside run_items now

  void run_items() {
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        (*work)(index);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (index < error_index) {
          error_index = index;
          error = std::current_exception();
        }
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }

  bool has_items() const {
    return !failed.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < count;
  }
};

// Helper threads, started when a call first needs them and kept for the
// rest of the process: starting threads on every call cost the parse
// thousands of stack mappings and a fresh C library arena per thread.
// Several callers (the parse's own thread and the readers started beside
// it) may share the helpers at once; each call still uses at most
// worker_count() threads, its caller included.
class Pool {
 public:
  Pool() : owner_(current_process()) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The pool of this process.  It is never torn down: its helpers sleep
  // until the process ends.  A child made by fork() has none of its
  // parent's threads, so it starts a pool of its own and leaves the
  // parent's alone (its mutex may be held by a thread that is gone).
  static Pool& instance() {
    static std::atomic<Pool*> current{nullptr};
    Pool* pool = current.load(std::memory_order_acquire);
    if (pool != nullptr && pool->owner_ == current_process()) return *pool;
    auto* fresh = new Pool();
    if (current.compare_exchange_strong(pool, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread of this process installed one first
    return *pool;
  }

  void start(std::size_t helpers) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_locked(helpers);
  }

  // Runs `job` on its caller and up to `helpers` helper threads.  With
  // `idle_only`, the job takes only the helpers idle at the moment and
  // starts none: when there are none, it runs on its caller alone.
  void run(Job& job, std::size_t helpers, bool idle_only) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_only) {
        helpers = std::min(helpers, idle_);
      } else {
        start_locked(helpers);
      }
      job.seats = helpers;
      if (helpers > 0) jobs_.push_back(&job);
    }
    if (helpers == 0) {
      const WorkerScope worker;
      job.run_items();
      return;
    }
    if (helpers == 1) work_ready_.notify_one();
    else work_ready_.notify_all();

    {
      const WorkerScope worker;
      job.run_items();
    }

    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    job_done_.wait(lock, [&] { return job.active == 0; });
  }

 private:
  void start_locked(std::size_t helpers) {
    if (threads_.size() >= helpers) return;
    const std::optional<unsigned> arena = current_arena();
    while (threads_.size() < helpers) threads_.emplace_back([this, arena] { serve(arena); });
  }

  Job* open_job() {
    for (Job* job : jobs_) {
      if (job->seats > 0 && job->has_items()) return job;
    }
    return nullptr;
  }

  void serve(std::optional<unsigned> arena) {
    inside_worker = true;
    use_arena(arena);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {  // never returns: see instance()
      Job* job = nullptr;
      ++idle_;
      work_ready_.wait(lock, [&] { return (job = open_job()) != nullptr; });
      --idle_;
      --job->seats;
      ++job->active;
      lock.unlock();
      job->run_items();
      lock.lock();
      if (--job->active == 0) job_done_.notify_all();
    }
  }

  const ProcessId owner_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<Job*> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // helpers waiting for a job
};

}  // namespace

WorkerScope::WorkerScope() : was_worker_(inside_worker) { inside_worker = true; }
WorkerScope::~WorkerScope() { inside_worker = was_worker_; }

void start_workers() {
  const std::size_t workers = worker_count();
  if (!inside_worker && workers > 1) Pool::instance().start(workers - 1);
}

namespace {

void run_parallel(std::size_t count, const std::function<void(std::size_t)>& work, bool idle_only) {
  const std::size_t workers = std::min(worker_count(), count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  Job job;
  job.count = count;
  job.work = &work;
  job.error_index = count;
  Pool::instance().run(job, workers - 1, idle_only);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (inside_worker) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  run_parallel(count, work, false);
}

void parallel_for_with_idle_helpers(std::size_t count, const std::function<void(std::size_t)>& work) {
  run_parallel(count, work, inside_worker);
}

}  // namespace tovrin
