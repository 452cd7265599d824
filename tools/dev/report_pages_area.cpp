// Area `report_pages`: writes a statistics report page from a deck record
// given by hand, so a page can be opened in a browser (the page tests do).
//   historical_html {deck, folder}: deck is a deck history
//   card_html {deck, folder}: deck is a deck card report
// Both return the page's path; the assets come from this build's resources.
#include "dashboard/card_performance_page.h"
#include "dashboard/historical_page.h"
#include "dashboard/report_shell.h"
#include "dev_command.h"

namespace tovrin::dev {

namespace {

std::filesystem::path folder_arg(const Json& args) {
  const std::filesystem::path folder = required_arg(args, "folder").get<std::string>();
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

TOVRIN_DEV_AREA(
    "report_pages",
    {
        {"historical_html",
         [](const Json& args) {
           return Json(historical_html(required_arg(args, "deck"), folder_arg(args), report_resource_root()).string());
         }},
        {"card_html",
         [](const Json& args) {
           return Json(card_html(required_arg(args, "deck"), folder_arg(args), report_resource_root()).string());
         }},
    });

}  // namespace tovrin::dev
