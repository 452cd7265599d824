// Decks, card identities and diagnoses on Arena's own logs: every game gets
// the deck the player registered for its event (or its commander), with a
// method and a confidence, and each log's structure is diagnosed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/archive.h"
#include "common/files.h"
#include "reconstruction/card_identity_report.h"
#include "reconstruction/course_decks.h"
#include "reconstruction/log_diagnostics.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

// The settings' defaults name the temporary events as archive-only.
Json default_settings() {
  return read_json_file((std::filesystem::path(TOVRIN_TEST_FIXTURES) / "recon" / "settings_default.json").string());
}

// The folder and the card table are static, so the tests share one copy of each; every test that
// writes uses its own names inside the folder.
class RealLogDecks : public ::testing::Test {
 protected:
  // GoogleTest runs this once, before the suite's first test. The process id in the folder name
  // keeps test processes that run side by side apart, which matters because the teardown deletes
  // the whole folder.
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() / ("tovrin-real-decks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    cards_ = tovrin::testing::real_card_table();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

  // The path is empty when the log is not available, so callers must test it before they open the
  // log.
  static std::filesystem::path log_path(const std::string& name) { return tovrin::testing::real_log(name); }

  static std::filesystem::path folder_;
  static CardIndex cards_;
};

std::filesystem::path RealLogDecks::folder_;
CardIndex RealLogDecks::cards_;

// What one game should be assigned. game_id_start is only a prefix, and two games of the same
// match share it, as the two "fbe85a10" entries do.
struct ExpectedGame {
  const char* game_id_start;
  const char* group_key;
  const char* method;
  const char* confidence;
};

// The games must be listed in the order in which they are assigned, because they are compared by
// position. An empty missing_structures means the log should be diagnosed as healthy; any entry
// makes it a warning.
struct ExpectedLog {
  const char* name;
  std::vector<std::string> missing_structures;
  std::vector<ExpectedGame> games;
};

const std::vector<ExpectedLog>& expected_logs() {
  static const std::vector<ExpectedLog> logs = {
      {"session_2026-02-23_0000_standard-bo1",
       {},
       {{"e37462bf", "MRA_012526", "course_event_registry", "high"},
        {"983b8fe7", "DE_022326", "course_event_registry", "high"}}},
      {"session_2026-03-11_2124_trad-standard-bo3",
       {},
       {{"fbe85a10", "MRA_022826", "course_event_registry", "high"},
        {"fbe85a10", "MRA_022826", "course_event_registry", "high"}}},
      {"session_2026-03-15_1157_detailed_logs_disabled", {"gre_messages", "game_state", "course_decks", "matches"}, {}},
      {"session_2026-06-17_1708_brawl", {}, {{"f56b7f51", "Hei_Bai_Forest_Guardian", "commander", "high"}}},
      {"session_2026-05-01_1751_sealed-matches",
       {},
       {{"017b1408", "Archive_Sealed_Deck", "course_event_registry", "high"},
        {"dbab7bda", "Archive_Sealed_Deck", "course_event_registry", "high"}}},
      // The bot match started before its event's first course listing.
      {"session_2026-04-11_1835_firewall",
       {},
       {{"3dc4ee31", "Unknown_Constructed", "unknown_constructed", "low"},
        {"e66c3edf", "Boros_Tokens", "course_event_registry", "high"}}},
      {"session_2026-03-06_0000_pick2-draft-only", {"gre_messages", "game_state", "matches"}, {}},
      // Bot matches of this session never list an AIBotMatch course.
      {"session_2026-03-22_1232_debug",
       {},
       {{"0652b0de", "Boros_Tokens", "course_event_registry", "high"},
        {"b441114e", "Boros_Tokens", "course_event_registry", "high"},
        {"49823623", "Alex_Repro_Deck", "course_event_registry", "high"},
        {"375c6b27", "Alex_Repro_Deck", "course_event_registry", "high"},
        {"626527ed", "Alex_Repro_Deck", "course_event_registry", "high"},
        {"0b40ee04", "Alex_Repro_Deck", "course_event_registry", "high"},
        {"0c299b78", "Alex_Repro_Deck", "course_event_registry", "high"},
        {"37b98c3d", "Alex_Repro_Deck", "course_event_registry", "high"},
        {"c9617464", "Unknown_Constructed", "unknown_constructed", "low"},
        {"f49a8aaa", "Unknown_Constructed", "unknown_constructed", "low"}}},
  };
  return logs;
}

TEST_F(RealLogDecks, EveryGameGetsItsRegisteredDeckWithMethodAndConfidence) {
  // Counts the logs really examined. Without it, a run in which every log was passed over would
  // count as a success instead of a skip.
  int checked = 0;
  for (const ExpectedLog& expected : expected_logs()) {
    if (!tovrin::testing::real_log_in_this_tree("reconstruction/real_logs_decks", expected.name)) continue;
    const auto path = log_path(expected.name);
    if (path.empty()) continue;
    SCOPED_TRACE(expected.name);
    ++checked;
    const LogSnapshot log = LogSnapshot::open(path);

    const LogDiagnosis diagnosis = diagnose_log(log);
    EXPECT_EQ(diagnosis["missing_expected_structures"], Json(expected.missing_structures));
    EXPECT_EQ(diagnosis["status"], expected.missing_structures.empty() ? "healthy" : "warning");

    const CourseDeckRegistry registry = build_course_deck_registry(log, &cards_);
    const auto details = identify_game_details(log, cards_);
    const auto assigned = assign_games_to_decks(details, registry, default_settings());
    // This has to be an ASSERT: the loop below indexes expected.games with positions from
    // assigned, and a longer assigned list would read past its end. A failure here ends the whole
    // test, so the logs after this one are not examined.
    ASSERT_EQ(assigned.size(), expected.games.size());
    for (std::size_t i = 0; i < assigned.size(); ++i) {
      const DeckIdentity& identity = assigned[i].deck_identity;
      SCOPED_TRACE(assigned[i].game.game.game_id);
      // rfind with position 0 can match only at the start of the string, so a result of 0 means
      // that the id begins with the expected prefix.
      EXPECT_EQ(assigned[i].game.game.game_id.rfind(expected.games[i].game_id_start, 0), 0u);
      EXPECT_EQ(assigned[i].group_key(), expected.games[i].group_key);
      EXPECT_EQ(identity.assignment_method, expected.games[i].method);
      EXPECT_EQ(identity.confidence, expected.games[i].confidence);
      // Games whose deck is unknown need a fingerprint of 64 characters too; what sets them apart
      // is exact_deck_available, which is false for that method alone.
      EXPECT_EQ(identity.deck_fingerprint.size(), 64u);
      EXPECT_EQ(identity.exact_deck_available, identity.assignment_method != "unknown_constructed");
    }
    // Every report writes for every real log.
    const auto out = folder_ / (std::string(expected.name) + "-out");
    write_deck_history_files(out / "deck-history", "Deck", "0", "2026-01-01T00:00:00-06:00",
                             extract_latest_deck(log, cards_), registry, assigned, group_assigned_games(assigned));
    // The empty object stands for no overrides, which is why no record of the report may name
    // "override" as its source.
    const CardIdentities identities =
        resolve_card_identities(log, cards_, extract_latest_deck(log, cards_), Json::object());
    write_identity_reports(identities.report, out / "reports");
    for (const Json& record : identities.report) EXPECT_NE(record["source"], "override");
  }
  if (checked == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are not available.";
}

TEST_F(RealLogDecks, BrawlGameCarriesItsCommanderAndTheRevisionsFingerprint) {
  const auto path = log_path("session_2026-06-17_1708_brawl");
  if (path.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "Real log session_2026-06-17_1708_brawl is not available.";
  // The test expects the commander by its printed name, so it is skipped when there is no card
  // table to look names up in.
  if (cards_.size() == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real card table is not available.";
  const LogSnapshot log = LogSnapshot::open(path);
  const CourseDeckRegistry registry = build_course_deck_registry(log, &cards_);
  const auto assigned = assign_games_to_decks(identify_game_details(log, cards_), registry, default_settings());
  // Stops the test before assigned[0] is read if the log did not give exactly one game.
  ASSERT_EQ(assigned.size(), 1u);
  const DeckIdentity& identity = assigned[0].deck_identity;
  EXPECT_EQ(identity.commander, "Hei Bai, Forest Guardian");
  EXPECT_EQ(identity.format, "HistoricBrawl");
  EXPECT_EQ(identity.event_id, "Play_Brawl_Historic");
  EXPECT_EQ(identity.analysis_mode_method, "default_tracked");
  // The revision in force is the last one listed before the game began.
  const Json* in_force = nullptr;
  // Kept in a variable because in_force points into it. Looping directly over registry.to_json()
  // would leave that pointer dangling once the temporary is gone.
  const Json value = registry.to_json();
  for (const Json& revision : value["Play_Brawl_Historic"]["_revisions"]) {
    if (revision["source_line"].get<std::size_t>() <= assigned[0].game.game.start_line) in_force = &revision;
  }
  // The pointer stays null if no revision precedes the game, and the comparisons below dereference
  // it.
  ASSERT_NE(in_force, nullptr);
  EXPECT_EQ(identity.deck_fingerprint, (*in_force)["deck_fingerprint"]);
  EXPECT_EQ(identity.deck_id, (*in_force)["deck_id"]);
}

// Checks the inspection of a whole folder, not of one opened log: the real log is copied into a
// folder of its own, so it is the only entry in the report.
TEST_F(RealLogDecks, DetailedLogsDisabledFolderNeedsAttention) {
  const auto path = log_path("session_2026-03-15_1157_detailed_logs_disabled");
  if (path.empty())
    TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "Real log session_2026-03-15_1157_detailed_logs_disabled is not available.";
  const auto arena = folder_ / "disabled-arena";
  std::filesystem::create_directories(arena);
  // The copy is named Player.log, and that is the name the diagnostics text must show. Without
  // overwrite_existing, copy_file would fail if the target were already there.
  std::filesystem::copy_file(path, arena / "Player.log", std::filesystem::copy_options::overwrite_existing);

  const Json report = inspect_arena_logs(arena);
  EXPECT_EQ(report["status"], "attention_needed");
  EXPECT_EQ(report["logs"][0]["records_read"], 0);
  EXPECT_EQ(report["logs"][0]["games_possible"], false);
  EXPECT_EQ(report["gameplay_records_detected"], false);
  EXPECT_EQ(report["detailed_logs_likely_enabled"], false);
  // The state is worked out from the report already made; the folder is not passed again.
  EXPECT_EQ(detailed_logs_onboarding_state(report)["state"], "not_detected");
  // The newline in the searched text makes sure that "Warning" ends its line, with nothing after
  // it.
  EXPECT_NE(diagnostics_text(report).find("Player.log: Warning\n"), std::string::npos);
}

}  // namespace
}  // namespace tovrin
