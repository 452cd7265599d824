/*
 * Checks how a settings file turns into effective values: the merged configuration, the Deck Logs
 * root, the database path and the per-deck folder names. The fixture tests put a real
 * settings.json in a temporary folder and hand its path to the loaders, so reading, merging and
 * refusing run against the disk. The folder-name tests need no file and pass a Json object
 * straight in. Refusals arrive as SettingsError, and the tests compare its text, so rewording a
 * message means changing them too.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "common/files.h"
#include "common/hashing.h"
#include "common/text_lines.h"

namespace tovrin {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time from sharing a folder,
    // where TearDown of one would delete the files of another.
    dir_ = std::filesystem::temp_directory_path() / ("tovrin-settings-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Repeated calls overwrite the same file and return the same path. A path kept from an earlier
  // call therefore sees the newest text, so a test must finish with one content before asking for
  // the next.
  std::filesystem::path settings(const std::string& text) {
    write_file(dir_ / "settings.json", text);
    return dir_ / "settings.json";
  }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, MissingFileGivesTheParseSideDefaults) {
  // The dumped text is compared, so this pins the order of the keys as well as their values.
  EXPECT_EQ(load_config(dir_ / "absent.json").dump(),
            R"({"analysis_root":"output","output_root":null,"deck_logs_root":null,"deck_folder_map":{},)"
            R"("database_name":"mtga_games.sqlite3","archive_only_event_patterns":["MWM_","MidWeek","Draft",)"
            R"("Sealed","Cube","Festival"],"tracked_event_patterns":[]})");
  // With deck_logs_root and output_root both null, the root is built from analysis_root: "output"
  // plus "Deck Logs".
  EXPECT_EQ(configured_deck_logs_root(dir_ / "absent.json"), std::filesystem::path("output/Deck Logs"));
  EXPECT_EQ(configured_database_path(dir_ / "absent.json"), std::filesystem::path("output/mtga_games.sqlite3"));
}

TEST_F(SettingsTest, OverlaysTheFileKeyByKeyKeepingNulls) {
  // Three merge rules in one file: a null in the file stays null, a key without a default is kept,
  // and a key the file leaves out gets its default.
  const Json config = load_config(settings(R"({"deck_logs_root": null, "extra": 1, "database_name": "x.db"})"));
  EXPECT_TRUE(config["deck_logs_root"].is_null());
  EXPECT_EQ(config["extra"], 1);
  EXPECT_EQ(config["database_name"], "x.db");
  EXPECT_EQ(config["tracked_event_patterns"], Json::array());
  // This call passes the loaded object instead of a path; "output" still comes from the defaults
  // and "x.db" from the file.
  EXPECT_EQ(configured_database_path(config), std::filesystem::path("output/x.db"));
}

TEST_F(SettingsTest, AnAbsentAnalysisRootTakesTheLaunchersDataRoot) {
  const auto file = settings(R"({"database_name": "x.db"})");
  // The second argument takes the place of the default "output" because the file has no
  // analysis_root. The last check of this test gives the file its own analysis_root, and that one
  // wins over "/data".
  EXPECT_EQ(configured_database_path(file, std::filesystem::path("/data")), std::filesystem::path("/data/x.db"));
  EXPECT_EQ(configured_deck_logs_root(file, std::filesystem::path("/data")), std::filesystem::path("/data/Deck Logs"));
  EXPECT_EQ(configured_database_path(settings(R"({"analysis_root": "/mine"})"), std::filesystem::path("/data")),
            std::filesystem::path("/mine/mtga_games.sqlite3"));
}

// A folder key that is there but names no folder would send a second
// database and Deck Logs under the working folder: the file is refused,
// naming the key, and stays byte for byte as it was.
TEST_F(SettingsTest, RefusesFolderKeysThatNameNoFolder) {
  struct Case {
    std::string file;
    std::string key;
    std::string found;
  };
  // Whitespace alone counts as empty. A null is refused for analysis_root but has no row for
  // deck_logs_root, where null is a legal value that passes the choice on to output_root.
  const std::vector<Case> cases = {
      {R"({"analysis_root": null})", "analysis_root", "null"},
      {R"({"analysis_root": ""})", "analysis_root", "an empty text"},
      {R"({"analysis_root": "  "})", "analysis_root", "an empty text"},
      {R"({"analysis_root": 3})", "analysis_root", "not a text"},
      {R"({"analysis_root": ["/a"]})", "analysis_root", "not a text"},
      {R"({"analysis_root": "/a", "deck_logs_root": ""})", "deck_logs_root", "an empty text"},
      {R"({"analysis_root": "/a", "deck_logs_root": {"x": 1}})", "deck_logs_root", "not a text"},
  };
  for (const Case& c : cases) {
    const auto path = settings(c.file);
    try {
      load_config(path, std::filesystem::path("/data"));
      // Reached when nothing was thrown. ADD_FAILURE records that and lets the loop go on to the
      // remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.file;
    } catch (const SettingsError& e) {
      EXPECT_EQ(std::string(e.what()), "Config file " + path.string() + ": the setting " + c.key +
                                           " must name a folder, but it is " + c.found +
                                           ". Correct or remove it; the file was left as it is.");
    }
    EXPECT_EQ(read_file(path), c.file);
  }
}

TEST_F(SettingsTest, RefusesALinkToAMissingSettingsFile) {
  const auto link = dir_ / "settings.json";
  // The target is never created, so the link dangles. A check that follows links would take this
  // for an absent file and answer with defaults, as in the missing-file test; here the load has to
  // throw.
  std::filesystem::create_symlink(dir_ / "gone.json", link);
  try {
    load_config(link, std::filesystem::path("/data"));
    FAIL();
  } catch (const SettingsError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Config file " + link.string() + " is a link to a file that does not exist; it was left as it is.");
  }
  // Both checks look at the link itself, so a refusal that replaced it with a regular file or
  // pointed it elsewhere would show.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), dir_ / "gone.json");
}

TEST_F(SettingsTest, RefusesUnreadableAndNonObjectFiles) {
  const auto bad = settings("{broken");
  try {
    load_config(bad);
    FAIL();
  } catch (const SettingsError& e) {
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // detail after the colon is left open, and the whole message is printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind("Could not read config file " + bad.string() + ": ", 0), 0u) << e.what();
  }
  // Valid JSON with the wrong top-level type gets a message of its own, apart from the one for
  // text that does not parse.
  const auto list = settings("[1]");
  try {
    load_config(list);
    FAIL();
  } catch (const SettingsError& e) {
    EXPECT_EQ(std::string(e.what()), "Config file " + list.string() + " must contain a JSON object");
  }
}

TEST_F(SettingsTest, ChoosesTheDeckLogsRoot) {
  struct Case {
    std::string file;
    std::string root;
  };
  // The rows follow the order of choice. A deck_logs_root wins over output_root; a null one yields
  // to output_root, which is used as it is, without "Deck Logs" added; an empty output_root counts
  // as not set, so the root falls back to analysis_root plus "Deck Logs".
  const std::vector<Case> cases = {
      {R"({"deck_logs_root": "/data/Deck Logs", "output_root": "/other"})", "/data/Deck Logs"},
      {R"({"deck_logs_root": null, "output_root": "D:/Reports"})", "D:/Reports"},
      {R"({"deck_logs_root": null, "output_root": ""})", "output/Deck Logs"},
      {R"({"analysis_root": "/root/a"})", "/root/a/Deck Logs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configured_deck_logs_root(settings(c.file)), std::filesystem::path(c.root)) << c.file;
  }
}

TEST_F(SettingsTest, ExpandsALeadingTildeToTheHomeFolder) {
  const char* home = std::getenv("HOME");
  // A path cannot be built from a null pointer, so the test has to stop here when HOME is not set.
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(configured_deck_logs_root(settings(R"({"deck_logs_root": "~/Decks"})")),
            std::filesystem::path(home) / "Decks");
  EXPECT_EQ(configured_database_path(settings(R"({"analysis_root": "~"})")),
            std::filesystem::path(home) / "mtga_games.sqlite3");
  // A tilde that is not the first character is an ordinary part of the name.
  EXPECT_EQ(configured_deck_logs_root(settings(R"({"deck_logs_root": "a~b"})")), std::filesystem::path("a~b"));
}

// A deck name of 84 CJK characters is 252 bytes: as a folder name it failed
// the whole parse with "File name too long" before its games were stored.
TEST(DeckOutputRoot, CutsLongDeckNamesToASafeLengthKeepingThemApart) {
  std::string cjk;
  for (int i = 0; i < 84; ++i) cjk += "\xe9\xbe\x8d";  // 龍
  // With " Logs" added this makes 256 bytes, one more than the 255 that common Linux file systems
  // allow for a name.
  const std::string ascii(251, 'A');
  struct Case {
    std::string identifier;
    std::optional<std::string> name;
    std::string folder;
  };
  // A long name becomes its first 69 bytes, "~" and 10 hex digits: 80 bytes before " Logs". For
  // the CJK name, 69 bytes are exactly 23 characters of 3 bytes. The second row shares those 69
  // bytes with the first, so the hash of the full name is what keeps the two folders apart. The
  // last row has exactly 80 bytes and stays whole, so the limit is inclusive.
  const std::vector<Case> cases = {
      {"X", cjk, cjk.substr(0, 69) + "~" + sha256_hex(cjk).substr(0, 10) + " Logs"},
      {"X", cjk + "\xe4\xba\x8c", cjk.substr(0, 69) + "~" + sha256_hex(cjk + "\xe4\xba\x8c").substr(0, 10) + " Logs"},
      {ascii, std::nullopt, ascii.substr(0, 69) + "~" + sha256_hex(ascii).substr(0, 10) + " Logs"},
      {"X", std::string(80, 'b'), std::string(80, 'b') + " Logs"},
  };
  for (const Case& c : cases) {
    const std::string folder = deck_folder_name(c.identifier, c.name, Json::object());
    EXPECT_EQ(folder, c.folder);
    // A cut in the middle of a multi-byte character would fail here.
    EXPECT_TRUE(is_valid_utf8(folder)) << folder;
    // The 5 is the length of " Logs", which is added after the cut.
    EXPECT_LE(folder.size(), MAX_CHOSEN_NAME_BYTES + 5);
  }
  // The last path component comes from the identifier and is shortened by the same rule, without "
  // Logs". A short identifier keeps its underscores there.
  const auto root = deck_output_root("/shared", ascii, std::nullopt, Json::object());
  EXPECT_EQ(root.filename().string(), ascii.substr(0, 69) + "~" + sha256_hex(ascii).substr(0, 10));
  EXPECT_EQ(deck_output_root("/shared", "Mono_Red", std::nullopt, Json::object()).filename(), "Mono_Red");
}

TEST(DeckOutputRoot, NamesTheDeckFolder) {
  struct Case {
    std::string identifier;
    std::optional<std::string> name;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"Mono_Red_Aggro", std::nullopt, "Mono Red Aggro Logs"},
      {"X", "Izzet/Spells", "Izzet_Spells Logs"},
      {"", " ", "Unknown Logs"},
      {"", std::nullopt, "Unknown Logs"},
      {"Krenko_Mob_Boss", "Krenko, Mob Boss", "Krenko_ Mob Boss Logs"},
      {"Deck", "  Élan—Vital_ ", "Élan_Vital Logs"},
      {"Deck", "???", "___ Logs"},
  };
  const Json config = default_config();
  for (const Case& c : cases) {
    EXPECT_EQ(deck_folder_name(c.identifier, c.name, config), c.folder) << c.identifier;
  }
  // The deck folder uses the readable form with spaces, and the innermost folder keeps the raw
  // identifier.
  EXPECT_EQ(deck_output_root("/shared", "Mono_Red_Aggro", std::nullopt, config),
            std::filesystem::path("/shared/Mono Red Aggro Logs/Parser Output/Mono_Red_Aggro"));
}

TEST(DeckOutputRoot, UsesTheFolderMapEntryUnchanged) {
  Json config = default_config();
  // A mapped folder is taken verbatim: its slash stays, no " Logs" is added, and it wins over the
  // deck name "Other". An empty entry counts as no entry, so "Empty" goes through the normal
  // naming.
  config["deck_folder_map"] = {{"Mono_Red_Aggro", "My Red/Deck"}, {"Empty", ""}};
  EXPECT_EQ(deck_folder_name("Mono_Red_Aggro", "Other", config), "My Red/Deck");
  EXPECT_EQ(deck_folder_name("Empty", std::nullopt, config), "Empty Logs");
}

}  // namespace
}  // namespace tovrin
