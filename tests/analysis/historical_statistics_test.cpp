// Historical statistics over small game databases built row by row.
#include "analysis/historical_statistics.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "state/temp_folder.h"
#include "support/statistics_database.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::StatisticsDatabase;
using testing::StoredGame;

// Stores games as rows in a temporary database and checks the statistics that
// build_historical_statistics reads back from its path. Each test describes games with StoredGame,
// adds them to db_ and looks at one deck's history through deck, or at the whole report. The order
// of insertion is often not the order of play, because the start times are meant to decide. The
// last two tests pass the report on to write_historical_statistics and check the folders and files
// it makes.
class HistoricalStatisticsTest : public ::testing::Test {
 protected:
  // The folder must be declared before the database: members are built in this order, and the
  // database path is made from the folder. They are destroyed in reverse, so the database goes
  // first.
  testing::TempFolder folder_;
  StatisticsDatabase db_{folder_ / "games.sqlite3"};

  // Sets only what most tests vary; the remaining fields keep the StoredGame defaults, among them
  // the deck that deck() looks up.
  static StoredGame game(const std::string& started, const char* outcome, const std::string& opponent = "Opponent") {
    StoredGame g;
    g.started_at = started;
    g.outcome = outcome;
    g.opponent = opponent;
    return g;
  }
  // Builds the whole report anew on every call, so it sees all games added so far; a test that
  // needs several fields keeps the result.
  Json deck(const std::string& identifier = "Mono_Red") {
    return build_historical_statistics(db_.path())["decks"][identifier];
  }
};

TEST_F(HistoricalStatisticsTest, FiveGamesCompareTwoEarlierWithThreeMoreRecent) {
  // Stored out of order: the halves follow the start times.
  db_.add_game(game("2026-03-05T10:00:00Z", "win"));
  db_.add_game(game("2026-03-01T10:00:00Z", "loss"));
  db_.add_game(game("2026-03-04T10:00:00Z", "win"));
  db_.add_game(game("2026-03-02T10:00:00Z", "win"));
  db_.add_game(game("2026-03-03T10:00:00Z", "loss"));
  const Json history = deck();
  const Json& improvement = history["player_improvement"];
  // With an odd number of games the extra one goes to the later period: five split into two and
  // three.
  EXPECT_EQ(improvement["period_comparison"]["first_period"]["games"], 2);
  EXPECT_EQ(improvement["period_comparison"]["second_period"]["games"], 3);
  ASSERT_EQ(improvement["observations"].size(), 1u);
  // By date the results are loss, win, then loss, win, win. That makes 1 of 2 or 50.0% against 2
  // of 3 or 66.7%, and the change is 0.6667 - 0.5 = 0.1667.
  const Json& observation = improvement["observations"][0];
  EXPECT_EQ(observation["direct_observation"],
            "Earlier games win rate 50.0% (2 games); more-recent games win rate 66.7% (3 games).");
  EXPECT_EQ(observation["change"], 0.1667);
  EXPECT_EQ(observation["interpretation"], "Improved");
  EXPECT_EQ(observation["date_ranges"]["earlier_games"], Json::array({"2026-03-01", "2026-03-02"}));
  EXPECT_EQ(observation["date_ranges"]["more_recent_games"], Json::array({"2026-03-03", "2026-03-05"}));
  // A window larger than the history simply covers all of it, so the last 50 equal the overall
  // record of 3 wins in 5, or 0.6.
  EXPECT_EQ(history["recent"]["last_50"], history["overall"]);
  EXPECT_EQ(history["overall"]["win_rate"], 0.6);
}

TEST_F(HistoricalStatisticsTest, OneGameHasNoObservation) {
  db_.add_game(game("2026-03-05T10:00:00Z", "win"));
  const Json improvement = deck()["player_improvement"];
  EXPECT_TRUE(improvement["observations"].empty());
  // An empty period has a null win rate, not 0, so it cannot be mistaken for a period of losses,
  // and no comparison is drawn from it.
  EXPECT_EQ(improvement["period_comparison"]["second_period"]["games"], 0);
  EXPECT_TRUE(improvement["period_comparison"]["second_period"]["win_rate"].is_null());
}

