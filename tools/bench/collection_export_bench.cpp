// The collection exports at scale: the workbook of a 3,000-card and of a
// 30,000-card snapshot joined with the program's own card lookup, and the
// CSV of the larger one, in one run.  Goals: the larger workbook takes at
// most 12 times the smaller one (rows are streamed, so nothing grows faster
// than the rows), and each distinct mana cost is drawn once although a card
// stands on two sheets (the strips drawn are printed beside the distinct
// costs).  Also prints the peak memory after each step.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "bench_timing.h"
#include "carddata/card_lookup.h"
#include "common/files.h"
#include "deckworks/collection/collection_csv_export.h"
#include "deckworks/collection/collection_csv_import.h"
#include "deckworks/collection/collection_workbook.h"

namespace {

namespace fs = std::filesystem;
using tovrin::Json;

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string text_of(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A reviewed snapshot of `cards` holdings through the CSV import: the
// lookup's ids first, then ids it lacks (Unknown Definitions rows).
Json snapshot_of(const tovrin::CardLookup& lookup, std::size_t cards, const fs::path& folder) {
  std::vector<long long> ids;
  for (const auto& [id, record] : lookup.cards()) {
    if (const auto value = tovrin::plain_arena_id(id)) ids.push_back(*value);
  }
  std::sort(ids.begin(), ids.end());
  ids.resize(std::min(ids.size(), cards));
  for (long long extra = 900000; ids.size() < cards; ++extra) ids.push_back(extra);

  tovrin::CollectionDefinitions definitions;
  std::string csv = "arena_id,quantity\n";
  for (const long long id : ids) {
    csv += std::to_string(id) + "," + std::to_string(1 + id % 4) + "\n";
    const Json* record = lookup.get(id);
    tovrin::CollectionDefinition definition;
    definition.name = record ? text_of(*record, "name") : "Card " + std::to_string(id);
    if (definition.name->empty()) definition.name = "Card " + std::to_string(id);
    definition.printing_id = "printing-" + std::to_string(id);
    definition.set = record ? text_of(*record, "set") : "xyz";
    definition.collector_number = record ? text_of(*record, "collector_number") : std::to_string(id % 300);
    definitions[id] = definition;
  }
  const fs::path path = folder / ("collection-" + std::to_string(cards) + ".csv");
  tovrin::write_file(path, csv);
  return tovrin::preview_collection_csv(path, "arena-profile:1", definitions);
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("tovrin-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const tovrin::CardLookup lookup =
      tovrin::CardLookup::load(fs::path(TOVRIN_SOURCE_DIR) / "data" / "reference" / "arena_card_lookup.json.gz");
  std::printf("card lookup: %zu records; peak %.0f MB\n", lookup.cards().size(), peak_mb());

  double small_seconds = 0;
  for (const std::size_t cards : {std::size_t{3000}, std::size_t{30000}}) {
    const Json snapshot = snapshot_of(lookup, cards, folder);
    std::set<std::string> costs;
    for (const tovrin::CollectionWorkbookRow& row : tovrin::collection_workbook_rows(snapshot, lookup)) {
      if (!row.mana_cost.empty()) costs.insert(row.mana_cost);
    }
    const fs::path destination = folder / ("collection-" + std::to_string(cards) + ".xlsx");
    tovrin::CollectionExportResult result;
    const double seconds =
        tovrin::bench::best_seconds([&] { result = tovrin::export_collection_xlsx(snapshot, lookup, destination); });
    std::printf("workbook of %zu cards: %.3f s, %.1f MB file, %zu distinct costs, %zu strips drawn; peak %.0f MB\n",
                result.row_count, seconds, static_cast<double>(fs::file_size(destination)) / 1e6, costs.size(),
                result.mana_cost_images, peak_mb());
    if (cards == 3000) {
      small_seconds = seconds;
    } else {
      std::printf("30,000 / 3,000 cards: %.2f times (goal: at most 12)\n", seconds / small_seconds);
      const fs::path csv = folder / "collection-30000-export.csv";
      const double csv_seconds = tovrin::bench::best_seconds([&] { tovrin::export_collection_csv(snapshot, csv); });
      std::printf("CSV of %zu cards: %.3f s, %.1f MB file; peak %.0f MB\n", result.row_count, csv_seconds,
                  static_cast<double>(fs::file_size(csv)) / 1e6, peak_mb());
    }
  }
  fs::remove_all(folder);
  return 0;
}
