/*
 * Turns the dashboard data into a folder of static HTML: an index page, one page per deck with
 * copies of its reports, and one companion page per coaching game. Small functions each return a
 * piece of markup, overview_body and deck_body join the pieces, and page_shell wraps them with the
 * header, the embedded data and the script. Both write_dashboard overloads keep one order: names
 * and links are put into the data, the folder lock is taken, leftovers are removed, the data is
 * stored, and write_pages then makes the files. The names must come first because the stored data,
 * the links in the markup and the file paths all rely on them.
 */
#include "dashboard/dashboard_pages.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "analysis/statistics_records.h"
#include "common/files.h"
#include "common/text.h"
#include "common/worker_pool.h"
#include "dashboard/companion_page.h"
#include "dashboard/dashboard_data.h"
#include "dashboard/page_names.h"
#include "dashboard/report_shell.h"
#include "platform/host_system.h"
#include "platform/process.h"
#include "state/app_paths.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

constexpr const char* DOT = " \u00b7 ";
constexpr const char* EN_DASH = "\u2013";
constexpr const char* EM_DASH = "\u2014";
// Caps the buttons shown for one tracked deck in the coaching library. The deck's summary still
// counts all its games, and limited events are listed without this cap.
constexpr std::size_t LIBRARY_GAMES = 12;
constexpr std::size_t LISTED_ROWS = 8;
// The members of a game copied into a page's embedded index. Each data-sort key in the explorer's
// table head is among them, so a new sortable column needs its key here too.
constexpr const char* EMBEDDED_KEYS[] = {"game_id",         "started_at", "opponent_name",
                                         "outcome",         "format",     "opponent_commander",
                                         "deck_identifier", "max_turn",   "import_id"};
// Optional images: write_pages passes over one that is not installed, and brand_image then leaves
// it out of the header. The files of PAGE_SCRIPTS are required, and a missing one stops the write
// with an error.
constexpr const char* BRAND_IMAGES[] = {"tovrin-logo.png", "tovrin-wordmark-dark.png"};
constexpr const char* PAGE_SCRIPTS[] = {"dashboard.css", "dashboard.js", "companion.js"};
constexpr const char* TASKBAR = platform::WINDOWS_HOST ? "the Windows taskbar" : "the taskbar";

std::string esc(std::string_view text) { return html_escape(text); }

// A count that is missing or is no whole number reads as 0, so an incomplete record still prints,
// as 0–0.
long long whole(const Json& object, const char* key) { return json_whole_number(json_member(object, key)).value_or(0); }

// Wins and losses only: 3 wins and 2 losses in 6 games read 3–2, and the sixth game shows only
// where the games count is printed as well.
std::string record_text(const Json& record) {
  return std::to_string(whole(record, "wins")) + EN_DASH + std::to_string(whole(record, "losses"));
}

// The rate is a fraction from 0 to 1, and callers that need a percentage multiply by 100
// themselves. A rate that is not a number counts as 0.0, so use this only where "no rate" and
// "never won" may look alike; card_section tells them apart on its own.
double rate_of(const Json& record) {
  const Json& rate = json_member(record, "win_rate");
  return rate.is_number() ? rate.get<double>() : 0.0;
}

std::string plural(std::size_t count, const char* noun) { return std::to_string(count) + " " + noun + "(s)"; }

std::string outcome_word(const Json& game) { return title_cased(text_or(game, "outcome", "Unknown")); }

// Where a page of the folder refers to the deck: its page and report
// folder share one name.
struct DeckNames {
  // Filled by attach_links and read with at(), which throws for an unknown identifier. The decks
  // being rendered must therefore be the ones the names were made from.
  std::map<std::string, std::string> stems;  // identifier -> stem
};

// ---- Trend ----

// The ISO week "YYYY-Www" of a civil date.
std::string iso_week(const std::chrono::year_month_day& date) {
  using namespace std::chrono;
  const sys_days day(date);
  const weekday wd(day);
  const unsigned iso_day = wd.iso_encoding();  // Monday 1 .. Sunday 7
  // The Thursday of a Monday-to-Sunday week decides which year the week belongs to. Friday
  // 2021-01-01 has iso_day 5, so its Thursday is 2020-12-31; that lies 365 days after 2020-01-01,
  // and 365 / 7 + 1 gives 2020-W53. Taking the year from the date itself would put this day in a
  // week of 2021.
  const sys_days thursday = day + days(4 - static_cast<int>(iso_day));
  const year iso_year = year_month_day(thursday).year();
  const sys_days first = sys_days(iso_year / January / 1);
  const int week = static_cast<int>((thursday - first).count() / 7) + 1;
  std::string text = std::to_string(static_cast<int>(iso_year)) + "-W";
  // The padding makes text order equal time order, which the sorted map of periods depends on:
  // without it W10 would come before W9.
  if (week < 10) text += "0";
  return text + std::to_string(week);
}

