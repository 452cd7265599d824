/*
 * Checks the paged list of games and the full view of one game, both read from the game database.
 * Most tests add games through the fixture, turn text parameters into a query and compare the page
 * that comes back: its rows, their order and the totals. A page holds short rows of tracked,
 * completed games, while game_detail finds one stored game by its id and returns it with its
 * actions, zone changes, presentations and replay. Filters work on top of the default window of
 * recent months, so the fixture's start times are relative to today, and tests with fixed dates
 * ask for the whole history. The last test fills a database by parsing real logs and compares both
 * views with its tables.
 */
#include "dashboard/game_explorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/parse_command.h"
#include "common/build_config.h"
#include "common/files.h"
#include "dashboard/game_fixture.h"
#include "state/game_days.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/real_logs.h"

namespace tovrin {
namespace {

using testing::FixtureGame;
using testing::GameFixture;
using testing::TempFolder;
namespace fs = std::filesystem;

// Keeps the order of the page, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const Json& page) {
  std::vector<std::string> out;
  for (const Json& game : page["games"]) out.push_back(game["game_id"].get<std::string>());
  return out;
}

class GameExplorerTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Must stay below folder_: members are initialised in the order of declaration, and the path
  // needs the folder. GoogleTest makes a new object for each test, so no test sees the games of
  // another.
  GameFixture fixture_{folder_ / "mtga_games.sqlite3"};

  // Goes through the text parameters, so their defaults, limits and refusals are tested together
  // with the query itself.
  Json query(const std::map<std::string, std::string>& parameters) {
    return query_games(fixture_.path(), game_query_from_parameters(parameters));
  }
  // The games differ only in their ids, m:0 onwards, and all start three days ago, inside the
  // recent window.
  void add_many(int count) {
    for (int i = 0; i < count; ++i) fixture_.add({.game_id = "m:" + std::to_string(i)});
  }
};

TEST(NormalisedDayTest, ReadsUsAndIsoStampsAndHasNoDayWithoutStart) {
  // No table is needed: the database only evaluates the SQL expression on a bound value.
  Database db = Database::open_in_memory();
  const struct {
    const char* started_at;
    // Month and day are padded to two digits, so 3/7/2025 gives 2025-03-07 and days compare
    // correctly as text.
    std::optional<std::string> day;
  } cases[] = {
      {"3/7/2025 9:05:00 PM", "2025-03-07"},
      {"12/31/2024 11:59:59 PM", "2024-12-31"},
      {"03/07/2025 09:05:00", "2025-03-07"},
      {"2025-03-07T21:05:00.123Z", "2025-03-07"},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // A numbered parameter takes the place of the column. However often the expression repeats ?1,
    // one bind fills it.
    Statement statement = db.prepare("SELECT " + normalised_day_sql("?1"));
    if (c.started_at) {
      statement.bind(1, c.started_at);
    } else {
      // Binds SQL NULL through nullptr itself rather than through a char pointer that happens to
      // be null.
      statement.bind(1, nullptr);
    }
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.column_optional_text(0), c.day) << (c.started_at ? c.started_at : "null");
  }
}

TEST_F(GameExplorerTest, PagesAreBoundedAndMovedIntoRange) {
  add_many(30);
  // Thirty games at the default size of 25 make two pages, the second with 5 rows; at size 10 they
  // make three full ones. A size of 30 is not accepted and falls back to 25. A page below 1
  // becomes the first and one past the end becomes the last, even when the number is too large for
  // 64 bits. Blanks around the number and a plus sign are allowed.
  const struct {
    std::map<std::string, std::string> parameters;
    std::int64_t page, page_size, page_count;
    std::size_t rows;
  } cases[] = {
      {{}, 1, 25, 2, 25},
      {{{"page_size", "30"}}, 1, 25, 2, 25},
      {{{"page_size", "10"}, {"page", "3"}}, 3, 10, 3, 10},
      {{{"page", "0"}}, 1, 25, 2, 25},
      {{{"page", " -3 "}}, 1, 25, 2, 25},
      {{{"page", "+2"}}, 2, 25, 2, 5},
      {{{"page", "9"}}, 2, 25, 2, 5},
      {{{"page", "99999999999999999999"}}, 2, 25, 2, 5},
      {{{"page", "-99999999999999999999"}}, 1, 25, 2, 25},
  };
  for (const auto& c : cases) {
    const Json page = query(c.parameters);
    EXPECT_EQ(page["page"], c.page);
    EXPECT_EQ(page["page_size"], c.page_size);
    EXPECT_EQ(page["page_count"], c.page_count);
    EXPECT_EQ(page["total"], 30);
    EXPECT_EQ(page["games"].size(), c.rows);
  }
}

