// The JSON forms in which the debrief areas print their in-memory results
// and take them back: a game's association with a revision (as
// association_json writes it) and a debrief preview ({schema, debrief,
// prior_debrief, persisted}).  One process per step of a script, so each
// value leaves one operation and enters the next in these forms.
#pragma once

#include <vector>

#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"
#include "deckworks_arguments.h"
#include "dev_command.h"

namespace tovrin::dev {

// The association record association_json printed; DevArgumentError when
// it is not one.
GameRevisionAssociation association_from_json(const Json& record);
GameRevisionAssociation association_arg(const Json& args, const std::string& key);
std::vector<GameRevisionAssociation> associations_arg(const Json& args, const std::string& key);

// The arguments every debrief input takes alike: "revision", "briefing",
// "player_context" (none: an empty list) and "ids".
template <typename DebriefInput>
void fill_debrief_input(DebriefInput& input, const Json& args) {
  input.revision = required_arg(args, "revision");
  input.briefing = required_arg(args, "briefing");
  input.player_context = json_arg_or(args, "player_context", Json::array());
  input.id_factory = ids_arg(args);
}

Json debrief_preview_json(const DebriefPreview& preview);
DebriefPreview debrief_preview_from_json(const Json& given);

}  // namespace tovrin::dev
