// Observed opponent cards: per game of a package, the opponent's cards
// that the game showed in public, with the smallest number of distinct
// copies the evidence proves.  The list is partial by construction and
// says so: it counts what was seen, never the opponent's decklist, and
// repeated sightings of one card instance never become extra copies.
//
// Reads the package's games as the builder prepared them (projected, with
// their actions and replay when the package includes them, opponent names
// perhaps already replaced by "Opponent <n>").  Pure functions; called by
// the AI Analysis Package builder, which writes the records as
// OBSERVED_OPPONENT_CARDS.json and the text as OBSERVED_OPPONENT_CARDS.txt.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

// The action types that show the acting player's card in public.
inline constexpr std::array<std::string_view, 11> PUBLIC_ACTIONS = {
    "ability_activated", "attacker_declared", "blocker_declared",    "card_exiled",          "card_returned", "damage",
    "land_played",       "life_change",       "permanent_destroyed", "permanent_sacrificed", "spell_cast"};

inline constexpr const char* OBSERVED_CARDS_LIMITATION =
    "Observed public cards only; this is not the opponent's complete decklist.";

// One ObservedOpponentGame per game, in order: game_id, opponent_name,
// partial_list, limitation, observed_card_count and the cards, each with
// its minimum distinct copies, sightings, classifications and
// observations.  A partner pair "A / B" as the opponent's commander is two
// cards; a replay object that does not say whether it is a token is one
// when the game's actions say so for its instance.
Json observed_opponent_cards(const Json& games);

// The plain-text rendering, without a final line feed.
std::string observed_opponent_cards_text(const Json& observed_games);

}  // namespace tovrin
