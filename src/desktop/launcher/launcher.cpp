/*
 * Turns a command line into one action and an exit code. launcher_main gathers the arguments and
 * the process environment, run_launcher parses them into LauncherOptions, and run_command picks
 * the command from these. The parser, the usage line and the help text read the same OPTIONS
 * table, so they agree on the names. A usage error ends with 2 before a command runs, while a
 * standard exception that leaves a command is logged, reported and ends with 1.
 */
#include "desktop/launcher/launcher.h"

#include <memory>
#include <ostream>
#include <string_view>

#include "common/json.h"
#include "desktop/desktop_application.h"
#include "desktop/launcher/self_test.h"
#include "desktop/parse_runner.h"
#include "reconstruction/log_diagnostics.h"
#include "state/app_paths.h"
#include "state/data_root.h"
#include "state/resource_sampler.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

constexpr const char* PROGRAM = "tovrin";
constexpr const char* DESCRIPTION = "Tovrin launcher";

enum class Option { help, version, diagnostics_json, self_test, dashboard, log, no_open, worker_result, show };

struct OptionSpec {
  Option option;
  const char* name;
  const char* metavar;  // nullptr for an option without a value
  const char* help;     // nullptr: left out of the help text and usage
};

// The order here is the order in the usage line, the help text and the ambiguity message. An
// option without help text is still accepted by the parser.
constexpr OptionSpec OPTIONS[] = {
    {Option::help, "--help", nullptr, "show this help message and exit"},
    {Option::version, "--version", nullptr, "print the version and exit"},
    {Option::diagnostics_json, "--diagnostics-json", nullptr, "print the diagnosis of Arena's logs as JSON and exit"},
    {Option::self_test, "--self-test", nullptr, "print the self-test report and exit"},
    {Option::dashboard, "--dashboard", nullptr, "open the dashboard in the default web browser and exit"},
    {Option::log, "--log", "LOG", "parse one Arena log in this process and exit"},
    {Option::no_open, "--no-open", nullptr, "with --log: do not open the dashboard after the parse"},
    {Option::worker_result, "--worker-result", "WORKER_RESULT", nullptr},
    {Option::show, "--show", nullptr, "start the desktop application (the command of tovrin: links)"},
};

// A lone "-" and an empty string count as values, so `--log -` takes "-" as the log.
bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

const OptionSpec& find_option(const std::string& name) {
  // Exact names go first, so a full name that also begins a longer one would not be called
  // ambiguous.
  for (const OptionSpec& spec : OPTIONS) {
    if (name == spec.name) return spec;
  }
  std::vector<const OptionSpec*> matches;
  for (const OptionSpec& spec : OPTIONS) {
    // `--d` fits both --diagnostics-json and --dashboard and is refused as ambiguous, while `--da`
    // leaves only --dashboard.
    if (std::string_view(spec.name).substr(0, name.size()) == name) matches.push_back(&spec);
  }
  if (matches.size() == 1) return *matches.front();
  // The parser catches this and files the argument under the unrecognized ones instead of stopping
  // there.
  if (matches.empty()) throw std::out_of_range(name);
  std::string names;
  for (const OptionSpec* spec : matches) {
    if (!names.empty()) names += ", ";
    names += spec->name;
  }
  throw LauncherUsageError("ambiguous option: " + name + " could match " + names);
}

std::string usage_line() {
  std::string text = std::string("usage: ") + PROGRAM;
  // Continuation lines line up under the first option.
  const std::size_t indent = text.size() + 1;
  const std::size_t limit = 78;
  std::size_t width = text.size();
  // Breaks the line first when the part would pass column 78. "usage: tovrin" is 13 wide, so a
  // continuation line gets 13 spaces and the part's own leading space brings it under the first
  // option.
  auto add = [&](const std::string& part) {
    if (width + 1 + part.size() > limit) {
      text.push_back('\n');
      text.append(indent - 1, ' ');
      width = indent - 1;
    }
    text.push_back(' ');
    text.append(part);
    width += 1 + part.size();
  };
  add("[-h]");
  for (const OptionSpec& spec : OPTIONS) {
    if (spec.help == nullptr || spec.option == Option::help) continue;
    std::string part = "[";
    part.append(spec.name);
    if (spec.metavar != nullptr) part.append(" ").append(spec.metavar);
    part.append("]");
    add(part);
  }
  text.push_back('\n');
  return text;
}