// Accepts exactly ten characters shaped YYYY-MM-DD that name a real day, and returns nothing for
// the rest. The digits are checked before std::stoi sees them, so it cannot throw here, and ok()
// turns away dates such as 2023-02-30.
std::optional<std::chrono::year_month_day> trend_date(const Json& row) {
  const std::string text = text_or(row, "date", "");
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(std::stoi(text.substr(0, 4))),
                                         std::chrono::month(unsigned(std::stoi(text.substr(5, 2)))),
                                         std::chrono::day(unsigned(std::stoi(text.substr(8, 2))))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// Running sums of one day, week or month. The zero defaults let trend_groupings add to an entry
// that the map has only just created.
struct Period {
  long long games = 0, wins = 0, losses = 0;
};

// The rows come out in key order, oldest first, and trend_bars counts on that when it keeps the
// tail.
Json period_rows(const std::map<std::string, Period>& periods) {
  Json rows = Json::array();
  for (const auto& [key, period] : periods) {
    Json row = Json::object();
    row["period"] = key;
    row["games"] = period.games;
    row["wins"] = period.wins;
    row["losses"] = period.losses;
    // The rate is taken from the summed counts, not averaged over the rows that went in. A week of
    // one day with 1 win in 1 game and another with 1 win in 3 games has 2 / 4 = 0.5, where the
    // mean of the daily rates would be about 0.67. A period with no games gets 0.0 instead of a
    // division by zero.
    row["win_rate"] = period.games ? double(period.wins) / double(period.games) : 0.0;
    rows.push_back(std::move(row));
  }
  return rows;
}

// A week with 3 wins and 1 loss in 4 games reads "2024-W05 · 4 games · 3–1 · 75%". The result is
// plain text, and trend_bars escapes it before using it in attributes and markup.
std::string bar_label(const Json& period) {
  return text_or(period, "period", "") + DOT + std::to_string(whole(period, "games")) + " games" + DOT +
         record_text(period) + DOT + std::to_string(std::lround(rate_of(period) * 100.0)) + "%";
}

std::string trend_bars(const Json& periods) {
  if (periods.empty()) return "<p class=\"empty\">More sessions are needed.</p>";
  std::string html;
  // Keeps the newest periods: with a limit of 30, a list of 35 starts at index 5. The comparison
  // comes first because the sizes are unsigned and a shorter list would wrap around in the
  // subtraction.
  const std::size_t from = periods.size() > DAILY_TREND_BARS ? periods.size() - DAILY_TREND_BARS : 0;
  for (std::size_t i = from; i < periods.size(); ++i) {
    // A period without a win would have a bar of no height, so the height never drops below 3
    // percent. The label still gives the true rate.
    const double height = std::max(3.0, rate_of(periods[i]) * 100.0);
    char style[32];
    std::snprintf(style, sizeof style, "height:%.1f%%", height);
    const std::string label = esc(bar_label(periods[i]));
    html += "<div class=\"trend-bar\" style=\"" + std::string(style) + "\" title=\"" + label + "\" data-label=\"" +
            label + "\"><span class=\"bar-label\">" + label + "</span></div>";
  }
  return html;
}

// ---- Page parts ----

std::string brand_image(const fs::path& assets, const std::string& prefix, const char* file, const char* css,
                        const std::string& alt) {
  std::error_code error;
  // The image is looked for in the dashboard's own assets folder, so write_pages has to copy the
  // images before it builds the first page. The prefix only shapes the link and plays no part in
  // this check.
  if (!fs::is_regular_file(assets / file, error)) return {};
  return "<img class=\"" + std::string(css) + "\" src=\"" + prefix + "assets/" + file + "\" alt=\"" + esc(alt) + "\">";
}

std::string metric(const char* label, const std::string& value) {
  return "<div class=\"metric card\"><span class=\"metric-label\">" + esc(label) +
         "</span><strong class=\"metric-value\">" + esc(value) + "</strong></div>";
}

std::string hero(const std::vector<std::pair<const char*, std::string>>& metrics) {
  std::string html = "<section class=\"hero span-12\">";
  for (const auto& [label, value] : metrics) html += metric(label, value);
  return html + "</section>\n";
}

// The chosen value is compared by its text, not by its pointer. Values go into the attribute as
// they are, so they must be plain literals; labels are escaped.
std::string option_list(const std::vector<std::pair<const char*, const char*>>& options, const char* chosen) {
  std::string html;
  for (const auto& [value, label] : options) {
    html += "<option value=\"" + std::string(value) + "\"" + (std::string_view(value) == chosen ? " selected" : "") +
            ">" + esc(label) + "</option>";
  }
  return html;
}

// Only the frame of the explorer: the table body, the counts and the page status are left empty,
// and the deck filter holds just "All decks". The rows and deck names travel separately in the
// JSON made by page_data, so the element ids and data-sort keys are what ties the two together.
std::string explorer_section() {
  std::string html = "<section class=\"card span-12 explorer\" id=\"game-explorer\">\n<h2>Game Explorer</h2>\n";
  html += "<div class=\"filters\">";
  html +=
      "<label class=\"filter-search\">Search<input id=\"game-search\" type=\"search\" "
      "placeholder=\"Search opponent, commander, or game ID\" autocomplete=\"off\"></label>";
  html += "<label>Deck<select id=\"deck-filter\"><option value=\"\">All decks</option></select></label>";
  html += "<label>Result<select id=\"result-filter\">" +
          option_list({{"", "All results"}, {"win", "Wins"}, {"loss", "Losses"}}, "") + "</select></label>";
  html += "<label>Game Quality<select id=\"quality-filter\">" +
          option_list({{"", "All Qualities"},
                       {"early_concession", "Early Concession"},
                       {"long_attrition", "Long Attrition"},
                       {"blowout", "Blowout"},
                       {"insufficient_evidence", "Insufficient Evidence"}},
                      "") +
          "</select></label>";
  html += "<label>History<select id=\"history-filter\">" +
          option_list({{"recent", "Recent 6 Months"}, {"all", "Full History"}}, "recent") + "</select></label>";
  html += "<label>Games Per Page<select id=\"page-size\">" +
          option_list({{"10", "10"}, {"25", "25"}, {"50", "50"}, {"100", "100"}}, "25") + "</select></label>";
  html += "</div>\n<p class=\"explorer-status\"><span id=\"games-count\"></span><span id=\"page-count\"></span></p>\n";
  html += "<div class=\"table-wrap\"><table class=\"games-table\"><thead><tr>";
  for (const auto& [key, label] :
       std::vector<std::pair<const char*, const char*>>{{"started_at", "Game Date"},
                                                        {"outcome", "Result"},
                                                        {"opponent_name", "Opponent"},
                                                        {"opponent_commander", "Commander / Format"},
                                                        {"deck_identifier", "Deck"},
                                                        {"max_turn", "Turns"}}) {
    html += "<th data-sort=\"" + std::string(key) + "\" tabindex=\"0\" title=\"Sort this column\" scope=\"col\">" +
            esc(label) + "</th>";
  }
  html += "</tr></thead><tbody id=\"game-body\"></tbody></table></div>\n<div class=\"pagination\">";
  for (const auto& [id, label] : std::vector<std::pair<const char*, const char*>>{{"first-page", "First Page"},
                                                                                  {"previous-page", "Previous"},
                                                                                  {"next-page", "Next"},
                                                                                  {"last-page", "Last Page"}}) {
    html += "<button type=\"button\" id=\"" + std::string(id) + "\">" + label + "</button>";
  }
  return html + "</div>\n</section>\n";
}

// The page data: every deck's name and at most 25 game index rows, with
// every "<" written as \u003c so that no value closes the script or opens
// a comment in it.
std::string page_data(const Json& data, const std::string& deck) {
  Json decks = Json::array();
  for (const Json& entry : json_member(data, "decks")) {
    Json row = Json::object();
    row["identifier"] = json_member(entry, "identifier");
    row["display_name"] = json_member(entry, "display_name");
    decks.push_back(std::move(row));
  }
  Json games = Json::array();
  for (const Json& game : json_member(data, "games")) {
    // The limit counts the rows taken, not the games looked at. On a deck page the loop therefore
    // passes over other decks' games until this deck has its share or the list ends. The rows keep
    // the order of the data, so the newest are embedded only if the data has them first.
    if (games.size() == EMBEDDED_GAMES) break;
    // The overview passes an empty deck and takes games of every deck.
    if (!deck.empty() && text_or(game, "deck_identifier", "") != deck) continue;
    Json row = Json::object();
    for (const char* key : EMBEDDED_KEYS) row[key] = json_member(game, key);
    games.push_back(std::move(row));
  }
  Json embedded = Json::object();
  embedded["decks"] = std::move(decks);
  embedded["games"] = std::move(games);
  return script_json(embedded);
}

// What differs from page to page. The title and deck are escaped by page_shell, while body and
// data_json are inserted as they stand, so the body must already be finished markup and data_json
// must come from script_json.
struct Shell {
  std::string title;
  std::string deck;    // empty on the overview
  // Leads from the page back to the dashboard's root: empty for index.html, "../" for a page in
  // decks/. A wrong prefix breaks the stylesheet, script, image and overview links together.
  std::string prefix;  // "" or "../"
  std::string body;    // escaped
  std::string data_json;
};

std::string page_shell(const Shell& page, const fs::path& assets) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + esc(page.title) + DOT + "Tovrin</title>\n";
  html += "<link rel=\"stylesheet\" href=\"" + page.prefix + "assets/dashboard.css\">\n</head>\n";
  html += "<body data-deck=\"" + esc(page.deck) + "\">\n";
  html +=
      "<div id=\"parse-success\" class=\"success-banner\" role=\"status\">Your games were parsed successfully. "
      "Tovrin is still running in the background.</div>\n";
  html += "<main class=\"page\">\n<header class=\"site-header\">\n<div class=\"brand\">";
  html += brand_image(assets, page.prefix, "tovrin-logo.png", "brand-icon", "");
  html += "<div class=\"brand-title\">";
  html += brand_image(assets, page.prefix, "tovrin-wordmark-dark.png", "wordmark",
                      std::string("Tovrin") + " " + EM_DASH + " evidence-based coaching from your own games");
  html += "<p class=\"eyebrow\">Local analytics" + std::string(DOT) + "Version " + esc(VERSION) + "</p>";
  html += "<h1>" + esc(page.title) + "</h1><p class=\"subtitle\">Tovrin Dashboard</p></div></div>\n";
  html += "<nav class=\"site-nav\"><a href=\"" + page.prefix +
          "index.html\">Overview</a><a id=\"open-tovrin\" href=\"tovrin://open\">Open Tovrin</a></nav>\n</header>\n";
  html += "<div class=\"grid\">\n" + page.body;
  html +=
      "<section class=\"card span-12 notice methodology\"><p>Coaching findings preserve confidence and uncertainty. "
      "Correlations do not prove causation.</p></section>\n</div>\n</main>\n";
  html +=
      "<dialog id=\"game-dialog\" aria-labelledby=\"dialog-title\"><div class=\"dialog-head\"><h2 id=\"dialog-title\">"
      "</h2><button type=\"button\" class=\"close\">Close</button></div><div id=\"dialog-body\"></div></dialog>\n";
  html +=
      "<p id=\"open-fallback\" class=\"open-fallback\" role=\"status\" hidden>Tovrin could not be opened "
      "automatically. Look for the Tovrin icon on " +
      std::string(TASKBAR) + " or in the system tray.</p>\n";
  // The data is assigned before dashboard.js is loaded. Plain scripts run in document order, so
  // the script finds both this value and the trend data inside the body already set.
  html += "<script>window.DASHBOARD_DATA = " + page.data_json + ";</script>\n";
  html += "<script src=\"" + page.prefix + "assets/dashboard.js\"></script>\n</body>\n</html>\n";
  return html;
}