TEST_F(HistoricalStatisticsTest, MatchupsNeedTwoGamesAndLeaveEarlyConcessionsOut) {
  db_.add_game(game("2026-03-01T10:00:00Z", "win", "Ann"));
  db_.add_game(game("2026-03-02T10:00:00Z", "loss", "Ann"));
  db_.add_game(game("2026-03-03T10:00:00Z", "loss", "Bob"));  // one game: never best or worst
  // An opponent's concession on turn 3 with no attack recorded says little about the matchup, so
  // this game is the one counted as excluded.
  StoredGame conceded = game("2026-03-04T10:00:00Z", "win", "Cat");
  conceded.ending_type = "Opponent Concession";
  conceded.max_turn = 3;
  db_.add_game(conceded);
  StoredGame fought = conceded;  // a concession after an attack tells something
  fought.opponent = "Dan";
  // The key returned for the stored game ties the attack to it. That action is the only thing
  // besides the opponent that sets this game apart from Cat's.
  const std::int64_t fought_pk = db_.add_game(fought);
  db_.add_action(fought_pk, "attacker_declared", "Goblin", 5);

  const Json history = deck();
  EXPECT_EQ(history["overall"]["games"], 5);
  EXPECT_EQ(history["strategic_exclusions"]["low_information_concessions"], 1);
  Json names = Json::array();
  for (const Json& row : history["matchup_history"]) names.push_back(row["opponent_name"]);
  // Cat is missing because of the early concession. Bob stays in the list, since one game is too
  // few only for best and worst.
  EXPECT_EQ(names, Json::array({"Ann", "Bob", "Dan"}));
  // With one qualifying row, best and worst are the same.
  EXPECT_EQ(history["best_matchup"]["opponent_name"], "Ann");
  EXPECT_EQ(history["worst_matchup"]["opponent_name"], "Ann");
  // The concession still counts in the other histories and the version.
  EXPECT_EQ(history["opponents"].size(), 4u);
  EXPECT_EQ(history["deck_versions"]["versions"][0]["matchup_history"].size(), 4u);
  EXPECT_EQ(history["recent"]["last_10"]["games"], 5);
}

TEST_F(HistoricalStatisticsTest, MatchupsGoByOpponentCommanderWhenAnyGameHasOne) {
  // A single known commander switches the whole table from opponent names to commanders.
  StoredGame with = game("2026-03-01T10:00:00Z", "win");
  with.opponent_commander = "Krenko, Mob Boss";
  db_.add_game(with);
  db_.add_game(game("2026-03-02T10:00:00Z", "loss"));
  const Json rows = deck()["matchup_history"];
  ASSERT_EQ(rows.size(), 2u);
  // The grouping field has to be the first key of the row, so the order of keys matters here and
  // not just their values.
  EXPECT_EQ(rows[0].begin().key(), "opponent_commander");
  EXPECT_EQ(rows[0]["opponent_commander"], "Krenko, Mob Boss");
  // The game without a commander is kept under "Unknown", so no game drops out of the table.
  EXPECT_EQ(rows[1]["opponent_commander"], "Unknown");
}

TEST_F(HistoricalStatisticsTest, TwoProfilesScopeTheDeckIdentifiers) {
  struct Case {
    std::vector<std::optional<std::int64_t>> profiles;
    std::vector<std::string> identifiers;
  };
  // Two known profiles put a prefix on every identifier, even on the games with no profile. One
  // known profile beside an unknown one is not enough, and both games then share the plain name.
  const Case cases[] = {
      {{1, 2, std::nullopt}, {"Profile_1__Mono_Red", "Profile_2__Mono_Red", "Profile_Unknown__Mono_Red"}},
      {{1, std::nullopt}, {"Mono_Red"}},
  };
  for (const Case& c : cases) {
    // Each case needs a database of its own; games left from the first case would bring the second
    // profile into the second one.
    testing::TempFolder folder;
    StatisticsDatabase db(folder / "games.sqlite3");
    for (const auto& profile : c.profiles) {
      StoredGame g;
      g.profile = profile;
      db.add_game(g);
    }
    const Json report = build_historical_statistics(db.path());
    std::vector<std::string> identifiers;
    for (const auto& [identifier, history] : report["decks"].items()) {
      identifiers.push_back(identifier);
      // The base identifier stays without the prefix, so the same deck can be recognised across
      // profiles.
      EXPECT_EQ(history["base_deck_identifier"], "Mono_Red");
    }
    EXPECT_EQ(identifiers, c.identifiers);
    EXPECT_EQ(report["deck_count"], c.identifiers.size());
  }
}

