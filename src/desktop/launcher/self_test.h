// The launcher's --self-test: checks an installation without starting the
// desktop application.  The card lookup and the card overrides file must be
// in place, and the collection extractor must still find a known pair table
// in a synthetic buffer.  Reads the settings, lookup and overrides paths (it
// only asks whether they exist); writes nothing but the runtime's folders.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <vector>

#include "common/json.h"
#include "deckworks/capture/pair_map_extractor.h"
#include "platform/environment.h"

namespace tovrin {

// Arena id 1000 + i with quantity 1, for i = 0 to 34.
std::vector<CollectionPair> self_test_rows();
// The rows as consecutive little-endian u32 (Arena id, quantity) pairs.
std::vector<unsigned char> self_test_buffer(const std::vector<CollectionPair>& rows);
// True when one candidate of the extractor over `buffer` (at least 30 rows)
// holds exactly `rows`, in order.
bool extractor_finds_rows(const std::vector<unsigned char>& buffer, const std::vector<CollectionPair>& rows);

struct SelfTestPaths {
  std::filesystem::path settings;
  std::filesystem::path card_lookup;
  std::filesystem::path overrides;
};

// "ok", "installation", "settings_exists", "card_lookup_exists",
// "overrides_exists", then "extractor" {"ok", "algorithm"}.  "ok" leaves the
// settings out: a first start creates that file, the other two come with the
// program.
Json self_test_report(const Json& installation, const SelfTestPaths& paths, bool extractor_ok);

// Initialises the runtime from the non-interactive data root, prints the
// report and returns 0 when it is "ok", else 1.  Errors propagate to the
// launcher's fatal start-up path.
int run_self_test(std::ostream& out, const platform::Environment& env);

}  // namespace tovrin
