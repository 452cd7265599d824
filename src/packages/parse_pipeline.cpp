#include "packages/parse_pipeline.h"

#include "dashboard/dashboard_data_stage.h"
#include "dashboard/statistics_stages.h"
#include "packages/export_stages.h"

namespace tovrin {

ParseStages parse_pipeline_stages() {
  ParseStages stages = default_parse_stages();
  // The database import and the dashboard leave the exports' card lookup
  // time enough to be read.
  stages.routing.insert(stages.routing.begin(), start_export_sources_stage);
  // After the database import, which default_parse_stages ends with; the
  // games it made due for export are recorded before anything can fail.
  stages.storage.push_back(pending_exports_stage);
  // Card performance's read and the dashboard outline's need only the
  // stored games: they start now, beside the historical statistics.
  stages.storage.push_back(start_card_performance_stage);
  stages.storage.push_back(start_dashboard_outline_stage);
  stages.storage.push_back(historical_statistics_stage);
  stages.storage.push_back(card_performance_stage);
  stages.storage.push_back(dashboard_data_stage);
  // The exports and the release status close every parse.
  stages.storage.push_back(automatic_exports_stage);
  stages.storage.push_back(release_status_stage);
  return stages;
}

}  // namespace tovrin
