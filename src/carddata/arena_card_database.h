// MTG Arena's own card database, the SQLite file
// MTGA_Data/Downloads/Raw/Raw_CardDatabase_<...>.mtga of its installation:
// found, then read strictly read-only (an immutable open, so SQLite takes no
// lock and reads no journal) for four jobs: an inventory that binds a
// captured collection to one exact file, English card records for ids the
// card lookup lacks, the printing an Arena deck export names, and the
// classification of collection rows.  Only the tables Cards,
// Localizations_enUS and Versions are read, and in them only the columns
// named here.  Called by the AI Analysis Package's runtime card lookup and
// by the collection capture and deck windows.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_document.h"
#include "platform/environment.h"

namespace tovrin {

// Every refusal of a database that cannot be read as Arena's card database;
// the message is one of the sentences below.  A path that does not exist
// raises std::filesystem::filesystem_error instead, before anything opens.
class ArenaCardDatabaseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::string_view ARENA_CARD_DATABASE_VARIABLE = "TOVRIN_ARENA_CARD_DATABASE";
inline constexpr std::array<std::string_view, 8> REQUIRED_CARD_COLUMNS = {
    "GrpId", "Power", "IsToken", "TitleId", "Toughness", "ExpansionCode", "CollectorNumber", "LinkedFaceGrpIds"};
inline constexpr std::array<std::string_view, 5> ORDINARY_BASIC_LAND_NAMES = {"Swamp", "Forest", "Island", "Plains",
                                                                              "Mountain"};
// Ids bound to one query: well under SQLite's limit of bound variables.
inline constexpr std::size_t ARENA_ID_BATCH_SIZE = 500;

// The newest Raw_CardDatabase_*.mtga (equal times: the greater file name)
// under MTGA_Data/Downloads/Raw of Arena's installation folders, or none.
// TOVRIN_ARENA_CARD_DATABASE, when set and non-empty, decides alone: the
// file it names when that exists, else none.  Otherwise the folders are
// <ProgramFiles>/Wizards of the Coast/MTGA and the same under
// ProgramFiles(x86), for those variables that are set; when neither is
// (Linux), the two Program Files folders of Arena's Wine or Proton prefix
// and steamapps/common/MTGA of every Steam library.  Never fails.
std::optional<std::filesystem::path> discover_arena_card_database(
    const platform::Environment& env = platform::system_environment());

struct ArenaCardInventory {
  std::set<long long> arena_ids;  // every GrpId that is a whole number above 0
  Json inventory;                 // ArenaCardInventory, keys in documented order
};

// Hashes the file, reads its versions and usable ids, and refuses a file
// that changed meanwhile.
ArenaCardInventory read_arena_card_inventory(const std::filesystem::path& path);

struct ArenaCardRecords {
  Json records;   // id text -> Arena-local CardRecord, ascending ids
  Json metadata;  // ArenaFallbackMetadata
};

// The Arena-local records of the distinct ids above 0 among `arena_ids`
// (others are ignored; none wanted opens nothing: "no_ids_requested").
ArenaCardRecords read_arena_card_records(const std::filesystem::path& path, const std::vector<long long>& arena_ids);

// The one card whose set code and collector number (letter case aside) and
// clean English title (trimmed, case-folded) match an Arena export line;
// none when no card or several distinct ids match.
std::optional<Json> read_arena_export_printing(const std::filesystem::path& path, std::string_view name,
                                               std::string_view set_code, std::string_view collector_number);

struct AugmentedCards {
  JsonRecordMap cards;
  Json metadata;  // ArenaFallbackMetadata
};

// `cards` with Arena-local records added for the ids it lacks (never
// replacing one it has), read from `database` or the discovered file.
// Errors of the read pass on to the caller.
AugmentedCards augment_cards_from_arena(const JsonRecordMap& cards, const std::vector<long long>& arena_ids,
                                        const std::optional<std::filesystem::path>& database = std::nullopt,
                                        const platform::Environment& env = platform::system_environment());

// id text -> CollectionRowClassification for the ids above 0 of
// `quantities` that the database holds, ascending.
Json direct_collection_normalization(const std::filesystem::path& path,
                                     const std::map<long long, long long>& quantities);

// An Arena text made plain: markup tags removed, character references
// decoded, trimmed, white space collapsed; none when nothing is left.
std::optional<std::string> clean_arena_text(std::string_view text);

// `ids` in consecutive groups of at most `size`.
std::vector<std::vector<long long>> arena_id_batches(const std::vector<long long>& ids,
                                                     std::size_t size = ARENA_ID_BATCH_SIZE);

}  // namespace tovrin
