/*
 * Checks the launcher's self-test from its parts up to an installed copy. The first test feeds
 * known rows, packed into a byte buffer, to the extractor and then spoils them in several ways.
 * The second builds reports from chosen paths to see which of them decide the overall result. The
 * last one lays out an installation in a temporary folder, starts the real program as a child
 * process and reads its report and exit code, first without the card overrides and then with them.
 */
#include "desktop/launcher/self_test.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "state/temp_folder.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempFolder;
using testing::write_text_file;

TEST(SelfTestExtractorCheck, PassesOnlyWhenOneCandidateHoldsAllRowsInOrder) {
  // The rows have consecutive first numbers from 1000 to 1034, with a quantity of 1 at both ends.
  const std::vector<CollectionPair> rows = self_test_rows();
  ASSERT_EQ(rows.size(), 35u);
  EXPECT_EQ(rows.front(), (CollectionPair{1000, 1}));
  EXPECT_EQ(rows.back(), (CollectionPair{1034, 1}));
  const std::vector<unsigned char> buffer = self_test_buffer(rows);
  // A row takes eight bytes, two 32-bit numbers with the low byte first, so 35 rows give 280
  // bytes. The first number, 1000, is 0x3E8 and is stored as E8 03 00 00.
  ASSERT_EQ(buffer.size(), 280u);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 8),
            (std::vector<unsigned char>{0xE8, 0x03, 0, 0, 1, 0, 0, 0}));

  // The intact buffer has to pass first, or the failures below would prove nothing.
  EXPECT_TRUE(extractor_finds_rows(buffer, rows));

  std::vector<CollectionPair> reversed = rows;
  std::reverse(reversed.begin(), reversed.end());
  std::vector<CollectionPair> one_more_copy = rows;
  // One changed quantity in the middle, at the row numbered 1017, leaves the length and the order
  // as they were.
  one_more_copy[17].quantity = 2;
  const std::vector<CollectionPair> fewer(rows.begin(), rows.begin() + 34);
  struct Case {
    const char* name;
    std::vector<unsigned char> buffer;
    std::vector<CollectionPair> expected;
  };
  // The fourth case expects 34 rows where the buffer holds 35, so a matching beginning is not
  // enough. In the last case buffer and expected rows agree, and it fails because 29 rows are too
  // few to be taken as a candidate.
  const std::vector<Case> failing = {
      {"rows in another order", self_test_buffer(reversed), rows},
      {"a changed quantity", self_test_buffer(one_more_copy), rows},
      {"a row missing from the buffer", self_test_buffer(fewer), rows},
      {"a candidate longer than the rows", buffer, fewer},
      {"too few rows for a candidate", self_test_buffer(std::vector<CollectionPair>(rows.begin(), rows.begin() + 29)),
       std::vector<CollectionPair>(rows.begin(), rows.begin() + 29)},
  };
  for (const Case& c : failing) EXPECT_FALSE(extractor_finds_rows(c.buffer, c.expected)) << c.name;
}

// The settings file is reported but has no say in the result, since a missing one still gives ok.
TEST(SelfTestReport, IsOkOnlyWithLookupOverridesAndExtractor) {
  TempFolder temp;
  const fs::path present = temp / "present.json";
  write_text_file(present, "{}");
  const fs::path missing = temp / "missing.json";
  const Json installation = Json::parse(R"({"version": "1.0.0"})");
  struct Case {
    const char* name;
    SelfTestPaths paths;
    bool extractor_ok;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"everything in place", {present, present, present}, true, true},
      {"no settings file yet", {missing, present, present}, true, true},
      {"no card overrides", {present, present, missing}, true, false},
      {"no card lookup", {present, missing, present}, true, false},
      {"the extractor failed", {present, present, present}, false, false},
  };
  for (const Case& c : cases) {
    const Json report = self_test_report(installation, c.paths, c.extractor_ok);
    EXPECT_EQ(report["ok"], c.ok) << c.name;
    EXPECT_EQ(report["installation"], installation) << c.name;
    // The cases use just two paths, so comparing with present tells whether the file exists.
    EXPECT_EQ(report["settings_exists"], c.paths.settings == present) << c.name;
    EXPECT_EQ(report["card_lookup_exists"], c.paths.card_lookup == present) << c.name;
    EXPECT_EQ(report["overrides_exists"], c.paths.overrides == present) << c.name;
    EXPECT_EQ(report["extractor"]["ok"], c.extractor_ok) << c.name;
  }
}

// The launcher as installed: its resources in share/tovrin beside its bin
// folder, started with no display and a home of its own.  The report is
// printed in full either way; only the overrides file decides the status.
TEST(SelfTestInstalled, AnInstalledCopyWithoutCardOverridesReportsInFullAndFails) {
  TempFolder temp;
  const fs::path program = temp / "prefix" / "bin" / "tovrin";
  const fs::path share = temp / "prefix" / "share" / "tovrin";
  fs::create_directories(program.parent_path());
  fs::copy_file(fs::path(TOVRIN_BUILD_DIR) / "tovrin", program);
  // The source tree is found from the fixtures folder, two levels up.
  const fs::path source = fs::path(TOVRIN_TEST_FIXTURES).parent_path().parent_path();
  fs::create_directories(share / "data" / "reference");
  fs::copy_file(source / "data" / "reference" / "arena_card_lookup.json.gz",
                share / "data" / "reference" / "arena_card_lookup.json.gz");
  fs::copy_file(source / "settings.example.json", share / "settings.example.json");
  fs::create_directories(temp / "home");

  // Runs the copy once and returns its exit code with the parsed report. The env options remove
  // variables that could lead the child to the real display or data of whoever runs the tests, and
  // HOME points into the temporary folder. The shell replaces the report file on each run, so it
  // has to be read before the next one.
  const auto self_test = [&] {
    const fs::path out = temp / "report.json";
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u TOVRIN_DATA_ROOT -u TOVRIN_DOCUMENTS_ROOT "
        "-u TOVRIN_ONEDRIVE_ROOT -u OneDrive -u XDG_DOCUMENTS_DIR -u XDG_CONFIG_HOME HOME='" +
        (temp / "home").string() + "' '" + program.string() + "' --self-test > '" + out.string() + "'";
    const int status = std::system(command.c_str());
    // A child ended by a signal has no exit code; -1 stands for that and matches neither expected
    // status.
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, Json::parse(read_text_file(out)));
  };
  const auto [failed, missing] = self_test();
  EXPECT_EQ(failed, 1);
  std::vector<std::string> keys;
  for (const auto& [key, value] : missing.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "installation", "settings_exists", "card_lookup_exists",
                                            "overrides_exists", "extractor"}));
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["installation"]["frozen"], true);
  // The program reports its folder with links resolved, so the expected path is resolved as well.
  EXPECT_EQ(missing["installation"]["bundle_root"], fs::weakly_canonical(share).string());
  EXPECT_EQ(missing["card_lookup_exists"], true);
  EXPECT_EQ(missing["overrides_exists"], false);
  EXPECT_EQ(missing["extractor"], Json::parse(R"({"ok": true, "algorithm": "pair_map_heuristic_v1"})"));

  // Adding this one file is the sole change to the installation between the runs, so the switch
  // from 1 to 0 is due to it.
  fs::copy_file(source / "card_overrides.json", share / "card_overrides.json");
  const auto [passed, complete] = self_test();
  EXPECT_EQ(passed, 0);
  EXPECT_EQ(complete["ok"], true);
}

}  // namespace
}  // namespace tovrin
