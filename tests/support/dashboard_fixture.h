// What a dashboard test builds on: a temporary analysis root whose
// "Deck Logs" folder exists, a statistics database beside it, the settings
// that name the root, and the two database-wide reports (historical
// statistics and card performance) the dashboard data is made from.  Used
// by the dashboard data and stored dashboard tests.
#pragma once

#include <filesystem>
#include <functional>

#include "analysis/card_performance.h"
#include "analysis/historical_statistics.h"
#include "common/json.h"
#include "state/temp_folder.h"
#include "support/statistics_database.h"

namespace tovrin::testing {

struct DashboardFixture {
  TempFolder folder;
  std::filesystem::path root = folder / "Deck Logs";
  StatisticsDatabase db{folder / "games.sqlite3"};
  Json settings = Json{{"analysis_root", folder.path().string()}};

  DashboardFixture() { std::filesystem::create_directories(root); }

  // What `then` makes of the two reports, built from the database as it is.
  Json reports_and(const std::function<Json(const Json& historical, const Json& cards)>& then) const {
    const Json historical = build_historical_statistics(db.path());
    const Json cards = build_card_performance(db.path(), CardIndex());
    return then(historical, cards);
  }
};

}  // namespace tovrin::testing
