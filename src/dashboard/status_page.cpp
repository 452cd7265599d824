/*
 * Assembles one self-contained status page from the paths it is given, looking at the disk only to
 * see whether the database and the dashboard's index page are there. Its style is inline, so the
 * layout needs nothing from the dashboard folder.
 */
#include "dashboard/status_page.h"

#include <system_error>

#include "dashboard/report_shell.h"
#include "state/app_paths.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

const char* availability(bool available) { return available ? "Available" : "Unavailable"; }

}  // namespace

std::string build_status_page(const fs::path& data_folder, const fs::path& db_path, const fs::path& dashboard_root) {
  std::error_code error;
  // Only presence is tested; the database is not opened. With the error_code overloads a failed
  // lookup gives false instead of throwing, so a path that cannot be examined shows as
  // "Unavailable".
  const bool database = fs::exists(db_path, error);
  const bool dashboard = fs::is_regular_file(dashboard_root / "index.html", error);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Tovrin</title>\n";
  page +=
      "<style>\n"
      "body { font-family: system-ui, -apple-system, \"Segoe UI\", Roboto, sans-serif; margin: 2rem auto; "
      "max-width: 52rem; padding: 0 1rem; line-height: 1.5; color: #1d1b20; }\n"
      ".status { border: 1px solid #79747e; border-radius: 8px; padding: 1rem 1.25rem; margin: 1.5rem 0; }\n"
      ".status dt { font-weight: bold; }\n"
      ".status dd { margin: 0 0 0.75rem 0; overflow-wrap: anywhere; }\n"
      "a.button { display: inline-block; padding: 0.5rem 1rem; border: 2px solid #4f378b; border-radius: 6px; "
      "color: #4f378b; text-decoration: none; font-weight: bold; }\n"
      "a.button:focus-visible { outline: 3px solid #d8ad38; outline-offset: 2px; }\n"
      "</style>\n</head>\n<body>\n";
  page += "<h1>Tovrin</h1>\n<p>Tovrin runs locally on this computer.</p>\n";
  page += "<section class=\"status\">\n<h2>Current status</h2>\n<dl>\n";
  page += "<dt>Version</dt><dd>" + html_escape(VERSION) + "</dd>\n";
  // A folder name may hold characters with a meaning in HTML: "R&D" has to be written as
  // "R&amp;D".
  page += "<dt>Selected data location</dt><dd>" + html_escape(data_folder.string()) + "</dd>\n";
  // The std::string is needed because two C strings cannot be joined with +.
  page += std::string("<dt>Game database</dt><dd>") + availability(database) + "</dd>\n";
  page += std::string("<dt>Dashboard</dt><dd>") + availability(dashboard) + "</dd>\n";
  page += "<dt>Live monitoring</dt><dd>Use the Tovrin window to start or stop live monitoring.</dd>\n";
  page += "</dl>\n</section>\n";
  page += "<p><a class=\"button\" href=\"/index.html\">Open Dashboard</a></p>\n";
  page += "<p>This page and its data are served only by the Tovrin process on this computer.</p>\n";
  // The script stands after the link, so the link already exists in the document when the script
  // runs.
  page += "<script src=\"/assets/app-auth.js\"></script>\n</body>\n</html>\n";
  return page;
}

}  // namespace tovrin
