#include "dashboard/dashboard_data_stage.h"

#include <any>

#include "analysis/database_stage.h"
#include "dashboard/dashboard_data.h"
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
  const auto path = write_dashboard_data(data, context.deck_logs_root);
  Json summary = Json::object();
  summary["data_path"] = path.string();
  summary["tracked_decks"] = data["decks"].size();
  summary["tracked_games"] = data["games"].size();
  summary["limited_games"] = data["coaching_games"].size() - data["games"].size();
  context.summary["dashboard"] = std::move(summary);
  context.kept["dashboard_data"] = std::move(data);
}

}  // namespace tovrin
