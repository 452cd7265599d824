#include "dashboard/dashboard_data_stage.h"

#include <any>
#include <future>
#include <memory>

#include "analysis/database_stage.h"
#include "common/worker_pool.h"
#include "dashboard/dashboard_data.h"
#include "dashboard/dashboard_pages.h"
#include "dashboard/report_shell.h"
#include "state/settings.h"

namespace tovrin {
namespace {

constexpr const char* AHEAD_DASHBOARD_GAMES = "ahead:dashboard_games";
using AheadGames = std::shared_ptr<std::future<DashboardGames>>;

// A report the statistics stages kept; an empty one when they did not run.
Json kept_report(const ParseContext& context, const char* key) {
  auto found = context.kept.find(key);
  if (found == context.kept.end()) return Json::object();
  const Json* report = std::any_cast<Json>(&found->second);
  return report ? *report : Json::object();
}

// The games started ahead, with their failure if they failed; built now
// when no stage started them.
DashboardGames dashboard_games(ParseContext& context) {
  if (const auto found = context.kept.find(AHEAD_DASHBOARD_GAMES); found != context.kept.end()) {
    const AheadGames ahead = std::any_cast<AheadGames>(found->second);
    context.kept.erase(found);
    return ahead->get();
  }
  return DashboardGames(parse_database_path(context), context.deck_logs_root, load_config(context.options.config));
}

}  // namespace

void start_dashboard_games_stage(ParseContext& context) {
  // Everything is read on the build's own thread, so that whatever fails
  // there (the settings too) fails the dashboard stage, as it did when the
  // stage read it.  No WorkerScope: the games are built on the pool's
  // helpers, beside stages that mostly wait for the disk.
  context.kept[AHEAD_DASHBOARD_GAMES] = std::make_shared<std::future<DashboardGames>>(
      std::async(background_launch(), [config = context.options.config, data_root = context.options.data_root,
                                        root = context.deck_logs_root] {
        return DashboardGames(configured_database_path(config, data_root), root, load_config(config));
      }));
}

void dashboard_data_stage(ParseContext& context) {
  context.report_phase("rebuilding_dashboard");
  DashboardGames games = dashboard_games(context);
  Json data = std::move(games).finish(kept_report(context, "historical_statistics"),
                                      kept_report(context, "card_performance"));
  context.summary["dashboard"] = write_dashboard(data, context.deck_logs_root, report_resource_root());
  context.kept["dashboard_data"] = std::move(data);
}

}  // namespace tovrin
