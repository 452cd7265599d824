/*
 * Builds small Steam and Wine folder trees under a temporary home and checks which Arena profile,
 * log folder, Wine prefix and registry are found there. Lookups go through a FakeEnvironment
 * holding the variables and the home folder, so the real user's settings stay out of the results.
 * The profile is the base: the log folder is a fixed path below it, and the prefix is the folder
 * that holds its drive_c. The registry is then read from the prefix's user.reg, and a missing
 * prefix or file gives absent values instead of an error.
 */
#include "platform/arena_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace tovrin::platform {
namespace {

namespace fs = std::filesystem;

class ArenaPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "tovrin-arena-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Where Proton keeps the Windows user folder of app id 2141910 inside a Steam library. The tests
  // use it both to create folders and to state the expected result.
  static fs::path proton_user(const fs::path& steam) {
    return steam / "steamapps/compatdata/2141910/pfx/drive_c/users/steamuser";
  }
  // Creates the parent folders first, because an ofstream does not make them and would fail
  // silently.
  static void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  fs::path root_;
  // Lies inside root_, so removing root_ clears it too.
  fs::path home_;
};

TEST_F(ArenaPathsTest, ProfileResolutionOrder) {
  const fs::path native = home_ / ".steam/steam";
  const fs::path flatpak = home_ / ".var/app/com.valvesoftware.Steam/.steam/steam";
  const fs::path local_share = home_ / ".local/share/Steam";
  const fs::path prefix = root_ / "prefix";
  const fs::path default_prefix = home_ / ".wine";

  struct Case {
    const char* name;
    std::vector<fs::path> folders;
    std::map<std::string, std::string> values;
    fs::path expected;
  };
  // Most rows create two candidates or set competing variables, so the result shows which one
  // wins. The first row's "/w/users/p" is not created: a set USERPROFILE is taken as it is. In the
  // last row both variables are set but empty, which counts as unset and leaves the home folder.
  const Case cases[] = {
      {"profile variable wins", {proton_user(native)}, {{"USERPROFILE", "/w/users/p"}}, "/w/users/p"},
      {"native Steam before Flatpak", {proton_user(native), proton_user(flatpak)}, {}, proton_user(native)},
      {"Flatpak Steam", {proton_user(flatpak), proton_user(local_share)}, {}, proton_user(flatpak)},
      {"Steam in local share", {proton_user(local_share)}, {}, proton_user(local_share)},
      {"Steam before Wine",
       {proton_user(local_share), prefix / "drive_c/users/player"},
       {{"WINEPREFIX", prefix.string()}, {"USER", "player"}},
       proton_user(local_share)},
      {"prefix of another app id is not Arena's",
       {native / "steamapps/compatdata/570/pfx/drive_c/users/steamuser"},
       {},
       home_},
      {"Wine prefix, the user's folder",
       {prefix / "drive_c/users/player", prefix / "drive_c/users/other"},
       {{"WINEPREFIX", prefix.string()}, {"USER", "player"}},
       prefix / "drive_c/users/player"},
      {"Wine prefix, the only folder besides Public",
       {prefix / "drive_c/users/Public", prefix / "drive_c/users/wine"},
       {{"WINEPREFIX", prefix.string()}, {"USER", "player"}},
       prefix / "drive_c/users/wine"},
      {"Wine prefix with two players and no match",
       {prefix / "drive_c/users/a", prefix / "drive_c/users/b"},
       {{"WINEPREFIX", prefix.string()}},
       home_},
      {"default Wine prefix",
       {default_prefix / "drive_c/users/player"},
       {{"USER", "player"}},
       default_prefix / "drive_c/users/player"},
      {"nothing found", {}, {{"USERPROFILE", ""}, {"WINEPREFIX", ""}}, home_},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    // Folders of the previous row would otherwise win in the next one. The default Wine prefix
    // lies under home_ and goes with it, while the separate prefix must be removed on its own.
    fs::remove_all(home_, ignored);
    fs::remove_all(prefix, ignored);
    // Home is made again after the wipe; the separate prefix returns just in the rows that list
    // folders in it.
    fs::create_directories(home_);
    for (const auto& folder : c.folders) fs::create_directories(folder);
    FakeEnvironment env(c.values, home_);
    EXPECT_EQ(arena_user_profile(env), c.expected) << c.name;
  }
}

