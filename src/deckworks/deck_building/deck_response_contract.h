// The response contract of a Constructed Zira Rezed package
// (RESPONSE_CONTRACT.json): the plain rules and field lists that tell the
// outside AI what JSON answer to return, and the JSON Schema (draft
// 2020-12) of that answer, one proposal per requested outcome.  Built from
// three values of the request (its outcomes, format and id) and nothing
// else, so equal values give byte-identical members.  The guidance is for
// the AI only: the answer import applies its own checks and never evaluates
// this schema.  The package writes it; its text companion quotes it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovrin {

inline constexpr std::string_view RESPONSE_CONTRACT_SCHEMA = "tovrin-deck-proposal-response-contract/3";
inline constexpr std::string_view DECK_PROPOSAL_RESPONSE_SCHEMA = "tovrin-deck-proposal-response/1";
inline constexpr std::string_view RESPONSE_CONTRACT_FILE = "RESPONSE_CONTRACT.json";

// The sections of a briefing draft, in reading order.
inline constexpr std::array<std::string_view, 16> BRIEFING_SECTION_KEYS = {
    "deck_identity", "win_conditions", "early_game",        "mid_game",
    "late_game",     "mulligan",       "keep_patterns",     "mulligan_patterns",
    "sequencing",    "interactions",   "protect_resources", "common_mistakes",
    "watch_for",     "recovery",       "sideboard",         "upgrades_and_substitutions"};
// The plan item categories in the order a briefing follows the game.
inline constexpr std::array<std::string_view, 16> PLAN_ITEM_CATEGORY_ORDER = {
    "game_plan",    "win_condition",    "early_game", "mid_game",    "late_game",        "mulligan",
    "keep_pattern", "mulligan_pattern", "sequencing", "interaction", "protect_resource", "common_mistake",
    "watch_for",    "recovery",         "sideboard",  "upgrade"};

// The contract object for a request.  Its arrays keep the order given here;
// it is written as canonical JSON (sorted keys).
Json deck_proposal_response_contract(const std::vector<std::string>& requested_outcomes, std::string_view format_id,
                                     std::string_view request_id);

// The same for a tovrin.deck_build_request record that passed its contract.
Json deck_proposal_response_contract(const Json& request);

// The member's bytes: canonical_json_bytes of the contract.
std::string response_contract_bytes(const Json& contract);

}  // namespace tovrin