TEST_F(HistoricalStatisticsTest, VersionsAreNumberedByTheirFirstGame) {
  // The later game is stored first, so numbering by insertion would make rev-b the first version.
  StoredGame later = game("2026-03-05T10:00:00Z", "win");
  later.revision = "rev-b";
  db_.add_game(later);
  StoredGame earlier = game("2026-03-01T10:00:00Z", "loss");
  earlier.revision = "rev-a";
  db_.add_game(earlier);
  db_.add_game(game("2026-03-09T10:00:00Z", "win"));  // no revision: the deck's own fingerprint
  const Json versions = deck()["deck_versions"];
  EXPECT_EQ(versions["count"], 3);
  // The order is by first start time: rev-a on the 1st, rev-b on the 5th, and last the game of the
  // 9th, which falls back on the deck's fingerprint.
  EXPECT_EQ(versions["fingerprints"], Json::array({"rev-a", "rev-b", "deck-Mono_Red"}));
  EXPECT_EQ(versions["versions"][1]["label"], "Version 2");
  EXPECT_EQ(versions["versions"][1]["date_range"], Json::array({"2026-03-05", "2026-03-05"}));
}

TEST_F(HistoricalStatisticsTest, TimesInEveryStoredFormSortTogetherAndUnreadableOnesFirst) {
  // The forms are a month-first date with AM, a time with an offset, text that is no time, and a
  // time without a zone. Sorted as plain text, "3/2/2026" would come after the 2026 dates.
  db_.add_game(game("3/2/2026 9:00:00 AM", "win", "Second"));
  db_.add_game(game("2026-03-03T10:00:00+01:00", "win", "Third"));
  db_.add_game(game("not a time", "loss", "First"));
  db_.add_game(game("2026-03-01T08:00:00", "loss", "Earlier"));
  // An unreadable time is the earliest, so it opens the earlier half.
  const Json history = deck();
  // The ranges show the stored text up to the first space or "T" and do not convert it, hence
  // "not" for the unreadable time and "3/2/2026" for the other form.
  EXPECT_EQ(history["player_improvement"]["observations"][0]["date_ranges"]["earlier_games"],
            Json::array({"not", "2026-03-01"}));
  EXPECT_EQ(history["player_improvement"]["observations"][0]["date_ranges"]["more_recent_games"],
            Json::array({"3/2/2026", "2026-03-03"}));
  // All four were imported on one day: one trend point.
  ASSERT_EQ(history["win_rate_trend"].size(), 1u);
  EXPECT_EQ(history["win_rate_trend"][0]["date"], "2026-03-05");
}

TEST_F(HistoricalStatisticsTest, SignalsAndSplitsCountTheirGames) {
  StoredGame g = game("2026-03-01T10:00:00Z", "loss");
  g.mulligans = 2;
  g.went_first = 1;
  g.max_turn = 5;
  db_.add_game(g);
  // The same object is changed and stored again, so whatever is not reset carries over: the third
  // game is also on the draw and also reaches turn 6.
  g.mulligans = 0;
  g.went_first = 0;
  g.max_turn = 6;
  db_.add_game(g);
  // No value means that the mulligans are unknown, which differs from 0. The game is left out of
  // the mulligan figures, so known_games is 2, yet it still counts among the two games on the
  // draw.
  g.mulligans = std::nullopt;
  db_.add_game(g);
  const Json improvement = deck()["player_improvement"];
  EXPECT_EQ(improvement["mulligan_decisions"]["known_games"], 2);
  EXPECT_EQ(improvement["mulligan_decisions"]["mulliganed"]["games"], 1);
  EXPECT_EQ(improvement["play_draw"]["on_draw"]["games"], 2);
  ASSERT_EQ(improvement["common_mistake_signals"].size(), 2u);
  EXPECT_EQ(improvement["common_mistake_signals"][0]["signal"], "multiple_mulligans");
  EXPECT_EQ(improvement["common_mistake_signals"][1]["games"], 1);
  // Signals give only a count of games; a win-loss record must not appear in them.
  EXPECT_FALSE(improvement["common_mistake_signals"][1].contains("record"));
}

TEST_F(HistoricalStatisticsTest, OnlyTrackedCompleteGamesAreSelected) {
  StoredGame archived;
  archived.analysis_mode = "archive_only";
  db_.add_game(archived);
  StoredGame unfinished;
  unfinished.completion_status = "incomplete";
  db_.add_game(unfinished);
  StoredGame legacy;
  // A row with no completion status is accepted as complete; only the archived and the incomplete
  // game are dropped, which leaves one.
  legacy.completion_status = std::nullopt;
  db_.add_game(legacy);
  EXPECT_EQ(build_historical_statistics(db_.path())["all_tracked_decks"]["games"], 1);
}

