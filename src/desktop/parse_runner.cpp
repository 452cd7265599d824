/*
 * Parses game logs, in this process or in one child process per log, and finds and opens the
 * dashboard. An import runs from its entry point through a loop over source logs to
 * run_parser_isolated, which starts the executable with a private result file and reads that file
 * back. Runtime paths, test hooks and the dashboard server are shared between threads, each group
 * under its own mutex. initialize_runtime must come first: without it parses return an error
 * message, path queries throw and log records are dropped.
 */
#include "desktop/parse_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "common/files.h"
#include "common/json.h"
#include "common/os_calls.h"
#include "dashboard/dashboard_server.h"
#include "dashboard/forwarding_page.h"
#include "packages/parse_pipeline.h"
#include "platform/host_system.h"
#include "platform/process.h"
#include "reconstruction/log_sources.h"
#include "state/app_paths.h"
#include "state/resource_sampler.h"
#include "state/settings.h"
#include "state/settings_writer.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Guards the two variables below, which change together. dashboard_url takes it while holding
// dashboard_server_mutex, so code that holds this one must not ask for that one, or two threads
// could deadlock.
std::mutex runtime_mutex;
std::optional<RuntimePaths> runtime;
fs::path log_file;  // the application log's file; empty while unconfigured

std::mutex hooks_mutex;
std::optional<ParseStages> test_stages;
std::optional<fs::path> test_executable;
std::function<bool(const std::string&)> test_opener;

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  // Reached only for a value outside the enumeration, which a cast can produce.
  return "INFO";
}

// Returns a copy, so callers work on one consistent configuration without holding the lock, even
// if the runtime is replaced or reset meanwhile.
std::optional<RuntimePaths> current_runtime() {
  std::lock_guard lock(runtime_mutex);
  return runtime;
}

std::string elapsed_text(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
  return buffer;
}

// A new, empty, private folder under the system's temporary folder.
class ParserFolder {
 public:
  ParserFolder() : path_(platform::create_private_temporary_folder(PARSER_FOLDER_PREFIX, "the parser worker")) {}
  ~ParserFolder() {
    // The error_code overload keeps a file-system failure from throwing out of the destructor;
    // whatever could not be removed stays behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would own the same path, and the first destructor to run would delete the folder under
  // the other.
  ParserFolder(const ParserFolder&) = delete;
  ParserFolder& operator=(const ParserFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path parser_executable() {
  {
    std::lock_guard lock(hooks_mutex);
    if (test_executable) return *test_executable;
  }
  return platform::current_executable();
}

ParseStages parse_stages() {
  {
    std::lock_guard lock(hooks_mutex);
    if (test_stages) return *test_stages;
  }
  return parse_pipeline_stages();
}

// Joins outputs with single line breaks.
std::string joined(const std::vector<std::string>& outputs) {
  std::string text;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i > 0) text += '\n';
    text += outputs[i];
  }
  return text;
}

// Parses the source logs one by one in child processes, stopping at the
// first failure.
SourceOutcome run_sources(const std::vector<ImportSource>& sources) {
  std::vector<std::string> outputs;
  int count = 0;
  for (const ImportSource& source : sources) {
    const ParseOutcome outcome = run_parser_isolated(source.path);
    outputs.push_back(outcome.text);
    // The failing log's output is kept but not counted: if the second of three logs fails, the
    // text holds two outputs and the count is 1.
    if (!outcome.ok) return {false, joined(outputs), count};
    ++count;
  }
  return {true, joined(outputs), count};
}

// Looks at the name alone, without regard to case: "Logs.ZIP" counts, and so does a file named
// just ".zip", for which path::extension() would be empty.
bool ends_with_zip(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 have to
  // arrive as unsigned char.
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ending == ".zip";
}

// A settings value that names a folder: a non-empty text, "~" expanded.
std::optional<fs::path> folder_setting(const Json& settings, const char* key) {
  const auto it = settings.find(key);
  // A value of another type counts as not set, like an empty text below, so the caller falls
  // through to its next choice instead of failing.
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return expand_home_folder(text);
}

}  // namespace

