/*
 * Checks where user state lives under a data root, and how the settings file there is created,
 * seeded and later updated. The path tests compare computed names, while the seeding tests build a
 * temporary tree, plant seed files in it, run the initializer and compare the text it leaves. They
 * share a helper struct holding that tree and a fake environment that is passed to the
 * initializer. Step order matters inside a test, because a settings file left by one run changes
 * what the next run does.
 */
#include "state/app_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "state/path_rules.h"
#include "temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

// A std::string, so that + can join it with the literals around it in the expected JSON text.
const std::string V = std::string(VERSION);

// Pins the release number and the user agent that carries it, so a version bump has to edit both
// literals. The table then fixes the form: three groups of digits joined by single dots, with no
// prefix, suffix or empty group.
TEST(Version, IsThreeWholeNumbers) {
  EXPECT_EQ(VERSION, "2.0.2");
  EXPECT_EQ(USER_AGENT, "Tovrin/2.0.2 card-data-updater");
  struct Case {
    const char* text;
    bool valid;
  };
  const std::vector<Case> cases{{"2.0.2", true},   {"10.20.30", true},   {"2.0", false},  {"2.0.2.1", false},
                                {"2.0.x", false},  {"2..2", false},      {".0.2", false}, {"2.0.", false},
                                {"v2.0.2", false}, {"2.0.2-rc1", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_version_text(c.text), c.valid) << c.text;
  try {
    check_version_text("2.0");
    // Reached only when nothing was thrown. Without it, a check that silently accepted 2.0 would
    // pass this test.
    FAIL() << "2.0 was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Tovrin VERSION must use major.minor.patch form.");
  }
}

// The archive lies under Player Logs instead of the Tovrin folder, and the overrides file belongs
// to the bundle, so it takes no root. Changing one of these names makes the program look elsewhere
// for files a user already has.
TEST(AppPaths, FixesTheUserStatePaths) {
  const fs::path root = "/data/MTGA Logs";
  EXPECT_EQ(user_state_root(root), root / "Tovrin");
  EXPECT_EQ(settings_path(root), root / "Tovrin" / "settings.json");
  EXPECT_EQ(logs_root(root), root / "Tovrin" / "logs");
  EXPECT_EQ(log_path(root), root / "Tovrin" / "logs" / "tovrin.log");
  EXPECT_EQ(resource_samples_path(root), root / "Tovrin" / "logs" / "live_monitor_diagnostics.jsonl");
  EXPECT_EQ(cleanup_pins_path(root), root / "Tovrin" / "cleanup_pins.json");
  EXPECT_EQ(backups_root(root), root / "Tovrin" / "backups");
  EXPECT_EQ(reference_data_root(root), root / "Tovrin" / "data" / "reference");
  EXPECT_EQ(archive_root(root), root / "Player Logs" / "Tovrin Archive");
  EXPECT_EQ(overrides_path(), bundle_root() / "card_overrides.json");
}

// Without a root argument the path functions fall back to the root that the environment gives,
// here through TOVRIN_DATA_ROOT.
TEST(AppPaths, UsesTheDataRootResolvedWithoutADialogWhenNoneIsGiven) {
  TempFolder temp;
  platform::FakeEnvironment env(
      {{"TOVRIN_DATA_ROOT", path_text(temp / "root")}, {"TOVRIN_BOOTSTRAP_PATH", path_text(temp / "boot.json")}},
      temp / "home");
  EXPECT_EQ(default_data_root(env), temp / "root");
  EXPECT_EQ(settings_path(std::nullopt, env), temp / "root" / "Tovrin" / "settings.json");
  EXPECT_EQ(log_path(std::nullopt, env), temp / "root" / "Tovrin" / "logs" / "tovrin.log");
  // Asking for a path only computes a name; it must not create the folder.
  EXPECT_FALSE(fs::exists(temp / "root"));
}

// Holds only for a build that is not frozen, where the bundle and the installation are the same
// folder.
TEST(AppPaths, DevelopmentBuildReadsTheSourceTree) {
  EXPECT_FALSE(frozen());
  EXPECT_EQ(bundle_root(), fs::path(TOVRIN_SOURCE_RESOURCE_ROOT));
  EXPECT_EQ(install_root(), fs::path(TOVRIN_SOURCE_RESOURCE_ROOT));
}

TEST(AppPaths, CardLookupPrefersTheUpdatedFileOnly) {
  TempFolder temp;
  const fs::path updated = temp / "Tovrin" / "data" / "reference" / "arena_card_lookup.json.gz";
  const fs::path own = bundle_root() / "data" / "reference" / "arena_card_lookup.json.gz";
  EXPECT_EQ(card_lookup_path(temp.path()), own);
  // Makes a directory with the file's own name. A plain existence test would accept it, so this
  // shows that the lookup wants a file there before it leaves the bundled one.
  fs::create_directories(updated);
  EXPECT_EQ(card_lookup_path(temp.path()), own);
  // The directory has to go before a file can take its name. It is empty, so fs::remove is enough.
  fs::remove(updated);
  write_text_file(updated, "x");
  EXPECT_EQ(card_lookup_path(temp.path()), updated);
}

