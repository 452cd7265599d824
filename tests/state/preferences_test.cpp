/*
 * Exercises user preferences stored as keys of one JSON settings file. Tests write through the
 * setters or put raw JSON in place, then check both the stored text and what the readers make of
 * it. Unusable stored values fall back to defaults on reading, whereas an unknown privacy word or
 * a forbidden export folder raises PreferencesError. Times are passed in as arguments, and the
 * environment is faked throughout; the disk behind export folder checks is faked too, except in
 * the last test, which uses real folders and links.
 */
#include "state/preferences.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_folders.h"
#include "state/path_rules.h"
#include "temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeFolders;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

// 2026-03-01T18:30:00Z
const SystemTime T0 =
    SystemTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1).time_since_epoch() + 18h + 30min);

// Each test gets its own folder with no settings file yet. The folder must be declared before the
// path, since members are initialised in that order and the path is built from it. The JSON is
// read afresh on each call, so it shows what is on disk at that moment.
struct Settings {
  TempFolder temp;
  fs::path path = temp / "Tovrin" / "settings.json";
  Json json() const { return Json::parse(read_text_file(path)); }
};

TEST(DeckDisplayNames, StoresTrimmedNamesAndRemovesBlankOnes) {
  Settings s;
  set_deck_display_name(s.path, "Mono_Red", "  Burn \xE2\x80\x94 Mk II  ");
  set_deck_display_name(s.path, "Azorius", "Control");
  // Comparing the exact text fixes the layout: two-space indents, no newline at the end, the dash
  // kept as raw UTF-8, and names in the order they were added, with Mono_Red ahead of Azorius.
  EXPECT_EQ(read_text_file(s.path),
            "{\n  \"deck_display_names\": {\n    \"Mono_Red\": \"Burn \xE2\x80\x94 Mk II\",\n"
            "    \"Azorius\": \"Control\"\n  }\n}");
  // A name that is blank after trimming removes its own entry and leaves the other deck alone.
  set_deck_display_name(s.path, "Mono_Red", "   ");
  EXPECT_EQ(display_names(s.json()), Json::parse(R"({"Azorius": "Control"})"));
  EXPECT_EQ(display_names(Json::parse(R"({"deck_display_names": null})")), Json::object());
  EXPECT_EQ(display_names(Json::object()), Json::object());
}

TEST(DeckDisplayNames, ReplacesAMalformedMapInsteadOfFailing) {
  Settings s;
  // A value of the wrong type is replaced by a new map, and the unrelated key must survive the
  // rewrite.
  write_text_file(s.path, R"({"deck_display_names": "oops", "keep": 1})");
  set_deck_display_name(s.path, "A", "B");
  EXPECT_EQ(s.json(), Json::parse(R"({"deck_display_names": {"A": "B"}, "keep": 1})"));
}

TEST(Shortcut, DefaultsAndTrimming) {
  Settings s;
  EXPECT_EQ(shortcut_preferences(s.path).shortcut, "Ctrl+Alt+M");
  EXPECT_FALSE(shortcut_preferences(s.path).enabled);
  // A blank shortcut is stored as the default rather than as empty text, and the enabled flag is
  // still saved with it.
  set_shortcut_preferences(s.path, "   ", true);
  EXPECT_EQ(s.json(), Json::parse(R"({"player_notes_shortcut": "Ctrl+Alt+M", "player_notes_shortcut_enabled": true})"));
  set_shortcut_preferences(s.path, " Ctrl+Shift+N ", false);
  const ShortcutPreferences read = shortcut_preferences(s.path);
  EXPECT_EQ(read.shortcut, "Ctrl+Shift+N");
  EXPECT_FALSE(read.enabled);
  // Reading guards itself too: an empty shortcut gives the default, and the string "yes" is not a
  // JSON boolean, so it counts as disabled.
  write_text_file(s.path, R"({"player_notes_shortcut": "", "player_notes_shortcut_enabled": "yes"})");
  EXPECT_EQ(shortcut_preferences(s.path).shortcut, "Ctrl+Alt+M");
  EXPECT_FALSE(shortcut_preferences(s.path).enabled);
}