TEST_F(GameExplorerTest, EmptyResultIsOnePageOfNothing) {
  const Json page = query({});
  // With no rows there is still one page, so page 1 stays in range. Comparing the dumped text also
  // fixes the order of the keys.
  EXPECT_EQ(page.dump(), R"({"games":[],"page":1,"page_size":25,"page_count":1,"total":0})");
}

TEST_F(GameExplorerTest, NumbersThatAreNotWholeAreRefused) {
  // The whole text has to be a number; a beginning that would read as one, as in "1.5", "1 2" or
  // "0x10", is not enough. Numbers out of range are moved into it, but these throw.
  for (const char* bad : {"abc", "1.5", "", "+", "1 2", "0x10"}) {
    EXPECT_THROW(query({{"page", bad}}), GameExplorerError) << bad;
    EXPECT_THROW(query({{"recent_months", bad}}), GameExplorerError) << bad;
  }
}

TEST_F(GameExplorerTest, RowsCarryTheStoredColumnsAndTheirQuality) {
  fixture_.add({.game_id = "m:g1", .max_turn = 2, .ending_type = "concession"});
  const Json game = query({})["games"][0];
  // Collected as a list so that the order counts too: the stored values come first and the
  // computed game_quality last. The internal game_pk is not among them.
  std::vector<std::string> keys;
  for (const auto& [key, value] : game.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"game_id", "started_at", "opponent_name", "outcome", "event_id", "format",
                                            "local_went_first", "local_mulligans", "ending_type", "local_commander",
                                            "opponent_commander", "max_turn", "deck_identifier", "import_id",
                                            "game_quality"}));
  EXPECT_EQ(game["deck_identifier"], "Deck A");
  EXPECT_TRUE(game["game_quality"].is_object());
}

TEST_F(GameExplorerTest, RecentHistoryKeepsTheLastMonthsAndGamesWithADay) {
  fixture_.add({.game_id = "m:new"});
  // Seven months ago is outside the default window but inside the eight months asked for below.
  fixture_.add({.game_id = "m:old", .started_at_sql = "date('now', 'localtime', '-7 months') || 'T10:00:00'"});
  fixture_.add({.game_id = "m:none", .started_at_sql = "NULL"});
  EXPECT_EQ(ids(query({})), std::vector<std::string>{"m:new"});
  // Only the full history includes the game without a start.
  EXPECT_EQ(query({{"history", "all"}})["total"], 3);
  EXPECT_EQ(query({{"recent_months", "8"}})["total"], 2);
  EXPECT_EQ(query({{"recent_months", "0"}})["total"], 1);  // below 1 means 1
  // A huge number of months must not make the date arithmetic fail. However wide the window is, it
  // still needs a day, so m:none stays out and the total is 2, not 3.
  EXPECT_EQ(query({{"recent_months", "999999999"}})["total"], 2);
}

TEST_F(GameExplorerTest, DateFiltersUseTheNormalisedDay) {
  fixture_.add({.game_id = "m:us", .started_at_sql = "'3/7/2025 9:05:00 PM'"});
  fixture_.add({.game_id = "m:iso", .started_at_sql = "'2025-03-08T01:00:00'"});
  // The whole history is needed, since these fixed dates drop out of the recent window as time
  // passes.
  const auto day = [&](const char* from, const char* to) {
    return ids(query({{"history", "all"}, {"date_from", from}, {"date_to", to}}));
  };
  // Both ends are inclusive: the same day as start and end still finds the game played that
  // evening.
  EXPECT_EQ(day("2025-03-07", "2025-03-07"), std::vector<std::string>{"m:us"});
  EXPECT_EQ(day("2025-03-08", "2025-12-31"), std::vector<std::string>{"m:iso"});
  // Unlike a bad page number, a text that is no date is not refused; it simply matches no game.
  EXPECT_TRUE(day("not a date", "2025-12-31").empty());
}

