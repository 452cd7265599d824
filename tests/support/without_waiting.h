// Runs a step that must never wait (on a FIFO nobody opens, a device that
// never ends) in a child process, so that a step that does wait fails its
// test instead of holding the whole run.  The child gets a generous alarm
// as a watchdog only; no test measures how long a step took.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::testing {

// What the step said: "" when it returned, the text of what it threw
// otherwise; nullopt when it was still waiting when the watchdog fired (or
// died some other way).
inline std::optional<std::string> outcome_without_waiting(const std::function<void()>& step) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    ::alarm(30);
    std::string said;
    try {
      step();
    } catch (const std::exception& error) {
      said = std::string("threw: ") + error.what();
    } catch (...) {
      said = "threw";
    }
    const char* data = said.data();
    std::size_t left = said.size();
    while (left > 0) {
      const ssize_t written = ::write(channel[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string said;
  char block[4096];
  while (true) {
    const ssize_t got = ::read(channel[0], block, sizeof block);
    if (got <= 0) break;
    said.append(block, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return said;
}

}  // namespace tovrin::testing
