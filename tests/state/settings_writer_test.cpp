/*
 * Checks the functions that change the settings file. settings_writers() wraps them as functions
 * of a path, and the tests run that list against damaged content, a folder, a FIFO, a device link
 * and a healthy file, so the same promises hold for all the listed writers. Readers are tested
 * beside them because the two sides treat bad input differently: read_object_or_empty answers with
 * an empty object where a writer throws SettingsWriteError. A writer added to the list gets these
 * checks without further test code.
 */
#include "state/settings_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "state/app_paths.h"
#include "state/path_rules.h"
#include "state/preferences.h"
#include "state/settings.h"
#include "support/without_waiting.h"
#include "temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

TEST(SettingsWriter, CreatesTheFolderAndWritesTheWholeObject) {
  TempFolder temp;
  const fs::path settings = temp / "root" / "Tovrin" / "settings.json";
  // Neither the folders nor the file exist yet, so the callback starts from an empty object and
  // the write has to create both folder levels.
  update_settings(
      settings, [](Json& object) { object["name"] = "Caf\xC3\xA9"; }, NonAsciiText::kept);
  EXPECT_EQ(read_text_file(settings), "{\n  \"name\": \"Caf\xC3\xA9\"\n}");
  update_settings(
      settings, [](Json& object) { object["other"] = 1; }, NonAsciiText::escaped);
  EXPECT_EQ(read_text_file(settings), "{\n  \"name\": \"Caf\\u00e9\",\n  \"other\": 1\n}");
  // The folder must hold nothing but settings.json afterwards, so a helper file left over from
  // writing would fail the comparison.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(settings.parent_path())) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{settings});
}

TEST(SettingsWriter, ReadersTreatAnUnusableFileAsEmpty) {
  TempFolder temp;
  // One text that does not parse and two that parse to something other than an object; the reader
  // gives the same empty object for all three.
  for (const std::string& content : {std::string("{"), std::string("[1]"), std::string("\"text\"")}) {
    write_text_file(temp / "settings.json", content);
    EXPECT_EQ(read_object_or_empty(temp / "settings.json"), Json::object()) << content;
  }
  EXPECT_EQ(read_object_or_empty(temp / "missing.json"), Json::object());
}

// Every writer of the settings file, each changing only its own keys.
std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> settings_writers() {
  // The lambdas bring functions with different argument lists to one signature, so a test can loop
  // over them. The names label failures.
  return {
      {"update_settings",
       [](const fs::path& p) {
         update_settings(
             p, [](Json& o) { o["k"] = 1; }, NonAsciiText::escaped);
       }},
      {"set_deck_display_name", [](const fs::path& p) { set_deck_display_name(p, "Deck", "Name"); }},
      {"set_shortcut_preferences", [](const fs::path& p) { set_shortcut_preferences(p, "Ctrl+Alt+N", true); }},
      {"set_opponent_name_privacy", [](const fs::path& p) { set_opponent_name_privacy(p, "show"); }},
      {"acknowledge_detailed_logs", [](const fs::path& p) { acknowledge_detailed_logs(p); }},
      {"defer_detailed_logs_reminder", [](const fs::path& p) { defer_detailed_logs_reminder(p); }},
      {"set_ai_export_location", [](const fs::path& p) { set_ai_export_location(p, "/tmp/exports"); }},
  };
}

TEST(SettingsWriter, CorruptFileSurvivesEveryWriterByteForByte) {
  // The reason is compared as the start of the message after the path. The ones ending in "(" stop
  // there because the parser's own detail follows.
  struct Corruption {
    std::string content;
    std::string reason;
  };
  // The first text breaks off inside a key, like a file that was written halfway. The bytes FF and
  // FE never occur in valid UTF-8, so that row fails to parse although its braces and quotes
  // match.
  const std::vector<Corruption> corruptions{
      {"{\"analysis_root\": \"D:/Data\", \"deck_display", "because it is not valid JSON ("},
      {"[\"a list\"]", "because it does not hold a JSON object."},
      {"\"just text\"", "because it does not hold a JSON object."},
      {"{\"name\": \"\xFF\xFE\"}", "because it is not valid JSON ("},
      // Valid objects that the parse refuses: no writer may tidy them up.
      {"{\"analysis_root\": 42}", "because the setting analysis_root must name a folder, but it is not a text."},
      {"{\"deck_logs_root\": \" \", \"k\": 1}",
       "because the setting deck_logs_root must name a folder, but it is an empty text."},
  };
  for (const auto& [name, writer] : settings_writers()) {
    for (const Corruption& corruption : corruptions) {
      // A new folder for each pair of writer and content, so that a writer that does replace the
      // file cannot disturb the pairs after it.
      TempFolder temp;
      const fs::path settings = temp / "Tovrin" / "settings.json";
      write_text_file(settings, corruption.content);
      try {
        writer(settings);
        // Reached when the writer did not throw; the loop still goes on to the other pairs.
        ADD_FAILURE() << name << " replaced " << corruption.content;
      } catch (const SettingsWriteError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(
                      "Tovrin did not change the settings file " + path_text(settings) + " " + corruption.reason, 0),
                  0u)
            << name << ": " << message;
        EXPECT_NE(message.find("Repair or remove that file, then try again."), std::string::npos) << message;
      }
      // This stands outside the try block, so the bytes are compared whether or not the writer
      // threw.
      EXPECT_EQ(read_text_file(settings), corruption.content) << name;
      // Counts what lies beside the settings file: a refusal must not leave a temporary or backup
      // file behind.
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(settings.parent_path())) ++entries;
      EXPECT_EQ(entries, 1u) << name;
    }
  }
}

