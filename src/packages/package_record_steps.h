// The record steps an AI Analysis Package is built with: the allow-list
// projections of games, notes, decks and revisions, the card identity
// resolution, the candidate card ids and public card definitions, the
// observed opponent cards and the package-time coaching supplement.  They
// are one table so that build_package states every step it depends on in
// one place and tests can watch a step.
//
// package_record_steps() gives the steps of this build: those of
// projections.h, card_identities.h, opponent_cards.h and
// coaching_supplement.h.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "carddata/card_lookup.h"
#include "common/json.h"

namespace tovrin {

struct PackageRecordSteps {
  std::function<Json(const Json& game)> project_game;
  std::function<Json(const Json& note)> project_note;
  std::function<Json(const Json& deck)> project_deck;
  std::function<Json(const Json& revision)> project_revision;
  // The Arena ids of the games and the deck context worth a lookup.
  std::function<std::set<long long>(const Json& games, const Json& deck)> candidate_public_card_ids;
  // Fills missing card names in the deck context and games in place.
  std::function<void(Json& deck, Json& games, const CardLookup& lookup)> resolve_identities;
  // PublicCardDefinition records, sorted by case-folded name, then id.
  std::function<Json(const Json& games, const CardLookup& lookup, const Json& deck)> public_card_definitions;
  // Observed opponent card rows, one per game, and their text.
  std::function<Json(const Json& games)> observed_opponent_cards;
  std::function<std::string(const Json& rows)> observed_opponent_cards_text;
  // Adds the package-time coaching supplement to the games in place.
  std::function<void(Json& games, const Json& definitions)> add_coaching_supplement;
};

const PackageRecordSteps& package_record_steps();

}  // namespace tovrin
