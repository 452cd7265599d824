#include "packages/runtime_card_lookup.h"

#include <vector>

#include "carddata/arena_card_database.h"
#include "state/app_paths.h"

namespace tovrin {

CardLookup runtime_card_lookup(const RuntimeCardLookupSource& source, const std::set<long long>& arena_ids) {
  const platform::Environment& env = source.env ? *source.env : platform::system_environment();
  CardLookup base;
  if (source.lookup) {
    base = *source.lookup;
  } else {
    try {
      base = CardLookup::load(source.lookup_file ? *source.lookup_file : card_lookup_path(std::nullopt, env));
    } catch (const std::exception&) {
      // An unreadable, invalid or missing lookup file: names stay unresolved.
      base = CardLookup(CardLookup::Cards{}, Json{{"status", "base_lookup_unavailable"}});
    }
  }
  try {
    AugmentedCards augmented = augment_cards_from_arena(
        base.cards(), std::vector<long long>(arena_ids.begin(), arena_ids.end()), source.arena_card_database, env);
    Json metadata = base.metadata().is_object() ? base.metadata() : Json::object();
    metadata["arena_local_fallback"] = std::move(augmented.metadata);
    return CardLookup(std::move(augmented.cards), std::move(metadata), base.artifact_sha256());
  } catch (const std::exception&) {
    // Arena's database exists but cannot be read as one: the package is
    // still built from the lookup alone.
    return base;
  }
}

}  // namespace tovrin
