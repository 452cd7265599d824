/*
 * Wires each package step to the function that does it, in one table that is built on the first
 * call and then shared by const reference.
 */
#include "packages/package_record_steps.h"

#include "packages/card_identities.h"
#include "packages/coaching_supplement.h"
#include "packages/opponent_cards.h"
#include "packages/projections.h"

namespace tovrin {

const PackageRecordSteps& package_record_steps() {
  static const PackageRecordSteps steps{
      project_game,
      project_note,
      project_deck,
      project_revision,
      [](const Json& games, const Json& deck) { return candidate_public_card_ids(games, deck); },
      [](Json& deck, Json& games, const CardLookup& lookup) {
        // The resolver returns both documents in a new value, so they are moved back over the
        // caller's objects to give the step its in-place effect.
        ResolvedIdentities resolved = resolve_package_identities(deck, games, &lookup);
        deck = std::move(resolved.deck_context);
        games = std::move(resolved.games);
      },
      [](const Json& games, const CardLookup& lookup, const Json& deck) {
        return public_card_definitions(games, lookup, deck);
      },
      observed_opponent_cards,
      observed_opponent_cards_text,
      [](Json& games, const Json& definitions) { supplement_package_coaching(games, definitions); },
  };
  return steps;
}

}  // namespace tovrin
