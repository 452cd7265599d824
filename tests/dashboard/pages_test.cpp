// The dashboard page writer: file names from game ids and deck identifiers,
// the embedded page data that no value can break out of, the trend's
// groupings and notice, the profile card and the summary entry.
#include "dashboard/dashboard_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/build_config.h"
#include "common/files.h"
#include "dashboard/page_names.h"
#include "state/temp_folder.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::RESOURCES;
// Ends the script element it is written into and opens another, so an unescaped copy in a page
// would show up as an extra script tag.
const std::string SCRIPT_BREAK = "</script><script>window.__x=2</script>";

// Counts matches that do not overlap, since each search resumes after the previous match. The part
// must not be empty, or the search would find the same position without end.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Takes the id as Json so that a test can pass null as well as text. The row has ten fields, more
// than the index page embeds.
Json game(const Json& id, const std::string& deck, const std::string& opponent) {
  return Json{
      {"game_id", id},        {"started_at", "2026-03-22T12:00:00"}, {"opponent_name", opponent}, {"outcome", "win"},
      {"format", "Standard"}, {"opponent_commander", nullptr},       {"deck_identifier", deck},   {"max_turn", 7},
      {"import_id", 1},       {"analysis_mode", "tracked"}};
}

// Days 1 to 28 fall in January and later ones in February: day 29 becomes 2026-02-01 and day 31
// becomes 2026-02-03. The dates stay real and ascending up to a count of 56.
Json trend_days(int count) {
  Json rows = Json::array();
  for (int day = 1; day <= count; ++day) {
    char date[32];
    std::snprintf(date, sizeof date, "2026-%02d-%02d", day <= 28 ? 1 : 2, day <= 28 ? day : day - 28);
    rows.push_back(Json{{"date", date}, {"games", 2}, {"wins", 1}, {"losses", 1}, {"unknown", 0}, {"win_rate", 0.5}});
  }
  return rows;
}

// The historical report is named by a path that does not exist; the page tests still expect a link
// for it.
Json deck(const std::string& identifier, const Json& trend) {
  return Json{{"identifier", identifier},
              {"display_name", identifier},
              {"overall", {{"games", 2}, {"wins", 1}, {"losses", 1}, {"win_rate", 0.5}}},
              {"recent", {{"last_10", {{"games", 2}, {"wins", 1}, {"losses", 1}}}}},
              {"trend", trend},
              {"matchups", Json::array()},
              {"top_cards", Json::array()},
              {"search_terms", "deck"},
              {"report_sources", {{"historical", "/nonexistent/H.html"}, {"card_performance", ""}}}};
}

// Each game counts as a win in the totals. The sizes and the copy for "games" are taken before the
// list is moved into "coaching_games"; moving it earlier would leave them an emptied value.
Json data_with(Json decks, Json games, Json profiles) {
  Json data = Json::object();
  data["overall"] = {{"games", games.size()}, {"wins", games.size()}, {"losses", 0}, {"win_rate", 1.0}};
  data["arena_profiles"] = std::move(profiles);
  data["decks"] = std::move(decks);
  data["games"] = games;
  data["coaching_games"] = std::move(games);
  data["limited_events"] = Json::array();
  return data;
}

// The JSON of the page's data script.
Json embedded_data(const std::string& html) {
  const std::string open = "window.DASHBOARD_DATA = ";
  const std::size_t start = html.find(open);
  EXPECT_NE(start, std::string::npos);
  // The first match after the start is the true end, because the embedded JSON holds no less-than
  // sign, as the check below confirms.
  const std::size_t end = html.find(";</script>", start);
  const std::string text = html.substr(start + open.size(), end - start - open.size());
  EXPECT_EQ(text.find('<'), std::string::npos);
  return Json::parse(text);
}