// The keys must come out in insertion order. A Json type that sorted them would start with
// bundle_root and fail here.
TEST(AppPaths, InstallationInfoKeepsItsKeyOrder) {
  const Json info = installation_info(fs::path("/data/root"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "frozen", "install_root", "bundle_root", "data_root", "settings"}));
  EXPECT_EQ(info["version"], V);
  EXPECT_EQ(info["frozen"], false);
  EXPECT_EQ(info["data_root"], "/data/root");
  EXPECT_EQ(info["settings"], "/data/root/Tovrin/settings.json");
}

// ---- Seeding and refreshing the settings file ----

struct Seeding {
  // Members are initialized from top to bottom and the later ones use temp, so it must stay first.
  // The paths are only names at this point; each test writes the files it needs.
  TempFolder temp;
  fs::path root = temp / "MTGA Logs";
  fs::path example = temp / "resources" / "settings.example.json";
  fs::path settings = root / "Tovrin" / "settings.json";
  platform::FakeEnvironment env{{}, temp / "home"};

  // Fixes the root, example and environment, so a test varies only the legacy path and what is on
  // disk.
  fs::path run(const std::optional<fs::path>& legacy = std::nullopt) {
    return initialize_user_settings_from(root, legacy, example, env);
  }
};

TEST(SettingsSeeding, FirstRunWithoutSeedsWritesExactlyFourKeys) {
  Seeding s;
  EXPECT_EQ(s.run(), s.settings);
  // Comparing the whole text makes the key order, the two-space indent and the absence of a final
  // newline part of what is checked.
  EXPECT_EQ(read_text_file(s.settings), "{\n  \"analysis_root\": \"" + path_text(s.root) +
                                            "\",\n  \"deck_logs_root\": \"" + path_text(s.root / "Deck Logs") +
                                            "\",\n  \"database_name\": \"mtga_games.sqlite3\",\n"
                                            "  \"application_version\": \"" +
                                            V + "\"\n}");
  // Nothing but the file itself: no temporary file is left beside it.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(s.root / "Tovrin")) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{s.settings});
}

TEST(SettingsSeeding, SeedKeepsItsKeysButNotItsRoots) {
  Seeding s;
  write_text_file(s.example,
                  "{\"analysis_root\": \"elsewhere\", \"database_name\": \"mine.sqlite3\", "
                  "\"deck_display_names\": {\"A\": \"Caf\xC3\xA9\"}}");
  s.run();
  // A key from the seed keeps its position even when its value is replaced: analysis_root stays
  // first but now holds the real root. Keys the seed lacked, deck_logs_root and
  // application_version, go to the end. The two UTF-8 bytes of the accented letter are written as
  // a Unicode escape.
  EXPECT_EQ(read_text_file(s.settings),
            "{\n  \"analysis_root\": \"" + path_text(s.root) +
                "\",\n  \"database_name\": \"mine.sqlite3\",\n  \"deck_display_names\": {\n    \"A\": "
                "\"Caf\\u00e9\"\n  },\n  \"deck_logs_root\": \"" +
                path_text(s.root / "Deck Logs") + "\",\n  \"application_version\": \"" + V + "\"\n}");
}

TEST(SettingsSeeding, UnusableSeedCountsAsEmpty) {
  for (const std::string& seed : {std::string("[1]"), std::string("{broken"), std::string("")}) {
    // Each seed needs its own tree, because a settings file left by the previous pass would keep
    // the next seed from being used.
    Seeding s;
    write_text_file(s.example, seed);
    s.run();
    const Json written = Json::parse(read_text_file(s.settings));
    EXPECT_EQ(written.size(), 4u) << seed;
  }
}

