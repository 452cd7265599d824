/*
 * Supplies the collection tests with card definitions, import options with a fixed id and time,
 * and CSV files on disk, so that repeated previews of one content come out equal.
 */
#include "deckworks/collection/collection_fixtures.h"

namespace tovrin::collection_fixtures {

CollectionDefinitions definitions() {
  CollectionDefinitions out;
  out[68500] = {"Lightning Strike", "oracle-lightning-strike", "printing-m19-152", "M19", std::nullopt, "152"};
  // Has everything but a name, and a set code that must not reach the unresolved holding.
  out[70000] = {std::nullopt, "oracle-nameless", std::nullopt, "DMU", std::nullopt, "7"};
  return out;
}

CollectionCsvOptions fixed_options(const std::string& snapshot_id) {
  CollectionCsvOptions options;
  options.created_at_utc = CREATED_AT;
  options.snapshot_id = snapshot_id;
  return options;
}

std::filesystem::path write_csv(const testing::TempFolder& folder, const std::string& name,
                                const std::string& content) {
  const std::filesystem::path path = folder / name;
  testing::write_text_file(path, content);
  return path;
}

}  // namespace tovrin::collection_fixtures