TEST_F(GameExplorerTest, SortsByFixedKeysThenByStorageOrder) {
  // The beginning of an SQL expression, completed by the quoted time that each game appends.
  const std::string same_day = "date('now', 'localtime', '-1 days') || ";
  // Stored before m:early although it starts later, so storage order and time of day disagree.
  fixture_.add({.game_id = "m:late", .started_at_sql = same_day + "'T23:00:00'", .opponent = "Bea"});
  fixture_.add({.game_id = "m:early", .started_at_sql = same_day + "'T01:00:00'", .opponent = "Al"});
  fixture_.add({.game_id = "m:older", .started_at_sql = "date('now', 'localtime', '-5 days')", .opponent = "Cy"});
  // Same day: storage order, not the time of day.
  EXPECT_EQ(ids(query({})), (std::vector<std::string>{"m:early", "m:late", "m:older"}));
  // The tie within a day follows the direction too: descending puts the game stored last, m:early,
  // first, and ascending puts m:late before it.
  EXPECT_EQ(ids(query({{"direction", "ASC"}})), (std::vector<std::string>{"m:older", "m:late", "m:early"}));
  EXPECT_EQ(ids(query({{"sort", "opponent"}, {"direction", "asc"}})),
            (std::vector<std::string>{"m:early", "m:late", "m:older"}));
  // Words outside the table order by the raw start text and change nothing else.
  const Json injected = query({{"sort", "date; DROP TABLE games"}, {"direction", "asc; --"}});
  // All three games are still counted, so the extra words neither filter anything nor harm the
  // table.
  EXPECT_EQ(injected["total"], 3);
  // In the raw text the time of day counts, so T01 comes before T23 where the sort by day saw a
  // tie.
  EXPECT_EQ(ids(query({{"sort", "anything"}, {"direction", "asc"}})),
            (std::vector<std::string>{"m:older", "m:early", "m:late"}));
}

TEST_F(GameExplorerTest, SearchIsACaseInsensitiveLikePattern) {
  fixture_.add({.game_id = "m:1", .opponent = "axb"});
  fixture_.add({.game_id = "m:2", .opponent = "Émile"});
  fixture_.add({.game_id = "m:3", .opponent = "Other"});
  // The underscore is a LIKE wildcard for one character, so a_b finds "axb".
  EXPECT_EQ(ids(query({{"search", "a_b"}})), std::vector<std::string>{"m:1"});
  EXPECT_EQ(ids(query({{"search", "AXB"}})), std::vector<std::string>{"m:1"});
  // SQLite's own LIKE ignores case only for ASCII letters, so matching é with É needs folding
  // beyond it.
  EXPECT_EQ(ids(query({{"search", "émi"}})), std::vector<std::string>{"m:2"});
  // The game id is searched as well as the opponent.
  EXPECT_EQ(ids(query({{"search", "M:3"}})), std::vector<std::string>{"m:3"});
}

