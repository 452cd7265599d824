/*
 * Turns one deck's history into a static HTML report whose tables already show all games, and
 * embeds the same figures as script data for the version selector. Both the whole deck and each
 * version pass through view_of, so the script gets one shape whichever choice is made. The HTML is
 * built as one string in page order, then handed with the data to report_shell, and the result
 * replaces the report in the folder.
 */
#include "dashboard/historical_page.h"

#include <algorithm>

#include "analysis/historical_statistics.h"
#include "common/files.h"
#include "dashboard/report_shell.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

constexpr const char* NO_MATCHUPS = "No matchup records are available.";
// Shown whenever a view's observation list is empty, whatever the number of games.
constexpr const char* NO_OBSERVATIONS =
    "More games are needed before an earlier-versus-more-recent comparison can be made.";
// The UTF-8 bytes of the en dash between wins and losses.
constexpr const char* HISTORICAL_EN_DASH = "\xe2\x80\x93";

// One view of the selector: a record, its matchups and its observations,
// in the form the page script shows.
Json view_of(const Json& record, const Json& matchups, const Json& improvement) {
  // Figures and names go in raw, neither formatted nor escaped; the row builders below do both
  // when they write HTML.
  Json view = Json::object();
  view["games"] = record["games"];
  view["wins"] = record["wins"];
  view["losses"] = record["losses"];
  view["win_rate"] = record["win_rate"];
  Json rows = Json::array();
  for (const Json& row : matchups) {
    Json matchup = Json::object();
    matchup["name"] = matchup_value(row);
    matchup["games"] = row["games"];
    matchup["wins"] = row["wins"];
    matchup["losses"] = row["losses"];
    matchup["win_rate"] = row["win_rate"];
    rows.push_back(std::move(matchup));
  }
  view["matchups"] = std::move(rows);
  Json observations = Json::array();
  // Only the sentence of each observation is kept; its other fields do not reach the page.
  for (const Json& observation : json_member(improvement, "observations")) {
    observations.push_back(observation["direct_observation"]);
  }
  view["observations"] = std::move(observations);
  return view;
}

// Expects a view from view_of, not the raw history. An empty list still gives one row, spanning
// the table's five columns.
std::string matchup_rows(const Json& view) {
  if (view["matchups"].empty()) return "<tr><td colspan=\"5\">" + std::string(NO_MATCHUPS) + "</td></tr>\n";
  std::string html;
  for (const Json& m : view["matchups"]) {
    // The sort value of the rate is written apart from its shown text, which may be a dash instead
    // of a number.
    html += "<tr><td>" + html_escape(m["name"].get<std::string>()) + "</td><td data-sort-value=\"" +
            count_text(m["games"]) + "\">" + count_text(m["games"]) + "</td><td>" + count_text(m["wins"]) +
            "</td><td>" + count_text(m["losses"]) + "</td><td data-sort-value=\"" + rate_sort_value(m["win_rate"]) +
            "\">" + html_escape(percent_or_dash(m["win_rate"])) + "</td></tr>\n";
  }
  return html;
}

std::string observation_paragraphs(const Json& view) {
  if (view["observations"].empty()) return "<p>" + std::string(NO_OBSERVATIONS) + "</p>\n";
  std::string html;
  for (const Json& text : view["observations"]) html += "<p>" + html_escape(text.get<std::string>()) + "</p>\n";
  return html;
}

// Either end may be missing on its own: a range holding "A" and null gives "A to Unknown", and one
// that is no array gives "Unknown to Unknown".
std::string version_range(const Json& version) {
  const Json& range = version["date_range"];
  auto part = [&range](std::size_t i) {
    // The array and size checks must come before the index, which is only valid for an existing
    // element.
    return range.is_array() && range.size() > i && range[i].is_string() ? range[i].get<std::string>() : "Unknown";
  };
  return part(0) + " to " + part(1);
}

}  // namespace