// Walks backwards over the bytes and counts only those that are not UTF-8 continuation bytes
// (10xxxxxx). For "aé" and a count of 1 it passes 0xA9 uncounted, counts 0xC3 and returns both
// bytes of "é". A count beyond the text's length returns the whole text, zero an empty one.
std::string last_characters(const std::string& text, std::size_t count) {
  std::size_t characters = 0;
  std::size_t start = text.size();
  while (start > 0 && characters < count) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++characters;
  }
  return text.substr(start);
}

// ---- Runtime and application log ----

RuntimePaths initialize_runtime(const fs::path& data_root) {
  RuntimePaths paths;
  paths.data_root = fs::absolute(data_root).lexically_normal();
  // A trailing separator leaves an empty file name: "/x/data/" becomes "/x/data" here. A bare root
  // such as "/" also has an empty file name, and the has_relative_path test leaves it as it is.
  if (paths.data_root.has_relative_path() && paths.data_root.filename().empty()) {
    paths.data_root = paths.data_root.parent_path();
  }
  paths.settings = initialize_user_settings(install_root() / "settings.json", paths.data_root);
  paths.log = log_path(paths.data_root);
  fs::create_directories(paths.log.parent_path());
  // Taken only after the file-system steps, so a failure in one of them leaves the earlier runtime
  // and log file in force.
  std::lock_guard lock(runtime_mutex);
  runtime = paths;
  log_file = paths.log;
  return paths;
}

std::optional<RuntimePaths> runtime_paths() { return current_runtime(); }

void reset_runtime_for_testing() {
  std::lock_guard lock(runtime_mutex);
  runtime.reset();
  log_file.clear();
}

std::string app_log_record(std::chrono::system_clock::time_point when, LogLevel level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm local = local_calendar(seconds).value_or(LocalCalendar{}).tm;
  const auto since_epoch = when.time_since_epoch();
  long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  // A time before 1970 gives a negative remainder; -1 becomes 999, which keeps the field three
  // digits wide.
  if (millis < 0) millis += 1000;
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char with_millis[80];
  std::snprintf(with_millis, sizeof with_millis, "%s,%03lld", stamp, millis);
  std::string record = with_millis;
  record += ' ';
  record += level_name(level);
  record += ' ';
  record += message;
  return record;
}

void app_log(LogLevel level, std::string_view message) {
  fs::path path;
  {
    // Only the path is copied under the lock. The record is built and appended after its release,
    // so a slow disk does not hold up other users of the runtime.
    std::lock_guard lock(runtime_mutex);
    path = log_file;
  }
  if (path.empty()) return;
  append_to_file(path, app_log_record(std::chrono::system_clock::now(), level, message) + "\n");
}

std::string exception_trace(const std::exception& error) {
  // typeid on a reference to a polymorphic class gives the dynamic type, so an error caught as
  // std::exception is still named after the class that was thrown.
  std::string type = typeid(error).name();
#if defined(__GNUG__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) type = demangled;
  // The demangler returns a buffer from malloc, or null on failure; std::free takes either.
  std::free(demangled);
#endif
  return type + ": " + error.what();
}

// ---- Worker result ----

std::string worker_result_json(const WorkerResult& result) {
  Json record = Json::object();
  record["ok"] = result.ok;
  record["output"] = result.output;
  return plain_json(record, true);
}

void write_worker_result(const fs::path& path, const WorkerResult& result) {
  // A bare file name has an empty parent path, and then there is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  atomic_replace(path, worker_result_json(result));
}

WorkerResult read_worker_result(const fs::path& path) {
  std::error_code error;
  // With the error_code overload a failed lookup reads as false, so it too ends in a
  // ParseRunnerError rather than a filesystem_error.
  if (!fs::is_regular_file(path, error)) {
    throw ParseRunnerError("The result file " + path.string() + " does not exist.");
  }
  Json record;
  try {
    record = read_json_file(path.string());
  } catch (const std::exception& e) {
    throw ParseRunnerError(e.what());
  }
  if (!record.is_object()) throw ParseRunnerError("The result file " + path.string() + " does not hold an object.");
  WorkerResult result;
  const auto ok = record.find("ok");
  // A missing "ok" counts as failure, so a result without a verdict never reads as success.
  result.ok = ok != record.end() && json_truthy(*ok);
  const auto output = record.find("output");
  if (output != record.end() && !output->is_null()) {
    // Any other JSON type is kept as its JSON text: the number 42 becomes "42".
    result.output = output->is_string() ? output->get<std::string>() : output->dump();
  }
  return result;
}

