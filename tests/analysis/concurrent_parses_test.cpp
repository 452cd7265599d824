// Parses that run at the same time into one data root (a hand `--log`
// beside the desktop's parse), and a data root whose disk runs full: the
// database stays sound with every game once, the history keeps one entry a
// parse, and nothing torn or temporary is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "common/build_config.h"
#include "common/files.h"
#include "state/sqlite.h"
#include "support/database_rows.h"
#include "support/parse_arguments.h"
#include "support/real_logs.h"
#include "support/resource_paths.h"
#include "support/sanitized_tree.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

const fs::path PARSE_PROGRAM = fs::path(TOVRIN_BUILD_DIR) / "tovrin-parse";
using tovrin::testing::SAMPLE_LOG;

struct Child {
  pid_t pid = -1;
  fs::path out;
  fs::path err;
};

struct ChildResult {
  int status;
  std::string out;
  std::string err;
};

class ParseProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tovrin-concurrent-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The data root's settings: database and reports both under `root`.
  void write_settings(const fs::path& root) {
    write_file(dir_ / "work" / "settings.json",
               Json{{"analysis_root", root.string()}, {"deck_logs_root", (root / "Deck Logs").string()}}.dump());
  }

  Child start(const fs::path& log, const fs::path& root) {
    static int number = 0;
    Child child;
    child.out = dir_ / "work" / ("out-" + std::to_string(++number));
    child.err = dir_ / "work" / ("err-" + std::to_string(number));
    std::vector<std::string> args = {PARSE_PROGRAM.string()};
    for (std::string& arg : tovrin::testing::parse_arguments(log, dir_ / "work" / "settings.json", root / "archive")) {
      args.push_back(std::move(arg));
    }
    child.pid = ::fork();
    if (child.pid == 0) {
      std::FILE* out = std::freopen(child.out.c_str(), "w", stdout);
      std::FILE* err = std::freopen(child.err.c_str(), "w", stderr);
      if (out == nullptr || err == nullptr) ::_exit(127);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return child;
  }

  ChildResult finish(const Child& child) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(child.out),
            read_file(child.err)};
  }

  ChildResult parse(const fs::path& log, const fs::path& root) { return finish(start(log, root)); }

  static std::vector<std::string> strings(const fs::path& database, const std::string& sql) {
    return tovrin::testing::first_column_texts(database, sql);
  }

  static std::vector<fs::path> temporaries(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
  }

  fs::path dir_;
};

TEST_F(ParseProcesses, EightParsesAtOnceStoreEveryGameOnceAndKeepTheHistory) {
  std::vector<fs::path> logs;
  for (const char* name : {"session_2026-06-17_1708_brawl", "session_2026-03-11_2124_trad-standard-bo3"}) {
    const fs::path log = tovrin::testing::real_log(name);
    if (log.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real log " << name << " is absent; skipped.";
    logs.push_back(log);
  }
  const fs::path root = dir_ / "root";
  write_settings(root);
  const fs::path database = root / "mtga_games.sqlite3";
  std::size_t parses = 0;
  std::set<std::string> imported;
  // Each round races two or more parses of each log into the root, so one
  // round already meets both the import and the parse that finds it done;
  // the plain tree adds rounds and processes for more chances of a clash.
  const int rounds = tovrin::testing::repeats_in_this_tree(5, 1);
  const int at_once = tovrin::testing::repeats_in_this_tree(8, 4);
  for (int round = 0; round < rounds; ++round) {
    std::vector<Child> children;
    for (int i = 0; i < at_once; ++i) children.push_back(start(logs[i % 2], root));
    for (const Child& child : children) {
      const ChildResult result = finish(child);
      ASSERT_EQ(result.status, 0) << "round " << round << ": " << result.err;
      const Json summary = Json::parse(result.out);
      const std::string status = summary["database_import"]["status"];
      EXPECT_TRUE(status == "imported" || status == "already_imported") << status;
      if (status == "imported") {
        EXPECT_TRUE(imported.insert(summary["database_import"]["source_sha256"]).second);
      }
      ++parses;
    }
  }
  EXPECT_EQ(imported.size(), logs.size());
  EXPECT_EQ(strings(database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(strings(database, "SELECT count(*) FROM imports"), std::vector<std::string>{"2"});
  const std::vector<std::string> games = strings(database, "SELECT count(*) - count(DISTINCT natural_key) FROM games");
  EXPECT_EQ(games, std::vector<std::string>{"0"});
  EXPECT_NE(strings(database, "SELECT count(*) FROM games"), std::vector<std::string>{"0"});
  const Json history = Json::parse(read_file(root / "Deck Logs" / "history.json"));
  ASSERT_TRUE(history.is_array());
  EXPECT_EQ(history.size(), parses);
  std::set<std::string> archived;
  for (const Json& entry : history) archived.insert(entry["archived_log_filename"].get<std::string>());
  EXPECT_EQ(archived.size(), parses) << "every parse has its own archive copy";
  EXPECT_EQ(temporaries(root), std::vector<fs::path>{});
}

// A small disk of its own as the data root.  Needs the right to mount
// (root in a container or a test machine); skipped otherwise.
class FullDisk : public ParseProcesses {
 protected:
  void SetUp() override {
    ParseProcesses::SetUp();
    disk_ = dir_ / "disk";
    fs::create_directories(disk_);
    if (::mount("tovrin-test", disk_.c_str(), "tmpfs", 0, "size=2m") != 0) {
      GTEST_SKIP() << "A 2 MB tmpfs cannot be mounted here (" << std::strerror(errno) << "); skipped.";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
    ParseProcesses::TearDown();
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDisk, AParseThatRunsOutOfSpaceLeavesNoPartialCopyAndTheNextOneSucceeds) {
  const fs::path root = disk_ / "root";
  write_settings(root);
  // All but 64 KB of the disk taken: the log's archive copy does not fit.
  {
    std::string filler(2 * 1024 * 1024 - 64 * 1024, 'x');
    std::FILE* file = std::fopen((disk_ / "filler").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(filler.data(), 1, filler.size(), file);
    std::fclose(file);
  }
  const ChildResult full = parse(SAMPLE_LOG, root);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  if (fs::exists(root / "archive")) {
    EXPECT_TRUE(fs::is_empty(root / "archive")) << "no partial or temporary archive copy";
  }

  // The first game of the sample: its whole parse fits the small disk.
  std::string small;
  {
    std::istringstream lines(read_file(SAMPLE_LOG));
    std::string line;
    for (int n = 0; n < 60 && std::getline(lines, line); ++n) small += line + "\n";
  }
  write_file(dir_ / "work" / "small.log", small);
  fs::remove(disk_ / "filler");
  const ChildResult freed = parse(dir_ / "work" / "small.log", root);
  ASSERT_EQ(freed.status, 0) << freed.err;
  EXPECT_EQ(Json::parse(freed.out)["database_import"]["status"], "imported");
  EXPECT_EQ(strings(root / "mtga_games.sqlite3", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(temporaries(root), std::vector<fs::path>{});
}

}  // namespace
}  // namespace tovrin
