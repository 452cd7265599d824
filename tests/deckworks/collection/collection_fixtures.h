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

CollectionDefinitions definitions();

CollectionCsvOptions fixed_options(const std::string& snapshot_id = SNAPSHOT_ID);

std::filesystem::path write_csv(const testing::TempFolder& folder, const std::string& name, const std::string& content);

}  // namespace tovrin::collection_fixtures