// ---- Parses ----

ParseOutcome run_parser(const fs::path& log) {
  const std::optional<RuntimePaths> paths = current_runtime();
  if (!paths) return {false, RUNTIME_NOT_INITIALIZED_MESSAGE};
  std::error_code error;
  if (!fs::exists(log, error)) return {false, "The selected log does not exist:\n" + log.string()};

  // The options are set directly rather than through a command line, so a
  // log whose name looks like an option stays a log.
  ParseOptions options;
  options.log = log;
  options.config = paths->settings;
  options.cards = card_lookup_path(paths->data_root);
  options.overrides = overrides_path();
  options.archive = archive_root(paths->data_root);
  options.data_root = paths->data_root;

  // The report and the warnings go to separate streams: the report becomes the outcome's text, the
  // warnings reach only the application log.
  std::ostringstream captured;
  std::ostringstream warnings;
  // Called on the failure path and on the success path, so warnings given before an exception are
  // logged too, ahead of the record that closes the run. Trailing line breaks are dropped because
  // app_log adds its own.
  auto log_warnings = [&warnings] {
    std::string text = warnings.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) app_log(LogLevel::warning, text);
  };
  try {
    const Json summary = run_parse(options, parse_stages(), warnings, runtime_phase);
    captured << report_json(summary) << "\n";
  } catch (const std::exception& e) {
    log_warnings();
    app_log(LogLevel::error, "Parser failed log=" + log.string() + "\n" + exception_trace(e));
    return {false, std::string(e.what()) + "\n\n" + captured.str()};
  }
  log_warnings();
  const std::string text = captured.str();
  // Only the end of the report goes into the log, while the caller gets all of it.
  app_log(LogLevel::info,
          "Parser finished log=" + log.string() + "\n" + last_characters(text, LOGGED_OUTPUT_CHARACTERS));
  return {true, text};
}

ParseOutcome run_parser_isolated(const fs::path& log) {
  // The child must use this process's data root: resolving its own could
  // write the player's games into another folder.
  const std::optional<RuntimePaths> paths = current_runtime();
  if (!paths) return {false, RUNTIME_NOT_INITIALIZED_MESSAGE};

  const auto started = std::chrono::steady_clock::now();
  // Declared outside the try block because the result is read after it. The destructor then
  // removes the folder on each way out of the function, failures included.
  std::optional<ParserFolder> folder;
  platform::ChildExit exit;
  fs::path result_path;
  try {
    folder.emplace();
    result_path = folder->path() / "result.json";
    platform::ChildOptions child;
    // "--option=value" keeps a path that begins with "-" from reading as an
    // option in the child.
    child.argv = {parser_executable().string(), "--log=" + log.string(), "--no-open",
                  "--worker-result=" + result_path.string()};
    child.extra_env[PARSER_WORKER_VARIABLE] = "1";
    child.extra_env[DATA_ROOT_VARIABLE] = paths->data_root.string();
    child.below_normal_priority = true;
    // Nothing the child prints is read; its text comes back through the result file.
    child.streams_to_null = true;
    exit = platform::run_child(child);
    // A failed start arrives as text in the exit record. Throwing it here lets it share the
    // handler below with a folder that could not be created.
    if (!exit.start_error.empty()) throw std::runtime_error(exit.start_error);
  } catch (const std::exception& e) {
    app_log(LogLevel::error, "Could not start isolated parser worker log=" + log.string() + "\n" + exception_trace(e));
    return {false, e.what()};
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string exit_text = std::to_string(exit.exit_code);

  WorkerResult result;
  // The exit code is logged but never tested. A child that ends with a nonzero code and a readable
  // result is judged by that result's ok, while one that exits with 0 and leaves no readable
  // result has failed.
  try {
    result = read_worker_result(result_path);
  } catch (const std::exception& e) {
    app_log(LogLevel::error, "Parser worker returned no readable result log=" + log.string() + " exit=" + exit_text +
                                 " elapsed=" + elapsed_text(elapsed) + "s error=" + e.what());
    return {false,
            "The isolated parser worker exited with code " + exit_text + " without returning a readable result."};
  }
  app_log(LogLevel::info, "Parser worker finished log=" + log.string() + " exit=" + exit_text +
                              " elapsed=" + elapsed_text(elapsed) + "s");
  return {result.ok, result.output};
}

SourceOutcome run_selected_source(const fs::path& chosen) {
  // Lives outside the try block so that the handler can still report how many archive members
  // succeeded before an exception.
  int count = 0;
  try {
    if (ends_with_zip(chosen)) {
      // The extracted members live exactly as long as the import.
      ZipLogImport import(chosen);
      std::vector<std::string> outputs;
      for (const ImportSource& source : import.sources()) {
        const ParseOutcome outcome = run_parser_isolated(source.path);
        outputs.push_back(outcome.text);
        if (!outcome.ok) return {false, joined(outputs), count};
        ++count;
      }
      return {true, joined(outputs), count};
    }
    const std::vector<ImportSource> sources = discover_live_logs(chosen);
    // Without this test an empty list would pass through run_sources as a success with a count of
    // 0.
    if (sources.empty()) return {false, "The selected log does not exist:\n" + chosen.string(), 0};
    return run_sources(sources);
  } catch (const std::exception& e) {
    return {false, e.what(), count};
  }
}

// Checks each file just before its own parse, not all of them up front, so the logs ahead of a
// vanished one are still parsed and counted. An empty list succeeds with a count of 0.
SourceOutcome run_exact_sources(const std::vector<fs::path>& paths) {
  std::vector<std::string> outputs;
  int count = 0;
  for (const fs::path& path : paths) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
      return {false, "The completed-game source no longer exists: " + path.string(), count};
    }
    const ParseOutcome outcome = run_parser_isolated(path);
    outputs.push_back(outcome.text);
    if (!outcome.ok) return {false, joined(outputs), count};
    ++count;
  }
  return {true, joined(outputs), count};
}

