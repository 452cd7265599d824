/*
 * Builds complete package inputs by running the request preview, the card lookup and the fact
 * projection in turn. Both builders copy the previewed request and the snapshot it was made from
 * into the package input, so the two stay in step. The Standard builder projects facts for one
 * arena id, while the Draft builder resolves a pasted pool first and takes facts, quantities and
 * card keys from the result.
 */
#include "deckworks/deck_building/deck_package_fixtures.h"

namespace tovrin::deck_package_fixtures {

CardLookup lookup() {
  CardLookup::Cards cards;
  const auto card = [](const std::string& name, const std::string& oracle, const std::string& type_line) {
    return Json{{"name", name},
                {"oracle_id", oracle},
                {"scryfall_id", "print-" + oracle},
                {"set", "m19"},
                {"collector_number", "1"},
                {"rarity", "uncommon"},
                {"type_line", type_line},
                {"legalities", {{"standard", "legal"}, {"historic", "legal"}}}};
  };
  // Arena ids are the keys here, as strings; 68500 is the id standard_describe() projects facts
  // for.
  cards["68500"] = card("Lightning Strike", "lightning-strike", "Instant");
  cards["106"] = card("Forest", "o-forest", "Basic Land \u2014 Forest");
  cards["300"] = card("Shock", "o-shock", "Instant");
  cards["400"] = card("Goblin Guide", "o-goblin", "Creature \u2014 Goblin Scout");
  cards["400"]["collector_number"] = "159";
  cards["400"]["mana_cost"] = "{R}";
  cards["400"]["oracle_text"] = "Haste";
  return CardLookup(std::move(cards), Json{{"format", "mtga-card-lookup-v2"}});
}

Json snapshot() {
  Json record = deck_request_fixtures::snapshot();
  // Copying a real holding keeps the row well formed. Arena id 300 is in lookup(), so missing card
  // data is not what sets this row apart, but its normalization_action is.
  Json excluded = record["holdings"][0];
  excluded["card_ref"]["arena_id"] = 300;
  excluded["card_ref"]["printing_id"] = "excluded";
  excluded["normalization_action"] = "exclude";
  // Starts from the excluded row, so it keeps arena id 300 and differs in printing id and action.
  Json review = excluded;
  review["card_ref"]["printing_id"] = "review";
  review["normalization_action"] = "manual_review";
  record["holdings"].push_back(excluded);
  record["holdings"].push_back(review);
  return record;
}

Built standard_describe(IdFactory ids) {
  BuildRequestInput request_input = describe_input();
  // These overrides must come before the preview, which reads the request input. The play mode
  // stays best_of_three from describe_input(), matching the facts below.
  request_input.snapshot = snapshot();
  request_input.format_id = "standard";
  request_input.new_id = std::move(ids);
  Built built{preview_deck_build_request(request_input), {}};
  FactProjectionOptions facts;
  facts.format_id = "standard";
  facts.play_mode = "best_of_three";
  built.input.request = built.request.request;
  built.input.snapshot = request_input.snapshot;
  built.input.card_facts = project_deck_validation_facts(lookup(), {68500}, facts).card_facts;
  built.input.allow_broad_collection_context = true;
  built.input.generated_at_utc = GENERATED_AT;
  return built;
}

Built draft_pool(const std::string& paste, const std::string& format_id) {
  BuildRequestInput request_input = reference_input(format_id, paste);
  request_input.new_id = fixed_ids(DRAFT_IDS);
  Built built{preview_deck_build_request(request_input), {}};
  // Needs the preview to have produced a reference deck, since the optional is dereferenced
  // unchecked.
  const LimitedPoolResolution pool = resolve_limited_pool_export(*built.request.reference_deck, lookup());
  FactProjectionOptions facts;
  facts.format_id = format_id;
  facts.play_mode = "best_of_one";
  facts.limited_pool_quantities = pool.pool;
  // The id list is empty because the cards come from the pool's quantities, looked up in the
  // lookup the resolution returned.
  const FactProjection projection = project_deck_validation_facts(pool.lookup, {}, facts);
  built.input.request = built.request.request;
  built.input.snapshot = request_input.snapshot;
  built.input.card_facts = projection.card_facts;
  built.input.reference_deck = pool.reference_deck;
  // Engages the optional before the loop writes through it; a pool with no quantities still gives
  // a present, empty map.
  built.input.limited_pool_quantities.emplace();
  std::set<std::string> keys;
  for (const auto& [key, quantity] : projection.format_rules["available_card_quantities"].items()) {
    (*built.input.limited_pool_quantities)[key] = quantity.get<long long>();
    keys.insert(key);
  }
  built.input.included_card_keys = keys;
  built.input.generated_at_utc = GENERATED_AT;
  return built;
}

}  // namespace tovrin::deck_package_fixtures
