// The collection CSV import preview: a CSV file the player chose, in the
// program's own simple shape (arena_id, quantity, optional source_note) or
// the seven-column collection export shape (Id, Set, Name, Color, Count,
// Rarity, PrintCount), read into an unsaved normalized collection snapshot
// record.  Card identity comes only from the card definitions the caller
// passes (CollectionDefinitions, keyed by Arena id): names, sets and
// other text in the file never name a card.  An id without a definition is
// kept as an unresolved holding for manual review with no usable copies.
// Reads the file once; writes nothing.  The Zira Rezed window previews,
// shows the summary and hands the record to confirm_collection_import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "deckworks/collection/collection_holdings.h"
#include "deckworks/deckworks_storage.h"

namespace tovrin {

// Every message is a complete sentence the window shows unchanged.
class CollectionImportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::uintmax_t MAX_COLLECTION_CSV_BYTES = 52'428'800;
// The most copies of one card a row may claim.
inline constexpr std::int64_t MAX_COLLECTION_QUANTITY = 100'000;
// The most holdings one import keeps: the identity ceiling of a capture.
// Without it 50 MB of tiny distinct rows would become a record of several
// GB in memory.
inline constexpr std::size_t MAX_COLLECTION_ROWS = 100'000;

struct CollectionCsvOptions {
  std::optional<std::string> arena_data_version;
  std::optional<std::string> card_database_version;
  // Copied into the provenance as card_definition_source.
  Json card_definition_source = Json::object();
  // The snapshot the preview is to replace: the profile's current one.
  std::optional<std::string> replaces_snapshot_id;
  // Given both, a second preview of the same file with better definitions
  // keeps the first one's ids and times.
  std::optional<std::string> created_at_utc;  // else now, "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> snapshot_id;     // else drawn from new_id
  IdFactory new_id;
};

// The preview record of the CSV at `path` for `profile_id`.  Throws
// CollectionImportError, or the contract validator's ContractValidationError
// unchanged should the finished record break its contract.
Json preview_collection_csv(const std::filesystem::path& path, std::string_view profile_id,
                            const CollectionDefinitions& definitions, const CollectionCsvOptions& options = {});

// A whole number as the import reads one: surrounding White_Space, an
// optional sign, ASCII digits, within 64 bits.  "1.0", "1e3", "0x10",
// "1_000" and digits of other scripts are none.
std::optional<std::int64_t> parse_csv_integer(std::string_view text);

}  // namespace tovrin
