// The launcher: the command line of the one executable `tovrin`.
//
// The options are tested in a fixed order and the first one present
// decides: --version, --diagnostics-json, --self-test, --dashboard, --log
// (with --no-open and --worker-result), --show; without any of them the
// desktop application starts.  Long options may be shortened to any
// unambiguous prefix and take their value as the next argument or after
// "=".  One-off commands and parse children never start the widget toolkit,
// so they run without a display.
#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace tovrin {

// A command line that does not fit; the message is the error line's text.
class LauncherUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct LauncherOptions {
  bool help = false;
  bool version = false;
  bool diagnostics_json = false;
  bool self_test = false;
  bool dashboard = false;
  std::optional<std::string> log;
  bool no_open = false;
  std::optional<std::string> worker_result;
  bool show = false;
};

// Reads the arguments (without the program name).  Throws
// LauncherUsageError for an unknown or ambiguous option, a missing value
// or a value given to an option that takes none.  --help stops the reading.
LauncherOptions parse_launcher_command_line(const std::vector<std::string>& args);
std::string launcher_usage_text();
std::string launcher_help_text();

// Runs one command and returns the process exit code: the command's own,
// 2 for a bad command line (usage and error on `err`), 1 for an error that
// escaped the command (recorded in the application log when there is one).
int run_launcher(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const platform::Environment& env);

// The `--log` command: parses the log in this process (with a resource
// sampler when this process is a parse child), writes the WorkerResult or
// prints the output, and opens the dashboard after a success unless
// `no_open`.  The runtime must be initialised.  0 on success, else 1.
int run_log_command(const std::string& log, bool no_open, const std::optional<std::string>& worker_result,
                    std::ostream& out, const platform::Environment& env);

// run_launcher over argv with the process environment.
int launcher_main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tovrin
