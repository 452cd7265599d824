// The package coaching supplement: when a package is assembled, its games
// carry resolved card identities, their stored actions, their replay
// snapshots and the package's public card definitions, which the
// parse-time review did not have.  The supplement uses them to add
// conservative, directly observed result chains to each game's coaching:
// an opposing counter engine tied to the Ring (a turning point) and four
// kinds of successful decision (attack-trigger damage, spell results,
// combat damage to the opponent, life loss caused by an effect).  It claims
// only what Arena recorded, labels rules-based connections as such and
// keeps the remaining uncertainty in words.
//
// Changes each game's `coaching` in place; writes nothing.  Running it
// again adds nothing twice.  Called by the AI Analysis Package builder
// right before the evidence annotation and the game-quality classifier.
#pragma once

#include "common/json.h"

namespace tovrin {

// Supplements every game map of `games` from its player_name,
// opponent_name, actions and replay, with the rules text of `definitions`
// (PublicCardDefinitions; a later one of a name replaces an earlier one).
// A game without actions gains nothing; one without a replay gets no
// damage-doubler texts.  Returns `games`.
Json& supplement_package_coaching(Json& games, const Json& definitions);

}  // namespace tovrin
