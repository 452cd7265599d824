/*
 * Starts programs from a SpawnPlan that the public functions fill in and spawn() carries out.
 * Program lookup and the environment are settled in the parent, and spawn() then uses posix_spawn
 * where that can do the whole setup, or fork and exec with a pipe that carries a failure back. A
 * positive pid is a child the caller has to wait for, 0 is a detached one, and -1 comes with a
 * sentence that explains the failed start. The waiting functions turn the wait status into an exit
 * code or a plain yes or no.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

extern char** environ;

// posix_spawn with every file action a child of ours needs (closefrom came
// last, in glibc 2.34).
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
#define TOVRIN_SPAWNS_DIRECTLY 1
#endif
#endif

namespace tovrin::platform {

namespace {

namespace fs = std::filesystem;

// Both markers are negative, so neither can be mistaken for a real descriptor.
constexpr int NULL_DEVICE = -1;
constexpr int INHERIT = -2;
// A command's captured output beyond this is a failure, not a memory hog.
constexpr std::size_t CAPTURE_LIMIT = 64u * 1024u * 1024u;

// argv and env own the text that pointers() points into, so a plan has to stay alive and unchanged
// until the child has been started. The stream fields hold a descriptor of ours or one of the two
// markers above.
struct SpawnPlan {
  std::string program;  // a path
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::optional<fs::path> working_dir;
  bool below_normal_priority = false;
  bool new_process_group = false;
  bool detach = false;  // run as a grandchild that nobody waits for
  int stdin_fd = NULL_DEVICE;
  int stdout_fd = NULL_DEVICE;
  int stderr_fd = NULL_DEVICE;
};

// What the child reports through the error pipe before it gives up.
enum class Stage : int { streams = 1, working_dir = 2, exec = 3, fork = 4 };
// Crosses the pipe as raw bytes between two copies of the same program, so it holds plain values
// and no pointers. It is small enough for a pipe to take it in one piece.
struct ChildFailure {
  Stage stage;
  int error;
};

struct Spawned {
  pid_t pid = -1;  // 0 for a detached child
  std::string error;
};

std::string describe(const ChildFailure& failure, const SpawnPlan& plan) {
  std::string reason = std::strerror(failure.error);
  switch (failure.stage) {
    case Stage::streams:
      return "The program " + plan.program + " could not be given its standard streams: " + reason + ".";
    case Stage::working_dir:
      return "The program " + plan.program + " could not be started in " +
             (plan.working_dir ? plan.working_dir->string() : std::string()) + ": " + reason + ".";
    case Stage::fork: return "The program " + plan.program + " could not be started: " + reason + ".";
    case Stage::exec: break;
  }
  return "The program " + plan.program + " could not be started: " + reason + ".";
}

std::optional<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is returned untested; a wrong path shows up later as a failed exec.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string_view dirs =
      path != nullptr ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  // An empty entry stands for the current folder, so "/a::/b" tries /a, then ".", then /b. The <=
  // lets a trailing colon yield its empty last entry as well.
  while (start <= dirs.size()) {
    std::size_t end = std::min(dirs.find(':', start), dirs.size());
    fs::path dir(dirs.substr(start, end - start));
    if (dir.empty()) dir = ".";
    fs::path candidate = dir / program;
    std::error_code error;
    // X_OK also succeeds for a folder that can be entered, hence the second test for a regular
    // file.
    if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error)) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    // Inherited entries whose name is in `extra` are left out here, so the child does not see an
    // old and a new value for the same name.
    if (extra.count(name) == 0) env.emplace_back(text);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The result points into `texts`, which must not change or go away while it is in use. The closing
// null is the end mark that exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Only async-signal-safe calls from here until exec.
[[noreturn]] void fail_in_child(int pipe_fd, Stage stage) {
  // errno is taken before another call can change it, so callers must come here straight from the
  // call that failed.
  ChildFailure failure{stage, errno};
  ssize_t ignored = write(pipe_fd, &failure, sizeof failure);
  (void)ignored;
  // _exit skips the exit handlers and the unflushed stream buffers copied from the parent, which
  // would otherwise run or be written a second time.
  _exit(127);
}

bool place_stream(int wanted, int target, int null_fd) {
  if (wanted == INHERIT) return true;
  int source = wanted == NULL_DEVICE ? null_fd : wanted;
  // The copy that dup2 makes does not carry the close-on-exec flag, so the stream outlives exec
  // even when its source was opened with O_CLOEXEC, as the pipe in capture_command is.
  return dup2(source, target) >= 0;
}

// Every descriptor above the standard streams closes at exec.
void close_inherited_files() {
#ifdef SYS_close_range
  // The range is marked to close at exec rather than closed now, because the error pipe lies in it
  // and must still work if exec fails.
  if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
  long limit = sysconf(_SC_OPEN_MAX);
  // sysconf gives -1 when there is no fixed limit. The loop makes one system call per number, so
  // the cap bounds its cost.
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = 3; fd < limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Turns the forked copy into the wanted program and does not return. The null device is opened
// before the streams are placed, since any of the three may need it, and descriptors are marked
// last, once the setup has no more use for them.
[[noreturn]] void run_in_child(const SpawnPlan& plan, char* const* argv, char* const* envp, int pipe_fd) {
  sigset_t none;
  sigemptyset(&none);
  // The signal mask and ignored signals survive exec, so without these two resets the program
  // would start with those of the thread that forked.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (plan.new_process_group) setpgid(0, 0);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) fail_in_child(pipe_fd, Stage::streams);
  if (!place_stream(plan.stdin_fd, 0, null_fd) || !place_stream(plan.stdout_fd, 1, null_fd) ||
      !place_stream(plan.stderr_fd, 2, null_fd)) {
    fail_in_child(pipe_fd, Stage::streams);
  }
  if (plan.working_dir && chdir(plan.working_dir->c_str()) != 0) fail_in_child(pipe_fd, Stage::working_dir);
  if (plan.below_normal_priority) {
    // A refusal is ignored; the child then runs at the priority it inherited.
    int ignored = nice(10);
    (void)ignored;
  }
  close_inherited_files();
  // Comes back just on failure. On success the pipe's write end closes by its flag, and the parent
  // reads that as end of file.
  execve(plan.program.c_str(), argv, envp);
  fail_in_child(pipe_fd, Stage::exec);
}

// Whether the C library can do all of a plan's setup between its own
// clone and exec.  A fork() copies the page tables of the whole process and
// leaves every page copy-on-write until the child execs, so each thread of
// a busy parse then faults on every page it writes; posix_spawn shares the
// memory with the child instead.  It has no way to lower the child's
// priority or detach it into a grandchild, so those plans still fork (the
// desktop's few children, started while it is idle).
#ifdef TOVRIN_SPAWNS_DIRECTLY
bool spawns_directly(const SpawnPlan& plan) { return !plan.below_normal_priority && !plan.detach; }

// Whether the working folder could be entered: posix_spawn reports only
// the error, not whether the change of folder or the exec failed.
bool can_enter(const fs::path& folder) {
  // Asked in the parent after the start has failed, so the answer describes the folder at that
  // later moment. Execute permission on a folder is the right to enter it.
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), X_OK) == 0;
}

Spawned spawn_directly(const SpawnPlan& plan, char* const* argv, char* const* envp) {
  Spawned result;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
    result.error = describe({Stage::fork, error}, plan);
    return result;
  }
  if (int error = posix_spawnattr_init(&attributes); error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    result.error = describe({Stage::fork, error}, plan);
    return result;
  }
  // The same setup as a forked child's: no blocked signals, SIGPIPE back to
  // its default, its own process group when asked, the three streams, the
  // working folder, and no other descriptor of ours.
  sigset_t none, pipe_signal;
  sigemptyset(&none);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  // The mask and the default signals set below take effect because of these flags; without them
  // posix_spawn ignores both values.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (plan.new_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  // These functions return the error number instead of setting errno. The first failure skips the
  // remaining steps but still reaches the two destroy calls at the end.
  int error = posix_spawnattr_setflags(&attributes, flags);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  // Group 0 means a new group whose id is the child's own pid, which is what capture_command later
  // signals.
  if (error == 0 && plan.new_process_group) error = posix_spawnattr_setpgroup(&attributes, 0);
  const int wanted[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
  // File actions run in the order they were added: streams first, then the folder, then the
  // closing of everything from 3 up. A source descriptor is thus still open when it is duplicated.
  for (int target = 0; target < 3 && error == 0; ++target) {
    if (wanted[target] == INHERIT) continue;
    error = wanted[target] == NULL_DEVICE ? posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0)
                                          : posix_spawn_file_actions_adddup2(&actions, wanted[target], target);
  }
  if (error == 0 && plan.working_dir) error = posix_spawn_file_actions_addchdir_np(&actions, plan.working_dir->c_str());
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (error == 0) {
    error = posix_spawn(&pid, plan.program.c_str(), &actions, &attributes, argv, envp);
    if (error != 0) {
      const bool folder_failed = plan.working_dir && !can_enter(*plan.working_dir);
      result.error = describe({folder_failed ? Stage::working_dir : Stage::exec, error}, plan);
    }
  } else {
    result.error = describe({Stage::fork, error}, plan);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) result.pid = pid;
  return result;
}
#endif

Spawned spawn(SpawnPlan plan) {
  Spawned result;
  // The pointer arrays are built before the fork, because the child of a process with several
  // threads may deadlock if it allocates memory. The plan is this function's own copy, so the
  // pointers stay good throughout.
  std::vector<char*> argv = pointers(plan.argv);
  std::vector<char*> envp = pointers(plan.env);
#ifdef TOVRIN_SPAWNS_DIRECTLY
  if (spawns_directly(plan)) return spawn_directly(plan, argv.data(), envp.data());
#endif
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) {
    result.error = describe({Stage::fork, errno}, plan);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    result.error = describe({Stage::fork, errno}, plan);
    close(error_pipe[0]);
    close(error_pipe[1]);
    return result;
  }
  if (pid == 0) {
    close(error_pipe[0]);
    if (plan.detach) {
      // A new session in a grandchild: our process never waits for it and
      // it leaves no zombie behind.
      setsid();
      pid_t grandchild = fork();
      if (grandchild < 0) fail_in_child(error_pipe[1], Stage::fork);
      // The grandchild keeps its own copy of the pipe's write end, so a failed exec there still
      // reaches our process after this middle one has gone.
      if (grandchild > 0) _exit(0);
    }
    run_in_child(plan, argv.data(), envp.data(), error_pipe[1]);
  }
  if (plan.new_process_group) setpgid(pid, pid);  // both sides, against the race
  // Our write end has to close before the loop, or read would wait for an end of file that cannot
  // come.
  close(error_pipe[1]);
  ChildFailure failure{};
  std::size_t got = 0;
  // No bytes before the end means that exec succeeded and closed the pipe; a complete ChildFailure
  // means that the child gave up. This read also holds the parent here until one of the two has
  // happened.
  while (got < sizeof failure) {
    ssize_t n = read(error_pipe[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(error_pipe[0]);
  if (plan.detach) {
    int status = 0;
    // The middle process exits right after its fork, so this wait is short and does not depend on
    // how long the program runs.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (got == sizeof failure) {
    // The caller gets no pid for a failed start, so the child is collected here; a detached one's
    // middle process already was.
    if (!plan.detach) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    result.error = describe(failure, plan);
    return result;
  }
  result.pid = plan.detach ? 0 : pid;
  return result;
}

// An exit with 3 gives 3, and an end by SIGKILL, signal 9, gives 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Blocks until the child ends and collects it, after which its pid may be reused. nullopt means
// that waitpid failed for a reason other than an interruption, such as a child already collected
// elsewhere.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return exit_code_of(status);
}

}  // namespace

ChildExit run_child(const ChildOptions& options) {
  ChildExit result;
  if (options.argv.empty()) {
    result.start_error = "No program was given to start.";
    return result;
  }
  auto program = resolve_program(options.argv.front());
  if (!program) {
    result.start_error = "The program " + options.argv.front() + " was not found.";
    return result;
  }
  SpawnPlan plan;
  plan.program = *program;
  plan.argv = options.argv;
  plan.env = merged_environment(options.extra_env);
  plan.working_dir = options.working_dir;
  plan.below_normal_priority = options.below_normal_priority;
  if (!options.streams_to_null) plan.stdin_fd = plan.stdout_fd = plan.stderr_fd = INHERIT;
  Spawned spawned = spawn(std::move(plan));
  if (spawned.pid < 0) {
    result.start_error = spawned.error;
    return result;
  }
  auto code = wait_for(spawned.pid);
  if (!code) {
    result.start_error = "The program " + *program + " was started, but its end could not be observed.";
    return result;
  }
  result.exit_code = *code;
  return result;
}

std::optional<std::string> capture_command(const std::vector<std::string>& argv, const fs::path& working_dir,
                                           int timeout_seconds) {
  if (argv.empty()) return std::nullopt;
  auto program = resolve_program(argv.front());
  if (!program) return std::nullopt;
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  SpawnPlan plan;
  plan.program = *program;
  plan.argv = argv;
  plan.env = merged_environment({});
  if (!working_dir.empty()) plan.working_dir = working_dir;
  plan.new_process_group = true;
  plan.stdout_fd = out_pipe[1];
  Spawned spawned = spawn(std::move(plan));
  // The child has its own copy by now. If ours stayed open, the read below would not see the end
  // of the output.
  close(out_pipe[1]);
  if (spawned.pid < 0) {
    close(out_pipe[0]);
    return std::nullopt;
  }
  const pid_t pid = spawned.pid;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeout_seconds, 0));
  auto remaining_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // With 2500 ms left poll waits 1000 ms and the loop asks again, which also keeps the value
    // within an int. Less than a millisecond left gives 0, so poll returns at once until the
    // deadline passes.
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 0;
  };
  auto kill_all = [&] {
    // A negative pid signals the whole group, whose id is the child's pid; the second call reaches
    // the child directly. The wait then collects it, so no zombie remains.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    wait_for(pid);
  };

  std::string output;
  bool open = true;
  bool failed = false;
  char buffer[65536];
  while (open) {
    if (Clock::now() >= deadline) {
      failed = true;
      break;
    }
    pollfd waiting{out_pipe[0], POLLIN, 0};
    int ready = poll(&waiting, 1, remaining_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failed = true;
      break;
    }
    if (ready == 0) continue;
    ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes when the last holder of the write end closes it. A process that the
    // command left running with this output therefore keeps the loop going, up to the deadline.
    if (n <= 0) {
      open = false;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
    // Tested after the append, so the text may pass the limit by at most one buffer before the
    // command is given up.
    if (output.size() > CAPTURE_LIMIT) {
      failed = true;
      break;
    }
  }
  close(out_pipe[0]);
  if (failed) {
    kill_all();
    return std::nullopt;
  }
  // The output is complete; the child may still take a moment to end, but
  // not past the deadline.
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_code_of(status) == 0 ? std::optional<std::string>(output) : std::nullopt;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) {
      kill_all();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// xdg-open started on `file_or_url`; none for an empty text, one that
// xdg-open would read as an option, or when xdg-open is not installed.
std::optional<SpawnPlan> xdg_open_plan(const std::string& file_or_url) {
  if (file_or_url.empty() || file_or_url.front() == '-') return std::nullopt;
  auto program = resolve_program("xdg-open");
  if (!program) return std::nullopt;
  SpawnPlan plan;
  plan.program = *program;
  plan.argv = {"xdg-open", file_or_url};
  plan.env = merged_environment({});
  return plan;
}

}  // namespace

bool open_with_default_application(const std::string& file_or_url) {
  std::optional<SpawnPlan> plan = xdg_open_plan(file_or_url);
  if (!plan) return false;
  // A detached start reports pid 0 on success, hence the comparison below.
  plan->detach = true;
  return spawn(std::move(*plan)).pid == 0;
}

bool open_with_default_application_confirmed(const std::string& file_or_url, std::chrono::milliseconds patience) {
  std::optional<SpawnPlan> plan = xdg_open_plan(file_or_url);
  if (!plan) return false;
  const pid_t pid = spawn(std::move(*plan)).pid;
  if (pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_code_of(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    // Tested after waitpid, so even a patience of zero looks at the child once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] { wait_for(pid); }).detach();
  return true;
}

bool show_in_file_manager(const fs::path& path) {
  std::error_code error;
  fs::path target = fs::absolute(path, error);
  if (error) return false;
  // Made absolute first, because a bare "log.txt" has an empty parent, which would be refused as
  // an empty text. A path that does not exist counts as no folder, so its parent is opened.
  if (!fs::is_directory(target, error)) target = target.parent_path();
  return open_with_default_application(target.string());
}

bool process_running(long pid) {
  // For kill, 0 and negative numbers address groups of processes, so they are turned away first.
  // Signal 0 then tests for the process without sending anything; one that ended but was not yet
  // waited for still counts as running.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

fs::path current_executable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // A rebuilt program still runs from its old, now unlinked file.
  static const std::string DELETED = " (deleted)";
  std::string text = self.string();
  // "/opt/app (deleted)" becomes "/opt/app". The size must be greater than the suffix, so a name
  // is left after the cut.
  if (text.size() > DELETED.size() && text.compare(text.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
    text.resize(text.size() - DELETED.size());
  }
  return text;
}

}  // namespace tovrin::platform