TEST_F(ArenaPathsTest, ProfileInAnotherSteamLibrary) {
  // The quotes in the folder name test unescaping: the file holds \" for each quote, and the path
  // found must contain the plain character.
  const fs::path library = root_ / "games/Steam \"Library\"";
  fs::create_directories(proton_user(library));
  // Entry 0 is the Steam folder itself, which has no Arena prefix here, so the search must go on
  // to entry 1 to find the profile.
  write(home_ / ".local/share/Steam/steamapps/libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + (home_ / ".local/share/Steam").string() +
            "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + (root_ / "games/Steam \\\"Library\\\"").string() +
            "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"2141910\"\t\t\"12345\"\n\t\t}\n\t}\n}\n");
  FakeEnvironment env({}, home_);
  EXPECT_EQ(arena_user_profile(env), proton_user(library));
}

TEST_F(ArenaPathsTest, LogFolderIsUnderTheProfile) {
  fs::create_directories(proton_user(home_ / ".steam/steam"));
  FakeEnvironment env({}, home_);
  EXPECT_EQ(arena_log_folder(env), proton_user(home_ / ".steam/steam") / "AppData/LocalLow/Wizards Of The Coast/MTGA");
  // A set USERPROFILE replaces the Steam profile created above, and the log path is built without
  // that folder existing.
  FakeEnvironment windows({{"USERPROFILE", "/c/Users/p"}}, home_);
  EXPECT_EQ(arena_log_folder(windows), fs::path("/c/Users/p/AppData/LocalLow/Wizards Of The Coast/MTGA"));
}

TEST_F(ArenaPathsTest, RegistryComesFromThePrefixUserReg) {
  const fs::path prefix = home_ / ".steam/steam/steamapps/compatdata/2141910/pfx";
  fs::create_directories(prefix / "drive_c/users/steamuser");
  FakeEnvironment env({}, home_);
  // The prefix is the pfx folder, three levels above the profile drive_c/users/steamuser.
  EXPECT_EQ(arena_wine_prefix(env), prefix);
  const std::string key(ARENA_REGISTRY_KEY);

  // Before Arena first ran the prefix has no user.reg: the value is unknown.
  EXPECT_EQ(arena_registry(env)->read(key, "UseVerboseLogs_h1628246859"), std::nullopt);

  // In the file each backslash of the key path is doubled, hence four in the C++ literal. The
  // value dword:00000001 must come back as the 32-bit number 1.
  write(prefix / "user.reg",
        "WINE REGISTRY Version 2\n\n[Software\\\\Wizards Of The Coast\\\\MTGA] 1700000000\n"
        "\"UseVerboseLogs_h1628246859\"=dword:00000001\n");
  auto registry = arena_registry(env);
  EXPECT_EQ(registry->read(key, "UseVerboseLogs_h1628246859"), RegistryValue(std::uint32_t{1}));
  // The registry of a prefix is for reading: a write is refused with an exception, even for a
  // value that exists.
  EXPECT_THROW(registry->write(key, "UseVerboseLogs_h1628246859", std::uint32_t{0}), RegistryError);
}

TEST_F(ArenaPathsTest, NoPrefixMeansAnEmptyRegistry) {
  FakeEnvironment env({}, home_);
  EXPECT_EQ(arena_wine_prefix(env), std::nullopt);
  auto registry = arena_registry(env);
  // Without a prefix the caller still gets a usable registry object, so it can ask for values
  // without a null check.
  EXPECT_TRUE(registry->values(std::string(ARENA_REGISTRY_KEY)).empty());
  // A profile that comes from USERPROFILE has no pfx folder around it, so no prefix is reported.
  FakeEnvironment windows({{"USERPROFILE", "/c/Users/p"}}, home_);
  EXPECT_EQ(arena_wine_prefix(windows), std::nullopt);
}

}  // namespace
}  // namespace tovrin::platform
