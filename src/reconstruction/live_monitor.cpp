/*
 * Turns changes in the size and modification time of two log files into debounced calls of a
 * processor on a background thread. Each start makes a Run that the monitor and its thread both
 * hold by shared_ptr, so a replaced run lives on until its thread is done. start_lock_ guards
 * which runs exist, a run's own mutex its finished flag and thread id; where both are needed,
 * start_lock_ is taken first. The settling state is local to the loop, so two runs share none of
 * it. stop only requests and waits; joining is left to a later start or the destructor.
 */
#include "reconstruction/live_monitor.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/file_identity.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tovrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* WATCHING_MESSAGE = "Monitoring Player.log and Player-prev.log for new Arena information.";
constexpr const char* SETTLING_MESSAGE = "Arena log activity detected. Waiting for the files to become stable.";
constexpr const char* NOTHING_NEW_MESSAGE =
    "Live monitoring continues. Current Arena activity has not added another completed game, so no parse is "
    "needed.";
constexpr const char* PROCESSING_MESSAGE = "Stable Arena log change detected. Processing new game information.";
constexpr const char* REFRESHED_MESSAGE = "Arena log refresh completed. Monitoring continues.";
constexpr const char* ATTENTION_MESSAGE =
    "Live monitoring could not process the latest log change. Manual parsing remains available.";
constexpr const char* CHANGED_WHILE_PROCESSING_MESSAGE =
    "Arena wrote more information during processing. Waiting for the files to become stable.";
constexpr const char* STOPPED_MESSAGE = "Live monitoring stopped. Manual parsing remains available.";

// A steady clock keeps the settle time unaffected by changes to the system's wall time, and
// waiting on the stop signal lets a stop cut a poll short.
class SystemMonitorClock final : public MonitorClock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  bool wait(StopSignal& stop, double seconds) override { return stop.wait_for(seconds); }
};

// Negative and NaN waits count as 0; huge ones are cut to a few decades so
// that deadlines cannot overflow the clock.
double bounded_seconds(double seconds) { return std::min(std::max(0.0, seconds), 1e9); }

void name_this_thread() {
#if defined(__linux__)
  // Linux keeps 15 characters of a thread's name.
  const std::string name = std::string(LiveLogMonitor::THREAD_NAME).substr(0, 15);
  // The name has 17 characters, and a longer one than Linux allows is refused, not shortened; the
  // cut leaves "TovrinLiveMonit".
  pthread_setname_np(pthread_self(), name.c_str());
#endif
}

}  // namespace

FileSignature file_signature(const fs::path& path) {
  const platform::FileIdentity found = platform::file_identity(path);
  if (!found.exists) return {};
  return {true, found.size, found.mtime_ns};
}

void StopSignal::request() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it, finding it false and then
    // missing the notification. The flag is not cleared again, which is why each start needs a
    // fresh signal.
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::wait_for(double seconds) {
  std::unique_lock lock(mutex_);
  // The predicate makes a stop requested before the wait return true at once, and spurious wakeups
  // go back to waiting.
  return changed_.wait_for(lock, std::chrono::duration<double>(bounded_seconds(seconds)),
                           [this] { return requested_; });
}

std::shared_ptr<MonitorClock> system_monitor_clock() {
  static const std::shared_ptr<MonitorClock> clock = std::make_shared<SystemMonitorClock>();
  return clock;
}

// Raises the poll to at least 0.02 s and the settle time to at least one poll: poll 1.0 with
// settle 0.5 gives 1.0 for both. A null clock falls back to the system one.
LiveLogMonitor::LiveLogMonitor(fs::path player_log, Processor processor, StatusCallback status, double poll_seconds,
                               double settle_seconds, ReadinessCheck ready, std::shared_ptr<MonitorClock> clock)
    : player_log_(std::move(player_log)),
      paths_{player_log_, player_log_.parent_path() / "Player-prev.log"},
      processor_(std::move(processor)),
      status_(std::move(status)),
      poll_seconds_(std::max(poll_seconds, MIN_POLL_SECONDS)),
      settle_seconds_(std::max(settle_seconds, poll_seconds_)),
      ready_(std::move(ready)),
      clock_(clock ? std::move(clock) : system_monitor_clock()) {}

LiveLogMonitor::~LiveLogMonitor() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    // The runs are taken out under the lock but joined after it is released, since a callback
    // still running may call running(), which needs that lock.
    std::lock_guard lock(start_lock_);
    runs = std::move(earlier_);
    if (current_) runs.push_back(std::move(current_));
  }
  for (const std::shared_ptr<Run>& run : runs) {
    run->stop.request();
    if (run->thread.joinable() && run->thread.get_id() != std::this_thread::get_id()) run->thread.join();
    else if (run->thread.joinable()) run->thread.detach();
  }
}

// Turns false as soon as a stop is requested, even while the thread is still inside its processor.
bool LiveLogMonitor::running() const {
  std::lock_guard lock(start_lock_);
  if (!current_ || current_->stop.requested()) return false;
  std::lock_guard run_lock(current_->mutex);
  return !current_->finished;
}