std::string start_text(const Json& game, const char* fallback) { return text_or(game, "started_at", fallback); }

std::string deck_link(const DeckNames& names, const std::string& identifier, const std::string& prefix) {
  return prefix + "decks/" + link_component(names.stems.at(identifier)) + ".html";
}

// Only the file name is encoded, so the slash after "coaching" stays a separator. For
// "coaching/abc.html" the slash is at 8 and the name starts at 9; a path without a slash is taken
// whole, because npos + 1 wraps to 0. A game without a path gets the name unknown.html.
std::string companion_link(const Json& game, const std::string& prefix) {
  const std::string path = text_or(game, "companion_path", "coaching/unknown.html");
  return prefix + "coaching/" + link_component(path.substr(path.find('/') + 1));
}

std::string profile_card(const Json& profiles) {
  // With one profile there is nothing to tell apart, so the card appears only from two profiles
  // on.
  if (!profiles.is_array() || profiles.size() < 2) return {};
  std::string names;
  for (const Json& profile : profiles) {
    // The first name that is not empty wins: the friendly label, then the player name, then
    // "Profile" with the id.
    std::string name = text_or(profile, "friendly_label", "");
    if (name.empty()) name = text_or(profile, "player_name", "");
    if (name.empty()) name = "Profile " + text_or(profile, "profile_id", "");
    names += (names.empty() ? "" : ", ") + name;
  }
  return "<section class=\"card span-12 profiles\"><h2>All Arena Profiles</h2><p>This aggregate view includes " +
         esc(names) + ". Decks and games remain labeled and stored separately by Arena profile.</p></section>\n";
}

