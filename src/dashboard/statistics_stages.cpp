/*
 * Builds the two database-wide reports, has their pages written, and leaves a short summary and
 * the full report in the parse context. The card report can be started early on another thread;
 * its stage then collects that result, or builds the report itself when none was started. The
 * context carries the pending result from one stage to the other.
 */
#include "dashboard/statistics_stages.h"

#include <future>
#include <memory>
#include <optional>

#include "analysis/card_performance.h"
#include "analysis/database_stage.h"
#include "analysis/historical_statistics.h"
#include "common/worker_pool.h"
#include "dashboard/card_performance_page.h"
#include "dashboard/historical_page.h"
#include "dashboard/report_shell.h"
#include "state/settings.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

using AheadCardPerformance = std::shared_ptr<std::future<Json>>;
// A std::future cannot be copied, so it is held through a shared pointer, which can.
constexpr KeptKey<AheadCardPerformance> AHEAD_CARD_PERFORMANCE{"ahead:card_performance"};

}  // namespace

void historical_statistics_stage(ParseContext& context) {
  context.report_phase("rebuilding_historical_reports");
  Json report = build_historical_statistics(parse_database_path(context));
  const fs::path resources = report_resource_root();
  // The callback refers to the local resources path, so it must not be used after this stage
  // returns.
  Json reports = write_historical_statistics(
      report, context.deck_logs_root, load_config(context.options.config, context.options.data_root),
      [&resources](const Json& deck, const fs::path& folder) { return historical_html(deck, folder, resources); });
  Json summary = Json::object();
  summary["tracked_games"] = report["all_tracked_decks"]["games"];
  summary["tracked_decks"] = report["deck_count"];
  summary["reports"] = std::move(reports);
  context.summary["historical_statistics"] = std::move(summary);
  // Moving the report comes last, because the summary above still reads its counts.
  context.kept.keep(HISTORICAL_STATISTICS, std::move(report));
}

void start_card_performance_stage(ParseContext& context) {
  // The task holds only a pointer to the card index, so the context must stay in place until the
  // task ends; the database path is its own copy.
  const CardIndex* cards = &context.cards;
  context.kept.keep(AHEAD_CARD_PERFORMANCE, std::make_shared<std::future<Json>>(std::async(
                                                background_launch(), [db_path = parse_database_path(context), cards] {
                                                  const WorkerScope worker;
                                                  return build_card_performance(db_path, *cards);
                                                })));
}

void card_performance_stage(ParseContext& context) {
  context.report_phase("rebuilding_card_performance");
  const std::optional<AheadCardPerformance> ahead = context.kept.take(AHEAD_CARD_PERFORMANCE);
  // get() waits for a read still running and rethrows an exception it ended with, so a failure of
  // the early read surfaces in this stage.
  Json report = ahead ? (*ahead)->get() : build_card_performance(parse_database_path(context), context.cards);
  const fs::path resources = report_resource_root();
  Json reports = write_card_performance(
      report, context.deck_logs_root, load_config(context.options.config, context.options.data_root),
      [&resources](const Json& deck, const fs::path& folder) { return card_html(deck, folder, resources); });
  Json summary = Json::object();
  summary["tracked_decks"] = report["deck_count"];
  summary["reports"] = std::move(reports);
  context.summary["card_performance"] = std::move(summary);
  context.kept.keep(CARD_PERFORMANCE, std::move(report));
}

}  // namespace tovrin
