// What the main window decides without a display: the texts it shows for
// a parse, a second start and an uncaught error; the queue through which
// the live monitor's thread reaches the UI thread and the drain that keeps
// only the newest status; the monitored parse with its pending completion
// paths; and the builder gate that offers a parse of the latest games
// before the AI Analysis Package Builder opens.
//
// The main window (main_window.h) binds these to its widgets and threads;
// the tests drive them directly over fake runners.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "desktop/parse_runner.h"

namespace tovrin {

inline constexpr const char* APP_TITLE = "Tovrin";
inline constexpr const char* INITIAL_STATUS = "Choose a log, then select Parse and Open Dashboard.";
inline constexpr const char* INITIAL_LIVE_STATUS = "Live monitoring is off. Manual parsing remains available.";
inline constexpr const char* PROCESSING_STATUS = "Processing the log. This may take a minute\u2026";
inline constexpr const char* PARSER_ATTENTION_STATUS = "The parser needs attention.";
inline constexpr const char* PARSE_SUCCESS_MESSAGE =
    "Parsing completed successfully.\n\nThe dashboard is opening in your browser. Tovrin remains available from "
    "the taskbar, system tray, or the Open Tovrin button.";
inline constexpr const char* DASHBOARD_TITLE = "Tovrin Dashboard";
inline constexpr const char* NO_DASHBOARD_MESSAGE = "No dashboard is available yet. Parse an Arena log to create it.";
inline constexpr const char* ALREADY_RUNNING_TITLE = "Tovrin Already Running";
inline constexpr const char* MONITOR_FAILED_MESSAGE =
    "Live monitoring could not process the latest log change. Use manual parsing or review the Tovrin log.";
inline constexpr const char* START_MONITORING_LABEL = "Start Live Monitoring";
inline constexpr const char* STOP_MONITORING_LABEL = "Stop Live Monitoring";
inline constexpr const char* TRAY_AVAILABLE_LINE =
    "Tovrin remains available in the system tray while Arena is running.";
inline constexpr const char* TRAY_MISSING_LINE =
    "System tray support is unavailable; keep this window open for Player Notes.";
inline constexpr const char* NO_DISPLAY_MESSAGE = "Tovrin needs a graphical desktop session; no display was found.";
inline constexpr const char* LATEST_GAMES_TITLE = "Latest Arena Games";
inline constexpr const char* LATEST_GAMES_QUESTION =
    "Tovrin may not have parsed your latest Arena games.\n\nWould you like to parse the latest games before "
    "creating an AI Analysis Package?\n\nYes: Parse Latest Games\nNo: Continue Without Parsing\nCancel: Return";
inline constexpr const char* AI_PACKAGE_TITLE = "AI Analysis Package";
inline constexpr const char* CONTINUE_WITHOUT_PARSING_MESSAGE =
    "Continuing without parsing. Recent Arena games may be missing from the package.";
inline constexpr std::size_t DIALOG_OUTPUT_CHARACTERS = 2500;

// "Complete. <count> source log(s) were processed. ..." saying that the
// dashboard opened in the browser only when a browser took it, and where
// the dashboard is otherwise.
std::string manual_parse_success_status(int count, bool dashboard_opened, const std::filesystem::path& dashboard);
// The success dialog's text: PARSE_SUCCESS_MESSAGE when a browser took the
// dashboard, else where the player finds it.
std::string manual_parse_success_message(bool dashboard_opened, const std::filesystem::path& dashboard);
// "Parsing could not be completed." with the output's last 2,500
// characters and where the details were saved.
std::string manual_parse_failure_message(const std::string& output, const std::filesystem::path& log_path);
// The warning of a refused second start, from the running copy's answer
// (each value "Unknown" when it did not send it); it says the window came
// to the front only when the running copy answered.
std::string already_running_message(const Json& running_metadata);
// "Tovrin encountered a problem." with the error and the log's path.
std::string friendly_error_message(const std::string& error, const std::filesystem::path& log_path);
// The start/stop button's label for a monitor state.
std::string monitor_button_label(const std::string& state);
// "Arena log refresh completed using <count> source log(s). Monitoring continues."
std::string monitor_success_message(int count);

// What the live monitor's and the workers' threads hand to the UI thread.
class UiEventQueue {
 public:
  void post_status(std::string state, std::string message);
  void post_refresh_notes();

  struct Drained {
    std::optional<std::pair<std::string, std::string>> status;  // the newest (state, message)
    bool refresh_notes = false;
  };
  // Takes every queued event without waiting.
  Drained drain();

 private:
  struct Event {
    bool refresh = false;
    std::string state;
    std::string message;
  };
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Runs exactly these logs (run_exact_sources in the program).
using ExactSourcesRunner = std::function<SourceOutcome(const std::vector<std::filesystem::path>&)>;
// The logs that gained completion evidence since the previous poll.
using CompletionPoller = std::function<std::vector<std::filesystem::path>()>;

// The live monitor's readiness check and processor.  Both run on the
// monitor's thread, in turn, so the pending paths need no lock of their
// own; the parse lock keeps a monitored parse from overlapping a manual one.
class MonitoredParse {
 public:
  MonitoredParse(std::filesystem::path live_log, CompletionPoller poll, ExactSourcesRunner run, std::mutex& parse_lock,
                 UiEventQueue& events);

  // Adds what the poller reports to the pending paths; ready while any are
  // pending.
  bool completed_game_ready();
  // The pending paths sorted by their case-folded text, or the live log
  // alone.
  std::vector<std::filesystem::path> sources() const;
  // Parses the sources; the pending paths are cleared only on success, so a
  // failed parse is retried at the next readiness check.
  std::pair<bool, std::string> run();
  const std::set<std::filesystem::path>& pending() const { return pending_; }

 private:
  std::filesystem::path live_log_;
  CompletionPoller poll_;
  ExactSourcesRunner run_;
  std::mutex& parse_lock_;
  UiEventQueue& events_;
  std::set<std::filesystem::path> pending_;
};

enum class GateAnswer { yes, no, cancel };

// The steps of the builder gate, each a call the window supplies.
struct BuilderGateSteps {
  std::function<bool()> latest_games_unparsed;
  std::function<GateAnswer()> ask;
  // Parses the live log and runs the follow-up only after a success.
  std::function<void(std::function<void()> follow_up)> parse_latest;
  std::function<void(const std::string& title, const std::string& message)> inform;
  std::function<void()> open_builder;
};

// "Create AI Analysis Package": opens the builder at once when the game
// database knows every live log's completions, else asks first.
void run_builder_gate(const BuilderGateSteps& steps);

}  // namespace tovrin
