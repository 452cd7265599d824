/*
 * Starts real child processes, mostly small shell scripts, and checks both what the child saw and
 * what the caller was told. The fixture gives a test its own temporary folder, where scripts are
 * written and where children leave files for the test to read back. Several run_child tests go
 * through their cases at lowered and at normal priority. The opener tests put a script named
 * xdg-open at the front of PATH. Environment, signal mask and PATH belong to the whole test
 * process, so a test that changes them puts them back afterwards.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovrin-process-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // With an error_code, a clean-up that fails is ignored instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path script(const std::string& name, const std::string& body) {
    fs::path file = folder_ / name;
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the script can be run.
    std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  // A file that cannot be opened reads as empty text, so a child that left no file shows up as a
  // failed comparison. Streaming to the end also suits /proc files, whose reported size is 0.
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Polls 500 times with 10 ms between, about 5 seconds in all. The file must also have content,
  // because a shell redirection creates it before the command has written anything.
  static bool wait_for_file(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(file) && !read(file).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  fs::path folder_;
};

ChildOptions child(std::vector<std::string> argv, std::map<std::string, std::string> extra_env = {},
                   std::optional<fs::path> working_dir = std::nullopt) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.extra_env = std::move(extra_env);
  options.working_dir = std::move(working_dir);
  return options;
}

// A child at a lower priority is forked; one at ours is spawned by the C
// library.  Both ways must start the same child.
constexpr bool LOWERED_PRIORITIES[] = {true, false};

// Works on a copy, so the same table entry can be run once for either priority.
ChildOptions at_priority(ChildOptions options, bool lowered) {
  options.below_normal_priority = lowered;
  return options;
}

TEST_F(ProcessTest, RunChildReturnsTheExitCode) {
  struct Case {
    std::vector<std::string> argv;
    int expected;
  };
  // A child ended by a signal is reported as a shell would do it, 128 plus the signal number: the
  // shell that kills itself with signal 9 gives 137.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"sh", "-c", "exit 1"}, 1},  // looked up in PATH
      {{"/bin/sh", "-c", "kill -9 $$"}, 128 + SIGKILL},
  };
  for (const bool lowered : LOWERED_PRIORITIES) {
    for (const auto& c : cases) {
      ChildExit exit = run_child(at_priority(child(c.argv), lowered));
      EXPECT_EQ(exit.exit_code, c.expected) << c.argv.back() << " lowered " << lowered;
      // The empty start_error tells a child that ran and returned non-zero from one that did not
      // start.
      EXPECT_EQ(exit.start_error, "") << c.argv.back() << " lowered " << lowered;
    }
  }
}

TEST_F(ProcessTest, RunChildPassesTheEnvironmentAndArgumentsLiterally) {
  // The parent holds "0" and extra_env passes "1", so the test shows that an extra variable
  // replaces an inherited one, while the second variable shows that the rest is still inherited.
  ASSERT_EQ(setenv("TOVRIN_PARSER_WORKER", "0", 1), 0);
  ASSERT_EQ(setenv("TOVRIN_PLATFORM_INHERITED", "from parent", 1), 0);
  fs::path worker =
      script("worker.sh", "printf '%s|%s' \"$TOVRIN_PARSER_WORKER\" \"$TOVRIN_PLATFORM_INHERITED\" > \"$1\"\n");
  // Shell syntax in an argument stays text: it names the output file.
  const fs::path out = folder_ / "result $(touch injected); echo x.txt";
  ChildExit exit = run_child(child({worker.string(), out.string()}, {{"TOVRIN_PARSER_WORKER", "1"}}));
  // Cleared before the checks, since a failed ASSERT leaves the test at once and would hand the
  // variables on to later tests.
  unsetenv("TOVRIN_PARSER_WORKER");
  unsetenv("TOVRIN_PLATFORM_INHERITED");
  ASSERT_EQ(exit.exit_code, 0) << exit.start_error;
  EXPECT_EQ(read(out), "1|from parent");
  // If a shell had read the output name, its touch would have run in the current folder of that
  // shell; both the test's folder and the parent's are looked at.
  EXPECT_FALSE(fs::exists(folder_ / "injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
}

TEST_F(ProcessTest, RunChildSetsPriorityAndSilencesStreams) {
  const fs::path out = folder_ / "state.txt";
  // The shell's own standard streams, reported through a pipe.
  fs::path probe =
      script("probe.sh", "{ nice; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; pwd; } | cat > \"$1\"\n");
  const int parent_nice = getpriority(PRIO_PROCESS, 0);
  for (const bool lowered : LOWERED_PRIORITIES) {
    ChildExit exit = run_child(at_priority(child({probe.string(), out.string()}, {}, folder_), lowered));
    ASSERT_EQ(exit.exit_code, 0) << exit.start_error;
    std::ostringstream expected;
    // Nice values end at 19: a parent at 0 expects 10 from a lowered child, and a parent at 12
    // expects 19, not 22.
    expected << (lowered ? std::min(parent_nice + 10, 19) : parent_nice) << "\n/dev/null\n/dev/null\n/dev/null\n"
             << folder_.string() << "\n";
    EXPECT_EQ(read(out), expected.str()) << "lowered " << lowered;
  }
}

// The signals set in a /proc/<pid>/status line ("SigBlk:\t0000000000000200").
std::uint64_t signal_bits(const std::string& status, const std::string& field) {
  const std::size_t at = status.find(field + ":");
  // A missing field gives a value with every bit set, so a check for a clear bit fails instead of
  // passing by accident. The offset skips the name and the colon; stoull itself skips the tab.
  return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

TEST_F(ProcessTest, RunChildInheritsNoOpenFilesAndNoBlockedSignals) {
  int fd = open((folder_ / "held.txt").c_str(), O_CREAT | O_WRONLY, 0600);  // deliberately not close-on-exec
  // Descriptors 0 to 2 exist in the child in any case, as its standard streams, so the held file
  // needs a higher number to prove something.
  ASSERT_GE(fd, 3);
  // A signal blocked or ignored here stays ours alone.
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  // A blocked signal stays blocked across fork and exec, and an ignored one stays ignored, so the
  // child has clear bits only if they are reset on the way to it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
  const auto saved_pipe = signal(SIGPIPE, SIG_IGN);
  const fs::path out = folder_ / "status.txt";
  // With descriptor 5, the child fails if /proc/self/fd/5 exists and otherwise copies its status
  // to the output file. The first argument after the text of sh -c becomes $0. cat reports its own
  // status, but it inherits the mask and the ignored signals from the shell.
  const std::string check = "test ! -e /proc/self/fd/" + std::to_string(fd) + " && cat /proc/self/status > \"$0\"";
  for (const bool lowered : LOWERED_PRIORITIES) {
    ChildExit exit = run_child(at_priority(child({"/bin/sh", "-c", check, out.string()}), lowered));
    EXPECT_EQ(exit.exit_code, 0) << "lowered " << lowered;
    const std::string status = read(out);
    // Signal n is bit n - 1 of the mask. Where SIGUSR1 is 10, that is bit 9, or 0x200.
    EXPECT_EQ(signal_bits(status, "SigBlk") & (1ull << (SIGUSR1 - 1)), 0u) << "lowered " << lowered;
    EXPECT_EQ(signal_bits(status, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << "lowered " << lowered;
    // Without this, the second round could read the first round's status and pass on it.
    fs::remove(out);
  }
  signal(SIGPIPE, saved_pipe);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(fd);
}

TEST_F(ProcessTest, RunChildExplainsWhyItCouldNotStart) {
  fs::path not_executable = folder_ / "plain.txt";
  std::ofstream(not_executable) << "text";
  struct Case {
    ChildOptions options;
    std::string reason;
  };
  // A name without a slash is searched for in PATH and gets the "not found" sentence; a path is
  // tried directly and gets the system's reason. A missing working folder gives the same system
  // reason as a missing program, so there the sentence names the folder as well.
  const Case cases[] = {
      {child({}), "No program was given to start."},
      {child({"tovrin-no-such-program-here"}), "The program tovrin-no-such-program-here was not found."},
      {child({(folder_ / "missing").string()}),
       "The program " + (folder_ / "missing").string() + " could not be started: No such file or directory."},
      {child({not_executable.string()}),
       "The program " + not_executable.string() + " could not be started: Permission denied."},
      {child({"/bin/sh", "-c", "exit 0"}, {}, folder_ / "gone"),
       "The program /bin/sh could not be started in " + (folder_ / "gone").string() + ": No such file or directory."},
  };
  for (const bool lowered : LOWERED_PRIORITIES) {
    for (const auto& c : cases) {
      ChildExit exit = run_child(at_priority(c.options, lowered));
      // -1 cannot be mistaken for a result of a started child, whose codes are 0 to 255.
      EXPECT_EQ(exit.exit_code, -1) << c.reason << " lowered " << lowered;
      EXPECT_EQ(exit.start_error, c.reason) << "lowered " << lowered;
    }
  }
}

TEST_F(ProcessTest, CaptureCommandReturnsOutputOfASuccessfulRun) {
  // printf repeats its format for further arguments, so two arguments give two lines, and the
  // blank in "a b" shows that arguments are not split.
  EXPECT_EQ(capture_command({"printf", "%s\\n", "a b", "c"}, {}, 5), std::optional<std::string>("a b\nc\n"));
  EXPECT_EQ(capture_command({"pwd"}, folder_, 5), std::optional<std::string>(folder_.string() + "\n"));
  // Output of a failed run is dropped, even though "partial" had been written: the caller gets the
  // complete text of a success or nullopt.
  EXPECT_EQ(capture_command({"/bin/sh", "-c", "echo partial; exit 2"}, {}, 5), std::nullopt);
  EXPECT_EQ(capture_command({"tovrin-no-such-program-here"}, {}, 5), std::nullopt);
  EXPECT_EQ(capture_command({}, {}, 5), std::nullopt);
  EXPECT_EQ(capture_command({"pwd"}, folder_ / "gone", 5), std::nullopt);
}

TEST_F(ProcessTest, CaptureCommandKillsTheCommandAndItsChildrenOnTimeOut) {
  const fs::path pid_file = folder_ / "sleeper.pid";
  auto started = std::chrono::steady_clock::now();
  // The shell puts a sleep in the background, records its process id and waits. After the limit of
  // 1 second both must end; killing the shell alone would leave the sleep running.
  auto output = capture_command({"/bin/sh", "-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file.string()}, {}, 1);
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(output, std::nullopt);
  // 15 seconds gives a slow machine room above the 1 second limit and is still well short of the
  // sleep's 30.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
  ASSERT_TRUE(wait_for_file(pid_file));
  const pid_t sleeper = std::stoi(read(pid_file));
  bool gone = false;
  // A killed process stays as a zombie until its parent collects it, and kill with signal 0 still
  // succeeds on it. State Z after the name in its stat line, as in "(sleep) Z", therefore counts
  // as gone too. The loop allows about 2 seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone =
        kill(sleeper, 0) != 0 || read("/proc/" + std::to_string(sleeper) + "/stat").find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(ProcessTest, OpenWithDefaultApplicationHandsTheTextToXdgOpen) {
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  const fs::path record = folder_ / "opened.txt";
  // The script records the number of arguments and the first one, so "1|" shows that a target with
  // blanks and a semicolon arrived as a single argument.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The script's folder goes first so that it is found before an installed xdg-open; the old PATH
  // stays behind it for the other commands.
  ASSERT_EQ(setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1), 0);

  const std::string target = folder_.string() + "/index.html; rm -rf ~";
  bool opened = open_with_default_application(target);
  // A text starting with a dash would reach xdg-open as an option, so it is refused.
  bool refused_option = open_with_default_application("--help");
  bool refused_empty = open_with_default_application("");
  setenv("PATH", saved_path.c_str(), 1);

  EXPECT_TRUE(opened);
  EXPECT_FALSE(refused_option);
  EXPECT_FALSE(refused_empty);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read(record), "1|" + target);
}

// The opener's exit status is its verdict; one still running when the
// patience is spent holds the file open.
TEST_F(ProcessTest, TheConfirmedOpenTakesXdgOpensExitStatusAsItsVerdict) {
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ASSERT_EQ(setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1), 0);
  struct Case {
    const char* script;
    std::chrono::milliseconds patience;
    bool opened;
  };
  // "exit 4" is xdg-open's "no application"; the release file lets the
  // running opener end after the call.  The opener is left behind by the
  // call, and the folder goes with the test: it also ends when the folder
  // is gone, and after 30 seconds in any case, so that it never outlives
  // the test run looking for a file that can no longer appear.
  const fs::path release = folder_ / "release";
  const std::vector<Case> cases = {
      {"exit 0", std::chrono::seconds(30), true},
      {"exit 4", std::chrono::seconds(30), false},
      {"exit 3", std::chrono::seconds(30), false},
      {"i=0; while [ ! -e \"$RELEASE\" ] && [ -d \"${RELEASE%/*}\" ] && [ $i -lt 600 ]; do sleep 0.05; "
       "i=$((i + 1)); done",
       std::chrono::milliseconds(200), true},
  };
  setenv("RELEASE", release.c_str(), 1);
  for (const Case& each : cases) {
    SCOPED_TRACE(each.script);
    // The same script file is overwritten for the next case. The long-running script has to stay
    // last, or its text would change while a shell is still reading it.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << each.script << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    EXPECT_EQ(open_with_default_application_confirmed(folder_.string() + "/guide.pdf", each.patience), each.opened);
  }
  // The loop tests only for existence, so an empty file is enough to end it.
  std::ofstream(release) << "";
  EXPECT_FALSE(open_with_default_application_confirmed("--help", std::chrono::seconds(30)));
  unsetenv("RELEASE");
  setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(ProcessTest, ShowInFileManagerOpensTheHoldingFolder) {
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  // The script writes into whatever folder it is given, so the place of opened.txt shows which
  // folder was opened. A file is shown by opening its parent, while a folder is opened itself.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"$1/opened.txt\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const fs::path exports = folder_ / "exports";
  fs::create_directories(exports / "inner");
  std::ofstream(exports / "package.zip") << "zip";
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ASSERT_EQ(setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1), 0);
  bool shown_file = show_in_file_manager(exports / "package.zip");
  bool shown_folder = show_in_file_manager(exports / "inner");
  setenv("PATH", saved_path.c_str(), 1);

  EXPECT_TRUE(shown_file);
  EXPECT_TRUE(shown_folder);
  ASSERT_TRUE(wait_for_file(exports / "opened.txt"));
  ASSERT_TRUE(wait_for_file(exports / "inner" / "opened.txt"));
  EXPECT_EQ(read(exports / "opened.txt"), exports.string());
  EXPECT_EQ(read(exports / "inner" / "opened.txt"), (exports / "inner").string());
}

TEST(Process, CurrentExecutableIsThisTestProgram) {
  fs::path self = current_executable();
  EXPECT_TRUE(self.is_absolute());
  // The build has to give the test program this name; renaming it there breaks this check.
  EXPECT_EQ(self.filename(), "test_platform");
}

}  // namespace
}  // namespace tovrin::platform