// An empty path means there are no runtime paths yet; run_launcher then puts the error text into
// the message itself.
fs::path log_file_for_messages() {
  const std::optional<RuntimePaths> paths = runtime_paths();
  return paths ? paths->log : fs::path();
}

// Stops and unregisters the parse child's sampler however the parse ends.
class ParserSampler {
 public:
  explicit ParserSampler(const platform::Environment& env) {
    // Without the value "1", or without runtime paths, sampler_ stays null and the destructor has
    // nothing to undo.
    if (env.get(PARSER_WORKER_VARIABLE) != std::optional<std::string>("1")) return;
    const std::optional<RuntimePaths> paths = runtime_paths();
    if (!paths) return;
    sampler_ = std::make_shared<RuntimeSampler>(paths->log.parent_path() / "live_monitor_diagnostics.jsonl", "parser");
    sampler_->start();
    sampler_->set_phase("parsing");
    set_active_sampler(sampler_);
  }
  ~ParserSampler() {
    if (!sampler_) return;
    sampler_->stop();
    set_active_sampler(nullptr);
  }
  // A copy would stop the shared sampler and clear the active one while the other object still
  // relies on both.
  ParserSampler(const ParserSampler&) = delete;
  ParserSampler& operator=(const ParserSampler&) = delete;

 private:
  std::shared_ptr<RuntimeSampler> sampler_;
};

int run_command(const LauncherOptions& options, std::ostream& out, std::ostream& err,
                const platform::Environment& env) {
  if (options.version) {
    out << VERSION << "\n";
    return 0;
  }
  if (options.diagnostics_json) {
    // Reads Arena's two logs only; no user data is touched.
    out << report_json(default_arena_log_report(env), true) << "\n";
    return 0;
  }
  if (options.self_test) return run_self_test(out, env);
  if (options.dashboard || options.log) {
    fs::path root;
    try {
      // The root has to be known before the runtime is initialised. A failure here is an ordinary
      // message with exit code 1 and does not reach the fatal start-up path.
      root = command_data_root(env);
    } catch (const DataRootError& e) {
      err << e.what() << "\n";
      return 1;
    }
    initialize_runtime(root);
    if (options.dashboard) return open_dashboard() ? 0 : 1;
    return run_log_command(*options.log, options.no_open, options.worker_result, out, env);
  }
  // Also reached when only --no-open or --worker-result is given, since they count only together
  // with --log.
  return run_desktop_application(env, err);
}

}  // namespace

