// The report shell's escaping, its assets and the pages' empty forms.
#include "dashboard/report_shell.h"

#include <gtest/gtest.h>

#include "common/build_config.h"
#include "common/files.h"
#include "dashboard/historical_page.h"
#include "state/temp_folder.h"
#include "support/resource_paths.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

using tovrin::testing::RESOURCES;

TEST(ReportShell, EmbeddedJsonNeverHoldsALessThanSign) {
  const Json value = {{"name", "</script><!--<script>&\"'"}};
  // The escape must be one that JSON itself undoes: the text has no less-than sign, yet parsing
  // gives the same value back. HTML entities would fail this, since they would stay in the parsed
  // string.
  const std::string text = script_json(value);
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(Json::parse(text), value);
  EXPECT_EQ(html_escape("<a href=\"x\">Tom's & co</a>"), "&lt;a href=&quot;x&quot;&gt;Tom&#x27;s &amp; co&lt;/a&gt;");
  EXPECT_EQ(percent_or_dash(Json(0.625)), "62.5%");
  // A null rate is shown as a dash, so it cannot be taken for 0%.
  EXPECT_EQ(percent_or_dash(Json(nullptr)), "\xe2\x80\x94");
}

TEST(ReportShell, WritesTheAssetsAndShowsTheWordMarkWithoutALogo) {
  testing::TempFolder folder;
  // A resource root with the report assets but no logo.
  fs::create_directories(folder / "resources" / "assets");
  // Copying just the report folder leaves out branding/, where the logo lies, so the shell has to
  // fall back to text.
  fs::copy(RESOURCES / "assets" / "report", folder / "resources" / "assets" / "report", fs::copy_options::recursive);
  ReportPage page;
  page.title = "A <Title>";
  page.deck_label = "Deck & Co";
  const std::string html = report_shell(folder / "out", page, folder / "resources");
  EXPECT_EQ(read_file(folder / "out" / "report-assets" / "tovrin-report.css"),
            read_file(RESOURCES / "assets" / "report" / "tovrin-report.css"));
  EXPECT_NE(html.find("<strong class=\"wordmark\">Tovrin</strong>"), std::string::npos);
  EXPECT_NE(html.find("<title>A &lt;Title&gt; \xc2\xb7 Tovrin</title>"), std::string::npos);
  // The test sets no range, so "All imported games" is the text a page has by default.
  EXPECT_NE(html.find("Deck: Deck &amp; Co \xc2\xb7 Range: All imported games"), std::string::npos);

  const std::string with_logo = report_shell(folder / "logo", page, RESOURCES);
  EXPECT_NE(with_logo.find("<img class=\"logo\" src=\"report-assets/tovrin-logo.png\" alt=\"Tovrin\">"),
            std::string::npos);
  // The copied logo keeps the modification time of its source.
  EXPECT_EQ(fs::last_write_time(folder / "logo" / "report-assets" / "tovrin-logo.png"),
            fs::last_write_time(RESOURCES / "assets" / "branding" / "tovrin-logo.png"));
  // A missing logo is tolerated, but missing report assets are an error.
  EXPECT_THROW(report_shell(folder / "none", page, folder / "missing"), ReportPageError);
}

TEST(HistoricalPage, OneGameWithoutVersionsShowsTheEmptyForms) {
  testing::TempFolder folder;
  // The lists are empty and there is a single game, so the page has nothing to compare. The
  // underscore of Mono_Red appears as a space in the page's deck label.
  const Json deck = Json::parse(R"({"deck_identifier":"Mono_Red",
    "overall":{"games":1,"wins":1,"losses":0,"unknown":0,"win_rate":1.0},
    "matchup_history":[], "player_improvement":{"observations":[]},
    "deck_versions":{"count":0,"fingerprints":[],"versions":[]}})");
  const std::string html = read_file(historical_html(deck, folder.path(), RESOURCES));
  for (const char* text :
       {"More games are needed before an earlier-versus-more-recent comparison can be made.",
        "No deck-version assignments are available.", "No matchup records are available.", "Deck: Mono Red \xc2\xb7",
        "<span class=\"value\" id=\"tile-record\">1\xe2\x80\x93"
        "0</span>"}) {
    EXPECT_NE(html.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tovrin
