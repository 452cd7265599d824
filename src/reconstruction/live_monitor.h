// The live monitor: one background thread that watches Player.log and
// Player-prev.log while the player plays.
//
// It compares the two files' status once per poll, waits until they have
// been quiet for the settle time, asks a readiness check whether the change
// needs a parse, runs the processor its creator supplied, and reports each
// state with a message to a status callback.  It reads file status only;
// the processor does the parsing.  The desktop application creates it and
// hands it its callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovrin {

// (false, 0, 0) when the file is missing or cannot be examined, so that a
// log's disappearance and reappearance both count as changes.
struct FileSignature {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileSignature&) const = default;
};

FileSignature file_signature(const std::filesystem::path& path);

// (state, message); must be safe to call from any thread.
using StatusCallback = std::function<void(const std::string& state, const std::string& message)>;
// (ok, detail); an exception it throws counts as (false, its text).
using Processor = std::function<std::pair<bool, std::string>()>;
using ReadinessCheck = std::function<bool()>;

// A stop request that interrupts a wait at once.
class StopSignal {
 public:
  void request();
  bool requested() const;
  // Waits up to `seconds`; true when a stop was requested.
  bool wait_for(double seconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

// The monitor's sense of time.  Tests give a fake that advances at once.
class MonitorClock {
 public:
  virtual ~MonitorClock() = default;
  // Monotonic seconds.
  virtual double now() = 0;
  // Waits `seconds` or until the stop is requested; true on a stop.
  virtual bool wait(StopSignal& stop, double seconds) = 0;
};

// steady_clock and an interruptible wait.
std::shared_ptr<MonitorClock> system_monitor_clock();

class LiveLogMonitor {
 public:
  static constexpr double DEFAULT_POLL_SECONDS = 1.0;
  static constexpr double DEFAULT_SETTLE_SECONDS = 4.0;
  static constexpr double MIN_POLL_SECONDS = 0.02;
  static constexpr double DEFAULT_STOP_TIMEOUT_SECONDS = 10.0;
  static constexpr const char* THREAD_NAME = "TovrinLiveMonitor";

  LiveLogMonitor(std::filesystem::path player_log, Processor processor, StatusCallback status,
                 double poll_seconds = DEFAULT_POLL_SECONDS, double settle_seconds = DEFAULT_SETTLE_SECONDS,
                 ReadinessCheck ready = {}, std::shared_ptr<MonitorClock> clock = system_monitor_clock());
  // Stops the thread and waits for it: the callbacks it holds may refer to
  // what its creator destroys next.  Call stop with a timeout first to bound
  // how long the exit waits for a running processor.
  ~LiveLogMonitor();
  LiveLogMonitor(const LiveLogMonitor&) = delete;
  LiveLogMonitor& operator=(const LiveLogMonitor&) = delete;

  // A thread exists, is alive and no stop has been requested.
  bool running() const;
  // True when it started a thread, false when one is already running.
  bool start();
  // Requests the stop, waits for the thread up to `timeout_seconds` (not
  // when called from the monitor thread itself), reports "stopped" on the
  // calling thread and returns whether no monitor thread is alive, counting
  // an earlier one that is still finishing its processor.
  bool stop(double timeout_seconds = DEFAULT_STOP_TIMEOUT_SECONDS);

  const std::filesystem::path& player_log() const { return player_log_; }
  // Player.log and its sibling Player-prev.log, in that order.
  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  double poll_seconds() const { return poll_seconds_; }
  double settle_seconds() const { return settle_seconds_; }

 private:
  // What one monitor thread shares with the monitor.  Each start gets its
  // own, so a thread whose stop wait timed out during a long processor never
  // takes up watching again beside its successor.
  struct Run {
    StopSignal stop;
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    std::thread::id thread_id;  // set by the thread itself, under the mutex
    std::thread thread;         // touched only under the start lock
  };

  void run(Run& run) const;
  void report(const std::string& state, const std::string& message) const;
  std::vector<FileSignature> signatures() const;

  std::filesystem::path player_log_;
  std::vector<std::filesystem::path> paths_;
  Processor processor_;
  StatusCallback status_;
  double poll_seconds_;
  double settle_seconds_;
  ReadinessCheck ready_;
  std::shared_ptr<MonitorClock> clock_;

  mutable std::mutex start_lock_;
  std::shared_ptr<Run> current_;
  std::vector<std::shared_ptr<Run>> earlier_;  // stopped runs that may still be finishing
};

}  // namespace tovrin