TEST(OpponentNamePrivacy, OnlyExactWordsCount) {
  Settings s;
  EXPECT_EQ(opponent_name_privacy(s.path), "hide");
  // Letter case matters and nothing is trimmed, so "show " with its trailing space is refused,
  // unlike a padded shortcut.
  for (const char* value : {"Show", "SHOW", "", "show "}) {
    try {
      set_opponent_name_privacy(s.path, value);
      ADD_FAILURE() << value << " was stored";
    } catch (const PreferencesError& error) {
      EXPECT_STREQ(error.what(), "Opponent-name preference must be show or hide.");
    }
  }
  // The word is checked before anything is written, so a refusal does not even create the file.
  EXPECT_FALSE(fs::exists(s.path));
  set_opponent_name_privacy(s.path, "show");
  EXPECT_EQ(opponent_name_privacy(s.path), "show");
  // A stored word that does not match exactly reads as "hide", so a damaged setting keeps names
  // hidden.
  write_text_file(s.path, R"({"ai_package_opponent_names": "Show"})");
  EXPECT_EQ(opponent_name_privacy(s.path), "hide");
}

TEST(DetailedLogsReminder, AcknowledgingEndsTheReminderForGood) {
  Settings s;
  EXPECT_TRUE(should_show_detailed_logs_reminder(s.path, false, T0));
  EXPECT_FALSE(should_show_detailed_logs_reminder(s.path, true, T0));
  // Deferring first shows that acknowledging also removes the deferral, as the JSON below has no
  // remind-after key. The stored moment is 18:30 plus 90 minutes, 20:00:00, with the 250
  // milliseconds dropped.
  defer_detailed_logs_reminder(s.path, T0);
  acknowledge_detailed_logs(s.path, T0 + 90min + 250ms);
  EXPECT_EQ(s.json(), Json::parse(R"({"detailed_logs_instruction_acknowledged": true,
                                      "detailed_logs_instruction_acknowledged_at": "2026-03-01T20:00:00+00:00"})"));
  EXPECT_TRUE(detailed_logs_acknowledged(s.path));
  EXPECT_FALSE(should_show_detailed_logs_reminder(s.path, false, T0 + 1000h));
}

TEST(DetailedLogsReminder, DeferralLastsAtLeastAnHour) {
  struct Case {
    int hours;
    const char* stored;
  };
  // Hours below one are raised to one, so 0 and -5 both store 19:30, while 3 stores 21:30.
  for (const Case& c : std::vector<Case>{{24, "2026-03-02T18:30:00+00:00"},
                                         {0, "2026-03-01T19:30:00+00:00"},
                                         {-5, "2026-03-01T19:30:00+00:00"},
                                         {3, "2026-03-01T21:30:00+00:00"}}) {
    Settings s;
    defer_detailed_logs_reminder(s.path, T0, c.hours);
    EXPECT_EQ(s.json()["detailed_logs_remind_after"], c.stored) << c.hours;
  }
  Settings s;
  defer_detailed_logs_reminder(s.path, T0, 0);
  // The end of a deferral is inclusive: still hidden after 59 minutes, shown again at exactly 60.
  EXPECT_FALSE(should_show_detailed_logs_reminder(s.path, false, T0 + 59min));
  EXPECT_TRUE(should_show_detailed_logs_reminder(s.path, false, T0 + 60min));
}

TEST(DetailedLogsReminder, ReadsStoredTimesLikeIso8601) {
  struct Case {
    const char* stored;
    bool shown_at_t0;
  };
  // Text that gives no valid time defers nothing, so the reminder shows. A time without an offset
  // is taken as UTC, and a given offset is applied: 12:30:01-06:00 is 18:30:01Z, one second after
  // T0, so the reminder stays hidden. 20:30+02:00 equals T0 and shows it. A bare date means its
  // midnight, and even one microsecond past T0 still hides it.
  const std::vector<Case> cases{
      {"", true},
      {"   ", true},
      {"not a time", true},
      {"2026-02-30T10:00:00", true},
      {"2026-03-01T18:30:00Z", true},
      {"2026-03-01T18:30:01Z", false},
      {"2026-03-01T18:30:01", false},
      {"2026-03-01 18:30:01+00:00", false},
      {"2026-03-01T12:30:01-06:00", false},
      {"2026-03-01T12:29:59-06:00", true},
      {"2026-03-01T20:30:00+02:00", true},
      {"2026-03-01T18:30:00.000001+00:00", false},
      {"2026-03-02", false},
      {"2026-03-01T25:00:00", true},
  };
  for (const Case& c : cases) {
    Settings s;
    write_text_file(s.path, std::string(R"({"detailed_logs_remind_after": ")") + c.stored + "\"}");
    EXPECT_EQ(should_show_detailed_logs_reminder(s.path, false, T0), c.shown_at_t0) << c.stored;
  }
  Settings s;
  // A number in place of text is ignored in the same way as unreadable text.
  write_text_file(s.path, R"({"detailed_logs_remind_after": 12})");
  EXPECT_TRUE(should_show_detailed_logs_reminder(s.path, false, T0));
}