bool LiveLogMonitor::start() {
  std::lock_guard lock(start_lock_);
  if (current_) {
    bool alive;
    {
      std::lock_guard run_lock(current_->mutex);
      alive = !current_->finished;
    }
    if (alive && !current_->stop.requested()) return false;
    earlier_.push_back(std::move(current_));
  }
  // Reap the threads that have ended; one still inside its processor stays
  // until it returns from it, then ends without reporting.
  std::erase_if(earlier_, [](const std::shared_ptr<Run>& run) {
    std::lock_guard run_lock(run->mutex);
    if (!run->finished) return false;
    // Joining under the run's mutex cannot deadlock: the thread sets finished while holding it and
    // does not take it again.
    if (run->thread.joinable()) run->thread.join();
    return true;
  });
  auto run = std::make_shared<Run>();
  run->thread = std::thread([this, run] {
    name_this_thread();
    {
      std::lock_guard run_lock(run->mutex);
      run->thread_id = std::this_thread::get_id();
    }
    try {
      this->run(*run);
    } catch (...) {
      // A callback's error must not take the process down with the thread.
    }
    std::lock_guard run_lock(run->mutex);
    run->finished = true;
    run->finished_changed.notify_all();
  });
  current_ = std::move(run);
  return true;
}

bool LiveLogMonitor::stop(double timeout_seconds) {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(start_lock_);
    // Copies, not moves: the runs must stay listed so that start or the destructor can join their
    // threads.
    runs = earlier_;
    if (current_) runs.push_back(current_);
  }
  // One deadline for all: an earlier thread still inside its processor
  // counts as alive as much as the current one.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(bounded_seconds(timeout_seconds)));
  bool alive = false;
  for (const std::shared_ptr<Run>& run : runs) {
    run->stop.request();
    std::unique_lock run_lock(run->mutex);
    // The monitor thread cannot finish while it waits here for itself, so it skips the wait; its
    // run still counts as alive and stop returns false.
    if (run->thread_id != std::this_thread::get_id()) {
      run->finished_changed.wait_until(run_lock, deadline, [&] { return run->finished; });
    }
    alive = alive || !run->finished;
  }
  report("stopped", STOPPED_MESSAGE);
  return !alive;
}

void LiveLogMonitor::report(const std::string& state, const std::string& message) const {
  if (!status_) return;
  try {
    status_(state, message);
  } catch (...) {
    // A failing status display must not end the monitoring it displays.
  }
}

std::vector<FileSignature> LiveLogMonitor::signatures() const {
  std::vector<FileSignature> result;
  result.reserve(paths_.size());
  for (const fs::path& path : paths_) result.push_back(file_signature(path));
  return result;
}

void LiveLogMonitor::run(Run& run) const {
  // The files as they stand at the start are the baseline; only a later change leads to a parse.
  std::vector<FileSignature> observed = signatures();
  bool pending = false;
  double last_change = 0.0;
  report("watching", WATCHING_MESSAGE);
  for (;;) {
    if (clock_->wait(run.stop, poll_seconds_)) return;
    std::vector<FileSignature> current = signatures();
    if (current != observed) {
      observed = std::move(current);
      last_change = clock_->now();
      if (!pending) report("settling", SETTLING_MESSAGE);
      pending = true;
      continue;
    }
    // Each change restarts the settle time. With poll 1 and settle 4, a change seen at 10 s is
    // passed over at 11, 12 and 13 and taken up at about 14.
    if (!pending || clock_->now() - last_change < settle_seconds_) continue;

    pending = false;
    // Kept to compare with the files after processing. When the readiness check ends the round
    // early, observed is unchanged, so the next poll still notices writes made meanwhile.
    const std::vector<FileSignature> settled = observed;
    if (ready_) {
      bool needed = false;
      try {
        needed = ready_();
      } catch (const std::exception& error) {
        report("attention", *error.what() ? error.what() : ATTENTION_MESSAGE);
        continue;
      } catch (...) {
        report("attention", ATTENTION_MESSAGE);
        continue;
      }
      if (!needed) {
        report("watching", NOTHING_NEW_MESSAGE);
        continue;
      }
    }
    // A stop asked for during the readiness check must not start a parse.
    if (run.stop.requested()) return;

    report("processing", PROCESSING_MESSAGE);
    std::pair<bool, std::string> outcome{false, ""};
    try {
      // Without a processor the round counts as a success.
      outcome = processor_ ? processor_() : std::pair<bool, std::string>{true, ""};
    } catch (const std::exception& error) {
      outcome = {false, error.what()};
    } catch (...) {
      outcome = {false, ""};
    }
    if (run.stop.requested()) return;

    observed = signatures();
    if (outcome.first) {
      report("refreshed", outcome.second.empty() ? REFRESHED_MESSAGE : outcome.second);
    } else {
      report("attention", outcome.second.empty() ? ATTENTION_MESSAGE : outcome.second);
    }
    // Writes made during the readiness check or processing start a new settle period here; as
    // observed already includes them, the next poll would not see them as a change. A failed parse
    // of unchanged files is not retried.
    if (observed != settled) {
      pending = true;
      last_change = clock_->now();
      report("settling", CHANGED_WHILE_PROCESSING_MESSAGE);
    }
  }
}

}  // namespace tovrin