TEST(DashboardPages, FileNamesFromGameIdsAndDeckIdentifiers) {
  // A run of other characters becomes one underscore and underscores at the ends go, so
  // "__a//b::c__" gives a_b_c. The bytes of the accented letters vanish the same way, leaving t. A
  // null, an empty id or ".." has nothing usable left and becomes unknown, while a number is
  // written out as text.
  const std::vector<std::pair<Json, std::string>> companions = {{"7b0e5a1c-3f52:g1", "7b0e5a1c-3f52_g1.html"},
                                                                {nullptr, "unknown.html"},
                                                                {"", "unknown.html"},
                                                                {"__a//b::c__", "a_b_c.html"},
                                                                {"..", "unknown.html"},
                                                                {42, "42.html"},
                                                                {"\xc3\xa9t\xc3\xa9", "t.html"}};
  for (const auto& [id, name] : companions) EXPECT_EQ(companion_file_name(id), name) << id.dump();

  // Deck stems are changed less than companion names: spaces, dots and double underscores stay,
  // and each slash or colon turns into one underscore. So "../../etc" becomes ".._.._etc", one
  // plain name without a folder step; a bare ".." would still be such a step and becomes unknown.
  const std::vector<std::pair<std::string, std::string>> decks = {{"Krenko_Mob_Boss", "Krenko_Mob_Boss"},
                                                                  {"Profile_2__Red_Rush", "Profile_2__Red_Rush"},
                                                                  {"Mono Red", "Mono Red"},
                                                                  {"../../etc", ".._.._etc"},
                                                                  {"a/b", "a_b"},
                                                                  {"..", "unknown"},
                                                                  {"C:evil", "C_evil"},
                                                                  {"trailing.", "trailing."}};
  for (const auto& [identifier, stem] : decks) EXPECT_EQ(deck_file_stem(identifier), stem) << identifier;
  // Long names get the deck folders' bounded form, and stay apart.
  const std::string long_name(228, 'K');
  EXPECT_EQ(deck_file_stem(long_name), bounded_file_name(long_name));
  EXPECT_LE(deck_file_stem(long_name + "/x").size(), MAX_CHOSEN_NAME_BYTES);
  // The two names share their first 228 characters, so a stem made by cutting alone could be the
  // same for both.
  EXPECT_NE(deck_file_stem(long_name + "1"), deck_file_stem(long_name + "2"));

  // The set remembers the names handed out, and the comparison ignores case, so two pages cannot
  // overwrite each other on a file system that does the same. "A_g1.html" therefore clashes with
  // "a_g1.html" and gets _2, and the next clash gets _3.
  std::set<std::string> taken;
  EXPECT_EQ(unique_file_name("a_g1.html", taken), "a_g1.html");
  EXPECT_EQ(unique_file_name("A_g1.html", taken), "A_g1_2.html");
  EXPECT_EQ(unique_file_name("a_g1.html", taken), "a_g1_3.html");
  // An unescaped # would begin the fragment of a link and cut the file name short.
  EXPECT_EQ(link_component("Mono Red#1"), "Mono%20Red%231");
}

TEST(DashboardPages, TrendGroupsByDayIsoWeekAndMonth) {
  // The first two dates lie in ISO week 1 of 2025, although one is in December: 4 games with 2
  // wins give 0.5. 2027-01-01 is a Friday and still belongs to week 53 of 2026. The last two rows,
  // one in another format and one on a day that does not exist, are left out, so four days remain.
  const Json trend = Json::array({Json{{"date", "2024-12-30"}, {"games", 2}, {"wins", 2}, {"losses", 0}},
                                  Json{{"date", "2025-01-02"}, {"games", 2}, {"wins", 0}, {"losses", 2}},
                                  Json{{"date", "2027-01-01"}, {"games", 1}, {"wins", 1}, {"losses", 0}},
                                  Json{{"date", "2027-01-04"}, {"games", 0}, {"wins", 0}, {"losses", 0}},
                                  Json{{"date", "3/4/2025"}, {"games", 9}, {"wins", 9}, {"losses", 0}},
                                  Json{{"date", "2025-02-30"}, {"games", 9}, {"wins", 9}, {"losses", 0}}});
  const Json groups = trend_groupings(trend);
  ASSERT_EQ(groups["daily"].size(), 4u);
  ASSERT_EQ(groups["weekly"].size(), 3u);
  EXPECT_EQ(groups["weekly"][0]["period"], "2025-W01");
  EXPECT_EQ(groups["weekly"][0]["games"], 4);
  EXPECT_EQ(groups["weekly"][0]["win_rate"], 0.5);
  EXPECT_EQ(groups["weekly"][1]["period"], "2026-W53");
  EXPECT_EQ(groups["weekly"][2]["period"], "2027-W01");
  // A period without games gets 0.0 instead of a division by zero.
  EXPECT_EQ(groups["weekly"][2]["win_rate"], 0.0);
  ASSERT_EQ(groups["monthly"].size(), 3u);
  EXPECT_EQ(groups["monthly"][0]["period"], "2024-12");
}

