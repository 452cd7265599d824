// The frame every statistics report page shares: a branded, self-contained
// HTML page with its stylesheet and logo in `report-assets/` beside it, a
// header, a footer, the loopback server's authorisation script and one
// inline script (the common table sorter, then the page's own script with
// its data).  Stylesheet and scripts are files of assets/report under the
// resource root, written out unchanged; the C++ side only inserts escaped
// text and data.  Used by the historical page and the card performance
// page; the dashboard writer copies the pages with their assets.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

class ReportPageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* ALL_IMPORTED_GAMES = "All imported games";

// Text made safe inside HTML elements and quoted attributes.
std::string html_escape(std::string_view text);

// A rate as "62.5%", null as an em dash.
std::string percent_or_dash(const Json& rate);

// JSON for an inline script: ASCII, with every "<" written as \u003c so
// that no value can close the script or open a comment in it.
std::string script_json(const Json& value);

// A whole number's text ("0" for anything else).
std::string count_text(const Json& value);
// The data-sort-value of a rate or mean: its JSON number, -1 when null.
std::string rate_sort_value(const Json& value);
// One metric tile; the value element gets `id` when it is given.
std::string metric_tile(const char* label, const char* id, const std::string& value);

struct ReportPage {
  std::string title;
  std::string deck_label;
  std::string body_html;  // already escaped
  long long games = 0;
  std::string script_file;  // a file of assets/report, or empty
  Json script_data;         // TOVRIN_REPORT_DATA of the page script
  std::string range = ALL_IMPORTED_GAMES;
};

// Prepares `<folder>/report-assets/` (the stylesheet, and the logo when the
// resource root has one) and returns the whole page.  Throws
// ReportPageError when an asset of the resource root is missing.
std::string report_shell(const std::filesystem::path& folder, const ReportPage& page,
                         const std::filesystem::path& resource_root);

// The resource root of this program (the source tree in a build).
std::filesystem::path report_resource_root();

}  // namespace tovrin
