/*
 * Builds one deck's card performance page as an HTML string and writes it to
 * CARD_PERFORMANCE.html. card_html reads the deck's JSON and appends the sections in page order,
 * leaving the card table, the review candidates and the pair table to a helper each. Rates and
 * deltas are taken from the JSON as they stand and only formatted here. The finished body then
 * goes into a ReportPage, together with the name and data of the page's script, and report_shell
 * turns that into the text that is written.
 */
#include "dashboard/card_performance_page.h"

#include <cstdio>

#include "common/files.h"
#include "dashboard/historical_page.h"
#include "dashboard/report_shell.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

// An em dash as its UTF-8 bytes, shown where there is no number.
constexpr const char* DASH = "\xe2\x80\x94";

// The result is already escaped and goes into the markup as it is; a second html_escape would make
// the entities themselves visible.
std::string name_of(const Json& row) { return html_escape(json_member(row, "card_name").get<std::string>()); }

// Null, or anything else that is not a number, becomes a dash, so that missing data is not read as
// a measured zero.
std::string number_or_dash(const Json& value) { return value.is_number() ? plain_json(value) : DASH; }

// A delta in percentage points with its sign ("-10.0", "+5.0").
std::string signed_points(const Json& delta) {
  char buffer[64];
  // The delta is a fraction: -0.1234 is shown as "-12.3". The plus flag in the format gives gains
  // a sign too.
  std::snprintf(buffer, sizeof buffer, "%+.1f", delta.get<double>() * 100.0);
  return buffer;
}

std::string card_table(const Json& rows) {
  // Rows are sorted into two strings in one pass, so commanders come first wherever they stand in
  // the input; within each group the input order stays.
  std::string pinned, ordinary;
  for (const Json& row : rows) {
    if (row["is_commander"].get<bool>()) {
      // A commander row fills the same five columns with other figures, such as command-zone games
      // under Games Drawn and casts under Games Played. The words inside the cells say so, since
      // the headings do not fit them.
      pinned += "<tr><td><strong>" + name_of(row) +
                "</strong><span class=\"note\">Commander \xc2\xb7 pinned row</span>"
                "</td><td>Command zone in " +
                count_text(row["games_available"]) + " games</td><td>" + count_text(row["games_played"]) +
                " games \xc2\xb7 " + count_text(row["play_count"]) + " total casts</td><td>" +
                number_or_dash(row["average_first_turn_played"]) +
                "<span class=\"note\">Average first cast</span></td><td>" +
                percent_or_dash(row["win_rate_when_played"]) + "<span class=\"note\">When cast</span></td></tr>\n";
    } else {
      // The average and the win rate carry a sort key apart from the shown text, which may be a
      // dash or a percentage and would not compare as a number.
      ordinary += "<tr><td>" + name_of(row) + "</td><td>" + count_text(row["games_drawn"]) + "</td><td>" +
                  count_text(row["games_played"]) + "</td><td data-sort-value=\"" +
                  rate_sort_value(row["average_turn_played"]) + "\">" + number_or_dash(row["average_turn_played"]) +
                  "</td><td data-sort-value=\"" + rate_sort_value(row["win_rate_when_drawn"]) + "\">" +
                  percent_or_dash(row["win_rate_when_drawn"]) + "</td></tr>\n";
    }
  }
  std::string html =
      "<table class=\"sortable\" id=\"card-table\">\n<thead><tr><th data-sort>Card</th>"
      "<th data-sort>Games Drawn</th><th data-sort>Games Played</th>"
      "<th data-sort>Average Player Turn Played</th><th data-sort>Win Rate When Drawn</th></tr></thead>\n";
  // The commander rows have a body of their own: sorting moves only the
  // body marked data-sort-body.
  html += "<tbody class=\"pinned\" id=\"commander-body\">\n" + pinned + "</tbody>\n";
  html += "<tbody data-sort-body id=\"card-body\">\n";
  // The span matches the five headings above; a new column has to be added there, here and in both
  // kinds of row.
  if (rows.empty()) html += "<tr><td colspan=\"5\">No card observations are available.</td></tr>\n";
  return html + ordinary + "</tbody>\n</table>\n";
}

