/*
 * Checks how the standard user folders are derived from environment variables, the home folder and
 * the XDG user-dirs file. Most tests pass a FakeEnvironment with chosen variables to the folder
 * functions and compare paths, so they need no real user setup. An empty variable counts as unset
 * in these functions, and a relative XDG path is ignored in favour of the next source. The last
 * test reads the real process environment, where an empty value and an absent one stay distinct.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "state/temp_folder.h"

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TempFolder;

// Creates missing parent folders first, since an ofstream would not, and replaces existing
// content, which lets a test rewrite the same file.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(Environment, LocalAppDataFallsBackThroughXdg) {
  struct Case {
    std::map<std::string, std::string> values;
    fs::path expected;
  };
  const fs::path home = "/home/player";
  // The order is LOCALAPPDATA, then XDG_DATA_HOME, then .local/share under home. An empty value
  // moves on to the next source, and so does a relative XDG path: "relative/data" gives
  // /home/player/.local/share.
  const Case cases[] = {
      {{{"LOCALAPPDATA", "/win/Local"}, {"XDG_DATA_HOME", "/xdg"}}, "/win/Local"},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg"},
      {{{"XDG_DATA_HOME", "relative/data"}}, home / ".local/share"},
      {{{"XDG_DATA_HOME", ""}}, home / ".local/share"},
      {{}, home / ".local/share"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env(c.values, home);
    EXPECT_EQ(local_app_data(env), c.expected) << c.expected;
  }
}

TEST(Environment, UserProfileIsTheVariableElseHome) {
  FakeEnvironment env({{"USERPROFILE", "/prefix/drive_c/users/steamuser"}}, "/home/player");
  EXPECT_EQ(user_profile(env), fs::path("/prefix/drive_c/users/steamuser"));
  // Changing the same environment object between calls shows that the variable is looked up on
  // each call and that empty and unset give the same result.
  env.set("USERPROFILE", "");
  EXPECT_EQ(user_profile(env), fs::path("/home/player"));
  env.unset("USERPROFILE");
  EXPECT_EQ(user_profile(env), fs::path("/home/player"));
}

TEST(Environment, DocumentsFolderFollowsXdgUserDirs) {
  TempFolder temp;
  const fs::path home = temp.path() / "home";
  const fs::path other_config = temp.path() / "config";
  // The comment and the desktop entry must be skipped to reach the documents entry, whose $HOME
  // stands for the home folder of the environment.
  write(home / ".config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // A second configuration folder with an absolute path that contains escaped quotes; the
  // backslashes must be gone from the result.
  write(other_config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"\"\n");

  struct Case {
    std::map<std::string, std::string> values;
    fs::path expected;
  };
  // A usable variable comes first, then the user-dirs file in XDG_CONFIG_HOME or .config, then
  // Documents under home. The last row points XDG_CONFIG_HOME at a folder without that file: the
  // result is home/Documents, not the Dokumente entry of .config.
  const Case cases[] = {
      {{{"XDG_DOCUMENTS_DIR", "$HOME/Papers"}}, home / "Papers"},
      {{{"XDG_DOCUMENTS_DIR", "${HOME}/Papers"}}, home / "Papers"},
      {{{"XDG_DOCUMENTS_DIR", "/srv/papers"}}, "/srv/papers"},
      // A relative value is not a folder under the XDG rules: the file decides.
      {{{"XDG_DOCUMENTS_DIR", "Papers"}}, home / "Dokumente"},
      {{}, home / "Dokumente"},
      {{{"XDG_CONFIG_HOME", other_config.string()}}, "/data/My \"Docs\""},
      {{{"XDG_CONFIG_HOME", (temp.path() / "empty").string()}}, home / "Documents"},
  };
  for (const auto& c : cases) {
    FakeEnvironment env(c.values, home);
    EXPECT_EQ(documents_folder(env), c.expected) << c.expected;
  }
}

TEST(Environment, DocumentsFolderWithoutUserDirsIsHomeDocuments) {
  TempFolder temp;
  FakeEnvironment env({}, temp.path());
  EXPECT_EQ(documents_folder(env), temp.path() / "Documents");
  // A relative path in the file is ignored like a relative variable. That the result matches the
  // default is no accident of joining: relative values are not resolved against home.
  write(temp.path() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"Documents\"\n");
  EXPECT_EQ(documents_folder(env), temp.path() / "Documents");
  // $HOME alone is a valid setting and means the home folder itself, not Documents inside it.
  write(temp.path() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME\"\n");
  EXPECT_EQ(documents_folder(env), temp.path());
}

TEST(Environment, OneDriveFoldersKeepTheirOrder) {
  // The expected order is OneDrive, consumer, commercial. It is neither the order given here nor
  // alphabetical, so it cannot come from walking the variables. The empty OneDrive is left out and
  // the consumer folder moves up.
  FakeEnvironment env({{"OneDriveCommercial", "/c"}, {"OneDriveConsumer", "/b"}, {"OneDrive", ""}}, "/h");
  EXPECT_EQ(onedrive_folder(env), fs::path("/b"));
  EXPECT_EQ(onedrive_folders(env), (std::vector<fs::path>{"/b", "/c"}));
  env.set("OneDrive", "/a");
  EXPECT_EQ(onedrive_folder(env), fs::path("/a"));
  EXPECT_EQ(onedrive_folders(env), (std::vector<fs::path>{"/a", "/b", "/c"}));
  FakeEnvironment none({}, "/h");
  EXPECT_EQ(onedrive_folder(none), std::nullopt);
}

TEST(Environment, WindowsFoldersAreAbsentUnlessSet) {
  // WINDIR is set but empty, and the result must be absent rather than an empty path, which a
  // caller could join into a relative one.
  FakeEnvironment env({{"ProgramFiles", "/pf"}, {"ProgramFiles(x86)", "/pf86"}, {"WINDIR", ""}}, "/h");
  EXPECT_EQ(program_files_folder(env), fs::path("/pf"));
  EXPECT_EQ(program_files_x86_folder(env), fs::path("/pf86"));
  EXPECT_EQ(windows_folder(env), std::nullopt);
}

TEST(Environment, ExpandHomeOnlyExpandsALeadingTilde) {
  FakeEnvironment env({}, "/home/player");
  EXPECT_EQ(expand_home("~", env), fs::path("/home/player"));
  EXPECT_EQ(expand_home("~/MTGA Logs", env), fs::path("/home/player/MTGA Logs"));
  // A tilde followed by a user name is left unchanged; other users' home folders are not looked
  // up.
  EXPECT_EQ(expand_home("~other/x", env), fs::path("~other/x"));
  EXPECT_EQ(expand_home("/a/~/b", env), fs::path("/a/~/b"));
}

TEST(Environment, SystemEnvironmentReadsTheProcessEnvironment) {
  // Set but empty: the raw lookup returns an empty string here and nothing after unsetenv.
  // Treating both alike is left to the folder functions.
  ASSERT_EQ(setenv("TOVRIN_PLATFORM_TEST_VALUE", "", 1), 0);
  EXPECT_EQ(system_environment().get("TOVRIN_PLATFORM_TEST_VALUE"), std::string());
  unsetenv("TOVRIN_PLATFORM_TEST_VALUE");
  EXPECT_EQ(system_environment().get("TOVRIN_PLATFORM_TEST_VALUE"), std::nullopt);
  EXPECT_TRUE(system_environment().home().is_absolute());
}

}  // namespace
}  // namespace tovrin::platform
