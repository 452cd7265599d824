/*
 * Builds the input for the collection export tests. A short Holding is widened into a full holding
 * record, and snapshot_with puts a list of them into the base record from contract_fixtures. The
 * showcase snapshot and card_lookup share the ids 1001 to 1004, so the two can be used together.
 * artifact_folder also writes that snapshot out, next to where the exports are to be copied.
 */
#include "deckworks/collection/collection_export_fixtures.h"

#include <iterator>

namespace tovrin::export_fixtures {

// The missing Arena id alone decides that a card is unresolved. printing_id is made up from name
// and number, such as Shock-159, and is null without a number. Both branches of each choice are
// wrapped in Json because they need one common type.
Json holding(const Holding& h) {
  Json card{{"arena_id", h.arena_id ? Json(*h.arena_id) : Json(nullptr)},
            {"canonical_name", h.name},
            {"logical_card_id", nullptr},
            {"printing_id", h.collector_number ? Json(h.name + "-" + *h.collector_number) : Json(nullptr)},
            {"set_code", h.set_code ? Json(*h.set_code) : Json(nullptr)},
            {"collector_number", h.collector_number ? Json(*h.collector_number) : Json(nullptr)},
            {"identity_state", h.arena_id ? "exact" : "unresolved"}};
  // Exact and usable quantity are the same here; 0 copies turns the action into manual_review.
  return Json{{"card_ref", card},
              {"exact_printing_quantity", h.usable},
              {"logical_usable_quantity", h.usable},
              {"collectibility", "collectible"},
              {"normalization_action", h.usable > 0 ? "include" : "manual_review"},
              {"source_refs", {"row:2"}},
              {"evidence_label", "observed_locally"},
              {"warnings", Json::array()}};
}

// Only the holdings are replaced. The other fields stay as the base record has them and are not
// recalculated from the new list.
Json snapshot_with(const std::vector<Holding>& holdings) {
  Json record = contract_fixtures::collection_snapshot();
  record["holdings"] = Json::array();
  for (const Holding& h : holdings) record["holdings"].push_back(holding(h));
  return record;
}

CardLookup card_lookup() {
  CardLookup::Cards cards;
  // The one card here with a set of its own, while showcase_snapshot gives Forest none.
  cards["1001"] = Json{{"name", "Forest"},
                       {"type_line", "Basic Land — Forest"},
                       {"colors", Json::array()},
                       {"color_identity", {"G"}},
                       {"rarity", "common"},
                       {"cmc", 0},
                       {"set", "m21"}};
  cards["1002"] = Json{{"name", "Dovin's Veto"},
                       {"mana_cost", "{W}{U}"},
                       {"cmc", 2},
                       {"type_line", "Instant"},
                       {"oracle_text", "Counter target noncreature spell."},
                       {"colors", {"U", "W"}},
                       {"color_identity", {"U", "W"}},
                       {"rarity", "uncommon"}};
  cards["1003"] = Json{{"name", "Mind Stone"},
                       {"mana_cost", "{2}"},
                       {"cmc", 2.5},
                       {"type_line", "Artifact"},
                       {"oracle_text", "{T}: Add {C}."},
                       {"colors", Json::array()},
                       {"rarity", "mythic_rare"}};
  // The colours at the top are empty and no mana cost stands there; both are found in the faces.
  cards["1004"] = Json{
      {"name", "Bonecrusher Giant // Stomp"},
      {"cmc", 3},
      {"colors", Json::array()},
      {"faces",
       Json::array(
           {{{"name", "Bonecrusher Giant"},
             {"mana_cost", "{2}{R}"},
             {"type_line", "Creature — Giant"},
             {"colors", {"R"}},
             {"power", "4"},
             {"toughness", "3"}},
            {{"name", "Stomp"}, {"mana_cost", "{1}{R}"}, {"type_line", "Instant — Adventure"}, {"colors", {"R"}}}})}};
  return CardLookup(std::move(cards), Json{{"source_file", "cards.jsonl"}});
}

Json showcase_snapshot() {
  return snapshot_with({
      {1001, "Forest", std::nullopt, "281", 20},
      {1002, "Dovin's Veto", "war", "187", 2},
      {1003, "Mind Stone", "c21", "240", 1},
      {1004, "Bonecrusher Giant", "eld", "115", 4},
      {99999, "=Lost Card", std::nullopt, std::nullopt, 1},
      {std::nullopt, "Unresolved", std::nullopt, std::nullopt, 0},
  });
}

std::optional<std::filesystem::path> artifact_folder() {
  const char* artifacts = std::getenv("TOVRIN_TEST_ARTIFACTS");
  // Set but empty counts the same as not set.
  if (artifacts == nullptr || *artifacts == '\0') return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(artifacts) / "collection_exports";
  std::filesystem::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller gets the folder.
  std::ofstream(folder / "snapshot.json", std::ios::binary) << showcase_snapshot().dump(2) << "\n";
  return folder;
}

// Counts the top level only: a folder with something inside it is one entry.
std::size_t folder_entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace tovrin::export_fixtures
