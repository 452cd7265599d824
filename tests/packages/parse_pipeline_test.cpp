// The whole parse with the statistics stages: the sample log and the real
// debug log parsed into a fresh root, and the statistics checked against
// the game database and the files they leave.
#include "packages/parse_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/build_config.h"
#include "common/files.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/real_logs.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::RESOURCES;

// Matches don't overlap: each search resumes part.size() characters after the last hit, so "aaaa"
// holds "aa" twice. `part` must not be empty, or the position would never advance.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class ParsePipelineTest : public ::testing::Test {
 protected:
  // Must stay the first member: root_ and db_ are initialised from it, in order of declaration.
  testing::TempFolder folder_;
  fs::path root_ = folder_ / "Deck Logs";
  // Has to agree with the analysis_root that write_settings() stores, because the tests open the
  // database here without asking the parse where it put it.
  fs::path db_ = folder_ / "data" / "mtga_games.sqlite3";
  // Filled by the callback in parse(), in the order the phases are reported. Nothing clears it, so
  // a second parse in one test would append to the first.
  std::vector<std::string> phases_;

  // Replaces the whole settings file, so a call during a parse changes the deck folder map but
  // leaves both roots as they were.
  void write_settings(const Json& deck_folder_map = Json::object()) {
    write_file(folder_ / "settings.json", Json{{"analysis_root", (folder_ / "data").string()},
                                               {"deck_logs_root", root_.string()},
                                               {"deck_folder_map", deck_folder_map}}
                                              .dump());
  }

  // Runs the whole parse against the temporary folder and returns its summary. Tests vary the
  // stages or the card lookup; the other paths are the same for each call.
  Json parse(const fs::path& log, ParseStages stages = parse_pipeline_stages(),
             const fs::path& cards = RESOURCES / "data" / "reference" / "arena_card_lookup.json.gz") {
    // Written only when absent, so settings that a test prepared beforehand survive.
    if (!fs::exists(folder_ / "settings.json")) write_settings();
    ParseOptions options;
    options.log = log;
    options.cards = cards;
    options.overrides = RESOURCES / "card_overrides.json";
    options.config = folder_ / "settings.json";
    options.archive = folder_ / "archive";
    // Warnings need somewhere to go but are dropped with this stream; no test here looks at them.
    std::ostringstream warnings;
    // The phase comes as a view, so a string is made from it at once; the stored names then don't
    // depend on the caller's buffer.
    return run_parse(options, stages, warnings, [this](std::string_view phase) { phases_.emplace_back(phase); });
  }

  // Counts straight from the database, without the report code, to have an independent figure. A
  // NULL completion_status counts as complete, and the join leaves out a game whose deck has no
  // row in decks.
  long long tracked_complete_games() const {
    Database db = Database::open_read_only(db_);
    Statement query = db.prepare(
        "SELECT count(*) FROM games g JOIN decks d ON d.deck_id = g.deck_id WHERE g.analysis_mode = 'tracked' "
        "AND (g.completion_status = 'complete' OR g.completion_status IS NULL)");
    // count(*) gives one row even when no game matches, so a single step is enough and the result
    // is then 0.
    query.step();
    return query.column_int64(0);
  }

  // ASSERT_FALSE leaves only this helper, so the caller goes on to its next file. It has to come
  // first because back() is undefined on an empty string.
  static void expect_statistics_json(const fs::path& path) {
    const std::string text = read_file(path);
    ASSERT_FALSE(text.empty()) << path;
    EXPECT_NE(text.back(), '\n') << path;
    // The cast matters where char is signed: the byte 0xC3 would be negative there, and so pass as
    // less than 0x80.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << path;
  }

  // Every check that holds for any log: the summary against the database,
  // the index against the folders, the files of each folder.
  void expect_statistics_of(const Json& summary) {
    const Json combined = Json::parse(read_file(root_ / "_Historical" / "historical_statistics.json"));
    const Json index = Json::parse(read_file(root_ / "_Historical" / "deck_index.json"));
    // This ties the reports to the database. The checks after it tie the summary to the reports,
    // so one wrong count can't be hidden by repeating it in both.
    EXPECT_EQ(combined["all_tracked_decks"]["games"], tracked_complete_games());
    EXPECT_EQ(combined["deck_count"], index.size());
    EXPECT_EQ(summary["historical_statistics"]["tracked_games"], combined["all_tracked_decks"]["games"]);
    EXPECT_EQ(summary["historical_statistics"]["tracked_decks"], index.size());
    // Compares the index entry by entry; the equal sizes checked above would not notice a wrong
    // path or name.
    EXPECT_EQ(summary["historical_statistics"]["reports"], index);
    EXPECT_EQ(summary["card_performance"]["tracked_decks"], index.size());
    expect_statistics_json(root_ / "_Historical" / "historical_statistics.json");
    expect_statistics_json(root_ / "_Historical" / "deck_index.json");
    expect_statistics_json(root_ / "_Historical" / "Card Performance" / "card_performance_index.json");
    for (const Json& entry : index) {
      // The path from the index is used as it stands, not joined to root_, so it must lead to the
      // deck's folder by itself.
      const fs::path folder = entry["path"].get<std::string>();
      expect_statistics_json(folder / "historical_statistics.json");
      EXPECT_TRUE(fs::exists(folder / "HISTORICAL_STATISTICS.md")) << folder;
      EXPECT_TRUE(fs::exists(folder / "report-assets" / "tovrin-report.css")) << folder;
      const fs::path cards = folder / "Card Performance";
      expect_statistics_json(cards / "card_performance.json");
      EXPECT_TRUE(fs::exists(cards / "report-assets" / "tovrin-report.css")) << folder;
      for (const fs::path& page : {folder / "HISTORICAL_STATISTICS.html", cards / "CARD_PERFORMANCE.html"}) {
        // Exactly one: zero means the page lacks the script, two that it was inserted twice.
        EXPECT_EQ(occurrences(read_file(page), "<script src=\"/assets/app-auth.js\"></script>"), 1u) << page;
      }
    }
  }
};