TEST(SettingsWriter, UnreadablePathIsRefusedNotReplaced) {
  TempFolder temp;
  const fs::path settings = temp / "settings.json";
  // settings.json is itself a folder here, so reading it fails before any parsing. The message
  // therefore says "could not be read" and gives no JSON reason.
  fs::create_directories(settings);
  write_text_file(settings / "inside", "x");
  for (const auto& [name, writer] : settings_writers()) {
    try {
      writer(settings);
      ADD_FAILURE() << name << " wrote over a folder";
    } catch (const SettingsWriteError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Tovrin did not change the settings file " + path_text(settings) +
                    " because it could not be read. Repair or remove that file, then try again.");
    }
    // The file inside would be gone if a writer had cleared the folder to make room. One temporary
    // folder serves all writers because none of them may change anything.
    EXPECT_EQ(read_text_file(settings / "inside"), "x");
  }
}

// A FIFO or a link to a device in place of the settings file: every reader
// and writer refuses (the readers' view is empty) and none of them waits.
TEST(SettingsWriter, FifoOrDeviceInPlaceOfTheSettingsIsRefusedWithoutWaiting) {
  TempFolder temp;
  const fs::path fifo = temp / "fifo" / "Tovrin" / "settings.json";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and nobody
  // does that here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = temp / "zero" / "Tovrin" / "settings.json";
  fs::create_directories(zero.parent_path());
  // /dev/zero opens at once but never ends, so a reader that goes on to the end of the file would
  // not come back.
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& settings : {fifo, zero}) {
    // outcome_without_waiting reports an exception as "threw: " plus its message, and a normal
    // return as an empty text.
    const std::string refusal = "threw: Tovrin did not change the settings file " + path_text(settings) +
                                " because it could not be read. Repair or remove that file, then try again.";
    for (const auto& [name, writer] : settings_writers()) {
      EXPECT_EQ(testing::outcome_without_waiting([&] { writer(settings); }), std::optional<std::string>(refusal))
          << name;
    }
    EXPECT_EQ(testing::outcome_without_waiting([&] {
                // The helper reports outcomes and not values, so an unexpected value is turned
                // into an exception to make it visible.
                if (read_object_or_empty(settings) != Json::object()) throw std::runtime_error("not empty");
              }),
              std::optional<std::string>(""));
    EXPECT_EQ(testing::outcome_without_waiting([&] { load_config(settings); }),
              std::optional<std::string>("threw: Could not read config file " + settings.string() +
                                         ": Not a regular file: " + settings.string()));
    EXPECT_EQ(testing::outcome_without_waiting([&] {
                platform::FakeEnvironment env{{}, temp / "home"};
                // The root passed is two levels above settings.json, for example the "fifo" folder
                // for fifo/Tovrin/settings.json. Start-up must return without an exception even
                // with such an entry in place.
                initialize_user_settings_from(settings.parent_path().parent_path(), std::nullopt,
                                              temp / "settings.example.json", env);
              }),
              std::optional<std::string>(""));
  }
  // symlink_status does not follow links, so these checks see the entries themselves: the FIFO and
  // the link are still there and no regular file took their place.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(zero)));
}

TEST(SettingsWriter, EveryWriterKeepsTheOtherKeys) {
  for (const auto& [name, writer] : settings_writers()) {
    TempFolder temp;
    const fs::path settings = temp / "settings.json";
    // None of the listed writers is given these two keys. One holds a nested object, to show that
    // more than plain texts survive.
    write_text_file(settings, R"({"analysis_root": "D:/Data", "storage_retention": {"days": 30}})");
    writer(settings);
    // The values are compared after parsing, so a writer may change the layout of the file but not
    // what it says.
    const Json written = Json::parse(read_text_file(settings));
    EXPECT_EQ(written["analysis_root"], "D:/Data") << name;
    EXPECT_EQ(written["storage_retention"], Json::parse(R"({"days": 30})")) << name;
  }
}

}  // namespace
}  // namespace tovrin
