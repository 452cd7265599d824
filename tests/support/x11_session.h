// The private X display of an x11 test program: one Xvfb (1280 x 720,
// display number chosen by the server through -displayfd) and openbox on
// it, started once before the first test and ended by their process ids
// after the last, so no X server is assumed and none is left behind.
// Further helper processes (a tray, a session bus) start through
// start_helper and end with the session.  Tests skip when Xvfb or openbox
// is not installed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace tovrin::testing {

class X11Session : public ::testing::Environment {
 public:
  void SetUp() override {
    // Nothing of the caller's desktop may leak in: no display, no session
    // bus, no Wayland.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_SESSION_TYPE", "x11", 1);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    std::optional<pid_t> server = spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                                         "1280x720x24", "-nolisten", "tcp", "-noreset"});
    ::close(pipe_fds[1]);
    std::string number;
    char c;
    while (server && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipe_fds[0]);
    if (!server || number.empty()) {
      failure_ = "Xvfb could not be started.";
      return;
    }
    pids_.push_back(*server);
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    std::optional<pid_t> manager = spawn({"openbox", "--sm-disable"});
    if (!manager) {
      failure_ = "openbox could not be started.";
      return;
    }
    pids_.push_back(*manager);
    // The window manager is up once it has named itself on the root.
    if (!wait_for([] {
          auto root = platform::capture_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, 5);
          return root && root->find("window id") != std::string::npos;
        })) {
      failure_ = "openbox did not start on " + display_ + ".";
    }
  }

  void TearDown() override {
    for (auto cleanup = cleanups_.rbegin(); cleanup != cleanups_.rend(); ++cleanup) (*cleanup)();
    cleanups_.clear();
    for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) stop_process(*pid);
    pids_.clear();
  }

  // Runs before the display goes away (a Qt application must end first).
  void before_teardown(std::function<void()> cleanup) { cleanups_.push_back(std::move(cleanup)); }

  // Why the session is not usable, or empty.
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }

  // Starts a helper program on the display; it ends with the session (or
  // earlier through stop_process).
  std::optional<pid_t> start_helper(const std::vector<std::string>& argv) {
    std::optional<pid_t> pid = spawn(argv);
    if (pid) pids_.push_back(*pid);
    return pid;
  }

  void stop_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  static bool wait_for(const std::function<bool()>& done, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

 private:
  // posix_spawnp keeps every descriptor that is not close-on-exec; the
  // -displayfd pipe is the one meant to reach Xvfb.  Output goes nowhere.
  static std::optional<pid_t> spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return pid;
  }

  std::vector<std::function<void()>> cleanups_;
  std::vector<pid_t> pids_;
  std::string display_;
  std::string failure_;
};

// The program's one session, set up before its first test.
inline X11Session& x11_session() {
  static X11Session* session = [] {
    auto* created = new X11Session;
    ::testing::AddGlobalTestEnvironment(created);
    return created;
  }();
  return *session;
}

// Registers the session when the test file is loaded.
inline X11Session& X11_SESSION = x11_session();

#define TOVRIN_REQUIRE_X11()                                      \
  do {                                                            \
    if (!::tovrin::testing::x11_session().failure().empty())      \
      GTEST_SKIP() << ::tovrin::testing::x11_session().failure(); \
  } while (0)

}  // namespace tovrin::testing
