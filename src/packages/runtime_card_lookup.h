// The card lookup an AI Analysis Package names its cards from: the given
// lookup, else the card lookup file, with Arena-local records added from
// Arena's installed card database for exactly the ids the package needs.
// Nothing here ever stops a package: a lookup file that cannot be loaded
// gives an empty lookup ({status: "base_lookup_unavailable"}), and a card
// database that cannot be read leaves the lookup as it was.
//
// Reads the lookup file and, read-only, Arena's card database (found as the
// Arena card database reader finds it, or named by the caller).  Called by
// build_package.
#pragma once

#include <filesystem>
#include <optional>
#include <set>

#include "carddata/card_lookup.h"
#include "platform/environment.h"

namespace tovrin {

struct RuntimeCardLookupSource {
  const CardLookup* lookup = nullptr;                        // used as it is when given
  std::optional<std::filesystem::path> lookup_file;          // else this file (default: the program's lookup)
  std::optional<std::filesystem::path> arena_card_database;  // default: the discovered database
  const platform::Environment* env = nullptr;                // default: the process environment
};

// The lookup with the Arena-local records of `arena_ids` it lacks; after a
// successful augmentation its metadata holds `arena_local_fallback` (the
// augmentation's own metadata, which also says when no database is
// installed), after a failed one it has no such key.
CardLookup runtime_card_lookup(const RuntimeCardLookupSource& source, const std::set<long long>& arena_ids);

}  // namespace tovrin
