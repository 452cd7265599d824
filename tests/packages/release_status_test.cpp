// The release check and RELEASE_STATUS.json: each check against the files
// and settings it reads, the fallbacks of unreadable settings, and the
// status record's keys and byte form.
#include "packages/release_status.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "state/temp_folder.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Each test gets its own temporary folder with an install folder, a settings path and a card
// lookup path inside it. Members initialize in declaration order, so folder_ has to stay above the
// three paths built from it.
class ReleaseStatusTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
  fs::path install_ = folder_ / "install";
  fs::path settings_ = folder_ / "settings.json";
  fs::path cards_ = folder_ / "cards.json.gz";

  // Just the install folder is made. settings_ and cards_ stay bare paths until a test writes
  // them, so a test that writes nothing runs the check against missing files.
  void SetUp() override { fs::create_directories(install_); }

  Json validate() const { return validate_release(install_, settings_, cards_); }

  // Returns a copy of the entry with that name, or a null value when there is none, which lets a
  // test assert that a check was left out.
  static Json check(const Json& validation, const std::string& name) {
    for (const Json& check : validation["checks"])
      if (check["name"] == name) return check;
    return nullptr;
  }
  // Keeps the order of the checks array, so a comparison with this list pins the sequence of the
  // checks as well as their presence.
  static std::vector<std::string> names(const Json& validation) {
    std::vector<std::string> list;
    for (const Json& check : validation["checks"]) list.push_back(check["name"]);
    return list;
  }
};

TEST_F(ReleaseStatusTest, ReadyWithEveryFileInPlace) {
  // Two different roots are set so the results can be told apart: output_root must be the deck
  // logs folder, while the database must lie under the analysis folder.
  write_file(
      settings_,
      Json{{"analysis_root", (folder_ / "data").string()}, {"deck_logs_root", (folder_ / "logs").string()}}.dump());
  // A single "x" is no gzip data, yet the release counts as ready below: the card check passes
  // without decodable content.
  write_file(cards_, "x");
  write_file(install_ / LAUNCHER_SOURCE_FILE, "int main() {}");
  const Json validation = validate();
  EXPECT_EQ(validation["ready"], true) << validation.dump(2);
  EXPECT_EQ(names(validation),
            (std::vector<std::string>{"settings", "card_lookup", "configuration_paths", "project_entrypoint"}));
  EXPECT_EQ(validation["output_root"], (folder_ / "logs").string());
  EXPECT_EQ(validation["database"], (folder_ / "data" / "mtga_games.sqlite3").string());
  EXPECT_EQ(check(validation, "project_entrypoint")["path"], (install_ / LAUNCHER_SOURCE_FILE).string());
}

TEST_F(ReleaseStatusTest, MissingSettingsGiveTheDefaultsAndNeedAttention) {
  // No file has been written, so settings, card lookup and entry point are missing at once and
  // each help text can be read from one result.
  const Json validation = validate();
  EXPECT_EQ(validation["ready"], false);
  EXPECT_EQ(check(validation, "settings")["ok"], false);
  EXPECT_EQ(check(validation, "settings")["help"], "Restore settings.json from settings.example.json.");
  EXPECT_EQ(check(validation, "card_lookup")["help"], "The bundled Arena card lookup is missing.");
  EXPECT_EQ(check(validation, "configuration_paths")["ok"], false);
  // With no settings file the defaults are relative paths, not joined to the install folder.
  // Unreadable settings behave differently: their fallbacks lie under install_.
  EXPECT_EQ(validation["output_root"], "output/Deck Logs");
  EXPECT_EQ(validation["database"], "output/mtga_games.sqlite3");
  EXPECT_EQ(check(validation, "project_entrypoint")["help"],
            "Restore src/app/tovrin_main.cpp in source or bin/tovrin in the installation prefix.");
}