TEST_F(ParsePipelineTest, SampleParseRebuildsTheStatisticsInTheDecksOwnFolders) {
  const Json summary = parse(RESOURCES / "examples" / "Player.log");
  expect_statistics_of(summary);
  // Order counts as well as names, so a phase that is missing, repeated or moved fails here.
  EXPECT_EQ(phases_, (std::vector<std::string>{"reading_source", "reconstructing_evidence", "writing_session_outputs",
                                               "importing_database", "rebuilding_historical_reports",
                                               "rebuilding_card_performance", "rebuilding_dashboard", "writing_exports",
                                               "complete"}));
  // The dashboard data of the whole database, compact, without a final newline.
  const std::string dashboard = read_file(root_ / "Dashboard" / "dashboard_data.json");
  ASSERT_FALSE(dashboard.empty());
  EXPECT_NE(dashboard.back(), '\n');
  // Limited games are not part of this count; the summary holds them separately, as the companion
  // check below shows.
  EXPECT_EQ(parse_json_untrusted(dashboard)["games"].size(), summary["dashboard"]["tracked_games"]);
  // The pages beside it: the overview, one page per deck, one companion
  // per game, each deck's two report copies.
  const Json& pages = summary["dashboard"];
  EXPECT_EQ(pages["mode"], "offline_static_html");
  EXPECT_EQ(pages["path"], (root_ / "Dashboard" / "index.html").string());
  EXPECT_EQ(pages["deck_pages"].size(), pages["tracked_decks"]);
  // Both kinds of game get a companion: three tracked and two limited games would need five
  // entries.
  EXPECT_EQ(pages["coaching_companions"].size(),
            pages["tracked_games"].get<std::size_t>() + pages["limited_games"].get<std::size_t>());
  for (const char* list : {"deck_pages", "coaching_companions"})
    for (const Json& entry : pages[list]) EXPECT_TRUE(fs::is_regular_file(entry["path"].get<std::string>())) << entry;
  for (const Json& entry : pages["deck_pages"])
    for (const char* report : {"historical.html", "card-performance.html"})
      EXPECT_TRUE(
          fs::is_regular_file(root_ / "Dashboard" / "reports" / entry["deck_identifier"].get<std::string>() / report));
  // The commander deck keeps the one folder that routing named after
  // "Krenko, Mob Boss".
  EXPECT_TRUE(
      fs::exists(root_ / "Krenko_ Mob Boss Logs" / "Parser Output" / "Krenko_Mob_Boss" / "Historical Statistics"));
  // Routing turns the comma into an underscore. A folder without it would mean that a later stage
  // worked out the name differently and split the deck in two.
  EXPECT_FALSE(fs::exists(root_ / "Krenko Mob Boss Logs"));
  const Json index = Json::parse(read_file(root_ / "_Historical" / "deck_index.json"));
  // With an empty index the loop in expect_statistics_of() would check no folder and still pass.
  EXPECT_GE(index.size(), 1u);
}

TEST_F(ParsePipelineTest, StatisticsReadTheSettingsAfreshAfterTheImport) {
  // The player maps a deck to a folder of their own while the parse runs.
  ParseStages stages = parse_pipeline_stages();
  // Runs after the first storage stage and before the remaining ones, so the list must hold at
  // least one stage. By then parse() has written the default settings, which this overwrites.
  stages.storage.insert(stages.storage.begin() + 1, [this](ParseContext&) {
    write_settings(Json{{"Red_Rush", "My Red Deck"}});
  });
  parse(RESOURCES / "examples" / "Player.log", stages);
  EXPECT_TRUE(fs::exists(root_ / "My Red Deck/Parser Output/Red_Rush/Historical Statistics/Card Performance"));
  // Only the statistics folder is ruled out here; the check says nothing of other output under the
  // deck's default folder.
  EXPECT_FALSE(fs::exists(root_ / "Red Rush Logs/Parser Output/Red_Rush/Historical Statistics"));
}

TEST_F(ParsePipelineTest, RealDebugLogRebuildsTheStatisticsOfItsTrackedGames) {
  const fs::path log = testing::real_log("session_2026-03-22_1232_debug");
  if (log.empty()) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real logs are not in ../shared/real-logs.";
  // The real card names, so that the card rows of the local player exist.
  const CardIndex& real_cards = testing::real_card_table();
  if (real_cards.size() == 0) TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "The real card ids are not in ../shared/carddata.";
  Json lookup = Json::object();
  // Keyed by card id, one record each, as the lookup that the parse reads in place of the bundled
  // one.
  for (const auto& [id, record] : real_cards.all_records()) lookup[id] = record;
  write_file(folder_ / "cards.json", lookup.dump());

  const Json summary = parse(log, parse_pipeline_stages(), folder_ / "cards.json");
  expect_statistics_of(summary);
  // The comparisons above would also hold with zero on both sides, so this makes sure there was
  // something to count.
  EXPECT_GT(summary["historical_statistics"]["tracked_games"].get<long long>(), 0);
  long long cards = 0;
  // Summed over the decks, so a single deck without card rows does not fail the test.
  for (const Json& entry : summary["card_performance"]["reports"]) cards += entry["cards"].get<long long>();
  EXPECT_GT(cards, 0);
}

}  // namespace
}  // namespace tovrin
