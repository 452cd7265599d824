// The collection workbook's card rows: each usable holding of a reviewed
// collection snapshot record joined with its card lookup record, as the
// fifteen columns of a card sheet and the one colour category sheet it goes
// on.  Reads the snapshot record and the CardLookup; writes nothing yet.
// Called by the workbook export of the Zira Rezed window.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "carddata/card_lookup.h"
#include "common/json.h"
#include "deckworks/collection_export.h"

namespace tovrin {

class CollectionXlsxExportError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr std::array<const char*, 15> WORKBOOK_COLUMNS = {
    "Card Name", "Mana Symbols", "Mana Value",      "Mana Cost", "Type",         "Rules Text",
    "Rarity",    "Colors",       "Color Identity",  "Power/Toughness", "Set",    "Collector Number",
    "Owned Copies", "Arena ID",  "Definition Status"};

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

}  // namespace tovrin
