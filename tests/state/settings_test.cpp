#include "state/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "common/files.h"

namespace tovrin {
namespace {

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tovrin-settings-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path settings(const std::string& text) {
    write_file(dir_ / "settings.json", text);
    return dir_ / "settings.json";
  }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, MissingFileGivesTheParseSideDefaults) {
  EXPECT_EQ(load_config(dir_ / "absent.json").dump(),
            R"({"analysis_root":"output","output_root":null,"deck_logs_root":null,"deck_folder_map":{},)"
            R"("database_name":"mtga_games.sqlite3","archive_only_event_patterns":["MWM_","MidWeek","Draft",)"
            R"("Sealed","Cube","Festival"],"tracked_event_patterns":[]})");
  EXPECT_EQ(configured_deck_logs_root(dir_ / "absent.json"), std::filesystem::path("output/Deck Logs"));
  EXPECT_EQ(configured_database_path(dir_ / "absent.json"), std::filesystem::path("output/mtga_games.sqlite3"));
}

TEST_F(SettingsTest, OverlaysTheFileKeyByKeyKeepingNulls) {
  const Json config = load_config(settings(R"({"analysis_root": null, "extra": 1, "database_name": "x.db"})"));
  EXPECT_TRUE(config["analysis_root"].is_null());
  EXPECT_EQ(config["extra"], 1);
  EXPECT_EQ(config["database_name"], "x.db");
  EXPECT_EQ(config["tracked_event_patterns"], Json::array());
  // A null analysis root still falls back to the parse side's folder.
  EXPECT_EQ(configured_database_path(config), std::filesystem::path("output/x.db"));
}

TEST_F(SettingsTest, RefusesUnreadableAndNonObjectFiles) {
  const auto bad = settings("{broken");
  try {
    load_config(bad);
    FAIL();
  } catch (const SettingsError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not read config file " + bad.string() + ": ", 0), 0u) << e.what();
  }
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
  const std::vector<Case> cases = {
      {R"({"deck_logs_root": "/data/Deck Logs", "output_root": "/other"})", "/data/Deck Logs"},
      {R"({"deck_logs_root": null, "output_root": "D:/Reports"})", "D:/Reports"},
      {R"({"deck_logs_root": "", "output_root": ""})", "output/Deck Logs"},
      {R"({"analysis_root": "/root/a"})", "/root/a/Deck Logs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configured_deck_logs_root(settings(c.file)), std::filesystem::path(c.root)) << c.file;
  }
}

TEST_F(SettingsTest, ExpandsALeadingTildeToTheHomeFolder) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(configured_deck_logs_root(settings(R"({"deck_logs_root": "~/Decks"})")),
            std::filesystem::path(home) / "Decks");
  EXPECT_EQ(configured_database_path(settings(R"({"analysis_root": "~"})")),
            std::filesystem::path(home) / "mtga_games.sqlite3");
  EXPECT_EQ(configured_deck_logs_root(settings(R"({"deck_logs_root": "a~b"})")), std::filesystem::path("a~b"));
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
  EXPECT_EQ(deck_output_root("/shared", "Mono_Red_Aggro", std::nullopt, config),
            std::filesystem::path("/shared/Mono Red Aggro Logs/Parser Output/Mono_Red_Aggro"));
}

TEST(DeckOutputRoot, UsesTheFolderMapEntryUnchanged) {
  Json config = default_config();
  config["deck_folder_map"] = {{"Mono_Red_Aggro", "My Red/Deck"}, {"Empty", ""}};
  EXPECT_EQ(deck_folder_name("Mono_Red_Aggro", "Other", config), "My Red/Deck");
  EXPECT_EQ(deck_folder_name("Empty", std::nullopt, config), "Empty Logs");
}

}  // namespace
}  // namespace tovrin