TEST(AiExportLocation, DefaultsToTheProfileFolder) {
  Settings s;
  // USERPROFILE and the home folder differ on purpose, so the result tells which was used. The
  // variable comes first, and home serves once it is unset.
  platform::FakeEnvironment env({{"USERPROFILE", "/profile"}}, "/home/p");
  EXPECT_EQ(default_ai_export_location(env), fs::path("/profile/TovrinExports"));
  env.unset("USERPROFILE");
  EXPECT_EQ(default_ai_export_location(env), fs::path("/home/p/TovrinExports"));
  EXPECT_EQ(ai_export_location(s.path, env), fs::path("/home/p/TovrinExports"));
  // The tilde and the step up are resolved before saving, so the file holds a full path. A value
  // typed into the file by hand is trimmed and expanded on reading instead.
  set_ai_export_location(s.path, "~/Exports/../Shared", env);
  EXPECT_EQ(s.json()["ai_package_export_root"], "/home/p/Shared");
  EXPECT_EQ(ai_export_location(s.path, env), fs::path("/home/p/Shared"));
  write_text_file(s.path, R"({"ai_package_export_root": " ~/Mine "})");
  EXPECT_EQ(ai_export_location(s.path, env), fs::path("/home/p/Mine"));
  write_text_file(s.path, R"({"ai_package_export_root": "  "})");
  EXPECT_EQ(ai_export_location(s.path, env), fs::path("/home/p/TovrinExports"));
}

// Folds success and refusal into one string so that a single table can expect either. Only
// PreferencesError is caught; a different kind of exception escapes and fails the test.
std::string export_outcome(const std::string& folder, const platform::Environment& env, const FakeFolders& disk,
                           const std::string& install, const std::string& data_root) {
  try {
    const ExportLocationText checked = validate_ai_export_location_text(folder, install, data_root, env, disk);
    return checked.folder + (checked.cloud_synchronised ? " (cloud)" : "");
  } catch (const PreferencesError& error) {
    return error.what();
  }
}