std::string candidate_cards(const Json& analysis) {
  std::string html;
  for (const Json& candidate : analysis["candidates"]) {
    const std::string name = name_of(candidate);
    // The card's name and draw count are repeated as attributes, where a script can read them
    // without picking the sentence below apart.
    html += "<article class=\"candidate\" data-card=\"" + name + "\" data-games-drawn=\"" +
            count_text(candidate["games_drawn"]) + "\">\n<h3>" + name + "</h3>\n";
    // Each candidate needs a numeric delta: signed_points has no dash for null, on which get
    // throws.
    html += "<p><strong>Why it appeared:</strong> drawn in " + count_text(candidate["games_drawn"]) + " games; " +
            percent_or_dash(candidate["win_rate_when_drawn"]) + " win rate when drawn compared with " +
            percent_or_dash(candidate["baseline_win_rate"]) + " for the deck (" + signed_points(candidate["delta"]) +
            " percentage points).</p>\n";
    html +=
        "<p class=\"caution\">This is a review candidate based on correlation, not proof that the card caused "
        "losses.</p>\n";
    html +=
        "<label>Optional reason for dismissing<input type=\"text\" maxlength=\"300\" "
        "placeholder=\"For example: this card is central to my strategy\"></label>\n";
    // The buttons differ for a script only in data-scope: "version" for now, "all" for every
    // version of the deck.
    html +=
        "<div class=\"actions\"><button type=\"button\" data-scope=\"version\">Dismiss for now</button>"
        "<button type=\"button\" data-scope=\"all\">Dismiss for all deck versions</button></div>\n</article>\n";
  }
  if (analysis["candidates"].empty()) {
    html += "<p>No card currently meets the minimum sample and negative-correlation threshold.</p>\n";
  }
  return html;
}

