// Live monitoring over a long history: the desktop's live monitor, with its
// completion tracker, monitored parse and parse runner as the main window
// wires them (a poll a second, four seconds of quiet), watches a Player.log
// in a data root that already holds 0 or 1,000 stored games.  The log
// starts with the Brawl real log's lines before its game; the bench then
// appends the game's lines, ending with the line of its completion marker,
// in one write, and times from that write to the monitor's "processing"
// (the settle) and from there to its "refreshed", when the parse's child
// has stored the game in the database and written the dashboard.  Each
// run on a fresh copy of its root (history_roots.h), the best of three.
// The goal: the work after the settle <= 1.5 s with 1,000 games stored.
//
// The parse runs as the desktop runs it: the `tovrin` executable entered
// again with --log in a child of lower priority.  A run counts only when
// the database then holds the new game and the stored dashboard data was
// written after the append.
//
// Prints per root: games stored, the settle, the work after it, the
// parse child's own part of that work, and the slowest run's work.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "desktop/main_window_model.h"
#include "desktop/parse_runner.h"
#include "history_roots.h"
#include "reconstruction/completion_evidence.h"
#include "reconstruction/live_monitor.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using tovrin::bench::copy_root;
using tovrin::bench::stored_games;

constexpr const char* COMPLETION_MARKER = "MatchGameRoomStateType_MatchCompleted";
// The room's state changes open the game's own lines.
constexpr const char* GAME_OPENING = "MatchGameRoomStateChangedEvent";
constexpr double WAIT_LIMIT_SECONDS = 300.0;

// The Brawl log cut in two: the lines before its game, and the game's
// lines through the one that holds its completion marker.
struct LiveLines {
  std::string before;
  std::string game;
};

std::optional<LiveLines> live_lines(const fs::path& log) {
  const std::string text = tovrin::read_file(log);
  const std::size_t opening = text.find(GAME_OPENING);
  const std::size_t marker = text.find(COMPLETION_MARKER);
  if (opening == std::string::npos || marker == std::string::npos || marker < opening) return std::nullopt;
  const std::size_t first = text.rfind('\n', opening);
  const std::size_t start = first == std::string::npos ? 0 : first + 1;
  const std::size_t last = text.find('\n', marker);
  const std::size_t end = last == std::string::npos ? text.size() : last + 1;
  return LiveLines{text.substr(0, start), text.substr(start, end - start)};
}