std::string coaching_library(const Json& data) {
  std::string html =
      "<section class=\"card span-12 library\" id=\"coaching-library\">\n<h2>Coaching Library</h2>\n"
      "<p class=\"muted\">Choose a deck, then open a game beside your AI coaching conversation.</p>\n";
  bool any = false;
  for (const Json& deck : json_member(data, "decks")) {
    const std::string identifier = text_or(deck, "identifier", "");
    // Pointers into the data spare a copy of each game, which may be large. They hold because the
    // data is const here and does not change while the library is built.
    std::vector<const Json*> games;
    for (const Json& game : json_member(data, "games"))
      if (text_or(game, "deck_identifier", "") == identifier) games.push_back(&game);
    // A deck without games is left out. If no deck has any and there are no limited events either,
    // the closing message about no completed games is shown.
    if (games.empty()) continue;
    any = true;
    html += "<details class=\"library-deck\"><summary>" + esc(text_or(deck, "display_name", identifier)) + DOT +
            plural(games.size(), "game") + "</summary><div class=\"library-games\">";
    for (std::size_t i = 0; i < games.size() && i < LIBRARY_GAMES; ++i) {
      const Json& game = *games[i];
      // A tracked game is named by the opposing commander where one is known, else by the
      // opponent. Limited games below use the opponent's name alone.
      std::string against = text_or(game, "opponent_commander", "");
      if (against.empty()) against = text_or(game, "opponent_name", "Unknown");
      html += "<button type=\"button\" class=\"library-game\" data-companion=\"" + esc(companion_link(game, "")) +
              "\">" + esc(start_text(game, "Date unknown") + DOT + outcome_word(game) + " vs " + against) + "</button>";
    }
    html += "</div></details>\n";
  }
  const Json& events = json_member(data, "limited_events");
  if (events.is_array() && !events.empty()) {
    any = true;
    html += "<h3 class=\"library-limited\">Limited Events" + std::string(DOT) + "Post-game coaching only</h3>\n";
    for (const Json& event : events) {
      const Json& games = json_member(event, "games");
      html += "<details class=\"library-deck limited\"><summary>" +
              esc(text_or(event, "display_name", "Limited Event")) + DOT + plural(games.size(), "game") +
              "</summary><div class=\"library-games\">";
      for (const Json& game : games) {
        // A limited game is an ordinary link into a new tab, unlike the tracked games above, whose
        // buttons only carry their target in data-companion and do nothing without a script. The
        // noopener keeps the new tab from reaching back to this page.
        html += "<a class=\"library-game\" href=\"" + esc(companion_link(game, "")) +
                "\" target=\"_blank\" rel=\"noopener\">" +
                esc(start_text(game, "Date unknown") + DOT + outcome_word(game) + " vs " +
                    text_or(game, "opponent_name", "Unknown")) +
                "</a>";
      }
      html += "</div></details>\n";
    }
  }
  if (!any) html += "<p class=\"empty\">No completed games are available.</p>\n";
  return html + "</section>\n";
}