TEST_F(GameExplorerTest, FiltersByDeckResultFormatAndQuality) {
  // The values are chosen around the limits of the quality classes: conceding on turn 2 is early
  // and on turn 3 is not, and the capital letter in the ending type makes no difference.
  fixture_.add({.game_id = "m:a", .outcome = "loss", .max_turn = 2, .ending_type = "Concession"});
  fixture_.add({.game_id = "m:b", .deck = "Deck B", .max_turn = 3, .ending_type = "concession", .profile_id = 7});
  fixture_.add({.game_id = "m:c", .max_turn = 20, .format = "Brawl"});
  fixture_.add({.game_id = "m:d", .max_turn = std::nullopt});
  EXPECT_EQ(ids(query({{"deck", "Deck B"}})), std::vector<std::string>{"m:b"});
  // The identifier may carry a profile prefix, which then has to match as well: profile 7 finds
  // the game and profile 8 does not.
  EXPECT_EQ(ids(query({{"deck", "Profile_7__Deck B"}})), std::vector<std::string>{"m:b"});
  EXPECT_TRUE(ids(query({{"deck", "Profile_8__Deck B"}})).empty());
  // Profile_Unknown stands for games stored without a profile, here m:a, m:c and m:d.
  EXPECT_EQ(query({{"deck", "Profile_Unknown__Deck A"}})["total"], 3);
  EXPECT_EQ(ids(query({{"result", "loss"}})), std::vector<std::string>{"m:a"});
  EXPECT_EQ(ids(query({{"format", "Brawl"}})), std::vector<std::string>{"m:c"});
  EXPECT_EQ(ids(query({{"quality", "early_concession"}})), std::vector<std::string>{"m:a"});
  EXPECT_EQ(ids(query({{"quality", "long_attrition"}})), std::vector<std::string>{"m:c"});
  // Without a last turn the game cannot be judged as short or long.
  EXPECT_EQ(ids(query({{"quality", "insufficient_evidence"}})), std::vector<std::string>{"m:d"});
  // A quality name that is not known filters nothing, so all four games remain.
  EXPECT_EQ(query({{"quality", "unknown"}})["total"], 4);
}

TEST_F(GameExplorerTest, ArchiveOnlyAndIncompleteGamesAreOnlyReadInFull) {
  const std::int64_t pk = fixture_.add({.game_id = "m:archive", .analysis_mode = "archive_only"});
  fixture_.add({.game_id = "m:partial", .completion_status = "incomplete"});
  fixture_.add_evidence(pk);
  // The archived game fails on its analysis mode and the partial one on its completion status.
  EXPECT_EQ(query({})["total"], 0);

  const std::optional<Json> game = game_detail(fixture_.path(), "m:archive");
  ASSERT_TRUE(game);
  EXPECT_FALSE(game->contains("game_pk"));
  EXPECT_EQ((*game)["natural_key"], "m:archive");
  EXPECT_EQ((*game)["deck_identifier"], "Deck A");
  ASSERT_EQ((*game)["actions"].size(), 2u);
  // The fixture inserts Shock before Mountain, so this order is the order of play, not of storage.
  EXPECT_EQ((*game)["actions"][0]["card_name"], "Mountain");
  // An action keeps all its fields, including those the fixture left unset.
  EXPECT_EQ((*game)["actions"][0].size(), 17u);
  ASSERT_EQ((*game)["zone_changes"].size(), 1u);
  EXPECT_EQ((*game)["zone_changes"][0]["to_zone"], "Battlefield");
  EXPECT_EQ((*game)["turn_presentation_schema"], "tovrin-turn-presentation/4");
  EXPECT_EQ((*game)["turn_presentations"].size(), 2u);
  // One replay snapshot per turn from the opening state on.
  const Json& snapshots = (*game)["replay"]["snapshots"];
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots[0]["label"], "Opening state");
  // The Mountain that moved from hand to battlefield is still there in the last snapshot.
  EXPECT_EQ(snapshots.back()["zones"]["battlefield"].size(), 1u);
  EXPECT_TRUE(game_detail(fixture_.path(), "m:partial"));
  // An unknown id gives an empty result and no exception; only a missing database throws, as a
  // later test shows.
  EXPECT_FALSE(game_detail(fixture_.path(), "m:none"));
}

// A game stored before the completion status existed counts as complete,
// in the explorer's pages as in the statistics.
TEST_F(GameExplorerTest, GamesWithoutACompletionStatusCountAsTheStatisticsCountThem) {
  fixture_.add({.game_id = "m:complete"});
  fixture_.add({.game_id = "m:older", .completion_status = std::nullopt});
  fixture_.add({.game_id = "m:partial", .completion_status = "incomplete"});
  const Json page = query({});
  EXPECT_EQ(page["total"], 2);
  std::vector<std::string> listed = ids(page);
  // Both games start on the same day and their order is not the point here, so it is evened out
  // first.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"m:complete", "m:older"}));
  Database db = Database::open(fixture_.path());
  // Counts with the statistics' condition directly on the table; the result has to equal the
  // page's total of 2.
  Statement counted = db.prepare("SELECT COUNT(*) FROM games g WHERE " + completed_game_condition());
  ASSERT_TRUE(counted.step());
  EXPECT_EQ(counted.column_int64(0), 2);
}