void set_parse_stages_for_testing(std::optional<ParseStages> stages) {
  std::lock_guard lock(hooks_mutex);
  test_stages = std::move(stages);
}

void set_parser_executable_for_testing(std::optional<fs::path> executable) {
  std::lock_guard lock(hooks_mutex);
  test_executable = std::move(executable);
}

// ---- Dashboard ----

ConfiguredPaths configured_paths() {
  const std::optional<RuntimePaths> paths = current_runtime();
  if (!paths) throw ParseRunnerError(RUNTIME_NOT_INITIALIZED_MESSAGE);
  const Json settings = read_object_or_empty(paths->settings);
  ConfiguredPaths configured;
  configured.analysis_root = folder_setting(settings, "analysis_root").value_or(paths->data_root);
  // deck_logs_root wins over output_root when both are set. With neither, an analysis root of "/x"
  // gives "/x/Deck Logs".
  if (auto deck_logs = folder_setting(settings, "deck_logs_root")) {
    configured.output_root = *deck_logs;
  } else if (auto output = folder_setting(settings, "output_root")) {
    configured.output_root = *output;
  } else {
    configured.output_root = configured.analysis_root / "Deck Logs";
  }
  return configured;
}

fs::path dashboard_path() { return configured_paths().output_root / "Dashboard" / "index.html"; }

namespace {

// Guards the three variables below. dashboard_server is set only after the server has started and
// its page has been written, so forwarding_page is valid whenever dashboard_server is not null.
std::mutex dashboard_server_mutex;
bool dashboard_server_allowed = false;
std::unique_ptr<DashboardServer> dashboard_server;
fs::path forwarding_page;  // handed to the browser while the server runs

fs::path configured_game_database() {
  const std::optional<RuntimePaths> paths = current_runtime();
  if (!paths) throw ParseRunnerError(RUNTIME_NOT_INITIALIZED_MESSAGE);
  const Json settings = read_object_or_empty(paths->settings);
  const auto name = settings.find("database_name");
  const std::string file = name != settings.end() && name->is_string() && !name->get_ref<const std::string&>().empty()
                               ? name->get<std::string>()
                               : DEFAULT_DATABASE_NAME;
  // operator/ lets an absolute database_name replace the analysis root instead of extending it.
  return configured_paths().analysis_root / file;
}

}  // namespace

