#include "packages/parse_pipeline.h"

#include "dashboard/dashboard_data_stage.h"
#include "dashboard/statistics_stages.h"

namespace tovrin {

ParseStages parse_pipeline_stages() {
  ParseStages stages = default_parse_stages();
  // After the database import, which default_parse_stages ends with.
  stages.storage.push_back(historical_statistics_stage);
  stages.storage.push_back(card_performance_stage);
  stages.storage.push_back(dashboard_data_stage);
  return stages;
}

}  // namespace tovrin
