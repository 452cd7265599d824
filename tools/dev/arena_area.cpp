// Area `arena`: the reader of Arena's own card database, for checking an
// installed or hand-made Raw_CardDatabase file.
#include "carddata/arena_card_database.h"
#include "carddata/card_lookup.h"
#include "dev_command.h"

namespace tovrin::dev {
namespace {

// Turns JSON arguments into calls of the Arena card database reader and the answers back into
// JSON, one lambda for each named operation. Arguments pass through the small helpers first, and a
// value that is not text where text is needed throws from the JSON library. A missing database or
// record is answered with null, not with an error. Nothing is kept between operations: each opens
// what it needs from the paths in its own arguments.
std::string text_arg(const Json& args, const char* key) { return required_arg(args, key).get<std::string>(); }

// The whole numbers of the list `arena_ids`; other values are ignored, as
// the reader ignores ids that are not above 0.
std::vector<long long> ids_arg(const Json& args) {
  // Order and duplicates are kept: [5, "7", 2.0, 5] gives 5, 5, because "7" is text and 2.0 is a
  // floating-point value in JSON.
  std::vector<long long> ids;
  for (const Json& id : required_arg(args, "arena_ids")) {
    if (id.is_number_integer()) ids.push_back(id.get<long long>());
  }
  return ids;
}

}  // namespace

TOVRIN_DEV_AREA("arena", {
                             {"discover_arena_card_database",
                              [](const Json&) {
                                // The only operation here that ignores its arguments; it reports
                                // the path that discovery finds, or null.
                                const auto found = discover_arena_card_database();
                                return found ? Json(found->string()) : Json(nullptr);
                              }},
                             {"read_arena_card_inventory",
                              [](const Json& args) {
                                // The ids and the inventory data come back side by side, so a
                                // count in one can be compared with the other by hand.
                                const ArenaCardInventory read = read_arena_card_inventory(text_arg(args, "path"));
                                Json out = Json::object();
                                out["ids"] = read.arena_ids;
                                out["inventory"] = read.inventory;
                                return out;
                              }},
                             {"read_arena_card_records",
                              [](const Json& args) {
                                // Ids that ids_arg drops never reach the reader, so a mistyped id
                                // shows up as a missing record and not as an error.
                                const ArenaCardRecords read =
                                    read_arena_card_records(text_arg(args, "path"), ids_arg(args));
                                return Json{{"records", read.records}, {"metadata", read.metadata}};
                              }},
                             {"read_arena_export_printing",
                              [](const Json& args) {
                                // All four texts are required, as name, set and collector number
                                // together pick out the printing.
                                const auto record = read_arena_export_printing(
                                    text_arg(args, "path"), text_arg(args, "name"), text_arg(args, "set_code"),
                                    text_arg(args, "collector_number"));
                                return record ? *record : Json(nullptr);
                              }},
                             {"augment_cards_from_arena",
                              [](const Json& args) {
                                const CardLookup lookup = CardLookup::load(text_arg(args, "lookup_path"));
                                std::optional<std::filesystem::path> database;
                                // The presence test has to come first, since indexing a const JSON
                                // object with a missing key is undefined. An absent or null path
                                // leaves the optional empty, and the augmentation then runs
                                // without a given database.
                                if (args.contains("path") && !args["path"].is_null()) database = text_arg(args, "path");
                                const AugmentedCards augmented =
                                    augment_cards_from_arena(lookup.cards(), ids_arg(args), database);
                                // A set of numbers, so the ids come out in numeric order; as text
                                // keys, "10" would sort before "9".
                                std::set<long long> added;
                                for (const auto& [key, record] : augmented.cards) {
                                  // Reports only what the augmentation added: with 100 in the
                                  // lookup and 100 and 90001 in the result, added is [90001].
                                  // std::stoll throws on a key that does not start with a number.
                                  if (!lookup.cards().count(key)) added.insert(std::stoll(key));
                                }
                                return Json{{"added", added}, {"metadata", augmented.metadata}};
                              }},
                             {"direct_collection_normalization",
                              [](const Json& args) {
                                std::map<long long, long long> quantities;
                                for (const auto& [key, quantity] : required_arg(args, "quantities").items()) {
                                  // An entry counts only if its key parses as an Arena id and its
                                  // value is a whole number, so {"68501": "2"} is skipped because
                                  // "2" is text. If two keys parse to the same id, the later one
                                  // wins.
                                  const auto id = plain_arena_id(key);
                                  if (id && quantity.is_number_integer()) quantities[*id] = quantity.get<long long>();
                                }
                                return direct_collection_normalization(text_arg(args, "path"), quantities);
                              }},
                         });

}  // namespace tovrin::dev