std::string deck_overview(const Json& data, const DeckNames& names) {
  std::string html = "<section class=\"card span-12 deck-overview\" id=\"deck-overview\">\n<h2>Deck overview</h2>\n";
  html +=
      "<div class=\"deck-tools\"><label>Find a deck<input id=\"deck-search\" type=\"search\" "
      "placeholder=\"Deck name, commander, color, or format\" autocomplete=\"off\"></label>"
      "<div class=\"deck-paging\"><button type=\"button\" id=\"previous-decks\">Previous</button>"
      "<span id=\"deck-page-status\"></span><button type=\"button\" id=\"next-decks\">Next</button></div></div>\n";
  html += "<div class=\"deck-grid\">";
  for (const Json& deck : json_member(data, "decks")) {
    const std::string identifier = text_or(deck, "identifier", "");
    const std::string name = text_or(deck, "display_name", identifier);
    std::string search = text_or(deck, "search_terms", "");
    // A deck without search terms can still be found by its name in lower case.
    if (search.empty()) search = lower(name);
    const Json& overall = json_member(deck, "overall");
    char width[32];
    // The bar's width is the win rate itself: 0.625 gives width:62.5%. Unlike the trend bars it
    // has no minimum, so a deck without a win shows an empty bar.
    std::snprintf(width, sizeof width, "width:%.1f%%", rate_of(overall) * 100.0);
    html += "<a class=\"deck-card card\" href=\"" + esc(deck_link(names, identifier, "")) +
            "\" data-deck-card data-name=\"" + esc(search) +
            "\"><span class=\"eyebrow\">Tracked deck</span><strong class=\"deck-name\">" + esc(name) +
            "</strong><span class=\"deck-record\">" + esc(record_text(overall)) + "</span><span class=\"deck-rate\">" +
            esc(percent_text(rate_of(overall))) + " win rate</span><span class=\"rate-bar\"><span style=\"" + width +
            "\"></span></span></a>";
  }
  return html + "</div>\n</section>\n";
}

std::string overview_body(const Json& data, const DeckNames& names) {
  const Json& overall = json_member(data, "overall");
  std::string html = hero({{"Tracked games", std::to_string(whole(overall, "games"))},
                           {"Record", record_text(overall)},
                           {"Win rate", percent_text(rate_of(overall))},
                           {"Decks", std::to_string(json_member(data, "decks").size())}});
  html += profile_card(json_member(data, "arena_profiles"));
  html += coaching_library(data);
  html += deck_overview(data, names);
  return html + explorer_section();
}

std::string trend_section(const Json& deck) {
  // The grouping is done once and used twice. The daily bars are drawn into the markup, so the
  // chart shows without a script, and all three groupings go whole into DASHBOARD_TREND for the
  // weekly and monthly buttons.
  const Json groupings = trend_groupings(json_member(deck, "trend"));
  // trend_groupings sets this key even when the trend has no usable row, so the lookup on a const
  // object finds it.
  const Json& daily = groupings["daily"];
  std::string notice;
  // The same test as in trend_bars, so the notice appears exactly when bars were left out. With a
  // limit of 30, 35 days give "5 older period(s) are hidden."
  if (daily.size() > DAILY_TREND_BARS) {
    notice = "Showing the latest 30 daily bars; " + std::to_string(daily.size() - DAILY_TREND_BARS) +
             " older period(s) are hidden.";
  }
  std::string html = "<section class=\"card span-8 trend\">\n<h2>Win-rate trend</h2>\n<div class=\"trend-buttons\">";
  html +=
      "<button type=\"button\" data-trend=\"daily\" class=\"active\" aria-pressed=\"true\">Daily</button>"
      "<button type=\"button\" data-trend=\"weekly\" aria-pressed=\"false\">Weekly</button>"
      "<button type=\"button\" data-trend=\"monthly\" aria-pressed=\"false\">Monthly</button></div>\n";
  html += "<div id=\"trend-chart\" class=\"trend-chart\">" + trend_bars(daily) + "</div>\n";
  html += "<p id=\"trend-older\" class=\"trend-notice\">" + esc(notice) + "</p>\n";
  html += "<script>window.DASHBOARD_TREND = " + script_json(groupings) + ";</script>\n</section>\n";
  return html;
}

std::string reports_section(const Json& deck) {
  // attach_links wrote these links relative to the decks folder, with the stem already encoded, so
  // they fit a deck page and not the overview.
  const Json& links = json_member(deck, "report_links");
  std::string html = "<section class=\"card span-4 reports\">\n<h2>Reports</h2>\n<div class=\"report-links\">";
  for (const auto& [key, label] : {std::pair{"historical", "Historical statistics \u2197"},
                                   std::pair{"card_performance", "Card performance \u2197"}}) {
    html += "<a class=\"button\" href=\"" + esc(text_or(links, key, "")) +
            "\" target=\"_blank\" rel=\"noopener noreferrer\">" + label + "</a>";
  }
  return html + "</div>\n</section>\n";
}

std::string card_section(const Json& deck) {
  std::string html = "<section class=\"card span-6 top-cards\">\n<h2>Card performance</h2>\n";
  const Json& cards = json_member(deck, "top_cards");
  if (!cards.is_array() || cards.empty()) return html + "<p class=\"empty\">No card observations.</p>\n</section>\n";
  html += "<ul class=\"plain-list\">";
  for (std::size_t i = 0; i < cards.size() && i < LISTED_ROWS; ++i) {
    const Json& card = cards[i];
    const Json& rate = json_member(card, "win_rate_when_drawn");
    // A card with no rate shows a dash, which keeps it apart from one that was drawn and never
    // won, shown as 0%. Halves round away from zero, so 0.625 reads 63%.
    const std::string rate_text =
        rate.is_number() ? std::to_string(std::lround(rate.get<double>() * 100.0)) + "%" : std::string(EM_DASH);
    html += "<li><strong>" + esc(text_or(card, "card_name", "Unknown")) + "</strong><span class=\"muted\">" +
            esc("Drawn " + std::to_string(whole(card, "games_drawn")) + DOT + "Played " +
                std::to_string(whole(card, "games_played")) + DOT + "Draw win rate " + rate_text) +
            "</span></li>";
  }
  return html + "</ul>\n</section>\n";
}

