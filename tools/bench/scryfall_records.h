// Scryfall-shaped card records with the fields real ones carry, for the
// benchmarks that load or stage card data.
#pragma once

#include <string>

#include "common/json.h"

namespace tovrin::bench {

// Builds one card as a JSON object from two numbers. arena_id sets the Arena id and the name;
// index sets the other ids, the set, the collector number, the image address and the layout, with
// every seventh card a transform. Callers that need distinct cards must pass distinct values for
// both. Index 14 with arena_id 70014 gives scryfall-14, a transform in set s14 with collector
// number 14, named Card Number 70014.
inline Json scryfall_card(int index, int arena_id) {
  return {{"id", "scryfall-" + std::to_string(index)},
          {"oracle_id", "oracle-" + std::to_string(index)},
          {"arena_id", arena_id},
          {"name", "Card Number " + std::to_string(arena_id)},
          {"layout", index % 7 == 0 ? "transform" : "normal"},
          {"set", "s" + std::to_string(index % 97)},
          {"set_name", "Set Number " + std::to_string(index % 97)},
          {"collector_number", std::to_string(index % 300)},
          {"released_at", "2024-01-01"},
          {"rarity", "common"},
          {"legalities", {{"standard", "legal"}, {"historic", "legal"}, {"brawl", "not_legal"}}},
          {"games", {"paper", "arena"}},
          {"mana_cost", "{2}{G}"},
          {"cmc", 3.0},
          {"type_line", "Creature — Elf Druid"},
          {"oracle_text", "When this creature enters, you gain 3 life.\nT: Add {G}."},
          {"flavor_text", "« Les racines se souviennent. »"},
          {"colors", {"G"}},
          {"color_identity", {"G"}},
          {"keywords", {"Reach"}},
          {"power", "2"},
          {"toughness", "3"},
          {"prices", {{"usd", "0.10"}, {"eur", nullptr}}},
          {"image_uris", {{"normal", "https://cards.example/" + std::to_string(index) + ".jpg"}}}};
}

}  // namespace tovrin::bench
