// A returned answer the deck-building tests start from: the contract
// fixtures' request (outcomes no_crafts and within_budget) answered with
// one proposal per outcome, each a Lightning Strike deck with a complete
// briefing draft; and the allowed card references of its facts.  Tests
// change one thing of the answer and serialise it.
#pragma once

#include <string>

#include "common/json.h"
#include "state/contract_fixtures.h"

namespace tovrin::deck_response_fixtures {

using contract_fixtures::REQUEST_ID;
inline const std::string STRIKE_KEY = "logical:lightning-strike";
inline const std::string IMPORTED_AT = "2026-03-22T13:10:00Z";

Json strike_ref();

Json allowed_refs();

Json answer_entry(Json card_ref, Json quantity);

Json answer_plan_item(const std::string& id, const std::string& category, const std::string& guidance);

Json briefing_draft();

Json answer_proposal(const std::string& outcome);

Json answer();

std::string bytes(const Json& value);

}  // namespace tovrin::deck_response_fixtures