TEST(DashboardPages, WritesTheFolderWithSafeNamesAndUnbreakableData) {
  testing::TempFolder root;
  // Both "m1:g1" and "m1_g1" map to m1_g1.html, so the second companion must take m1_g1_2.html.
  // The opponent names carry markup that would end a script, open a comment or close an attribute.
  Json games = Json::array({game("m1:g1", "Deck/One", SCRIPT_BREAK), game("m1_g1", "Deck/One", "<!--<script>"),
                            game(nullptr, "Krenko", "\"><img src=x onerror=\"window.__x=1\">")});
  Json data = data_with(Json::array({deck("Deck/One", trend_days(31)), deck("Krenko", trend_days(30))}), games,
                        Json::array({Json{{"profile_id", 1}, {"friendly_label", "Main"}}}));
  const Json result = write_dashboard(data, root.path(), RESOURCES);
  const fs::path dashboard = root / "Dashboard";

  EXPECT_EQ(result["mode"], "offline_static_html");
  EXPECT_EQ(result["tracked_decks"], 2);
  EXPECT_EQ(result["tracked_games"], 3);
  EXPECT_EQ(result["limited_games"], 0);
  EXPECT_EQ(result["deck_pages"][0]["path"], (dashboard / "decks" / "Deck_One.html").string());
  std::vector<std::string> companions;
  for (const Json& entry : result["coaching_companions"]) companions.push_back(fs::path(entry["path"]).filename());
  EXPECT_EQ(companions, (std::vector<std::string>{"m1_g1.html", "m1_g1_2.html", "unknown.html"}));
  for (const Json& entry : result["coaching_companions"]) EXPECT_TRUE(fs::exists(entry["path"].get<std::string>()));
  for (const char* asset :
       {"dashboard.css", "dashboard.js", "companion.js", "tovrin-logo.png", "tovrin-wordmark-dark.png"})
    EXPECT_TRUE(fs::exists(dashboard / "assets" / asset)) << asset;
  EXPECT_EQ(read_file(dashboard / "assets" / "dashboard.js"),
            read_file(RESOURCES / "assets" / "dashboard" / "dashboard.js"));

  // The stored data and the in-memory rows carry the companion paths.
  const Json stored = Json::parse(read_file(dashboard / "dashboard_data.json"));
  EXPECT_EQ(stored["games"][1]["companion_path"], "coaching/m1_g1_2.html");
  EXPECT_EQ(data["coaching_games"][2]["companion_path"], "coaching/unknown.html");
  // The link starts from decks/, where the page lies, so it climbs one level before it enters
  // reports/.
  EXPECT_EQ(stored["decks"][0]["report_links"]["historical"], "../reports/Deck_One/historical.html");
  EXPECT_TRUE(fs::is_directory(dashboard / "reports" / "Deck_One"));

  const std::string index = read_file(dashboard / "index.html");
  const Json embedded = embedded_data(index);
  EXPECT_EQ(embedded["games"][0]["opponent_name"], SCRIPT_BREAK);
  EXPECT_EQ(embedded["games"][0].size(), 9u);
  // A third tag would mean that an opponent name had opened a script of its own.
  EXPECT_EQ(occurrences(index, "<script"), 2u);
  EXPECT_NE(index.find("href=\"decks/Deck_One.html\""), std::string::npos);
  EXPECT_NE(index.find("data-companion=\"coaching/m1_g1_2.html\""), std::string::npos);
  EXPECT_EQ(index.find("<img src=x"), std::string::npos);
  EXPECT_EQ(index.find("All Arena Profiles"), std::string::npos);

  const std::string deck_page = read_file(dashboard / "decks" / "Deck_One.html");
  // The deck page embeds its own two games and not the third, which belongs to Krenko.
  EXPECT_EQ(embedded_data(deck_page)["games"].size(), 2u);
  EXPECT_NE(deck_page.find("<body data-deck=\"Deck/One\">"), std::string::npos);
  // The deck has 31 daily rows; the latest 30 are drawn and the notice counts the one left out.
  // Krenko, with exactly 30, gets an empty notice.
  EXPECT_EQ(occurrences(deck_page, "class=\"trend-bar\""), 30u);
  EXPECT_NE(deck_page.find("Showing the latest 30 daily bars; 1 older period(s) are hidden."), std::string::npos);
  EXPECT_NE(
      deck_page.find("href=\"../reports/Deck_One/historical.html\" target=\"_blank\" rel=\"noopener noreferrer\""),
      std::string::npos);
  const std::string krenko = read_file(dashboard / "decks" / "Krenko.html");
  EXPECT_EQ(occurrences(krenko, "class=\"trend-bar\""), 30u);
  EXPECT_NE(krenko.find("<p id=\"trend-older\" class=\"trend-notice\"></p>"), std::string::npos);
  EXPECT_NE(krenko.find("No card observations."), std::string::npos);
  EXPECT_NE(krenko.find("No matchup data."), std::string::npos);

  const std::string companion = read_file(dashboard / "coaching" / "unknown.html");
  EXPECT_EQ(occurrences(companion, "<script"), 1u);
  EXPECT_NE(companion.find("&quot;&gt;&lt;img src=x onerror=&quot;window.__x=1&quot;&gt;"), std::string::npos);
  EXPECT_NE(companion.find("No supported coaching highlight was generated."), std::string::npos);
  EXPECT_NE(companion.find("Ending Not Resolved"), std::string::npos);
}

