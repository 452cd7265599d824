// The collection workbook: the usable holdings of a reviewed collection
// snapshot record joined with their card lookup records, written as an XLSX
// file of eleven sheets (all cards, one sheet per colour category, the
// attribution), each mana cost drawn as a strip of mana-symbol images.
// Reads the snapshot record, the CardLookup and the mana-symbol folder;
// writes the workbook at the player's destination through a temporary
// sibling, streamed row by row, with nothing that identifies the player or
// the machine.  Called by the Zira Rezed window on a worker thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "carddata/card_lookup.h"
#include "common/json.h"
#include "deckworks/collection/collection_export.h"

namespace tovrin {

class CollectionXlsxExportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::array<const char*, 15> WORKBOOK_COLUMNS = {
    "Card Name",  "Mana Symbols",     "Mana Value",   "Mana Cost",      "Type",
    "Rules Text", "Rarity",           "Colors",       "Color Identity", "Power/Toughness",
    "Set",        "Collector Number", "Owned Copies", "Arena ID",       "Definition Status"};

struct CollectionWorkbookRow {
  std::string card_name;
  std::optional<double> mana_value;  // absent without a lookup record or cmc
  std::string mana_cost;
  std::string type_line;
  std::string rules_text;
  std::string rarity;
  std::string colors;
  std::string color_identity;
  std::string power_toughness;
  std::string set;
  std::string collector_number;
  long long owned_copies = 0;
  long long arena_id = -1;  // -1: the holding has none
  std::string definition_status;
  std::string category;  // "White" ... "Lands", "Unknown Definitions"
};

// Sorted by card name, set and collector number (full case folding), then
// Arena id.  Throws CollectionXlsxExportError for a snapshot that is not a
// verified reviewed one or has no usable cards.
std::vector<CollectionWorkbookRow> collection_workbook_rows(const Json& snapshot, const CardLookup& lookup);

inline constexpr std::array<const char*, 11> WORKBOOK_SHEETS = {
    "All Cards",           "White",      "Blue", "Black", "Red", "Green", "Multicolor", "Colorless", "Lands",
    "Unknown Definitions", "Attribution"};

// Writes the workbook; `mana_symbol_folder` defaults to the program's own
// set.  Throws CollectionXlsxExportError; a failure leaves the destination
// as it was and no temporary file behind.
CollectionExportResult export_collection_xlsx(const Json& snapshot, const CardLookup& lookup,
                                              const std::filesystem::path& destination,
                                              const std::optional<std::filesystem::path>& mana_symbol_folder = {});

}  // namespace tovrin
