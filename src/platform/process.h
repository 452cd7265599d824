// Starting child processes and handing files to the desktop.  Programs
// are always started from an argument vector, never through a shell, so no
// outside text can change what a command does.  Children inherit no open
// files of ours besides the three standard streams (a listening socket or
// a log handle must not outlive this process in a parse child).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {

struct ChildOptions {
  std::vector<std::string> argv;                 // argv[0]: a path, or a name looked up in PATH
  std::map<std::string, std::string> extra_env;  // added to the parent's, replacing same names
  std::optional<std::filesystem::path> working_dir;
  bool below_normal_priority = true;  // nice 10 on Linux
  bool streams_to_null = true;        // stdin, stdout, stderr
};

struct ChildExit {
  int exit_code = -1;       // -1 when the child could not be started;
                            // 128 + the signal when a signal ended it
  std::string start_error;  // why it could not be started (a sentence)
};

// Starts the child with no console window and waits for it without a time
// limit.
ChildExit run_child(const ChildOptions& options);

// Runs a command with a time-out and captures its standard output; nullopt
// on failure, time-out or a non-zero exit.  The program is looked up in
// PATH; standard input and error go to the null device.  On time-out the
// child and every process it started in its group are killed.  An empty
// working_dir keeps ours.
std::optional<std::string> capture_command(const std::vector<std::string>& argv,
                                           const std::filesystem::path& working_dir, int timeout_seconds);

// Opens a file or URL with the desktop's default application (xdg-open),
// detached (nothing waits for it and it leaves no zombie behind); false
// when nothing could be started.  An empty text, or one that begins with
// "-" (which xdg-open would read as an option), is refused.
bool open_with_default_application(const std::string& file_or_url);

// Opens a file or URL as above and waits for xdg-open's verdict, at most
// `patience`: false when nothing could be started or xdg-open ended with a
// failure status (no application for that kind of file, or one that
// failed at once); true when it ended with success, or still runs once the
// patience is spent.  Without a desktop environment xdg-open runs the
// application itself and ends only when the player closes it, so a running
// opener is an application showing the file; it is then left to end on its
// own, and a thread of ours collects it.
bool open_with_default_application_confirmed(const std::string& file_or_url, std::chrono::milliseconds patience);
// Long enough for xdg-open to find that nothing can open a file, short
// enough for the window that asked to stay responsive.
inline constexpr std::chrono::milliseconds OPENER_PATIENCE{2000};

// Shows a file in the file manager: opens the folder that holds it (a
// folder itself is opened).  false when nothing could be started.
bool show_in_file_manager(const std::filesystem::path& path);

// Whether a process with that id runs now.  A process that this user may
// not signal still counts as running.
bool process_running(long pid);

// The path of the running executable (/proc/self/exe); empty when unknown.
std::filesystem::path current_executable();

}  // namespace tovrin::platform