// While serving is allowed and no server runs, each call tries again to start one. A missing
// database or a failed start is not an error for the caller, who then gets the dashboard file's
// address if that file exists. Throws ParseRunnerError before initialize_runtime.
std::optional<std::string> dashboard_url() {
  const fs::path index = dashboard_path();
  {
    // The manual-parse worker and the UI thread may ask first at once.
    std::lock_guard lock(dashboard_server_mutex);
    // The lock is held from this test until the server is stored, so a second thread waits and
    // then finds the first one's server instead of starting another.
    if (!dashboard_server && dashboard_server_allowed) {
      const fs::path database = configured_game_database();
      std::error_code missing;
      if (fs::is_regular_file(database, missing)) {
        try {
          fs::create_directories(index.parent_path());
          auto server = std::make_unique<DashboardServer>(index.parent_path(), database);
          const fs::path folder =
              forwarding_folder(platform::system_environment(), current_runtime()->data_root / "Tovrin");
          server->start();
          // A server without its page could not be handed to the browser, so it is stopped again.
          // The rethrown exception reaches the outer handler, which logs it, and dashboard_server
          // stays null for the next attempt.
          try {
            forwarding_page = write_forwarding_page(folder, server->url());
          } catch (...) {
            server->stop();
            throw;
          }
          dashboard_server = std::move(server);
        } catch (const std::exception& error) {
          app_log(LogLevel::warning, std::string("Could not start the dashboard server: ") + error.what());
        }
      }
    }
    // The browser gets the player-only page that forwards to the server:
    // its command line is readable by every account, the capability is not.
    if (dashboard_server) return file_uri(forwarding_page);
  }
  std::error_code error;
  if (!fs::is_regular_file(index, error)) return std::nullopt;
  return file_uri(fs::absolute(index, error));
}

void set_dashboard_server_allowed(bool allowed) {
  std::lock_guard lock(dashboard_server_mutex);
  dashboard_server_allowed = allowed;
}

// The server is moved out and its page removed under the lock, but stop() runs after the lock is
// released, so a thread asking for the address does not wait for the shutdown. Serving is
// disallowed in the same step, or the next dashboard_url call could start a new server. A repeated
// call finds no server to stop.
void stop_dashboard_server() {
  std::unique_ptr<DashboardServer> server;
  {
    std::lock_guard lock(dashboard_server_mutex);
    server = std::move(dashboard_server);
    dashboard_server_allowed = false;
    if (server) {
      std::error_code ignored;
      fs::remove(forwarding_page, ignored);
      forwarding_page.clear();
    }
  }
  if (server) server->stop();
}

bool open_dashboard() {
  const std::optional<std::string> url = dashboard_url();
  if (!url) return false;
  std::function<bool(const std::string&)> opener;
  {
    // Copied so that the opener runs without the lock; a test opener that called one of the
    // setters would otherwise deadlock on this mutex.
    std::lock_guard lock(hooks_mutex);
    opener = test_opener;
  }
  const bool handed =
      opener ? opener(*url) : platform::open_with_default_application_confirmed(*url, platform::OPENER_PATIENCE);
  // Without the fragment: the capability must never reach the log.
  if (!handed) app_log(LogLevel::warning, "Could not open the dashboard url=" + url->substr(0, url->find('#')));
  return handed;
}

void set_browser_opener_for_testing(std::function<bool(const std::string&)> opener) {
  std::lock_guard lock(hooks_mutex);
  test_opener = std::move(opener);
}

std::string file_uri(const fs::path& path) {
  std::string text = path.generic_string();
  std::string uri = "file://";
  // A Windows drive path ("C:/...") takes the third slash of an empty host.
  if (!text.empty() && text.front() != '/') uri += '/';
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because shifting a negative char would give a negative index into HEX.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool drive_colon = c == ':' && i == 1 && uri.size() == 8;
    // Spelled out as ASCII ranges, since std::isalnum depends on the locale and could let other
    // bytes through unencoded.
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '-' || c == '.' || c == '_' || c == '~' || drive_colon;
    if (safe) {
      uri += static_cast<char>(c);
    } else {
      // A space is 0x20: the high half gives 2 and the low half 0, hence "%20". Each byte of a
      // multi-byte character is encoded by itself, and "#" and "?" are encoded too, so a path
      // cannot seem to carry a fragment or a query.
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0x0F];
    }
  }
  return uri;
}

}  // namespace tovrin
