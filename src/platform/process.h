// Starting child processes and handing files to the desktop.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {

struct ChildOptions {
  std::vector<std::string> argv;                  // argv[0] is the program path
  std::map<std::string, std::string> extra_env;   // added to the parent's
  std::optional<std::filesystem::path> working_dir;
  bool below_normal_priority = true;              // nice 10 on Linux
  bool streams_to_null = true;                    // stdin, stdout, stderr
};

struct ChildExit {
  int exit_code = -1;        // -1 when the child could not be started
  std::string start_error;   // why it could not be started
};

// Starts the child with no console window and waits for it without a time
// limit.
ChildExit run_child(const ChildOptions& options);

// Runs a command with a time-out and captures its standard output; nullopt
// on failure, time-out or a non-zero exit.
std::optional<std::string> capture_command(const std::vector<std::string>& argv,
                                           const std::filesystem::path& working_dir,
                                           int timeout_seconds);

// Opens a file or URL with the desktop's default application (xdg-open);
// false when nothing could be started.
bool open_with_default_application(const std::string& file_or_url);

// The path of the running executable.
std::filesystem::path current_executable();

}  // namespace tovrin::platform