// The monitor's states as they came, each with its time.
class StatusTimes {
 public:
  void report(const std::string& state) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(state, Clock::now());
    changed_.notify_all();
  }
  // The time `state` was first reported after `since`, waiting for it.
  std::optional<Clock::time_point> wait_for(const std::string& state, Clock::time_point since) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    changed_.wait_for(lock, std::chrono::duration<double>(WAIT_LIMIT_SECONDS), [&] {
      for (const auto& [seen, when] : seen_)
        if (when >= since && (seen == state || seen == "attention")) {
          if (seen == state) found = when;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

struct Run {
  long long games = 0;
  double settle = 0;        // the append to "processing"
  double work = 0;          // "processing" to "refreshed"
  double parse = 0;         // the parse runner's part of the work
  double slowest_work = 0;  // of the three runs
  std::string failure;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Live monitoring over `root` while one game is appended to its Player.log.
Run watch_one_game(const fs::path& root, const LiveLines& lines) {
  Run run;
  run.games = stored_games(root);
  // The desktop's settings of the root: the same folders as the parse's.
  fs::create_directories(root / "Tovrin");
  fs::copy_file(root / "settings.json", root / "Tovrin" / "settings.json", fs::copy_options::overwrite_existing);
  tovrin::initialize_runtime(root);
  const fs::path arena = root / "Arena";
  fs::create_directories(arena);
  const fs::path live_log = arena / "Player.log";
  tovrin::write_file(live_log, lines.before);
  const fs::path stored = root / "Deck Logs" / "Dashboard" / "dashboard_data.json";

  tovrin::IncrementalCompletionTracker tracker({arena / "Player.log", arena / "Player-prev.log"});
  std::mutex parse_lock;
  tovrin::UiEventQueue events;
  double parse_seconds = 0;
  tovrin::MonitoredParse monitored(
      live_log,
      [&tracker] {
        std::vector<fs::path> gained;
        for (const auto& [path, tokens] : tracker.poll_by_path()) gained.push_back(path);
        return gained;
      },
      [&parse_seconds](const std::vector<fs::path>& sources) {
        const Clock::time_point started = Clock::now();
        tovrin::SourceOutcome outcome = tovrin::run_exact_sources(sources);
        parse_seconds = seconds_between(started, Clock::now());
        return outcome;
      },
      parse_lock, events);
  StatusTimes times;
  tovrin::LiveLogMonitor monitor(
      live_log, [&monitored] { return monitored.run(); },
      [&times](const std::string& state, const std::string&) { times.report(state); },
      tovrin::LiveLogMonitor::DEFAULT_POLL_SECONDS, tovrin::LiveLogMonitor::DEFAULT_SETTLE_SECONDS,
      [&monitored] { return monitored.completed_game_ready(); });

  const Clock::time_point started = Clock::now();
  monitor.start();
  if (!times.wait_for("watching", started)) {
    run.failure = "the monitor did not start watching";
    return run;
  }
  // Arena writes the game a while after the monitor started.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  tovrin::append_to_file(live_log, lines.game);
  const Clock::time_point appended = Clock::now();
  const fs::file_time_type appended_on_disk = fs::last_write_time(live_log);

  const std::optional<Clock::time_point> processing = times.wait_for("processing", appended);
  const std::optional<Clock::time_point> refreshed =
      processing ? times.wait_for("refreshed", *processing) : std::nullopt;
  monitor.stop();
  if (!processing || !refreshed) {
    run.failure = "the monitored parse did not refresh (see " + tovrin::runtime_paths()->log.string() + ")";
    return run;
  }
  run.settle = seconds_between(appended, *processing);
  run.work = seconds_between(*processing, *refreshed);
  run.parse = parse_seconds;
  if (stored_games(root) != run.games + 1) run.failure = "the database does not hold the new game";
  if (!fs::exists(stored) || fs::last_write_time(stored) < appended_on_disk)
    run.failure = "the stored dashboard data was not written again";
  return run;
}

// Three fresh copies of `root` (an empty root when it does not exist), the
// one with the least work after its settle kept.
Run best_of_three(const fs::path& root, const LiveLines& lines, const fs::path& work) {
  std::optional<Run> best;
  for (int i = 0; i < 3; ++i) {
    const fs::path copy = work / "run";
    fs::remove_all(copy);
    if (fs::exists(root)) copy_root(root, copy);
    fs::create_directories(copy);
    tovrin::bench::write_settings(copy);
    Run run = watch_one_game(copy, lines);
    // A failed run's root stays for its application log.
    if (!run.failure.empty()) return run;
    fs::remove_all(copy);
    const double slowest = std::max(run.work, best ? best->slowest_work : 0.0);
    if (!best || run.work < best->work) best = run;
    best->slowest_work = slowest;
  }
  return *best;
}

}  // namespace

int main() {
  tovrin::bench::HistoryWork prepared;
  if (const std::optional<int> failed = tovrin::bench::prepare_history("live_monitor_bench", prepared)) return *failed;
  const std::optional<LiveLines> lines = live_lines(prepared.brawl);
  if (!lines) {
    std::printf("live_monitor_bench: the Brawl log holds no game ending in its completion marker.\n");
    return 1;
  }
  // The child the desktop starts for each parse.
  tovrin::set_parser_executable_for_testing(fs::path(TOVRIN_APP_EXECUTABLE));

  const long long sizes[] = {0, 1000};
  std::vector<Run> runs;
  for (const long long size : sizes) {
    const fs::path root = prepared.folder / ("root-" + std::to_string(size));
    if (size > 0 && !tovrin::bench::make_history_root(prepared.base, root, size, prepared.standard)) {
      std::printf("live_monitor_bench: the Standard log did not parse into %lld games.\n", size);
      return 1;
    }
    runs.push_back(best_of_three(root, *lines, prepared.folder));
    fs::remove_all(root);
    if (!runs.back().failure.empty()) {
      std::printf("live_monitor_bench: at %lld games %s.\n", size, runs.back().failure.c_str());
      return 1;
    }
  }
  fs::remove_all(prepared.folder);

  std::printf("live monitoring: one game appended to the watched log, best of 3, %u cores\n",
              std::max(1u, std::thread::hardware_concurrency()));
  std::printf("  (poll %.1f s, settle %.1f s)\n", tovrin::LiveLogMonitor::DEFAULT_POLL_SECONDS,
              tovrin::LiveLogMonitor::DEFAULT_SETTLE_SECONDS);
  std::printf("  %7s %9s %12s %9s %10s\n", "games", "settle s", "after it s", "parse s", "slowest s");
  for (const Run& run : runs)
    std::printf("  %7lld %9.3f %12.3f %9.3f %10.3f\n", run.games, run.settle, run.work, run.parse, run.slowest_work);
  const Run& most = runs.back();
  std::printf("  %lld games: work after the settle %.3f s (goal <= 1.500, %s)\n", most.games, most.work,
              most.work <= 1.5 ? "met" : "not met");
  return 0;
}
