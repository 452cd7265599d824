// Card definitions and CSV files shared by the collection tests: one Arena
// id the definitions resolve (68500), one whose definition has no name
// (70000), and every other id unknown.
#pragma once

#include <filesystem>
#include <string>

#include "deckworks/collection/collection_csv_import.h"
#include "state/temp_folder.h"

namespace tovrin::collection_fixtures {

inline const std::string PROFILE_ID = "arena-profile:1";
inline const std::string CREATED_AT = "2026-03-22T12:32:00Z";
inline const std::string SNAPSHOT_ID = "11111111-1111-4111-8111-111111111111";
inline const std::string SECOND_SNAPSHOT_ID = "22222222-2222-4222-8222-222222222222";

inline CollectionDefinitions definitions() {
  CollectionDefinitions out;
  out[68500] = {"Lightning Strike", "oracle-lightning-strike", "printing-m19-152", "M19", std::nullopt, "152"};
  out[70000] = {std::nullopt, "oracle-nameless", std::nullopt, "DMU", std::nullopt, "7"};
  return out;
}

inline CollectionCsvOptions fixed_options(const std::string& snapshot_id = SNAPSHOT_ID) {
  CollectionCsvOptions options;
  options.created_at_utc = CREATED_AT;
  options.snapshot_id = snapshot_id;
  return options;
}

inline std::filesystem::path write_csv(const testing::TempFolder& folder, const std::string& name,
                                       const std::string& content) {
  const std::filesystem::path path = folder / name;
  testing::write_text_file(path, content);
  return path;
}

}  // namespace tovrin::collection_fixtures