TEST(SettingsSeeding, LegacyFileBeatsDiscoveryWhichBeatsTheExample) {
  Seeding s;
  write_text_file(s.example, R"({"from": "example"})");
  const fs::path older = s.root / "Parser Milestones" / "tovrin-version1" / "settings.json";
  const fs::path newer = s.root / "Parser Milestones" / "tovrin-version2" / "settings.json";
  const fs::path ignored = s.root / "Parser Milestones" / "other" / "settings.json";
  write_text_file(older, R"({"from": "older"})");
  write_text_file(newer, R"({"from": "newer"})");
  write_text_file(ignored, R"({"from": "ignored"})");
  // Times are set by hand, since files written in quick succession could end up with equal ones.
  // The file in the folder named other gets the latest time and still loses, so the folder name
  // filters candidates before their age decides.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(older, now - std::chrono::hours(2));
  fs::last_write_time(newer, now - std::chrono::hours(1));
  fs::last_write_time(ignored, now);
  EXPECT_EQ(discover_legacy_settings(s.root, s.env), newer);

  // A given legacy path that does not exist falls through to discovery.
  s.run(s.temp / "missing.json");
  EXPECT_EQ(Json::parse(read_text_file(s.settings))["from"], "newer");

  // Seeds count only while no settings file exists, so it is removed before each further run.
  fs::remove(s.settings);
  // The discoverable files are still in place here, so this run shows an existing legacy path
  // winning over them.
  write_text_file(s.temp / "beside" / "settings.json", R"({"from": "beside"})");
  s.run(s.temp / "beside" / "settings.json");
  EXPECT_EQ(Json::parse(read_text_file(s.settings))["from"], "beside");

  fs::remove(s.settings);
  fs::remove_all(s.root / "Parser Milestones");
  EXPECT_EQ(discover_legacy_settings(s.root, s.env), std::nullopt);
  s.run();
  EXPECT_EQ(Json::parse(read_text_file(s.settings))["from"], "example");
}

TEST(SettingsSeeding, SecondRunWritesNothingAndANewVersionChangesOnlyTheVersion) {
  Seeding s;
  s.run();
  const std::string first = read_text_file(s.settings);
  // Equal text alone would not reveal a rewrite with the same content; the write time can.
  const auto first_time = fs::last_write_time(s.settings);
  s.run();
  EXPECT_EQ(read_text_file(s.settings), first);
  EXPECT_EQ(fs::last_write_time(s.settings), first_time);

  // The old version is replaced where it stands, and analysis_root keeps its value, unlike on a
  // first run, where the root overrides the seed. The rewrite also escapes the accented letter.
  write_text_file(s.settings,
                  "{\"z\": 1, \"application_version\": \"1.9.9\", \"name\": \"Caf\xC3\xA9\", "
                  "\"analysis_root\": \"kept\"}");
  s.run();
  EXPECT_EQ(read_text_file(s.settings), "{\n  \"z\": 1,\n  \"application_version\": \"" + V +
                                            "\",\n  \"name\": \"Caf\\u00e9\",\n  \"analysis_root\": \"kept\"\n}");

  // Only the version is added, at the end. The missing folder keys and database name are not
  // filled in.
  write_text_file(s.settings, R"({"only": true})");
  s.run();
  EXPECT_EQ(read_text_file(s.settings), "{\n  \"only\": true,\n  \"application_version\": \"" + V + "\"\n}");
}

TEST(SettingsSeeding, UnusableSettingsFileIsLeftByteForByte) {
  for (const std::string& content :
       {std::string("{\"analysis_root\": \"x\""), std::string("[\"not an object\"]"), std::string("\xFF\xFE{}"),
        // Objects the parse refuses for a folder key that names no folder.
        std::string("{\"analysis_root\": 42}"), std::string("{\"analysis_root\":\"  \"}"),
        std::string("{\"deck_logs_root\": false, \"application_version\": \"0.0.1\"}")}) {
    Seeding s;
    write_text_file(s.settings, content);
    // The initializer still returns the path instead of throwing. The last content carries version
    // 0.0.1, yet even that is not updated, because the file as a whole was refused.
    EXPECT_EQ(s.run(), s.settings);
    EXPECT_EQ(read_text_file(s.settings), content);
  }
}

TEST(SettingsSeeding, EnvironmentDrivenFirstAndSecondRun) {
  TempFolder temp;
  const fs::path root = temp / "data root";
  platform::FakeEnvironment env(
      {{"TOVRIN_DATA_ROOT", path_text(root)}, {"TOVRIN_BOOTSTRAP_PATH", path_text(temp / "local" / "bootstrap.json")}},
      temp / "home");
  const fs::path settings = initialize_user_settings(std::nullopt, std::nullopt, env);
  EXPECT_EQ(settings, root / "Tovrin" / "settings.json");
  const Json seeded = Json::parse(read_text_file(settings));
  EXPECT_EQ(seeded["analysis_root"], path_text(root));
  EXPECT_EQ(seeded["deck_logs_root"], path_text(root / "Deck Logs"));
  EXPECT_EQ(seeded["application_version"], V);
  // Only the presence of the name is checked, as this test supplies no seed and so does not fix
  // its value.
  EXPECT_TRUE(seeded.contains("database_name"));
  const std::string first = read_text_file(settings);
  initialize_user_settings(std::nullopt, std::nullopt, env);
  EXPECT_EQ(read_text_file(settings), first);
  // Resolution without a dialog writes no bootstrap file.
  EXPECT_FALSE(fs::exists(temp / "local" / "bootstrap.json"));
}

}  // namespace
}  // namespace tovrin
