/*
 * Runs the live log monitor against real files in a temporary directory, but with a scripted
 * clock, so hours of polling pass at once and event times are exact. Each wait of the monitor
 * thread moves the clock on and runs one script step, which may change a log file before the
 * monitor looks again. The status callback, together with notes from the processor and the
 * readiness check, collects a list of events. A test starts the monitor, waits until the script is
 * used up, stops it and only then compares that list with the expected one.
 */
#include "reconstruction/live_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The texts are compared in full, so a change of wording in the monitor has to be made here as
// well.
const std::string WATCHING = "Monitoring Player.log and Player-prev.log for new Arena information.";
const std::string SETTLING = "Arena log activity detected. Waiting for the files to become stable.";
const std::string NOTHING_NEW =
    "Live monitoring continues. Current Arena activity has not added another completed game, so no parse is needed.";
const std::string PROCESSING = "Stable Arena log change detected. Processing new game information.";
const std::string REFRESHED = "Arena log refresh completed. Monitoring continues.";
const std::string ATTENTION =
    "Live monitoring could not process the latest log change. Manual parsing remains available.";
const std::string MORE_DURING_PROCESSING =
    "Arena wrote more information during processing. Waiting for the files to become stable.";
const std::string STOPPED = "Live monitoring stopped. Manual parsing remains available.";

// Advances at once.  Each wait runs the next step of the script (one step
// per poll); when the script is used up it tells the test and then waits
// for the real stop, so the test sees a finished, quiet sequence.
class ScriptedClock final : public MonitorClock {
 public:
  explicit ScriptedClock(std::vector<std::function<void()>> script) : script_(std::move(script)) {}

  // The time is atomic because it is read from more than one thread: the monitor thread moves it
  // on, while a stop reported from the test thread reads it too.
  double now() override { return time_.load(); }

  bool wait(StopSignal& stop, double seconds) override {
    // A stop that is already requested returns before anything is recorded, so neither the time
    // nor the list of waits grows by a poll that did not take place.
    if (stop.requested()) return true;
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(seconds);
    }
    // The time moves before the step runs, so step n happens at n polls: with a 1 s poll, the
    // first step changes the file at t=1 and the monitor sees it at t=1.
    time_ = time_.load() + seconds;
    if (step_ < script_.size()) {
      script_[step_++]();
      return stop.requested();
    }
    // A promise can be fulfilled only once and a second set_value would throw, hence the flag for
    // waits that come after the end of the script.
    if (!finished_) {
      finished_ = true;
      script_done_.set_value();
    }
    // This last wait has already moved the time on, so a monitor with a script of 8 one-second
    // steps stops at t=9. The 60 real seconds only limit how long a test that never stops can
    // hang.
    return stop.wait_for(60.0);
  }

  // False when the script did not finish in time.
  bool wait_until_done() {
    // get_future may be called only once for a promise, so a test can call this only once for each
    // clock.
    return script_done_.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }

  std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::vector<std::function<void()>> script_;
  std::size_t step_ = 0;
  std::atomic<double> time_{0.0};
  bool finished_ = false;
  std::promise<void> script_done_;
  // Mutable so that the const waits() can lock it.
  mutable std::mutex mutex_;
  std::vector<double> waits_;
};

struct Event {
  std::string state;
  std::string message;
  double time;
  // Times are compared exactly. That works because the timed tests add up whole seconds, which a
  // double holds without rounding.
  bool operator==(const Event&) const = default;
};

// Lets a failed comparison print the events readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << "{" << event.state << ", \"" << event.message << "\", " << event.time << "}";
}

class LiveMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run side by side apart. The removal that
    // follows clears anything an earlier process with the same id left there.
    dir_ = fs::temp_directory_path() / ("tovrin-live-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    player_log_ = dir_ / "Player.log";
    prev_log_ = dir_ / "Player-prev.log";
    // Player.log exists with some content before the monitor starts, while Player-prev.log does
    // not, so its first appearance can itself be a change.
    append(player_log_, "start\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void append(const fs::path& path, const std::string& bytes) {
    // Appending makes the file longer each time, so a change shows in the size even if two writes
    // fall within the same file time.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
  }

  std::function<void()> grow() const {
    // The path is copied into the step, which then needs nothing from the fixture when the monitor
    // thread runs it.
    return [path = player_log_] { append(path, "more\n"); };
  }
  static std::function<void()> quiet() {
    return [] {};
  }
  static std::vector<std::function<void()>> quiet_polls(int count) {
    return std::vector<std::function<void()>>(static_cast<std::size_t>(count), quiet());
  }

  // The clock is shared with the returned callback and so lives as long as it does. Without a
  // clock the time is recorded as 0, for tests that run on real time. The lock is needed because
  // the monitor thread and the test thread both report.
  StatusCallback recorder(const std::shared_ptr<ScriptedClock>& clock) {
    return [this, clock](const std::string& state, const std::string& message) {
      std::lock_guard lock(mutex_);
      events_.push_back({state, message, clock ? clock->now() : 0.0});
    };
  }
  // Puts a call of the processor or the readiness check into the same list as the status events,
  // so their order is checked along with the times.
  void note(const std::string& what, const std::shared_ptr<ScriptedClock>& clock) {
    std::lock_guard lock(mutex_);
    events_.push_back({what, "", clock->now()});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  fs::path dir_;
  fs::path player_log_;
  fs::path prev_log_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

std::vector<std::function<void()>> concat(std::initializer_list<std::vector<std::function<void()>>> parts) {
  std::vector<std::function<void()>> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(LiveMonitorTest, SettledChangeIsCheckedProcessedAndReported) {
  // Change seen at t=2; quiet for 4 s gives processing at t=6.
  auto clock = std::make_shared<ScriptedClock>(concat({quiet_polls(1), {grow()}, quiet_polls(6)}));
  int checks = 0;
  LiveLogMonitor monitor(
      player_log_,
      [&] {
        note("processor", clock);
        return std::pair<bool, std::string>{true, "Parsed 1 source log."};
      },
      recorder(clock), 1.0, 4.0,
      [&] {
        ++checks;
        note("ready", clock);
        return true;
      },
      clock);
  // The script has 8 steps: quiet at 1, the change at 2, and quiet from 3 to 8. The monitor keeps
  // polling after its processing at 6 and reports nothing more until the stop at 9.
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  EXPECT_TRUE(monitor.stop(5.0));
  EXPECT_EQ(checks, 1);
  // The readiness check comes before "processing" is reported, so a user is not told of a parse
  // that then does not happen.
  const std::vector<Event> expected = {
      {"watching", WATCHING, 0},     {"settling", SETTLING, 2}, {"ready", "", 6},
      {"processing", PROCESSING, 6}, {"processor", "", 6},      {"refreshed", "Parsed 1 source log.", 6},
      {"stopped", STOPPED, 9},
  };
  EXPECT_EQ(events(), expected);
}

TEST_F(LiveMonitorTest, ReadinessCheckThatFindsNothingNewSkipsTheProcessor) {
  // The changes fall at 1 and 7, each followed by 5 quiet polls, so the check is asked at 5 and
  // 11. After a "nothing new" answer the next change must be settled and asked about afresh.
  auto clock = std::make_shared<ScriptedClock>(concat({{grow()}, quiet_polls(5), {grow()}, quiet_polls(5)}));
  int processed = 0;
  LiveLogMonitor monitor(
      player_log_,
      [&] {
        ++processed;
        return std::pair<bool, std::string>{true, ""};
      },
      recorder(clock), 1.0, 4.0, [] { return false; }, clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  EXPECT_EQ(processed, 0);
  const std::vector<Event> expected = {
      {"watching", WATCHING, 0}, {"settling", SETTLING, 1},     {"watching", NOTHING_NEW, 5},
      {"settling", SETTLING, 7}, {"watching", NOTHING_NEW, 11}, {"stopped", STOPPED, 13},
  };
  EXPECT_EQ(events(), expected);
}

TEST_F(LiveMonitorTest, ReportsTheProcessorsOutcome) {
  struct Case {
    std::string name;
    std::function<std::pair<bool, std::string>()> processor;
    Event reported;
  };
  // An empty message from the processor is replaced by the monitor's standard text for that
  // outcome, and an exception is reported as "attention" with its own text.
  const std::vector<Case> cases = {
      {"success with detail",
       [] {
         return std::pair<bool, std::string>{true, "Parsed 2 source logs."};
       },
       {"refreshed", "Parsed 2 source logs.", 5}},
      {"success without detail",
       [] {
         return std::pair<bool, std::string>{true, ""};
       },
       {"refreshed", REFRESHED, 5}},
      {"failure with detail",
       [] {
         return std::pair<bool, std::string>{false, "The parser needs attention."};
       },
       {"attention", "The parser needs attention.", 5}},
      {"failure without detail",
       [] {
         return std::pair<bool, std::string>{false, ""};
       },
       {"attention", ATTENTION, 5}},
      {"error",
       []() -> std::pair<bool, std::string> { throw std::runtime_error("Parse child failed to start."); },
       {"attention", "Parse child failed to start.", 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      // All the cases share one fixture, so the events of the case before must be cleared first.
      events_.clear();
    }
    auto clock = std::make_shared<ScriptedClock>(concat({{grow()}, quiet_polls(4)}));
    // With no readiness check given, a settled change goes straight to the processor.
    LiveLogMonitor monitor(player_log_, c.processor, recorder(clock), 1.0, 4.0, {}, clock);
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(clock->wait_until_done());
    monitor.stop(5.0);
    const std::vector<Event> expected = {{"watching", WATCHING, 0},
                                         {"settling", SETTLING, 1},
                                         {"processing", PROCESSING, 5},
                                         c.reported,
                                         {"stopped", STOPPED, 6}};
    EXPECT_EQ(events(), expected);
  }
}

TEST_F(LiveMonitorTest, ChangeWhileProcessingIsSettledAndProcessedAgain) {
  // The change at 1 is processed at 5, where the first run writes to the log. The quiet time
  // starts again from 5, so the second run comes at 9. That run writes nothing, and the monitor is
  // quiet until the stop at 11.
  auto clock = std::make_shared<ScriptedClock>(concat({{grow()}, quiet_polls(9)}));
  int runs = 0;
  LiveLogMonitor monitor(
      player_log_,
      [&] {
        // Arena keeps writing while the first parse runs.
        if (++runs == 1) append(player_log_, "written during the parse\n");
        return std::pair<bool, std::string>{true, ""};
      },
      recorder(clock), 1.0, 4.0, {}, clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  EXPECT_EQ(runs, 2);
  const std::vector<Event> expected = {
      {"watching", WATCHING, 0},
      {"settling", SETTLING, 1},
      {"processing", PROCESSING, 5},
      {"refreshed", REFRESHED, 5},
      {"settling", MORE_DURING_PROCESSING, 5},
      {"processing", PROCESSING, 9},
      {"refreshed", REFRESHED, 9},
      {"stopped", STOPPED, 11},
  };
  EXPECT_EQ(events(), expected);
}

TEST_F(LiveMonitorTest, FurtherChangesRestartTheQuietTimeWithoutAnotherReport) {
  // Changes at 1, 3 and 5; quiet from 5 on, so processing at 9.
  auto clock = std::make_shared<ScriptedClock>(concat({{grow(), quiet(), grow(), quiet(), grow()}, quiet_polls(4)}));
  LiveLogMonitor monitor(
      player_log_,
      [] {
        return std::pair<bool, std::string>{true, ""};
      },
      recorder(clock), 1.0, 4.0, {}, clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  // Three changes give one "settling" report, since the later two fall within a wait that was
  // already announced.
  const std::vector<Event> expected = {{"watching", WATCHING, 0},
                                       {"settling", SETTLING, 1},
                                       {"processing", PROCESSING, 9},
                                       {"refreshed", REFRESHED, 9},
                                       {"stopped", STOPPED, 10}};
  EXPECT_EQ(events(), expected);
}

TEST_F(LiveMonitorTest, ActivityThatNeverSettlesIsNeverChecked) {
  // A change at every poll from 1 to 30 means the 4 quiet seconds never pass. The one "settling"
  // report is all that happens before the stop at 31.
  std::vector<std::function<void()>> script(30, grow());
  auto clock = std::make_shared<ScriptedClock>(script);
  bool asked = false;
  bool processed = false;
  LiveLogMonitor monitor(
      player_log_,
      [&] {
        processed = true;
        return std::pair<bool, std::string>{true, ""};
      },
      recorder(clock), 1.0, 4.0,
      [&] {
        asked = true;
        return true;
      },
      clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(processed);
  const std::vector<Event> expected = {{"watching", WATCHING, 0}, {"settling", SETTLING, 1}, {"stopped", STOPPED, 31}};
  EXPECT_EQ(events(), expected);
}

// The file appears at 1 and is processed at 5, then disappears at 6 and is processed at 10. A
// missing file thus counts as a state of its own and not as an error.
TEST_F(LiveMonitorTest, PreviousLogAppearingAndDisappearingCountsAsChanges) {
  auto clock = std::make_shared<ScriptedClock>(concat({{[this] { append(prev_log_, "previous run\n"); }},
                                                       quiet_polls(4),
                                                       {[this] { fs::remove(prev_log_); }},
                                                       quiet_polls(4)}));
  int runs = 0;
  LiveLogMonitor monitor(
      player_log_,
      [&] {
        ++runs;
        return std::pair<bool, std::string>{true, ""};
      },
      recorder(clock), 1.0, 4.0, {}, clock);
  // The second path is the Player-prev.log beside the given log, and it is listed although the
  // file does not exist yet.
  EXPECT_EQ(monitor.paths(), (std::vector<fs::path>{player_log_, prev_log_}));
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  EXPECT_EQ(runs, 2);
}

// Both intervals have a floor of 0.02 s, and the settle time is also raised to the poll interval,
// as with 0.5 becoming 2.0. A quiet time shorter than one poll could not be observed.
TEST_F(LiveMonitorTest, ShortIntervalsAreRaised) {
  const LiveLogMonitor fast(player_log_, {}, {}, 0.001, 0.0);
  EXPECT_DOUBLE_EQ(fast.poll_seconds(), 0.02);
  EXPECT_DOUBLE_EQ(fast.settle_seconds(), 0.02);
  const LiveLogMonitor eager(player_log_, {}, {}, 2.0, 0.5);
  EXPECT_DOUBLE_EQ(eager.settle_seconds(), 2.0);

  auto clock = std::make_shared<ScriptedClock>(quiet_polls(2));
  LiveLogMonitor monitor(player_log_, {}, recorder(clock), 0.001, 4.0, {}, clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  // Two scripted waits and the final one make three, and each asks for the raised 0.02 s, not the
  // 0.001 s that was given.
  EXPECT_EQ(clock->waits(), (std::vector<double>{0.02, 0.02, 0.02}));
}

TEST_F(LiveMonitorTest, StopWithoutStartReportsStopped) {
  // No clock is passed, so the monitor uses its default one and the recorder writes time 0.
  LiveLogMonitor monitor(player_log_, {}, recorder(nullptr));
  EXPECT_FALSE(monitor.running());
  EXPECT_TRUE(monitor.stop());
  EXPECT_EQ(events(), (std::vector<Event>{{"stopped", STOPPED, 0}}));
}

TEST_F(LiveMonitorTest, StartsOnceAndCanStartAgainAfterStop) {
  // No scripted clock here: the waits are real, and with a poll of an hour only an interrupted
  // wait lets the stop finish within its 30 s.
  LiveLogMonitor monitor(player_log_, {}, recorder(nullptr), 3600.0, 3600.0);
  ASSERT_TRUE(monitor.start());
  EXPECT_TRUE(monitor.running());
  // A second start while running is refused and leaves no trace in the events: the list below has
  // one "watching" for each successful start.
  EXPECT_FALSE(monitor.start());
  // The hour-long wait is interrupted: the stop returns well within its
  // timeout with the thread gone.
  EXPECT_TRUE(monitor.stop(30.0));
  EXPECT_FALSE(monitor.running());
  ASSERT_TRUE(monitor.start());
  EXPECT_TRUE(monitor.stop(30.0));
  const std::vector<Event> expected = {
      {"watching", WATCHING, 0}, {"stopped", STOPPED, 0}, {"watching", WATCHING, 0}, {"stopped", STOPPED, 0}};
  EXPECT_EQ(events(), expected);
}

// The processor is held inside its run until the test releases it. A stop must then give up
// waiting after its timeout, and the outcome that arrives later must not be reported.
TEST_F(LiveMonitorTest, StopDuringProcessingEndsWithoutAnOutcome) {
  auto clock = std::make_shared<ScriptedClock>(concat({{grow()}, quiet_polls(4)}));
  std::promise<void> entered;
  std::promise<void> release;
  // The processor waits on this future and the test decides when it may go on, so the order does
  // not depend on sleeping.
  std::shared_future<void> released = release.get_future().share();
  LiveLogMonitor monitor(
      player_log_,
      [&] {
        entered.set_value();
        released.wait();
        return std::pair<bool, std::string>{true, "Parsed."};
      },
      recorder(clock), 1.0, 4.0, {}, clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The processor is still running: the wait times out and says so.
  EXPECT_FALSE(monitor.stop(0.05));
  // The monitor counts as not running as soon as the stop is requested, even though its thread is
  // still inside the processor.
  EXPECT_FALSE(monitor.running());
  release.set_value();
  // Once the processor is released, the second stop waits for the thread and succeeds. Each stop
  // reports "stopped", both at 5 because the clock moves only in waits, and "Parsed." appears
  // nowhere.
  EXPECT_TRUE(monitor.stop(30.0));
  const std::vector<Event> expected = {{"watching", WATCHING, 0},
                                       {"settling", SETTLING, 1},
                                       {"processing", PROCESSING, 5},
                                       {"stopped", STOPPED, 5},
                                       {"stopped", STOPPED, 5}};
  EXPECT_EQ(events(), expected);
}

TEST_F(LiveMonitorTest, ThreadLeftInsideItsProcessorNeverWatchesBesideItsSuccessor) {
  auto first_clock = std::make_shared<ScriptedClock>(concat({{grow()}, quiet_polls(4)}));
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> processed{0};
  std::atomic<bool> blocking{true};
  std::mutex thread_mutex;
  std::set<std::thread::id> reporting_threads;
  {
    LiveLogMonitor monitor(
        player_log_,
        [&] {
          // exchange lets only the first run block. A second run would otherwise call set_value on
          // a promise already fulfilled, which throws.
          if (blocking.exchange(false)) {
            entered.set_value();
            released.wait();
          }
          ++processed;
          return std::pair<bool, std::string>{true, ""};
        },
        [&](const std::string& state, const std::string&) {
          // "stopped" can come from the thread that calls stop, as it does while the processor is
          // held, so counting it would add the test's own thread to the set.
          if (state == "stopped") return;
          std::lock_guard lock(thread_mutex);
          // The old thread is still alive when the new one starts, so the two cannot have the same
          // id and the set really counts threads.
          reporting_threads.insert(std::this_thread::get_id());
        },
        1.0, 4.0, {}, first_clock);
    ASSERT_TRUE(monitor.start());
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(monitor.stop(0.05));
    // The player starts monitoring again before the old parse has returned.
    ASSERT_TRUE(monitor.start());
    // The old thread, still in its processor, does not block a new start, but the monitor now
    // running does.
    EXPECT_FALSE(monitor.start());
    release.set_value();
    EXPECT_TRUE(monitor.stop(30.0));
  }
  // Destroying the monitor waited for the old thread as well.
  EXPECT_EQ(processed.load(), 1);
  // Two threads reported (the old one before its stop, the new one's
  // "watching"), and the old one reported nothing after its processor.
  EXPECT_EQ(reporting_threads.size(), 2u);
}

TEST_F(LiveMonitorTest, FailingReadinessCheckIsReportedAndWatchingGoesOn) {
  // The changes come at 1 and 6, so the check is asked at 5, where it throws, and at 10, where it
  // agrees.
  auto clock = std::make_shared<ScriptedClock>(concat({{grow()}, quiet_polls(4), {grow()}, quiet_polls(4)}));
  int asked = 0;
  LiveLogMonitor monitor(
      player_log_,
      [] {
        return std::pair<bool, std::string>{true, ""};
      },
      recorder(clock), 1.0, 4.0,
      [&]() -> bool {
        if (++asked == 1) throw std::runtime_error("The game database could not be read.");
        return true;
      },
      clock);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(clock->wait_until_done());
  monitor.stop(5.0);
  // The first change goes no further than "attention": the processor does not run for it. The
  // error does not end the thread either, since the next change passes through all its stages.
  const std::vector<Event> expected = {
      {"watching", WATCHING, 0},
      {"settling", SETTLING, 1},
      {"attention", "The game database could not be read.", 5},
      {"settling", SETTLING, 6},
      {"processing", PROCESSING, 10},
      {"refreshed", REFRESHED, 10},
      {"stopped", STOPPED, 11},
  };
  EXPECT_EQ(events(), expected);
}

TEST(FileSignatureTest, MissingFileHasTheEmptySignature) {
  // A path that does not exist gives the default signature and does not throw, so a log that is
  // absent can be compared like any other.
  EXPECT_EQ(file_signature("/nonexistent/tovrin/Player.log"), FileSignature{});
  const fs::path path = fs::temp_directory_path() / ("tovrin-signature-" + std::to_string(::getpid()));
  { std::ofstream(path, std::ios::binary) << "12345"; }
  // The temporary stream above is closed at the end of its statement, so all 5 bytes are in the
  // file before it is examined.
  const FileSignature signature = file_signature(path);
  fs::remove(path);
  EXPECT_TRUE(signature.exists);
  EXPECT_EQ(signature.size, 5u);
  EXPECT_NE(signature.mtime_ns, 0);
}

}  // namespace
}  // namespace tovrin
