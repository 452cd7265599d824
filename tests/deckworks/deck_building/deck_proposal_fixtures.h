// What the tests of returned proposals start from: a small Standard card
// pool with its facts and rules as the package's projection holds them, and
// one imported proposal of 4 owned Lightning Strike and 56 Mountain that
// passes as buildable now.  Tests copy a value and change one thing.
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "state/contract_fixtures.h"

namespace tovrin::deck_proposal_fixtures {

using contract_fixtures::PROPOSAL_ID;
using contract_fixtures::PROPOSAL_SET_ID;
using contract_fixtures::VALIDATION_ID;
inline const std::string CREATED_AT = "2026-03-22T12:40:00Z";

// The exact local reference of a card: "logical:<logical_id>" is its key.
Json card_ref(const std::string& name, const std::string& logical_id, int arena_id);
Json strike();    // 8 owned, rare
Json mountain();  // basic land
Json shock();     // common, none owned
Json dragon();    // rare, none owned
Json sphinx();    // mythic, blue
Json placeholder();

Json entry(Json card_ref, Json quantity);

Json empty_zones();

Json fact(const std::string& name, const std::string& rarity, Json color_identity);

Json card_facts();

// Standard in best of three, with current card data.
Json format_rules();

// Brawl: one commander, 99 cards, singleton, no sideboard.
Json brawl_rules();

Json plan_item(const std::string& id, Json related_card_refs);

// One proposal as the import leaves it.
Json proposal();

}  // namespace tovrin::deck_proposal_fixtures