LauncherOptions parse_launcher_command_line(const std::vector<std::string>& args) {
  LauncherOptions options;
  std::vector<std::string> unrecognized;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // No command takes positional arguments, so whatever follows "--" is unrecognized. A "--" at
    // the very end adds nothing and passes.
    if (arg == "--") {
      unrecognized.insert(unrecognized.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Returns at once and drops the unrecognized arguments gathered so far, so `junk -h` shows the
    // help; --help does the same below.
    if (arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      // Gathered, not refused on the spot, so that the error can name all of them together.
      unrecognized.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    // Without "=" this is the whole argument. Only the first "=" splits: `--log=a=b` gives the
    // name "--log" and the value "a=b".
    const std::string name = arg.substr(0, equals);
    const OptionSpec* spec = nullptr;
    try {
      spec = &find_option(name);
    } catch (const std::out_of_range&) {
      unrecognized.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    if (spec->metavar != nullptr) {
      if (equals != std::string::npos) {
        // After "=" any text is taken, even an empty one or one that starts with "-", which the
        // form with a separate argument refuses.
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        value = args[++i];
      } else {
        throw LauncherUsageError(std::string("argument ") + spec->name + ": expected one argument");
      }
    } else if (equals != std::string::npos) {
      throw LauncherUsageError(std::string("argument ") + spec->name + ": ignored explicit argument '" +
                               arg.substr(equals + 1) + "'");
    }
    switch (spec->option) {
      case Option::help: options.help = true; return options;
      case Option::version: options.version = true; break;
      case Option::diagnostics_json: options.diagnostics_json = true; break;
      case Option::self_test: options.self_test = true; break;
      case Option::dashboard: options.dashboard = true; break;
      // A repeated --log replaces the earlier value.
      case Option::log: options.log = value; break;
      case Option::no_open: options.no_open = true; break;
      case Option::worker_result: options.worker_result = value; break;
      case Option::show: options.show = true; break;
    }
  }
  if (!unrecognized.empty()) {
    std::string text;
    for (const std::string& arg : unrecognized) {
      if (!text.empty()) text += ' ';
      text += arg;
    }
    throw LauncherUsageError("unrecognized arguments: " + text);
  }
  return options;
}

std::string launcher_usage_text() { return usage_line(); }

std::string launcher_help_text() {
  std::string text = usage_line() + "\n" + DESCRIPTION + "\n\noptions:\n";
  // "  --diagnostics-json" is 20 wide and just fits, with two spaces before its help; anything
  // longer puts the help on a line of its own.
  const std::size_t column = 22;
  for (const OptionSpec& spec : OPTIONS) {
    if (spec.help == nullptr) continue;
    std::string left = "  ";
    left += spec.option == Option::help ? "-h, --help" : spec.name;
    if (spec.metavar != nullptr) left += std::string(" ") + spec.metavar;
    if (left.size() + 2 > column) {
      text += left + "\n" + std::string(column, ' ') + spec.help + "\n";
    } else {
      text += left + std::string(column - left.size(), ' ') + spec.help + "\n";
    }
  }
  return text;
}

int run_log_command(const std::string& log, bool no_open, const std::optional<std::string>& worker_result,
                    std::ostream& out, const platform::Environment& env) {
  ParseOutcome outcome;
  {
    // Lives in its own block so that sampling ends with the parse, before the result is written or
    // the dashboard opened.
    ParserSampler sampler(env);
    outcome = run_parser(log);
  }
  if (worker_result) {
    write_worker_result(*worker_result, {outcome.ok, outcome.text});
  } else {
    out << outcome.text << "\n";
    out.flush();
  }
  if (outcome.ok && !no_open) open_dashboard();
  // The exit code follows the parse alone; a dashboard that does not open leaves it unchanged.
  return outcome.ok ? 0 : 1;
}

int run_launcher(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const platform::Environment& env) {
  LauncherOptions options;
  try {
    options = parse_launcher_command_line(args);
  } catch (const LauncherUsageError& e) {
    err << usage_line() << PROGRAM << ": error: " << e.what() << "\n";
    return 2;
  }
  if (options.help) {
    out << launcher_help_text();
    return 0;
  }
  try {
    return run_command(options, out, err, env);
  } catch (const std::exception& e) {
    app_log(LogLevel::error, "Fatal startup error\n" + exception_trace(e));
    const fs::path log = log_file_for_messages();
    // Before the application log exists the error itself is all there is.
    const std::string message = log.empty()
                                    ? std::string("Tovrin could not start.\n\n") + e.what()
                                    : "Tovrin could not start. Technical details were saved to:\n" + log.string();
    err << message << "\n";
    // The desktop application is started from a menu, where no one reads
    // the terminal; one-off commands run in one and show no dialog.
    const bool desktop =
        !options.version && !options.diagnostics_json && !options.self_test && !options.dashboard && !options.log;
    if (desktop) show_fatal_startup_error(message, env);
    return 1;
  }
}

int launcher_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return run_launcher(args, out, err, platform::system_environment());
}

}  // namespace tovrin