std::string matchup_section(const Json& deck) {
  const Json& rows = json_member(deck, "matchups");
  bool commanders = false;
  // One row that names a commander is enough to head the whole list "Commander Matchups".
  if (rows.is_array())
    for (const Json& row : rows) commanders = commanders || (row.is_object() && row.contains("opponent_commander"));
  std::string html = std::string("<section class=\"card span-6 matchups\">\n<h2>") +
                     (commanders ? "Commander Matchups" : "Opponent Matchups") + "</h2>\n";
  if (!rows.is_array() || rows.empty()) return html + "<p class=\"empty\">No matchup data.</p>\n</section>\n";
  html += "<ul class=\"plain-list\">";
  for (std::size_t i = 0; i < rows.size() && i < LISTED_ROWS; ++i) {
    // The matchup's name may sit under different keys, so it is taken from the first member that
    // is not one of the counts. The loop ends at that member even if it is empty or not text, and
    // the row then keeps "Unknown". A new count added to the rows must join the skipped keys, or
    // it could be taken for the name.
    std::string value = "Unknown";
    if (rows[i].is_object())
      for (const auto& [key, item] : rows[i].items()) {
        if (key == "wins" || key == "games" || key == "losses" || key == "unknown" || key == "win_rate") continue;
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) value = item.get<std::string>();
        break;
      }
    html +=
        "<li><strong>" + esc(value) + "</strong><span class=\"muted\">" + esc(record_text(rows[i])) + "</span></li>";
  }
  return html + "</ul>\n</section>\n";
}

std::string deck_body(const Json& deck) {
  const Json& overall = json_member(deck, "overall");
  std::string html = hero({{"Record", record_text(overall)},
                           {"Win rate", percent_text(rate_of(overall))},
                           {"Games", std::to_string(whole(overall, "games"))},
                           {"Last 10", record_text(json_member(json_member(deck, "recent"), "last_10"))}});
  html += trend_section(deck) + reports_section(deck) + card_section(deck) + matchup_section(deck);
  return html + explorer_section();
}

// ---- The folder ----

// Every file of the folder is replaced whole: the server may be serving
// it, and another parse may be writing the same folder.
void replace_file(const fs::path& target, std::string_view content) {
  create_parent_folder(target);
  atomic_replace(target, content);
}

// A page whose text did not change is left as it was: a deck whose data
// did not change keeps its page, and the page its time.
void replace_file_when_changed(const fs::path& target, const std::string& content) {
  std::error_code error;
  // Sizes are compared first, so the old file is read only when they agree. A failed size query
  // sets error and leads to a new write, as does a file that cannot be read.
  if (fs::is_regular_file(target, error) && fs::file_size(target, error) == content.size() && !error) {
    try {
      if (read_file(target) == content) return;
    } catch (const std::exception&) {
      // Unreadable: written anew below.
    }
  }
  replace_file(target, content);
}

// A copy made by the system, without the bytes passing through this
// process; like every file of the folder, the target is replaced whole.
void replace_with_copy(const fs::path& source, const fs::path& target) {
  create_parent_folder(target);
  atomic_replace_with_copy(source, target);
}

void copy_keeping_time(const fs::path& from, const fs::path& to) {
  replace_with_copy(from, to);
  // The time is set after the copy, since the new file starts with a time of its own. This form of
  // last_write_time throws on failure.
  fs::last_write_time(to, fs::last_write_time(from));
}

// The report page and the files of its report-assets folder, merged into
// what is there.  The sources may be rewritten meanwhile by another
// parse's statistics stage, so each is copied in one pass to a temporary
// beside its target, as a whole read would take it.
void copy_report(const fs::path& source, const fs::path& folder, const char* name) {
  std::error_code error;
  // A report that has no source, or whose source is not there, is skipped without an error, and a
  // copy from an earlier run stays in place. The error code only keeps the query from throwing.
  if (source.empty() || !fs::is_regular_file(source, error)) return;
  replace_with_copy(source, folder / name);
  const fs::path assets = source.parent_path() / "report-assets";
  if (!fs::is_directory(assets, error)) return;
  for (const auto& entry : fs::recursive_directory_iterator(assets)) {
    // Another parse writing the same deck's reports leaves a temporary
    // beside each asset for a moment; it is no asset of the page.
    if (!entry.is_regular_file() || entry.path().extension() == ".tmp") continue;
    // The path relative to the asset folder is kept, so report-assets/icons/a.png lands in the
    // same subfolder and the report's own relative links go on working.
    replace_with_copy(entry.path(), folder / "report-assets" / fs::relative(entry.path(), assets));
  }
}

}  // namespace

// Adds each dated row to its day, its week and its month. A row for 2021-01-01 counts under
// "2021-01-01", "2020-W53" and "2021-01". Rows with the same date add up, rows without a valid
// date are left out of all three, and a trend that is no array gives three empty lists.
Json trend_groupings(const Json& trend) {
  std::map<std::string, Period> daily, weekly, monthly;
  if (trend.is_array())
    for (const Json& row : trend) {
      const auto date = trend_date(row);
      if (!date) continue;
      const std::string day = text_or(row, "date", "");
      for (Period* period : {&daily[day], &weekly[iso_week(*date)], &monthly[day.substr(0, 7)]}) {
        period->games += whole(row, "games");
        period->wins += whole(row, "wins");
        period->losses += whole(row, "losses");
      }
    }
  Json groupings = Json::object();
  groupings["daily"] = period_rows(daily);
  groupings["weekly"] = period_rows(weekly);
  groupings["monthly"] = period_rows(monthly);
  return groupings;
}

