#include "dashboard/dashboard_data_stage.h"

#include <any>

#include "analysis/database_stage.h"
#include "dashboard/dashboard_data.h"
#include "dashboard/dashboard_pages.h"
#include "dashboard/report_shell.h"
#include "state/settings.h"

namespace tovrin {
namespace {

// A report the statistics stages kept; an empty one when they did not run.
Json kept_report(const ParseContext& context, const char* key) {
  auto found = context.kept.find(key);
  if (found == context.kept.end()) return Json::object();
  const Json* report = std::any_cast<Json>(&found->second);
  return report ? *report : Json::object();
}

}  // namespace

void dashboard_data_stage(ParseContext& context) {
  context.report_phase("rebuilding_dashboard");
  Json data = build_dashboard_data(parse_database_path(context), kept_report(context, "historical_statistics"),
                                   kept_report(context, "card_performance"), context.deck_logs_root,
                                   load_config(context.options.config));
  context.summary["dashboard"] = write_dashboard(data, context.deck_logs_root, report_resource_root());
  context.kept["dashboard_data"] = std::move(data);
}

}  // namespace tovrin
