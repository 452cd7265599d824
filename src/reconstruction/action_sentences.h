// How one action is told to the player: the name its card is shown under
// when the card database cannot name it (an observed token is described,
// anything else stays "an unknown object", never upgraded to a card
// name), how the acting player is named, and the one complete sentence for
// each kind of action, which adds no fact the action does not hold.
//
// Everything here reads an action map (the ActionRecord keys; any may be
// absent) and nothing else, so freshly replayed actions and actions read
// back from the game database read the same.  Used by the turn replay
// (display names), the turn summary and the turn presentations.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace tovrin {

// `display_name`, `display_identity_source` and `official_identity_status`,
// in that order.
Json descriptive_identity(const Json& action);

// The acting player's text: "You" when `player_name` is given and names the
// actor, else the actor's name, else "Unknown player".  A draw without an
// actor belongs to the active player.
std::string action_actor(const Json& action, const std::optional<std::string>& player_name = std::nullopt);

// One sentence, ending in a full stop.
std::string action_sentence(const Json& action, const std::optional<std::string>& player_name = std::nullopt);

// The action's `sequence` and `line`, in that order: how summaries and
// evidence groups point at the actions they rest on.
Json evidence_reference(const Json& action);

// A number in its shortest general form, at most six significant digits
// (2.0 prints as "2"); nullopt for anything that is not a number.
std::optional<std::string> general_number_text(const Json& value);

// The value under `key`, or null when the action is no map or lacks it.
const Json& action_field(const Json& action, const char* key);

// The value as text when it is a non-empty text, else "".
std::string action_text(const Json& action, const char* key);

}  // namespace tovrin
