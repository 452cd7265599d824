/*
 * Checks how the commit, the tree state and the distribution type of a build are determined.
 * Values come from build_metadata.json, and git is asked only when a key is absent there; a key
 * that is present but unusable gives Unknown without falling back to git. A fixture sets up
 * temporary folders, a PATH with a placeholder git and a scripted runner that records its calls,
 * so both answers and questions can be checked. One test runs the real git and is skipped where
 * none is installed.
 */
#include "state/build_provenance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "state/app_paths.h"
#include "state/path_rules.h"
#include "temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text_file;

// Forty characters, the length of a full SHA-1 commit id. Shorter values in the tests below are
// rejected.
const std::string COMMIT(40, 'a');

// A git that answers from a script and records what it was asked.
struct FakeGit {
  // Ends in a newline as git's own output does, so the code under test has to trim it before use.
  std::optional<std::string> head = COMMIT + "\n";
  // Empty output means no changes, which reads as clean. A nullopt in either field plays a command
  // that failed.
  std::optional<std::string> status = "";
  std::vector<std::vector<std::string>> calls;
  std::vector<int> timeouts;

  // The returned function holds a pointer to this object, so the object must outlive it. It reads
  // head and status when called, not when created.
  CommandRunner runner() {
    return [this](const std::vector<std::string>& argv, const fs::path&, int timeout) -> std::optional<std::string> {
      calls.push_back(argv);
      timeouts.push_back(timeout);
      // The arguments are program, -C, folder and subcommand, so index 3 tells the two questions
      // apart.
      return argv.size() > 3 && argv[3] == "rev-parse" ? head : status;
    };
  }
};

struct Provenance {
  TempFolder temp;
  ProvenanceSources sources;
  platform::FakeEnvironment env{{}, temp / "home"};
  FakeGit git;

