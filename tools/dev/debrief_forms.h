// The JSON forms in which the debrief areas print their in-memory results
// and take them back: a game's association with a revision (as
// association_json writes it) and a debrief preview ({schema, debrief,
// prior_debrief, persisted}).  One process per step of a script, so each
// value leaves one operation and enters the next in these forms.
#pragma once

#include <vector>

#include "common/json.h"
#include "deckworks/deck_debrief.h"

namespace tovrin::dev {

// The association record association_json printed; DevArgumentError when
// it is not one.
GameRevisionAssociation association_from_json(const Json& record);
GameRevisionAssociation association_arg(const Json& args, const std::string& key);
std::vector<GameRevisionAssociation> associations_arg(const Json& args, const std::string& key);

Json debrief_preview_json(const DebriefPreview& preview);
DebriefPreview debrief_preview_from_json(const Json& given);

}  // namespace tovrin::dev