TEST(DashboardPages, WritesThePagesOfDecksWithLongNames) {
  testing::TempFolder root;
  // The names differ after 240 shared characters, so a file name that was merely cut would make
  // both decks share a page.
  const std::string first = std::string(240, 'M') + " One";
  const std::string second = std::string(240, 'M') + " Two";
  Json data = data_with(Json::array({deck(first, trend_days(2)), deck(second, trend_days(2))}),
                        Json::array({game("g1", first, "A"), game("g2", second, "B")}), Json::array());
  const Json result = write_dashboard(data, root.path(), RESOURCES);
  ASSERT_EQ(result["deck_pages"].size(), 2u);
  const fs::path one = result["deck_pages"][0]["path"].get<std::string>();
  const fs::path two = result["deck_pages"][1]["path"].get<std::string>();
  EXPECT_NE(one, two);
  for (const fs::path& page : {one, two}) {
    EXPECT_TRUE(fs::is_regular_file(page)) << page;
    // The five extra bytes are for ".html", as the limit applies to the stem.
    EXPECT_LE(page.filename().string().size(), MAX_CHOSEN_NAME_BYTES + 5) << page;
    EXPECT_TRUE(fs::is_directory(root / "Dashboard" / "reports" / page.stem())) << page;
  }
  EXPECT_NE(read_file(one).find("<body data-deck=\"" + first + "\">"), std::string::npos);
}

TEST(DashboardPages, RemovesTheTemporariesOfAKilledParse) {
  testing::TempFolder root;
  const fs::path dashboard = root / "Dashboard";
  const std::string own = "." + std::to_string(::getpid()) + ".0123456789ab.tmp";
  // These names hold another number where own has the id of this process. write_dashboard must
  // remove them and keep own, whose process is still running. They lie at the top, in decks/ and
  // in a report subfolder, so the cleaning has to reach each of these depths.
  const std::vector<fs::path> gone = {dashboard / "dashboard_data.json.999999998.0123456789ab.tmp",
                                      dashboard / "decks" / "Krenko.html.999999998.abcdef012345.tmp",
                                      dashboard / "reports" / "Krenko" / "historical.html.999999998.abcdef012345.tmp"};
  const fs::path running = dashboard / "coaching" / ("g1.html" + own);
  for (const fs::path& path : gone) write_file(path, "torn");
  write_file(running, "being written");
  Json data =
      data_with(Json::array({deck("Krenko", trend_days(2))}), Json::array({game("g1", "Krenko", "A")}), Json::array());
  write_dashboard(data, root.path(), RESOURCES);
  for (const fs::path& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(running));
}

TEST(DashboardPages, OverviewNamesEveryProfileAndSaysWhenThereAreNoGames) {
  testing::TempFolder root;
  // The profiles show the order in which a name is chosen: friendly_label, then player_name when
  // the label is null, then "Profile" with the id. The deck's trend is empty, which leads to the
  // notice that more sessions are needed.
  Json data = data_with(Json::array({deck("Empty_Deck", Json::array())}), Json::array(),
                        Json::array({Json{{"profile_id", 1}, {"friendly_label", "Main"}},
                                     Json{{"profile_id", 2}, {"friendly_label", nullptr}, {"player_name", "Tom & Co"}},
                                     Json{{"profile_id", 3}}}));
  write_dashboard(data, root.path(), RESOURCES);
  const std::string index = read_file(root / "Dashboard" / "index.html");
  EXPECT_NE(index.find("This aggregate view includes Main, Tom &amp; Co, Profile 3."), std::string::npos);
  EXPECT_NE(index.find("No completed games are available."), std::string::npos);
  const std::string deck_page = read_file(root / "Dashboard" / "decks" / "Empty_Deck.html");
  EXPECT_NE(deck_page.find("More sessions are needed."), std::string::npos);
}

TEST(DashboardPages, MissingScriptIsAClearError) {
  testing::TempFolder root;
  // The assets folder exists but is empty, so the missing file itself has to be reported, with the
  // page writer's own error type.
  fs::create_directories(root / "resources" / "assets");
  Json data = data_with(Json::array(), Json::array(), Json::array());
  EXPECT_THROW(write_dashboard(data, root / "out", root / "resources"), DashboardPagesError);
}

}  // namespace
}  // namespace tovrin