// Works on a copy and swaps one character for one, so "a__b" keeps two blanks.
std::string report_deck_label(const std::string& deck_identifier) {
  std::string label = deck_identifier;
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

fs::path historical_html(const Json& deck, const fs::path& folder, const fs::path& resource_root) {
  const Json& overall = deck["overall"];
  const Json& versions = deck["deck_versions"]["versions"];
  // Serves three times: for the matchup rows, for the observation paragraphs and as the script's
  // "all" entry.
  const Json all = view_of(overall, deck["matchup_history"], deck["player_improvement"]);
  // Keeps the order of versions, because the selector refers to a version by its position.
  Json version_views = Json::array();
  for (const Json& version : versions) {
    version_views.push_back(view_of(version, version["matchup_history"], version["player_improvement"]));
  }

  std::string body =
      "<section class=\"controls\">\n<label for=\"version-select\">Deck version:</label>\n"
      "<select id=\"version-select\">\n<option value=\"all\">All versions</option>\n";
  for (std::size_t i = 0; i < versions.size(); ++i) {
    const Json& version = versions[i];
    // The option's value is the index into the script's "versions" array: the first version is
    // "0", while "all" stands for the whole deck. Reordering or filtering one of the two loops
    // alone would make a choice show another version's figures.
    body += "<option value=\"" + std::to_string(i) + "\">" +
            html_escape(version["label"].get<std::string>() + " \xc2\xb7 " + count_text(version["games"]) +
                        " games \xc2\xb7 " + version_range(version)) +
            "</option>\n";
  }
  body += "</select>\n<span class=\"help\">Versions are ordered by their first observed game.</span>\n</section>\n";

  body += "<section class=\"tiles\">\n";
  body += metric_tile("Games", "tile-games", count_text(overall["games"]));
  body += metric_tile("Record", "tile-record",
                      count_text(overall["wins"]) + HISTORICAL_EN_DASH + count_text(overall["losses"]));
  body += metric_tile("Win Rate", "tile-win-rate", percent_or_dash(overall["win_rate"]));
  // Has no element id, unlike the other tiles: the number of versions belongs to the deck and is
  // not part of a view.
  body += metric_tile("Deck Versions", nullptr, count_text(deck["deck_versions"]["count"]));
  body += "</section>\n";

  // The literal is split before "Earlier" because a hex escape takes in every hex digit that
  // follows, and "E" is one.
  body +=
      "<h2>Executive Summary</h2>\n<p class=\"highlight\">These totals are directly observed from tracked games "
      "in the local historical database. \xe2\x80\x9c"
      "Earlier games\xe2\x80\x9d and \xe2\x80\x9cmore-recent "
      "games\xe2\x80\x9d are the chronological halves of the selected games\xe2\x80\x94not calendar "
      "periods.</p>\n";

  body +=
      "<h2>Matchups</h2>\n<table class=\"sortable\" id=\"matchup-table\">\n<thead><tr>"
      "<th data-sort>Opponent or Commander</th><th data-sort>Games</th><th data-sort>Wins</th>"
      "<th data-sort>Losses</th><th data-sort>Win Rate</th></tr></thead>\n<tbody id=\"matchup-body\">\n" +
      matchup_rows(all) + "</tbody>\n</table>\n";

  body +=
      "<h2>Earlier vs. More-Recent Games</h2>\n<div id=\"observations\">\n" + observation_paragraphs(all) + "</div>\n";

  body +=
      "<h2>Deck Version Comparison</h2>\n<table class=\"sortable\" id=\"version-table\">\n<thead><tr>"
      "<th data-sort>Version</th><th data-sort>Date Range</th><th data-sort>Games</th><th data-sort>Wins</th>"
      "<th data-sort>Losses</th><th data-sort>Win Rate</th></tr></thead>\n<tbody>\n";
  // Spans the six columns of this table, one more than the matchup table has.
  if (versions.empty()) body += "<tr><td colspan=\"6\">No deck-version assignments are available.</td></tr>\n";
  for (const Json& version : versions) {
    body += "<tr><td>" + html_escape(version["label"].get<std::string>()) + "</td><td>" +
            html_escape(version_range(version)) + "</td><td>" + count_text(version["games"]) + "</td><td>" +
            count_text(version["wins"]) + "</td><td>" + count_text(version["losses"]) + "</td><td data-sort-value=\"" +
            rate_sort_value(version["win_rate"]) + "\">" + html_escape(percent_or_dash(version["win_rate"])) +
            "</td></tr>\n";
  }
  body += "</tbody>\n</table>\n";

  body +=
      "<h2>Evidence and Cautions</h2>\n<p class=\"caution\">Descriptive correlations do not prove causation. "
      "Small samples should not drive deck changes by themselves.</p>\n";

  ReportPage page;
  page.title = "Historical Deck Performance";
  page.deck_label = report_deck_label(deck["deck_identifier"].get<std::string>());
  page.body_html = std::move(body);
  page.games = overall["games"].get<long long>();
  page.script_file = "historical-page.js";
  page.script_data = Json::object();
  // Copied, whereas the version views are moved, as nothing reads them afterwards.
  page.script_data["all"] = all;
  page.script_data["versions"] = std::move(version_views);
  const fs::path path = folder / "HISTORICAL_STATISTICS.html";
  // Replaced whole: another parse's dashboard may be copying it meanwhile.
  atomic_replace(path, report_shell(folder, page, resource_root));
  return path;
}

}  // namespace tovrin