namespace {

// The games whose companion pages are written, and each in full.
struct CompanionPages {
  // The index is a position in the coaching games. Both functions are called from the worker
  // threads, so they must bear being called at the same time.
  std::function<bool(std::size_t index, const fs::path& page)> due;
  // Asked for only after due has said yes, so a game whose page stays as it is need not be built
  // in full.
  std::function<Json(std::size_t index)> game;
};

// Falls back to the tracked games when the data has no separate coaching list. It can change the
// data, since a list that is no array is replaced by an empty one, and callers may then loop over
// it and take its size freely. The reference points into data and is good only as long as that
// list stays where it is.
Json& coaching_games_of(Json& data) {
  Json& coaching = data.contains("coaching_games") ? data["coaching_games"] : data["games"];
  if (!coaching.is_array()) coaching = Json::array();
  return coaching;
}

// Companion names first, so the stored data and every page carry them;
// then each deck's page and report folder name.
DeckNames attach_links(Json& data) {
  Json& coaching = coaching_games_of(data);
  // Carried through the whole loop, so that each new name is chosen with the earlier ones known.
  // Two games whose ids lead to the same file name would otherwise write over each other's page.
  std::set<std::string> taken;
  std::map<std::string, std::string> paths;
  for (Json& game : coaching) {
    const std::string path = "coaching/" + unique_file_name(companion_file_name(json_member(game, "game_id")), taken);
    game["companion_path"] = path;
    // When two coaching games share a key, the first one's path is kept for the copies below,
    // though each of the two has its own path in the coaching list.
    paths.try_emplace(dashboard_game_key(game), path);
  }
  // The same game may stand in several lists. Its path is found by key, not by position, so the
  // lists may differ in length and order, and a game without a coaching entry is left untouched.
  auto copy_paths = [&paths](Json& games) {
    if (!games.is_array()) return;
    for (Json& game : games)
      if (auto found = paths.find(dashboard_game_key(game)); found != paths.end())
        game["companion_path"] = found->second;
  };
  // Without a separate coaching list both names mean the same array, which already has its paths.
  if (&coaching != &data["games"]) copy_paths(data["games"]);
  if (data["limited_events"].is_array())
    for (Json& event : data["limited_events"]) copy_paths(event["games"]);

  DeckNames names;
  std::set<std::string> stems;
  if (!data["decks"].is_array()) data["decks"] = Json::array();
  for (Json& deck : data["decks"]) {
    const std::string identifier = text_or(deck, "identifier", "");
    const std::string stem = unique_file_name(deck_file_stem(identifier), stems);
    // An identifier given twice ends up with the last entry's stem. This fits write_pages, which
    // writes the files of the last entry only, and that entry's report links carry the same stem.
    names.stems[identifier] = stem;
    // Relative to a page in decks/, hence the step up. write_pages copies the reports to reports/
    // and the same stem, so the two must change together.
    const std::string reports = "../reports/" + link_component(stem) + "/";
    deck["report_links"] = {{"historical", reports + "historical.html"},
                            {"card_performance", reports + "card-performance.html"}};
  }
  return names;
}

// Parses that finish together write the folder one after the other, so it
// always holds one parse's pages: this lock is held from before the data is
// stored to the last page.
fs::path folder_lock_file(const fs::path& deck_logs_root) {
  // The lock file lies in this folder, which must exist before the lock can be taken on a first
  // run.
  fs::create_directories(deck_logs_root);
  return deck_logs_root / DASHBOARD_LOCK_FILE;
}

// The temporaries of a parse killed while it wrote these pages.
void remove_abandoned_pages(const fs::path& deck_logs_root) {
  remove_abandoned_temporaries(deck_logs_root / DASHBOARD_FOLDER, platform::process_running, /*recursive=*/true);
}

// The folder's pages, assets and report copies, the stored data already in
// place.
Json write_pages(Json& data, const DeckNames& names, const fs::path& deck_logs_root, const fs::path& resource_root,
                 const CompanionPages& companion_pages) {
  const fs::path root = deck_logs_root / DASHBOARD_FOLDER;
  const fs::path assets = root / "assets";
  const Json& coaching = coaching_games_of(data);
  for (const char* folder : {"assets", "decks", "coaching"}) fs::create_directories(root / folder);
  // The required assets are checked and copied before any page is written, so an incomplete
  // installation is reported while the old pages are still in place.
  for (const char* file : PAGE_SCRIPTS) {
    const fs::path source = resource_root / "assets" / "dashboard" / file;
    std::error_code error;
    if (!fs::is_regular_file(source, error)) {
      throw DashboardPagesError("The dashboard asset " + source.string() + " is missing from this installation.");
    }
    replace_with_copy(source, assets / file);
  }
  // This has to come before the index page below, because page_shell asks the assets folder which
  // images exist.
  for (const char* image : BRAND_IMAGES) {
    const fs::path source = resource_root / "assets" / "branding" / image;
    std::error_code error;
    if (fs::is_regular_file(source, error)) copy_keeping_time(source, assets / image);
  }

  Json result = Json::object();
  const fs::path index = root / "index.html";
  replace_file(index, page_shell({"Overview", "", "", overview_body(data, names), page_data(data, "")}, assets));

  // Every page is its own file, so the deck pages with their reports and
  // the companion pages are written on the workers, in one pool, each
  // entry into its own slot.  Decks given twice share their files, which
  // hold the last one's, as when written one after another.
  const Json& decks = data["decks"];
  std::map<std::string, std::size_t> last_of;
  for (std::size_t i = 0; i < decks.size(); ++i) last_of[text_or(decks[i], "identifier", "")] = i;
  // Both lists get their full size before the work starts. The workers then assign to separate
  // elements, need no lock, and leave the results in the order of the data, whichever task ends
  // first.
  std::vector<Json> deck_pages(decks.size()), companions(coaching.size());
  parallel_for(decks.size() + coaching.size(), [&](std::size_t task) {
    // Task numbers run through the decks first and the coaching games after them: with 3 decks,
    // task 5 is coaching game 2. Within the pool the data is shared by all workers and must only
    // be read.
    if (task >= decks.size()) {
      const std::size_t index = task - decks.size();
      const Json& row = coaching[index];
      const fs::path page = root / text_or(row, "companion_path", "");
      if (companion_pages.due(index, page)) replace_file(page, companion_page_html(companion_pages.game(index)));
      // Recorded whether or not the page was written this time, so the result lists every
      // companion page.
      companions[index] = Json{{"game_id", json_member(row, "game_id")}, {"path", page.string()}};
      return;
    }
    const Json& deck = decks[task];
    const std::string identifier = text_or(deck, "identifier", "");
    const std::string& stem = names.stems.at(identifier);
    const fs::path page = root / "decks" / (stem + ".html");
    // Filled before the check for repeated decks, so a deck given twice appears twice in the
    // result, both times with the same path.
    deck_pages[task] = Json{{"deck_identifier", identifier}, {"path", page.string()}};
    // Without this, two workers could write the same deck page and reports at once, and whichever
    // finished last would decide what they hold.
    if (last_of.at(identifier) != task) return;
    const fs::path folder = root / "reports" / stem;
    fs::create_directories(folder);
    const Json& sources = json_member(deck, "report_sources");
    copy_report(text_or(sources, "historical", ""), folder, "historical.html");
    copy_report(text_or(sources, "card_performance", ""), folder, "card-performance.html");
    replace_file_when_changed(page, page_shell({text_or(deck, "display_name", identifier), identifier, "../",
                                                deck_body(deck), page_data(data, identifier)},
                                               assets));
  });

  const std::size_t tracked = data["games"].is_array() ? data["games"].size() : 0;
  result["path"] = index.string();
  result["tracked_decks"] = data["decks"].size();
  result["tracked_games"] = tracked;
  // The coaching list is taken as the tracked games plus the limited ones: 40 coaching and 36
  // tracked games make 4 limited. The comparison guards the unsigned subtraction from wrapping
  // when the coaching list is the shorter one.
  result["limited_games"] = coaching.size() >= tracked ? coaching.size() - tracked : 0;
  result["deck_pages"] = Json(std::move(deck_pages));
  result["coaching_companions"] = Json(std::move(companions));
  result["mode"] = "offline_static_html";
  return result;
}

}  // namespace

