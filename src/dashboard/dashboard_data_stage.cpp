#include "dashboard/dashboard_data_stage.h"

#include <future>
#include <memory>
#include <optional>

#include "analysis/database_stage.h"
#include "common/worker_pool.h"
#include "dashboard/dashboard_data.h"
#include "dashboard/dashboard_pages.h"
#include "dashboard/report_shell.h"
#include "dashboard/statistics_stages.h"
#include "state/settings.h"

namespace tovrin {
namespace {

using AheadGames = std::shared_ptr<std::future<DashboardGames>>;
constexpr KeptKey<AheadGames> AHEAD_DASHBOARD_GAMES{"ahead:dashboard_games"};

// A report the statistics stages kept; an empty one when they did not run.
Json kept_report(const ParseContext& context, const KeptKey<Json>& key) {
  const Json* report = context.kept.get(key);
  return report ? *report : Json::object();
}

// The games started ahead, with their failure if they failed; built now
// when no stage started them.
DashboardGames dashboard_games(ParseContext& context) {
  if (std::optional<AheadGames> ahead = context.kept.take(AHEAD_DASHBOARD_GAMES)) return (*ahead)->get();
  return DashboardGames(parse_database_path(context), context.deck_logs_root, load_config(context.options.config));
}

}  // namespace

void start_dashboard_games_stage(ParseContext& context) {
  // Everything is read on the build's own thread, so that whatever fails
  // there (the settings too) fails the dashboard stage, as it did when the
  // stage read it.  No WorkerScope: the games are built on the pool's
  // helpers, beside stages that mostly wait for the disk.
  context.kept.keep(AHEAD_DASHBOARD_GAMES, std::make_shared<std::future<DashboardGames>>(
      std::async(background_launch(), [config = context.options.config, data_root = context.options.data_root,
                                        root = context.deck_logs_root] {
        return DashboardGames(configured_database_path(config, data_root), root, load_config(config));
      })));
}

void dashboard_data_stage(ParseContext& context) {
  context.report_phase("rebuilding_dashboard");
  DashboardGames games = dashboard_games(context);
  Json data = std::move(games).finish(kept_report(context, HISTORICAL_STATISTICS),
                                      kept_report(context, CARD_PERFORMANCE));
  context.summary["dashboard"] = write_dashboard(data, context.deck_logs_root, report_resource_root());
  context.kept.keep(DASHBOARD_DATA, std::move(data));
}

}  // namespace tovrin
