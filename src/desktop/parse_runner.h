// The launcher's runtime and its parse runner.
//
// The runtime is the data root of this process, its settings file and the
// application log tovrin.log beside it; initialize_runtime sets them once
// per process, and everything here that needs them refuses until then.
//
// A parse runs either in this process (run_parser: what `tovrin --log` does)
// or in a child process of the same executable (run_parser_isolated), so
// that the expensive work never runs inside the desktop process.  The child
// enters the launcher again with --log and reports back through a
// WorkerResult file; that file alone decides the outcome.  The parent hands
// the child its own data root, so a child can never write the player's
// games into another folder.  run_selected_source and run_exact_sources
// expand the player's choice (a log, Player.log with its previous log, or a
// ZIP of logs) and the live monitor's findings into source logs, parse them
// one by one and stop at the first failure.
//
// Also here: the dashboard's address and its opening in the browser.
//
// Called by the launcher's command line and the desktop application (the
// latter only on worker threads, serialised by its parse lock).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/parse_command.h"

namespace tovrin {

inline constexpr const char* RUNTIME_NOT_INITIALIZED_MESSAGE = "Tovrin data location has not been initialized.";
inline constexpr const char* PARSER_WORKER_VARIABLE = "TOVRIN_PARSER_WORKER";
inline constexpr const char* DATA_ROOT_VARIABLE = "TOVRIN_DATA_ROOT";
inline constexpr const char* PARSER_FOLDER_PREFIX = "tovrin-parser-";
inline constexpr std::size_t LOGGED_OUTPUT_CHARACTERS = 5000;

// The runtime used before initialize_runtime.
class ParseRunnerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Runtime and application log ----

struct RuntimePaths {
  std::filesystem::path data_root;
  std::filesystem::path settings;  // <data root>/Tovrin/settings.json
  std::filesystem::path log;       // <data root>/Tovrin/logs/tovrin.log
};

// Makes the data root absolute, initialises the settings file (a
// settings.json in the installation folder seeds a first run), creates the
// log folder and points the application log at tovrin.log, replacing any
// earlier configuration.  Input/output failures propagate.
RuntimePaths initialize_runtime(const std::filesystem::path& data_root);
// The runtime, or nullopt before initialize_runtime.
std::optional<RuntimePaths> runtime_paths();
// Forgets the runtime and the application log's file.
void reset_runtime_for_testing();

enum class LogLevel { info, warning, error };

// Appends one record "<local date and time>,<milliseconds> <LEVEL> <message>"
// to the application log, one write per record (parse children append to
// the same file).  Nothing is written before initialize_runtime; a record
// that cannot be written is dropped.
void app_log(LogLevel level, std::string_view message);
// The record's text, without its line end.
std::string app_log_record(std::chrono::system_clock::time_point when, LogLevel level, std::string_view message);
// The last `count` characters of UTF-8 text, never starting inside a
// character (what dialogs and log records keep of a parse's output).
std::string last_characters(const std::string& text, std::size_t count);
// What the log keeps of an exception: its type and its message.
std::string exception_trace(const std::exception& error);

// ---- Worker result ----

struct WorkerResult {
  bool ok = false;
  std::string output;
};

// {"ok": <bool>, "output": <text>} on one line, non-ASCII escaped, no line
// end.
std::string worker_result_json(const WorkerResult& result);
// Replaces the file with the result, creating its folder.
void write_worker_result(const std::filesystem::path& path, const WorkerResult& result);
// `ok` as a truth value and `output` as text (missing or null: empty).
// Throws ParseRunnerError naming the problem for a missing file, text that
// is not JSON, or JSON that is not an object.
WorkerResult read_worker_result(const std::filesystem::path& path);

// ---- Parses ----

struct ParseOutcome {
  bool ok = false;
  std::string text;
};

struct SourceOutcome {
  bool ok = false;
  std::string text;  // the outputs of the logs parsed so far, one line break between them
  int count = 0;     // source logs that succeeded before the run ended
};

// One log in this process, with the parse command's standard output
// captured as the text.  Its phases reach the process's active sampler.
ParseOutcome run_parser(const std::filesystem::path& log);
// One log in a child process of this executable.
ParseOutcome run_parser_isolated(const std::filesystem::path& log);
// The player's choice: a log (with Player-prev.log first for Player.log)
// or a ZIP of logs.
SourceOutcome run_selected_source(const std::filesystem::path& chosen);
// Exactly these logs, in this order.
SourceOutcome run_exact_sources(const std::vector<std::filesystem::path>& paths);

// For tests: the stages run_parser runs (default: the full parse), and
// the child's executable (default: this one); nullopt restores the default.
void set_parse_stages_for_testing(std::optional<ParseStages> stages);
void set_parser_executable_for_testing(std::optional<std::filesystem::path> executable);

// ---- Dashboard ----

struct ConfiguredPaths {
  std::filesystem::path analysis_root;
  std::filesystem::path output_root;
};

// Read afresh from the settings file on every call; an unreadable file
// counts as empty.  Throws ParseRunnerError before initialize_runtime.
ConfiguredPaths configured_paths();
// <output root>/Dashboard/index.html.
std::filesystem::path dashboard_path();
// The address to give the browser.  In a process that may serve the
// dashboard, the first call that finds the game database
// (<analysis root>/<database_name>) creates the dashboard folder, starts
// the process's one dashboard server and writes the player-only page that
// forwards to it (forwarding_page.h); from then on every call returns that
// page's file: URI, even if the database goes away: never the server's
// address, which holds its capability.  Otherwise the dashboard file's
// file: URI while the file exists; nullopt without it.
std::optional<std::string> dashboard_url();
// Whether this process may start the dashboard server (default: no).  Only
// a process that stays after opening the browser, the desktop application,
// allows it: a one-off command (--dashboard, --log) exits at once, and the
// browser would be left with the address of a server that is gone.
void set_dashboard_server_allowed(bool allowed);
// Stops the server this process started, if any, within a second (the
// desktop application's exit handler), and removes its forwarding page;
// later addresses are the file again.
void stop_dashboard_server();
// Hands the address to the default browser and waits for the opener's
// verdict (platform::open_with_default_application_confirmed); false when
// there is no address, nothing could be started or the opener failed.  The address is
// never logged: it may carry the server's capability.
bool open_dashboard();
// For tests: what opens an address (default: the desktop's default
// application); an empty function restores the default.
void set_browser_opener_for_testing(std::function<bool(const std::string&)> opener);

// "file://" and the absolute path, every byte other than letters, digits,
// "/", "-", ".", "_" and "~" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tovrin
