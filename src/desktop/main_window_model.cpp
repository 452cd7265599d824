/*
 * Turns parse outcomes, monitor states and a running copy's answer into the strings the window
 * shows, and carries results from worker threads to the UI thread. A monitored parse flows from
 * the poller into a pending set, then as a sorted list to the runner; success empties the set and
 * queues a notes refresh, while the returned flag and message go back to the caller. The event
 * queue guards its vector with its own mutex, separate from the parse lock, so posting a status
 * does not wait for a parse to end.
 */
#include "desktop/main_window_model.h"

#include <algorithm>

#include "common/unicode_text.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// A running copy's value as text; "Unknown" for one it did not send.
std::string metadata_text(const Json& metadata, const char* key) {
  // Accepts a non-empty string or an integer, so a pid sent as 4120 or as "4120" reads the same.
  // An empty string, a fraction, a boolean or null all become "Unknown".
  const Json& value = json_member(metadata, key);
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return "Unknown";
}

}  // namespace

std::string manual_parse_success_status(int count, bool dashboard_opened, const fs::path& dashboard) {
  const std::string done = "Complete. " + std::to_string(count) + " source log(s) were processed. ";
  if (dashboard_opened) return done + "The dashboard opened in your browser; Tovrin is still running.";
  return done + "No browser could open the dashboard; it is saved at " + dashboard.string() +
         ". Tovrin is still running.";
}

std::string manual_parse_success_message(bool dashboard_opened, const fs::path& dashboard) {
  if (dashboard_opened) return PARSE_SUCCESS_MESSAGE;
  return "Parsing completed successfully.\n\nNo browser could open the dashboard. It is saved at:\n" +
         dashboard.string() + "\n\nTovrin remains available from the taskbar, system tray, or the Open Tovrin button.";
}

std::string manual_parse_failure_message(const std::string& output, const fs::path& log_path) {
  return "Parsing could not be completed.\n\n" + last_characters(output, DIALOG_OUTPUT_CHARACTERS) +
         "\n\nDetails were saved to " + log_path.string();
}

std::string already_running_message(const Json& running_metadata) {
  // The running copy shows its window only after it has answered; without
  // an answer (a silent client on its port, another program) nothing came
  // to the front, and the player must not look for it there.
  const bool answered = running_metadata.is_object() && !running_metadata.empty();
  // An answer lacking some fields still counts as answered: {"version": "2"} shows "Unknown" for
  // location and process, yet reports the window as brought to the front.
  return "Tovrin is already running.\n\nRunning version: " + metadata_text(running_metadata, "version") +
         "\nLocation: " + metadata_text(running_metadata, "install_path") +
         "\nProcess: " + metadata_text(running_metadata, "pid") + "\n\n" +
         (answered ? "The running window has been brought to the front. Close it before starting this copy."
                   : "The running copy did not answer, so its window could not be brought to the front. Close it "
                     "before starting this copy.");
}

std::string friendly_error_message(const std::string& error, const fs::path& log_path) {
  return "Tovrin encountered a problem.\n\n" + error + "\n\nTechnical details were saved to:\n" + log_path.string();
}

std::string monitor_button_label(const std::string& state) {
  // Any state other than these two, including an unfamiliar one, yields the stop label.
  return state == "off" || state == "stopped" ? START_MONITORING_LABEL : STOP_MONITORING_LABEL;
}

std::string monitor_success_message(int count) {
  return "Arena log refresh completed using " + std::to_string(count) + " source log(s). Monitoring continues.";
}

void UiEventQueue::post_status(std::string state, std::string message) {
  std::lock_guard lock(mutex_);
  events_.push_back({false, std::move(state), std::move(message)});
}

void UiEventQueue::post_refresh_notes() {
  std::lock_guard lock(mutex_);
  events_.push_back({true, {}, {}});
}

UiEventQueue::Drained UiEventQueue::drain() {
  std::vector<Event> taken;
  {
    std::lock_guard lock(mutex_);
    // Swapping leaves the queue empty and keeps the lock brief; the events are then folded without
    // blocking threads that post.
    taken.swap(events_);
  }
  Drained drained;
  for (Event& event : taken) {
    if (event.refresh) {
      drained.refresh_notes = true;
    } else {
      // Each emplace replaces the previous value, so status A, refresh, status B drains to B with
      // refresh_notes true. The order between a refresh and a status is not kept.
      drained.status.emplace(std::move(event.state), std::move(event.message));
    }
  }
  return drained;
}

MonitoredParse::MonitoredParse(fs::path live_log, CompletionPoller poll, ExactSourcesRunner run, std::mutex& parse_lock,
                               UiEventQueue& events)
    : live_log_(std::move(live_log)),
      poll_(std::move(poll)),
      run_(std::move(run)),
      parse_lock_(parse_lock),
      events_(events) {}

bool MonitoredParse::completed_game_ready() {
  // The poller reports only new completions, so earlier paths must stay here until a parse
  // succeeds. The set drops a path reported twice.
  for (const fs::path& path : poll_()) pending_.insert(path);
  return !pending_.empty();
}

std::vector<fs::path> MonitoredParse::sources() const {
  if (pending_.empty()) return {live_log_};
  std::vector<std::pair<std::string, fs::path>> keyed;
  for (const fs::path& path : pending_) keyed.emplace_back(case_folded(path.string()), path);
  // Paths whose folded texts are equal keep the set's own order, which makes the result
  // repeatable.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<fs::path> sorted;
  for (auto& [key, path] : keyed) sorted.push_back(std::move(path));
  return sorted;
}

std::pair<bool, std::string> MonitoredParse::run() {
  SourceOutcome outcome;
  {
    // Held for the whole parse, then released before logging and posting.
    std::lock_guard lock(parse_lock_);
    outcome = run_(sources());
  }
  if (!outcome.ok) {
    app_log(LogLevel::error,
            "Live monitoring parse failed: " + last_characters(outcome.text, LOGGED_OUTPUT_CHARACTERS));
    return {false, MONITOR_FAILED_MESSAGE};
  }
  // Clearing everything loses no path, because polling shares this thread and cannot add one
  // during the parse.
  pending_.clear();
  events_.post_refresh_notes();
  return {true, monitor_success_message(outcome.count)};
}

void run_builder_gate(const BuilderGateSteps& steps) {
  if (!steps.latest_games_unparsed()) {
    steps.open_builder();
    return;
  }
  switch (steps.ask()) {
    case GateAnswer::cancel: return;
    // The builder is handed over as the follow-up, not opened here, so a failed parse leaves it
    // closed.
    case GateAnswer::yes: steps.parse_latest(steps.open_builder); return;
    case GateAnswer::no:
      steps.inform(AI_PACKAGE_TITLE, CONTINUE_WITHOUT_PARSING_MESSAGE);
      steps.open_builder();
      return;
  }
}

}  // namespace tovrin
