// Cost of resolving a pasted Arena export as a Limited pool against a card
// lookup of 30,000 records: a paste of 10,000 lines and one of 100,000,
// half the rows by name alone and half with their edition.  The name index
// is built once per resolution and every row costs one lookup in it, so
// the larger paste should take about ten times the smaller.  Goal: at most
// 12 times.
#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "carddata/card_lookup.h"
#include "deckworks/deck_building/limited_pool_import.h"
#include "state/app_paths.h"

namespace {

constexpr int CARD_COUNT = 30'000;

tovrin::CardLookup lookup() {
  tovrin::CardLookup::Cards cards;
  for (int id = 1; id <= CARD_COUNT; ++id) {
    tovrin::Json record = tovrin::Json::object();
    // Every name printed three times, as reprints are.
    record["name"] = "Card Number " + std::to_string(id / 3);
    record["oracle_id"] = "oracle-" + std::to_string(id / 3);
    record["scryfall_id"] = "printing-" + std::to_string(id);
    record["set"] = "s" + std::to_string(id % 40);
    record["collector_number"] = std::to_string(id);
    record["type_line"] = "Creature \u2014 Bench";
    record["oracle_text"] = "When this creature enters, draw a card.";
    record["legalities"] = tovrin::Json{{"standard", "legal"}, {"historic", "legal"}};
    cards[std::to_string(id)] = std::move(record);
  }
  return tovrin::CardLookup(std::move(cards), tovrin::Json{{"format", "mtga-card-lookup-v2"}});
}

tovrin::Json reference_deck(int lines) {
  std::string text = "Deck\n";
  for (int line = 1; line < lines; ++line) {
    const int id = 3 + (line * 7919) % (CARD_COUNT - 3);
    text += std::to_string(1 + line % 3) + " Card Number " + std::to_string(id / 3);
    if (line % 2) text += " (S" + std::to_string(id % 40) + ") " + std::to_string(id);
    text += "\n";
  }
  tovrin::Json record = tovrin::Json::object();
  record["schema_id"] = "tovrin.reference_deck";
  record["schema_version"] = "1.0";
  record["record_id"] = "11111111-1111-4111-8111-111111111111";
  record["created_at_utc"] = "2026-03-22T12:32:00Z";
  record["tovrin_version"] = tovrin::VERSION;
  record["profile_id"] = "arena-profile:1";
  record["source_record_ids"] = tovrin::Json::array();
  record["provenance"] = tovrin::Json{{"producer", "player_reference_preview"}, {"preview_only", true}};
  record["validation_state"] = "valid_with_warnings";
  record["validation_messages"] = tovrin::Json::array();
  record["reference_deck_id"] = "11111111-1111-4111-8111-111111111111";
  record["original_text"] = text;
  record["import_format"] = "player_supplied_text";
  record["source_description"] = nullptr;
  record["source_url"] = nullptr;
  record["source_observed_at"] = nullptr;
  record["claimed_format_id"] = "draft";
  record["resolved_zones"] = tovrin::Json{{"commanders", tovrin::Json::array()},
                                          {"companions", tovrin::Json::array()},
                                          {"mainboard", tovrin::Json::array()},
                                          {"sideboard", tovrin::Json::array()}};
  record["resolution_messages"] = tovrin::Json::array();
  record["content_hash"] = tovrin::Json{{"algorithm", "sha256"}, {"value", std::string(64, '0')}};
  return record;
}

}  // namespace

int main() {
  const tovrin::CardLookup cards = lookup();
  // No Arena database: every row resolves from the lookup.
  tovrin::LimitedPoolOptions options;
  options.arena_card_database = "/nonexistent/Raw_CardDatabase.mtga";
  double seconds[2] = {0, 0};
  const int sizes[2] = {10'000, 100'000};
  for (int i = 0; i < 2; ++i) {
    const tovrin::Json deck = reference_deck(sizes[i]);
    const std::size_t bytes = deck["original_text"].get_ref<const std::string&>().size();
    std::size_t pool = 0;
    seconds[i] = tovrin::bench::best_seconds(
        [&] { pool = tovrin::resolve_limited_pool_export(deck, cards, options).pool.size(); });
    std::printf("%d lines, %zu distinct cards: ", sizes[i], pool);
    tovrin::bench::report_throughput("resolve_limited_pool_export", bytes, seconds[i]);
  }
  std::printf("100,000 / 10,000 lines: %.2f (goal: at most 12)\n", seconds[1] / seconds[0]);
  return 0;
}
