/*
 * Turns the reads the outline needs and the two kept reports into an outline, then hands it to the
 * page writer. The two stages share one entry of the context's kept values: the first leaves a
 * future there, the second takes it and waits for it. Without that entry the second stage makes
 * the same reads itself, on its own thread.
 */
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

// A report the statistics stages kept; an empty one when they did not run.
Json kept_report(const ParseContext& context, const KeptKey<Json>& key) {
  const Json* report = context.kept.get(key);
  return report ? *report : Json::object();
}

using AheadOutlineReads = std::shared_ptr<std::future<DashboardOutlineReads>>;
constexpr KeptKey<AheadOutlineReads> AHEAD_OUTLINE_READS{"ahead:dashboard_outline_reads"};

}  // namespace

void start_dashboard_outline_stage(ParseContext& context) {
  // The captures are made on the calling thread before the task starts, so the task works on its
  // own copies of the paths and the settings and does not touch the context.
  context.kept.keep(AHEAD_OUTLINE_READS,
                    std::make_shared<std::future<DashboardOutlineReads>>(std::async(
                        background_launch(), [db_path = parse_database_path(context), root = context.deck_logs_root,
                                              settings = load_config(context.options.config)] {
                          const WorkerScope worker;
                          return DashboardOutlineReads(db_path, root, settings);
                        })));
}

void dashboard_data_stage(ParseContext& context) {
  context.report_phase("rebuilding_dashboard");
  const auto db_path = parse_database_path(context);
  const std::optional<AheadOutlineReads> ahead = context.kept.take(AHEAD_OUTLINE_READS);
  // get() waits for the task and rethrows what its reads threw, so a database error surfaces here,
  // not in the stage that started them.
  DashboardOutline outline = dashboard_outline(
      ahead ? (*ahead)->get()
            : DashboardOutlineReads(db_path, context.deck_logs_root, load_config(context.options.config)),
      kept_report(context, HISTORICAL_STATISTICS), kept_report(context, CARD_PERFORMANCE));
  StoredDashboard stored;
  context.summary["dashboard"] = write_dashboard(std::move(outline), db_path, context.deck_logs_root,
                                                 report_resource_root(), context.warnings, stored);
  // The replaced file goes beside the exports: its closing frees its
  // blocks, which no later stage waits for.
  if (std::shared_ptr<std::FILE> replaced = std::move(stored.replaced))
    context.beside([replaced]() mutable { replaced.reset(); });
  // Kept only after the replaced file has been moved out, so the kept record does not hold that
  // file open.
  context.kept.keep(STORED_DASHBOARD, std::move(stored));
}

}  // namespace tovrin