Json write_dashboard(Json& data, const fs::path& deck_logs_root, const fs::path& resource_root) {
  // Works in memory only and so needs no lock, but must come before the data is stored, or the
  // stored games would lack their companion paths.
  const DeckNames names = attach_links(data);
  // Held until the function returns, so write_pages in the return statement still runs under it.
  const ExclusiveFileLock lock(folder_lock_file(deck_logs_root));
  remove_abandoned_pages(deck_logs_root);
  // The data is stored before anything else is written, so a failure to
  // store it leaves the folder as it was.
  write_dashboard_data(data, deck_logs_root);
  const Json& coaching = coaching_games_of(data);
  // The games in the data are already complete here, so each companion page is written anew and
  // each game is simply copied out of the list.
  return write_pages(
      data, names, deck_logs_root, resource_root,
      {[](std::size_t, const fs::path&) { return true; }, [&coaching](std::size_t index) { return coaching[index]; }});
}

Json write_dashboard(DashboardOutline outline, const fs::path& db_path, const fs::path& deck_logs_root,
                     const fs::path& resource_root, std::ostream* warnings, StoredDashboard& stored) {
  // The names own their text, so they stay good after the outline is moved away below.
  const DeckNames names = attach_links(outline.data);
  const ExclusiveFileLock lock(folder_lock_file(deck_logs_root));
  remove_abandoned_pages(deck_logs_root);
  // From here on the outline is spent and stored.data takes its place. The two functions below
  // refer to stored, which belongs to the caller and outlives the workers.
  stored = write_stored_dashboard(std::move(outline), db_path, deck_logs_root, warnings);
  // A companion page is a function of its game alone: the page of a game
  // whose text was copied is written only when it is missing or moved.
  const auto due = [&stored](std::size_t index, const fs::path& page) {
    std::error_code error;
    // page_due is read at the same index as the coaching list, so its order has to match that
    // list. The file check covers a page that was deleted or has a new name, even though its game
    // did not change.
    return stored.page_due[index] || !fs::is_regular_file(page, error);
  };
  return write_pages(stored.data, names, deck_logs_root, resource_root,
                     {due, [&stored](std::size_t index) { return stored.game_in_full(index); }});
}

}  // namespace tovrin
