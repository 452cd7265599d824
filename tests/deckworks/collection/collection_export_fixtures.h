// A reviewed collection snapshot record with chosen holdings, a small card
// lookup, and the snapshot both exports write into the test artifacts, for
// the collection export tests, and the count of a folder's entries.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "carddata/card_lookup.h"
#include "common/json.h"
#include "state/contract_fixtures.h"

namespace tovrin::export_fixtures {

struct Holding {
  std::optional<long long> arena_id;
  std::string name;
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
  int usable = 1;
};

Json holding(const Holding& h);

Json snapshot_with(const std::vector<Holding>& holdings);

// Forest (a green land), Dovin's Veto (white-blue), Mind Stone (a colourless
// artifact, mana value 2.5 for the format) and Bonecrusher Giant (costs on
// its two faces only).
CardLookup card_lookup();

// One of each kind both exports must handle: a name that a spreadsheet
// would read as a formula, an Arena id the lookup lacks, an unresolved
// holding, and the lookup's four cards.
Json showcase_snapshot();

// $TOVRIN_TEST_ARTIFACTS/collection_exports with the showcase snapshot in
// it, or nullopt when no artifacts are wanted.
std::optional<std::filesystem::path> artifact_folder();

// The number of entries in `folder`: what an export that was refused must
// have left as it was.
std::size_t folder_entries(const std::filesystem::path& folder);

}  // namespace tovrin::export_fixtures
