// The crafts that several validations of one request share, from the
// wildcard results the validations recorded.
#include "deckworks/deck_building/deck_validation.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "state/record_contracts.h"

namespace tovrin {

// Reduces each validation to one quantity per card, then builds two lists from those. A card that
// every validation crafts is shared at its smallest quantity, and each card appears in the
// combined list at its largest. If two validations need 2 and 3 copies, the shared row says 2 and
// the combined row 3. Both lists come out in card key order because the map is sorted.
Json calculate_proposal_craft_overlap(const std::vector<Json>& validations) {
  if (validations.size() < 2)
    throw DeckLocalValidationError("At least two validation results are required for overlap calculation.");
  // Runs before anything is read, because later direct reads such as subject_id check nothing
  // themselves.
  for (const Json& validation : validations) validate_contract(validation, SCHEMA_ID_DECK_VALIDATION_RESULT);
  const Json& first = validations.front();
  std::unordered_set<std::string> subjects;
  for (const Json& validation : validations) {
    for (const std::string_view key : {"profile_id", "snapshot_id", "format_id"}) {
      if (json_member(validation, key) != json_member(first, key))
        throw DeckLocalValidationError("Craft overlap requires one profile, snapshot, and format.");
    }
  }
  for (const Json& validation : validations) {
    // The same subject given twice would make its whole craft list look shared.
    if (!subjects.insert(validation["subject_id"].get<std::string>()).second) {
      throw DeckLocalValidationError("Craft overlap requires distinct proposal subjects.");
    }
  }

  struct Craft {
    std::string name;
    std::string rarity;
    std::vector<std::int64_t> quantities;  // one per result that has the card
  };
  std::map<std::string, Craft> crafts;
  for (const Json& validation : validations) {
    // A result counts a card once, with its largest row.
    std::map<std::string, std::int64_t> own;
    for (const Json& row : json_member(json_member(validation, "wildcard_result"), "crafts")) {
      const Json& key = json_member(row, "card_key");
      const Json& rarity = json_member(row, "rarity");
      const std::optional<std::int64_t> quantity = positive_quantity(json_member(row, "quantity"));
      if (!key.is_string() || !rarity.is_string() || !quantity) {
        throw DeckLocalValidationError("Craft overlap received a craft row without card key, rarity and quantity.");
      }
      const std::string& card = key.get_ref<const std::string&>();
      // An existing entry is left alone, so the first row seen for a card sets its name and
      // rarity; later rows only have their rarity compared.
      auto [entry, fresh] = crafts.try_emplace(card);
      if (fresh) {
        const Json& name = json_member(row, "name");
        entry->second.name = name.is_string() ? name.get<std::string>() : card;
        entry->second.rarity = rarity.get<std::string>();
      } else if (entry->second.rarity != rarity.get_ref<const std::string&>()) {
        throw DeckLocalValidationError("Craft overlap has conflicting rarity facts for " + card + ".");
      }
      // A new entry starts at 0 and the quantity is positive, so the first row always replaces it.
      // Rows of 1 and 3 for one card give 3, not 4.
      std::int64_t& largest = own[card];
      largest = std::max(largest, *quantity);
    }
    // Done after all rows of this validation, so a repeated card still adds one entry. The shared
    // test below relies on that count.
    for (const auto& [card, quantity] : own) crafts[card].quantities.push_back(quantity);
  }

  Json shared = Json::array();
  Json combined = Json::array();
  for (const auto& [card, craft] : crafts) {
    Json row = Json::object();
    row["card_key"] = card;
    row["name"] = craft.name;
    row["rarity"] = craft.rarity;
    // With three validations, a card with two quantities is in the combined list only.
    if (craft.quantities.size() == validations.size()) {
      Json shared_row = row;
      shared_row["quantity"] = *std::min_element(craft.quantities.begin(), craft.quantities.end());
      shared.push_back(std::move(shared_row));
    }
    row["quantity"] = *std::max_element(craft.quantities.begin(), craft.quantities.end());
    // Counts the validations that craft this card; the field of the same name on the overlap
    // counts all validations.
    row["proposal_count"] = craft.quantities.size();
    combined.push_back(std::move(row));
  }

  Json overlap = Json::object();
  overlap["evidence_label"] = "calculated";
  overlap["profile_id"] = first["profile_id"];
  overlap["snapshot_id"] = first["snapshot_id"];
  overlap["format_id"] = first["format_id"];
  Json sources = Json::array();
  for (const Json& validation : validations) sources.push_back(validation["validation_id"]);
  overlap["source_validation_ids"] = std::move(sources);
  overlap["proposal_count"] = validations.size();
  overlap["shared_crafts"] = std::move(shared);
  overlap["combined_unique_crafts"] = std::move(combined);
  return overlap;
}

}  // namespace tovrin