TEST_F(ReleaseStatusTest, UnreadableSettingsBecomeTheFormatCheck) {
  // The first text is valid JSON of the wrong kind, the second does not parse. Both must end in
  // the same failed check instead of an exception out of validate().
  for (const char* text : {"[1, 2]", "{not json"}) {
    write_file(settings_, text);
    const Json validation = validate();
    const Json format = check(validation, "configuration_format");
    ASSERT_TRUE(format.is_object()) << text;
    EXPECT_EQ(format["ok"], false);
    // configuration_format stands in place of configuration_paths, so a reader of the record must
    // not expect both.
    EXPECT_TRUE(check(validation, "configuration_paths").is_null());
    EXPECT_NE(format["help"].get<std::string>().find(settings_.string()), std::string::npos) << format;
    EXPECT_EQ(validation["output_root"], (install_ / "output").string());
    EXPECT_EQ(validation["database"], (install_ / "output" / "mtga_games.sqlite3").string());
  }
  // The loop left the malformed text in the file, so the array is written again to pin the exact
  // message for JSON that is not an object.
  write_file(settings_, "[1, 2]");
  EXPECT_EQ(check(validate(), "configuration_format")["help"],
            "Config file " + settings_.string() + " must contain a JSON object");
}

TEST_F(ReleaseStatusTest, AnInstalledProgramIsFoundInItsPrefix) {
  // The install folder handed over is prefix/share/tovrin, and the program is expected two levels
  // up, in prefix/bin/tovrin. No launcher source exists here, so the entry can pass through the
  // installed program alone.
  const fs::path prefix = folder_ / "prefix";
  fs::create_directories(prefix / "share" / "tovrin");
  write_file(prefix / "bin" / "tovrin", "");
  const Json entry = check(validate_release(prefix / "share" / "tovrin", settings_, cards_), "project_entrypoint");
  EXPECT_EQ(entry["ok"], true);
  EXPECT_EQ(entry["path"], (prefix / "bin" / "tovrin").string());
}

TEST_F(ReleaseStatusTest, StatusRecordInItsKeyOrderWithTheExportStatus) {
  // Nothing is in place, so this validation is not ready, and that is what makes the record's
  // status "needs_attention" below.
  const Json validation = validate();
  const Json dashboard = {{"path", "/d/index.html"}, {"tracked_games", 2}};
  const Json exports = Json::parse(R"([{"package_type": "automatic_coaching_export", "deck_identifier": "Zo\u00eb"}])");
  // This folder does not exist yet, so the write must create it.
  const fs::path root = folder_ / "new root";
  const fs::path path = write_release_status(root, validation, dashboard, exports);
  EXPECT_EQ(path, root / RELEASE_STATUS_FILE);
  const std::string text = read_file(path);
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and would
  // pass the comparison with 0x80.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  const Json status = parse_json_untrusted(text);
  std::vector<std::string> keys;
  // The expected keys are not in alphabetical order, so the comparison fails if writing or parsing
  // sorts them.
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "status", "validation", "dashboard",
                                            "automatic_coaching_exports", "automatic_coaching_export_status"}));
  EXPECT_EQ(status["product"], "Tovrin");
  EXPECT_EQ(status["status"], "needs_attention");
  EXPECT_EQ(status["validation"], validation);
  EXPECT_EQ(status["dashboard"], dashboard);
  EXPECT_EQ(status["automatic_coaching_export_status"], "created");
  // Writes over the record in the same root. An empty export list without an explicit status gives
  // the skipped status.
  write_release_status(root, validation, dashboard, Json::array());
  EXPECT_EQ(parse_json_untrusted(read_file(path))["automatic_coaching_export_status"],
            "skipped_no_new_or_upgraded_games");
  // An explicit last argument wins over the status derived from the list: "created" is kept
  // although the list is empty.
  write_release_status(root, validation, dashboard, Json::array(), "created");
  EXPECT_EQ(parse_json_untrusted(read_file(path))["automatic_coaching_export_status"], "created");
}

}  // namespace
}  // namespace tovrin