TEST_F(HistoricalStatisticsTest, EmptyDatabaseStillWritesTheCombinedFiles) {
  const Json report = build_historical_statistics(db_.path());
  EXPECT_EQ(report["deck_count"], 0);
  // With no games the counts are 0 and the win rate is null, since there is nothing to divide by.
  EXPECT_EQ(report["all_tracked_decks"], Json::parse(R"({"games":0,"wins":0,"losses":0,"unknown":0,"win_rate":null})"));
  const fs::path root = folder_ / "Deck Logs";
  // No deck means an empty index, but the combined files are written all the same.
  EXPECT_EQ(write_historical_statistics(report, root, Json::object()), Json::array());
  EXPECT_EQ(read_file(root / "_Historical" / "deck_index.json"), "[]");
  const std::string combined = read_file(root / "_Historical" / "historical_statistics.json");
  // The combined file ends with its last JSON character, with no newline after it.
  EXPECT_NE(combined.back(), '\n');
}

TEST_F(HistoricalStatisticsTest, WritesIntoTheFolderThatRoutingMadeAndNeverOutsideTheRoot) {
  // The three identifiers cover a deck whose folder already exists, one that tries to climb out of
  // the root, and one with nothing but a mapping.
  for (const char* identifier : {"Krenko_Mob_Boss", "../../Escaped", "Fresh_Deck"}) {
    StoredGame g;
    g.deck = identifier;
    // The name ends in the two UTF-8 bytes of an accented letter, to show how each output format
    // writes it.
    g.opponent = "Ann\xc3\xa9";
    db_.add_game(g);
  }
  const fs::path root = folder_ / "Deck Logs";
  // Routing named the folder from the deck's name, "Krenko, Mob Boss".
  fs::create_directories(root / "Krenko_ Mob Boss Logs" / "Parser Output" / "Krenko_Mob_Boss");
  Json settings = Json::object();
  settings["deck_folder_map"]["Fresh_Deck"] = "../Elsewhere";  // leads out: not taken

  int pages = 0;
  // The page writer is called once for each deck with that deck's folder; counting the calls shows
  // that none is skipped or repeated.
  const Json index = write_historical_statistics(build_historical_statistics(db_.path()), root, settings,
                                                 [&pages](const Json&, const fs::path& folder) {
                                                   ++pages;
                                                   return folder / "HISTORICAL_STATISTICS.html";
                                                 });
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(pages, 3);
  std::map<std::string, fs::path> paths;
  for (const Json& entry : index) paths[entry["deck_identifier"]] = entry["path"].get<std::string>();
  // The existing folder is found through the deck identifier inside its Parser Output. Naming it
  // from the identifier alone would give "Krenko Mob Boss Logs", a second folder beside the first.
  EXPECT_EQ(paths["Krenko_Mob_Boss"],
            root / "Krenko_ Mob Boss Logs/Parser Output/Krenko_Mob_Boss/Historical Statistics");
  // With the mapping refused, the name is derived from the identifier, its underscore turned into
  // a space.
  EXPECT_EQ(paths["Fresh_Deck"], root / "Fresh Deck Logs/Parser Output/Fresh_Deck/Historical Statistics");
  // The outer name has its dots replaced by underscores and its slashes by spaces. The inner one
  // keeps the dots but turns the slashes into underscores, so ".._.._Escaped" is one folder name
  // and not a climb to the parent.
  EXPECT_EQ(paths["../../Escaped"], root / "__ __ Escaped Logs/Parser Output/.._.._Escaped/Historical Statistics");
  EXPECT_FALSE(fs::exists(folder_ / "Escaped"));
  EXPECT_FALSE(fs::exists(folder_ / "Elsewhere"));

  const std::string json = read_file(paths["Krenko_Mob_Boss"] / "historical_statistics.json");
  // The JSON file writes the accented letter as an escape and so stays pure ASCII, while the
  // Markdown below keeps the UTF-8 bytes.
  EXPECT_NE(json.find("Ann\\u00e9"), std::string::npos);
  // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass the
  // comparison.
  EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // Even a single game is listed as a matchup, but it gives no improvement observation, so that
  // heading stands empty.
  EXPECT_EQ(read_file(paths["Fresh_Deck"] / "HISTORICAL_STATISTICS.md"),
            "# Historical Deck Performance\n\nDeck: Fresh_Deck\nOverall: 1-0 (100.0%)\n\n## Recent records\n"
            "- Last 10: 1-0 (1 games)\n- Last 20: 1-0 (1 games)\n- Last 50: 1-0 (1 games)\n\n## Matchups\n"
            "- Ann\xc3\xa9: 1-0\n\n## Improvement observations\n\n## Caution\n"
            "- These are descriptive correlations; small samples should not drive deck changes by themselves.\n");
}

}  // namespace
}  // namespace tovrin