std::string pair_table(const Json& pairs) {
  std::string html =
      "<table class=\"sortable\" id=\"pair-table\">\n<thead><tr><th data-sort>Card Pair</th>"
      "<th data-sort>Games Together</th><th data-sort>Wins</th><th data-sort>Win Rate Together</th>"
      "<th data-sort>Difference vs. Deck</th></tr></thead>\n<tbody>\n";
  if (pairs.empty()) html += "<tr><td colspan=\"5\">No pair met the reporting threshold.</td></tr>\n";
  // Nothing is sorted here: the pairs shown are the first ones in the input, so the list must
  // arrive with the most important pairs in front.
  for (std::size_t i = 0; i < pairs.size() && i < PAGE_PAIR_LIMIT; ++i) {
    const Json& pair = pairs[i];
    // Without a recorded hypothesis the row gets a neutral sentence, so that playing well together
    // is not presented as a designed interaction.
    const Json& reason = pair["designed_synergy_hypothesis"];
    // The sort key is the fraction itself, not the points shown. Without a number it is -99, which
    // falls below every real delta, since two rates differ by at most 1.
    const Json& delta = pair["observed_delta"];
    // The two names are joined first and escaped once as a whole; the pair must hold at least two
    // strings.
    html += "<tr><td>" +
            html_escape(pair["cards"][0].get<std::string>() + " + " + pair["cards"][1].get<std::string>()) +
            "<span class=\"note\">" +
            html_escape(reason.is_string() ? reason.get<std::string>()
                                           : "Observed together; no designed interaction is claimed.") +
            "</span></td><td>" + count_text(pair["games_together"]) + "</td><td>" + count_text(pair["wins_together"]) +
            "</td><td data-sort-value=\"" + rate_sort_value(pair["win_rate_together"]) + "\">" +
            percent_or_dash(pair["win_rate_together"]) + "</td><td data-sort-value=\"" +
            (delta.is_number() ? plain_json(delta) : "-99") + "\">" +
            (delta.is_number() ? signed_points(delta) + " pp" : DASH) + "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

}  // namespace

// The keys read below must be present in the deck: operator[] on a const Json does not add a
// missing one. Returns the path of the page written.
fs::path card_html(const Json& deck, const fs::path& folder, const fs::path& resource_root) {
  const Json& rows = deck["individual_cards"];
  const Json& replacement = deck["replacement_analysis"];
  const Json& pairs = deck["synergy_analysis"]["pairs"];
  // The same cap as in pair_table, so the tile agrees with the rows listed: with a limit of 100,
  // 250 pairs count as 100.
  const std::size_t shown_pairs = std::min(pairs.size(), PAGE_PAIR_LIMIT);

  std::string body = "<section class=\"tiles\">\n";
  body += metric_tile("Eligible Deck Games", nullptr, count_text(deck["deck_record"]["games"]));
  body += metric_tile("Cards Observed", nullptr, std::to_string(rows.size()));
  // Counts every candidate in the JSON; dismissals are not looked up here.
  body += metric_tile("Active Review Candidates", "tile-active-candidates",
                      std::to_string(replacement["candidates"].size()));
  body += metric_tile("Reported Card Pairs", nullptr, std::to_string(shown_pairs));
  body += "</section>\n";

  const Json& excluded = deck["integrity"]["excluded_incompatible_games"];
  // The type is tested first because get throws on null. A missing count or a zero leaves the
  // paragraph out.
  if (excluded.is_number_integer() && excluded.get<long long>() > 0) {
    body += "<p class=\"caution\"><strong>Association safeguard:</strong> " + count_text(excluded) +
            " game(s) were excluded from this card report because their explicitly played cards did not match any "
            "known version of this deck. The games remain unchanged in your database.</p>\n";
  }
  // This note follows the deck's commander list, but the pinned rows follow each row's
  // is_commander, so the two have to agree in the data.
  if (!deck["commanders"].empty()) {
    body +=
        "<p class=\"highlight\"><strong>Commander row:</strong> The pinned first row reports command-zone "
        "availability, games cast, total casts, average first-cast turn, and win rate when cast. Sorting applies "
        "only to the ordinary card rows below it.</p>\n";
  }

  body +=
      "<h2>Card Performance</h2>\n<p class=\"help\"><strong>Average Player Turn Played</strong> means the average "
      "of your own turn number when Arena recorded the card being played. If play/draw information is "
      "unavailable, Arena\xe2\x80\x99s raw turn number is used. Opening-hand cards are not counted as drawn unless "
      "Arena emits an explicit draw event.</p>\n";
  body += card_table(rows);

  // The minimum and the revisit threshold are filled in from the data and the constant, but the 10
  // percentage points are fixed words and must be edited by hand if the criterion changes.
  body += "<h2>Replacement Review Candidates</h2>\n<p class=\"help\">Tovrin suggests cards to review after at least " +
          count_text(replacement["minimum_games"]) +
          " explicit draw-game observations and a win rate at least 10 percentage points below the deck baseline. "
          "Dismissal hides the suggestion but never deletes its statistics. A \xe2\x80\x9c"
          "Dismiss for "
          "now\xe2\x80\x9d suggestion can return after " +
          std::to_string(DISMISSAL_REVISIT_THRESHOLD) +
          " additional explicit draw-game observations if it still meets the criteria.</p>\n";
  // This notice and the list of dismissed items below start hidden and empty, and nothing here
  // fills them. Before renaming an id, check the page's script for it.
  body += "<p id=\"dismissal-notice\" class=\"caution hidden\" role=\"status\"></p>\n";
  body += candidate_cards(replacement);
  body +=
      "<button type=\"button\" id=\"toggle-dismissed\">Show dismissed recommendations</button>\n"
      "<div id=\"dismissed-list\" class=\"hidden\"><ul class=\"dismissed-list\" id=\"dismissed-items\"></ul></div>\n";

  // The 100 is typed into the text, not taken from PAGE_PAIR_LIMIT, so change both together.
  body +=
      "<h2>Observed Card-Pair Performance</h2>\n<p class=\"help\">These cards appeared together in the same games. "
      "Recognized interactions are described, but co-occurrence and win rate do not prove that either card caused "
      "the result. The table shows up to 100 pairs, with recognized interactions and larger samples "
      "prioritized.</p>\n";
  body += pair_table(pairs);

  body +=
      "<h2>Evidence and Cautions</h2>\n<p class=\"caution\">Card and pair win rates describe correlation. Hidden "
      "opening hands and small samples can materially affect these numbers.</p>\n";

  ReportPage page;
  page.title = "Card Performance";
  page.deck_label = report_deck_label(deck["deck_identifier"].get<std::string>());
  // The body is moved out here, so further sections have to be appended above.
  page.body_html = std::move(body);
  page.games = deck["deck_record"]["games"].get<long long>();
  page.script_file = "card-performance-page.js";
  page.script_data = Json::object();
  // The script gets the raw identifier, not the label shown to the reader.
  page.script_data["deck"] = deck["deck_identifier"];
  // The same constant as in the help text above, so the script and the wording cannot drift apart.
  page.script_data["revisit_threshold"] = DISMISSAL_REVISIT_THRESHOLD;
  // The name is fixed, so another call for the same folder replaces the earlier page.
  const fs::path path = folder / "CARD_PERFORMANCE.html";
  // Replaced whole: another parse's dashboard may be copying it meanwhile.
  atomic_replace(path, report_shell(folder, page, resource_root));
  return path;
}

}  // namespace tovrin