TEST(GameExplorerDatabaseTest, MissingDatabaseIsAnErrorAndIsNotCreated) {
  TempFolder folder;
  const std::filesystem::path missing = folder / "missing.sqlite3";
  EXPECT_THROW(query_games(missing, {}), SqliteError);
  EXPECT_THROW(game_detail(missing, "m:g1"), SqliteError);
  // SQLite by default creates a file that is not there, so a failed read could otherwise leave an
  // empty database behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Real logs into one database: the explorer lists exactly the complete
// tracked games, finds them by the day of their US start stamps, and reads
// every stored game back in full, incomplete ones included.
TEST(GameExplorerRealLogsTest, ListsAndReadsTheGamesOfRealLogs) {
  const fs::path bo1 = testing::real_log("session_2026-02-23_0000_standard-bo1");
  const fs::path cut_off = testing::real_log("session_2026-04-11_1835_firewall");
  if (bo1.empty() || cut_off.empty())
    TOVRIN_SKIP_WITHOUT_SHARED_DATA() << "No real logs in " << testing::real_logs_folder();
  TempFolder folder;
  write_file(
      folder / "settings.json",
      Json{{"analysis_root", (folder / "data").string()}, {"deck_logs_root", (folder / "Deck Logs").string()}}.dump());
  // Both logs share the settings and the archive, so the second parse adds its games to the
  // database of the first.
  for (const fs::path& log : {bo1, cut_off}) {
    ParseOptions options;
    options.log = log;
    options.cards = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "data" / "reference" / "arena_card_lookup.json.gz";
    options.overrides = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "card_overrides.json";
    options.config = folder / "settings.json";
    options.archive = folder / "archive";
    std::ostringstream warnings;
    run_parse(options, default_parse_stages(), warnings);
  }
  const fs::path db_path = folder / "data" / "mtga_games.sqlite3";
  Database db = Database::open_read_only(db_path);
  // The subquery counts the actions without the explorer's code, as an independent figure for the
  // detail view. Ordering by game_pk puts the complete games in storage order, which the list is
  // compared with below.
  Statement stored = db.prepare(
      "SELECT game_id, completion_status, (SELECT COUNT(*) FROM card_actions a WHERE "
      "a.game_pk = g.game_pk) FROM games g ORDER BY game_pk");
  std::vector<std::string> complete;
  std::size_t games = 0;
  while (stored.step()) {
    ++games;
    const std::string id = stored.column_text(0);
    if (stored.column_text(1) == "complete") complete.push_back(id);
    // The detail is read by path, through its own access to the database, while the statement
    // above is still being stepped.
    const std::optional<Json> detail = game_detail(db_path, id);
    ASSERT_TRUE(detail) << id;
    EXPECT_EQ((*detail)["actions"].size(), static_cast<std::size_t>(stored.column_int64(2))) << id;
    EXPECT_FALSE((*detail)["turn_presentations"].empty()) << id;
  }
  ASSERT_EQ(games, 4u);
  ASSERT_EQ(complete.size(), 2u);

  GameQuery all;
  all.history = "all";
  all.direction = "asc";
  // The complete games share one day, so ascending order falls back to storage order and must
  // equal the list collected above.
  EXPECT_EQ(ids(query_games(db_path, all)), complete);
  GameQuery day = all;
  day.date_from = "2026-02-23";
  day.date_to = "2026-02-23";
  EXPECT_EQ(ids(query_games(db_path, day)), complete);
  // One day later nothing may match, which shows that the filter excludes games as well as finding
  // them.
  day.date_from = day.date_to = "2026-02-24";
  EXPECT_EQ(query_games(db_path, day)["total"], 0);
}

}  // namespace
}  // namespace tovrin