  Provenance() {
    sources.resource_root = temp / "resources";
    sources.source_folder = temp / "source";
    sources.install_root = temp / "install";
    fs::create_directories(sources.resource_root);
    const fs::path bin = temp / "bin";
    // The file only has to be found on PATH. It is never run, because the scripted runner answers
    // in its place.
    write_text_file(bin / "git", "#!/bin/sh\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    env.set("PATH", path_text(bin));
  }

  Json run() { return package_provenance(sources, env, git.runner()); }
};

TEST(BuildProvenance, MetadataWinsAndGitIsNotAsked) {
  Provenance p;
  // The commit is one character short of forty, so it becomes Unknown. The key is present, though,
  // and git is still not asked.
  write_text_file(p.sources.resource_root / "build_metadata.json",
                  R"({"source_commit": ")" + std::string(39, 'b') + R"(", "source_state": "clean"})");
  const Json provenance = p.run();
  EXPECT_EQ(provenance.dump(), "{\"product\":\"Tovrin\",\"product_version\":\"" + std::string(VERSION) +
                                   "\",\"source_commit\":\"Unknown\",\"source_state\":\"clean\","
                                   "\"distribution_type\":\"Source\"}");
  EXPECT_TRUE(p.git.calls.empty());
}

TEST(BuildProvenance, AsksGitOnlyForWhatTheMetadataLacks) {
  Provenance p;
  const std::string given(40, 'c');
  write_text_file(p.sources.resource_root / "build_metadata.json", R"({"source_commit": ")" + given + R"("})");
  p.git.status = " M src/file.cpp\n";
  const Json provenance = p.run();
  EXPECT_EQ(provenance["source_commit"], given);
  EXPECT_EQ(provenance["source_state"], "dirty");
  // Both commands run although only the state is missing. The commit git reports is then dropped
  // in favour of the given one.
  ASSERT_EQ(p.git.calls.size(), 2u);
  const std::string folder = path_text(p.sources.source_folder);
  const std::string git = path_text(p.temp / "bin" / "git");
  EXPECT_EQ(p.git.calls[0], (std::vector<std::string>{git, "-C", folder, "rev-parse", "HEAD"}));
  EXPECT_EQ(p.git.calls[1], (std::vector<std::string>{git, "-C", folder, "status", "--porcelain"}));
  EXPECT_EQ(p.git.timeouts, (std::vector<int>{3, 3}));
}

TEST(BuildProvenance, GitFailuresEndInUnknown) {
  struct Case {
    const char* metadata;
    std::optional<std::string> head;
    std::optional<std::string> status;
    const char* commit;
    const char* state;
  };
  // No file and a file holding an array both count as no metadata. In the third row a failed
  // rev-parse makes both answers Unknown, even though status succeeded, while the malformed id in
  // the fifth row spoils only the commit. The fourth row has both keys with unusable values, so
  // git's good commit is not used. The last row shows that the state is compared with regard to
  // case.
  const std::vector<Case> cases{
      {nullptr, COMMIT + "\n", "", COMMIT.c_str(), "clean"},
      {"[1]", COMMIT, "?? new\n", COMMIT.c_str(), "dirty"},
      {"{broken", std::nullopt, "", "Unknown", "Unknown"},
      {R"({"source_commit": null, "source_state": ""})", COMMIT, std::nullopt, "Unknown", "Unknown"},
      {nullptr, "short\n", "", "Unknown", "clean"},
      {R"({"source_state": "Clean"})", COMMIT, "", COMMIT.c_str(), "Unknown"},
  };
  for (const Case& c : cases) {
    Provenance p;
    if (c.metadata) write_text_file(p.sources.resource_root / "build_metadata.json", c.metadata);
    p.git.head = c.head;
    p.git.status = c.status;
    const Json provenance = p.run();
    EXPECT_EQ(provenance["source_commit"], c.commit) << (c.metadata ? c.metadata : "no file");
    EXPECT_EQ(provenance["source_state"], c.state) << (c.metadata ? c.metadata : "no file");
  }
}

TEST(BuildProvenance, GitMissingFromPathIsUnknownWithoutRunningAnything) {
  Provenance p;
  // An absent folder, an empty entry and a relative one: none of them yields a git, so the runner
  // is not called.
  p.env.set("PATH", path_text(p.temp / "empty") + "::relative");
  const Json provenance = p.run();
  EXPECT_EQ(provenance["source_commit"], "Unknown");
  EXPECT_EQ(provenance["source_state"], "Unknown");
  EXPECT_TRUE(p.git.calls.empty());
}

TEST(BuildProvenance, RealGitAnswersForARepository) {
  const auto git = find_program_on_path("git", platform::system_environment());
  if (!git) GTEST_SKIP() << "git is not installed";
  const CommandRunner run = [](const std::vector<std::string>& argv, const fs::path& folder, int timeout) {
    return platform::capture_command(argv, folder, timeout);
  };
  TempFolder temp;
  const fs::path repo = temp / "repo";
  fs::create_directories(repo);
  // Not a repository yet: git fails, so both answers are unknown.
  const GitAnswer outside = ask_git(repo, platform::system_environment(), run);
  EXPECT_EQ(outside.commit, "Unknown");
  EXPECT_EQ(outside.state, "Unknown");

  const std::string g = path_text(*git);
  const std::string r = path_text(repo);
  ASSERT_TRUE(run({g, "-C", r, "init", "-q"}, repo, 10));
  // HEAD names no commit in a new repository, so an empty one is made. The identity is passed with
  // -c, so the test does not need a configured user.
  ASSERT_TRUE(run({g, "-C", r, "-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q",
                   "--allow-empty", "-m", "start"},
                  repo, 10));
  const GitAnswer clean = ask_git(repo, platform::system_environment(), run);
  EXPECT_EQ(clean.commit.size(), 40u);
  EXPECT_EQ(clean.state, "clean");
  // An untracked file is enough to make the porcelain status print a line, which counts as dirty.
  write_text_file(repo / "new.txt", "x");
  EXPECT_EQ(ask_git(repo, platform::system_environment(), run).state, "dirty");
}

TEST(DistributionType, FollowsTheVariableThenTheMode) {
  struct Case {
    const char* variable;  // nullptr: unset
    bool frozen;
    const char* install;
    const char* expected;
  };
  // A recognised variable wins even in a build that is not frozen, but only in its exact spelling:
  // lower-case installed is ignored. Without one, a build that is not frozen is Source wherever it
  // lies. A frozen build is Installed under Program Files, compared without regard to case, and
  // Portable elsewhere.
  const std::vector<Case> cases{
      {"Portable", false, "/opt/tovrin", "Portable"},
      {"Installed", false, "/opt/tovrin", "Installed"},
      {"installed", false, "/opt/tovrin", "Source"},
      {nullptr, false, "C:\\Program Files\\Tovrin", "Source"},
      {nullptr, true, "c:\\program files\\Tovrin", "Installed"},
      {nullptr, true, "C:\\Program Files (x86)\\Tovrin", "Installed"},
      {nullptr, true, "D:\\Games\\Tovrin", "Portable"},
  };
  for (const Case& c : cases) {
    platform::FakeEnvironment env({{"ProgramFiles", "C:\\Program Files"}, {"ProgramFiles(x86)", ""}}, "/home/p");
    if (c.variable) env.set("TOVRIN_DISTRIBUTION_TYPE", c.variable);
    EXPECT_EQ(distribution_type(c.frozen, c.install, env), c.expected) << c.install;
  }
}

}  // namespace
}  // namespace tovrin
