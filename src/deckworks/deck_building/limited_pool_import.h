// The Draft and Sealed pool: the player's paste of Arena's own deck export
// (Deck and Sideboard, in English), kept as the unresolved reference deck
// of the build request, resolved line by line to exactly one Arena card per
// row, or refused at the first line that cannot be.  The export alone says
// what is available; nothing is guessed and no partial pool is returned.
// Rows the card lookup cannot place are looked up in Arena's installed card
// database (found once, when first needed).  Reads the record, the lookup
// and that database; writes nothing.  The package window resolves the pool
// when the package is reviewed and passes the result to the card facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "carddata/card_lookup.h"
#include "common/json.h"
#include "deckworks/collection/collection_csv_import.h"
#include "platform/environment.h"

namespace tovrin {

// Every message is one sentence the window shows unchanged.
class ArenaLimitedPoolError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The most copies one row may name: the collection's plausibility limit.
// With it no pool sum can leave 64 bits, whatever the paste's length.
inline constexpr std::int64_t MAX_LIMITED_ROW_QUANTITY = MAX_COLLECTION_QUANTITY;
// How much of a refused line its message quotes.
inline constexpr std::size_t QUOTED_LINE_CODE_POINTS = 200;

struct LimitedPoolOptions {
  // Arena's card database; none: discovered when first needed.
  std::optional<std::filesystem::path> arena_card_database;
  const platform::Environment* environment = nullptr;  // null: the process's
};

struct LimitedPoolResolution {
  Json reference_deck;                  // the resolved tovrin.reference_deck record
  std::map<long long, long long> pool;  // Arena id -> summed quantity
  // The given lookup plus the Arena-local records added, with
  // limited_pool_arena_local_fallback_count in its metadata.
  CardLookup lookup;
};

// Resolves the unresolved reference deck of a Draft or Sealed request.
// Throws ArenaLimitedPoolError; ContractValidationError when the given or
// the resolved record breaks its contract; the card database's own errors
// when it exists but cannot be read safely.
LimitedPoolResolution resolve_limited_pool_export(const Json& reference_deck, const CardLookup& lookup,
                                                  const LimitedPoolOptions& options = {});

// One line of an export read as a card row: "<quantity> <name>" or
// "<quantity> <name> (<SET>) <collector number>".  Exposed for tests.
struct ExportRow {
  std::int64_t quantity = 0;
  std::string name;
  std::optional<std::string> set_code;
  std::optional<std::string> collector_number;
};

// The row of a trimmed line, or none when it is no card row (a quantity
// outside 1 to MAX_LIMITED_ROW_QUANTITY included).  Reads from the right by
// hand, in time linear in the line.
std::optional<ExportRow> parse_export_row(std::string_view line);

}  // namespace tovrin