TEST(AiExportLocation, ValidatesWindowsFolders) {
  platform::FakeEnvironment env({{"WINDIR", "C:\\Windows"},
                                 {"ProgramFiles", "C:\\Program Files"},
                                 {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                 {"USERPROFILE", "C:\\Users\\p"},
                                 {"OneDrive", "C:\\Users\\p\\OneDrive"}},
                                "C:\\Users\\p");
  FakeFolders disk(PathStyle::windows, "C:\\Users\\p");
  disk.add_folder("E:\\Locked");
  disk.refuse_writes("E:\\Locked\\Exports\\.tovrin-write-test");
  disk.refuse_writes("F:\\");
  // This link looks like a folder in the profile but leads into Program Files, so links must be
  // followed before the reserved folders are compared.
  disk.add_link("C:\\Users\\p\\Sneaky", "C:\\Program Files\\Tovrin");
  const std::string data_root = "C:\\Users\\p\\Documents\\MTGA Logs";
  struct Case {
    const char* folder;
    std::string expected;
  };
  // The data folder and the folder above it are refused, yet a folder inside it is accepted.
  // Comparisons ignore letter case, as with "C:\Users\P" for home, but an accepted path keeps its
  // typed spelling, as "onedrive" shows.
  const std::vector<Case> cases{
      {"C:\\Program Files", EXPORT_FOLDER_RESERVED_MESSAGE},
      {"c:\\windows\\exports", EXPORT_FOLDER_RESERVED_MESSAGE},
      {"D:\\Apps\\Tovrin\\Exports", EXPORT_FOLDER_RESERVED_MESSAGE},
      {"C:\\Users\\p\\Sneaky\\Exports", EXPORT_FOLDER_RESERVED_MESSAGE},
      {"D:\\", EXPORT_FOLDER_DRIVE_ROOT_MESSAGE},
      {"C:\\Users\\P", EXPORT_FOLDER_HOME_MESSAGE},
      {"~", EXPORT_FOLDER_HOME_MESSAGE},
      {"C:\\Users\\p\\Documents", EXPORT_FOLDER_HOLDS_DATA_MESSAGE},
      {"C:\\Users\\p\\Documents\\MTGA Logs", EXPORT_FOLDER_HOLDS_DATA_MESSAGE},
      {"E:\\Locked\\Exports", "Tovrin cannot write to that export folder: Access is denied"},
      {"C:\\Users\\p\\Documents\\MTGA Logs\\Exports", "C:\\Users\\p\\Documents\\MTGA Logs\\Exports"},
      {"~\\TovrinExports", "C:\\Users\\p\\TovrinExports"},
      {"C:\\Users\\p\\onedrive\\Exports", "C:\\Users\\p\\onedrive\\Exports (cloud)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_outcome(c.folder, env, disk, "D:\\Apps\\Tovrin", data_root), c.expected) << c.folder;
  }
  // Validation is not a pure check: it creates the accepted folder. The file count of zero below
  // shows that no probe file stays behind.
  EXPECT_TRUE(disk.has_folder("C:\\Users\\p\\TovrinExports"));
  // A folder that cannot be created is an input/output failure, not a
  // refusal.
  EXPECT_THROW(validate_ai_export_location_text("F:\\Exports", std::nullopt, data_root, env, disk), std::runtime_error);
  EXPECT_FALSE(disk.has_folder("F:\\Exports"));
  EXPECT_EQ(disk.file_count(), 0u);
}

TEST(AiExportLocation, ValidatesFoldersOnTheRealDisk) {
  TempFolder temp;
  const fs::path home = temp / "home";
  fs::create_directories(home);
  platform::FakeEnvironment env({{"OneDrive", path_text(temp / "cloud")}}, home);
  const fs::path data_root = home / "Documents" / "MTGA Logs";

  const ExportLocation made = validate_ai_export_location(path_text(home / "Exports"), std::nullopt, data_root, env);
  EXPECT_EQ(made.folder, home / "Exports");
  EXPECT_FALSE(made.cloud_synchronised);
  EXPECT_TRUE(fs::is_directory(home / "Exports"));
  EXPECT_TRUE(fs::is_empty(home / "Exports"));

  fs::create_directories(temp / "cloud");
  // The path under home says nothing of the cloud folder, so it is recognised only by following
  // the link.
  fs::create_directory_symlink(temp / "cloud", home / "Synced");
  EXPECT_TRUE(validate_ai_export_location(path_text(home / "Synced" / "Exports"), std::nullopt, data_root, env)
                  .cloud_synchronised);

  fs::create_directories(temp / "install");
  fs::create_directory_symlink(temp / "install", home / "Program");
  // Reached through a link, the install folder is still refused. Passing nullopt, as the other
  // calls do, means there is no install folder to compare with.
  EXPECT_THROW(validate_ai_export_location(path_text(home / "Program"), temp / "install", data_root, env),
               PreferencesError);
  EXPECT_THROW(validate_ai_export_location(path_text(home / "Documents"), std::nullopt, data_root, env),
               PreferencesError);
  EXPECT_THROW(validate_ai_export_location("/", std::nullopt, data_root, env), PreferencesError);

  // A plain file stands where a parent folder is needed, so creating the folder fails with the
  // file system's own error rather than a refusal.
  write_text_file(temp / "file", "x");
  EXPECT_THROW(validate_ai_export_location(path_text(temp / "file" / "below"), std::nullopt, data_root, env),
               fs::filesystem_error);
}

}  // namespace
}  // namespace tovrin
