/*
 * Turns a page's own body into a complete HTML document, and puts the stylesheet and logo it links
 * to on disk before the markup is returned. Titles, labels and metric values pass through
 * html_escape on their way into the markup, and page data passes through script_json into the
 * inline script; body_html and the script assets go in as they are. The small formatters turn JSON
 * values, null included, into display text or sort keys.
 */
#include "dashboard/report_shell.h"

#include "analysis/statistics_records.h"
#include "common/files.h"
#include "state/app_paths.h"

namespace tovrin {
namespace fs = std::filesystem;
namespace {

// The space after \xb7 ends the escape: a hex escape takes in every hex digit that follows it, so
// a letter from A to F there would change the character.
constexpr const char* FOOTER =
    "Tovrin \xc2\xb7 Evidence-based local analysis \xc2\xb7 Page content generated from Arena records and clearly "
    "labeled coaching inference.";

std::string read_asset(const fs::path& resource_root, const std::string& relative) {
  const fs::path path = resource_root / "assets" / relative;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw ReportPageError("The report page asset " + path.string() + " is missing from this installation.");
  }
  return read_file(path);
}

// The logo keeps its own times, so copying an unchanged logo again leaves
// nothing that looks newer.
bool copy_logo(const fs::path& resource_root, const fs::path& assets) {
  const fs::path logo = resource_root / "assets" / "branding" / "tovrin-logo.png";
  std::error_code ec;
  // Unlike in read_asset, a missing file is no error here: false makes report_shell write the name
  // as text instead of an image.
  if (!fs::is_regular_file(logo, ec)) return false;
  const fs::path target = assets / logo.filename();
  atomic_replace_with_copy(logo, target);
  fs::last_write_time(target, fs::last_write_time(logo));
  return true;
}

}  // namespace

// Works in one pass, so the "&" of an inserted entity is not escaped again: "R&D" becomes
// "R&amp;D". Text that is already escaped must not be passed in, or its entities would show on the
// page.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string percent_or_dash(const Json& rate) {
  return rate.is_number() ? percent_text(rate.get<double>()) : "\xe2\x80\x94";
}

std::string script_json(const Json& value) {
  const std::string text = plain_json(value, true);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '<') out += "\\u003c";
    else out.push_back(c);
  }
  return out;
}

std::string count_text(const Json& value) {
  return value.is_number_integer() ? std::to_string(value.get<long long>()) : "0";
}

std::string rate_sort_value(const Json& value) { return value.is_number() ? plain_json(value) : "-1"; }

// Label and value must be plain text, as they are escaped here; the id is inserted as given.
std::string metric_tile(const char* label, const char* id, const std::string& value) {
  std::string html = "<div class=\"tile\"><span class=\"label\">" + html_escape(label) + "</span><span class=\"value\"";
  if (id != nullptr) html += std::string(" id=\"") + id + "\"";
  return html + ">" + html_escape(value) + "</span></div>\n";
}

fs::path report_resource_root() { return bundle_root(); }

std::string report_shell(const fs::path& folder, const ReportPage& page, const fs::path& resource_root) {
  const fs::path assets = folder / "report-assets";
  fs::create_directories(assets);
  // Replaced whole, never rewritten in place: another parse may be copying
  // the report folder into its dashboard at the same moment.
  atomic_replace(assets / "tovrin-report.css", read_asset(resource_root, "report/tovrin-report.css"));
  const bool logo = copy_logo(resource_root, assets);

  // The order matters: the data constant has to be initialised before the page's script runs and
  // reads it. The line break before it keeps it off the sorter's last line.
  std::string script = read_asset(resource_root, "report/report-table-sort.js");
  if (!page.script_file.empty()) {
    script += "\nconst TOVRIN_REPORT_DATA = " + script_json(page.script_data) + ";\n";
    script += read_asset(resource_root, "report/" + page.script_file);
  }

  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title>" + html_escape(page.title) + " \xc2\xb7 Tovrin</title>\n";
  html += "<link rel=\"stylesheet\" href=\"report-assets/tovrin-report.css\">\n</head>\n<body>\n<main>\n";
  html += "<header class=\"report-header\">\n";
  html += logo ? "<img class=\"logo\" src=\"report-assets/tovrin-logo.png\" alt=\"Tovrin\">\n"
               : "<strong class=\"wordmark\">Tovrin</strong>\n";
  html += "<div>\n<h1>" + html_escape(page.title) +
          "</h1>\n<p class=\"report-meta\">Deck: " + html_escape(page.deck_label) +
          " \xc2\xb7 Range: " + html_escape(page.range) + " \xc2\xb7 Games analyzed: <span id=\"games-analyzed\">" +
          std::to_string(page.games) + "</span></p>\n</div>\n</header>\n";
  html += page.body_html;
  html += "<footer>" + html_escape(FOOTER) + "</footer>\n</main>\n";
  html += "<script src=\"/assets/app-auth.js\"></script>\n<script>\n" + script + "\n</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace tovrin
