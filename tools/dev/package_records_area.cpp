// Area `package_records`: the allow-list projections, the card identities
// and definitions, the observed opponent cards, the coaching supplement and
// the release check, for looking at what a package would carry by hand.
#include <string>

#include "dev_command.h"
#include "packages/card_identities.h"
#include "packages/coaching_supplement.h"
#include "packages/opponent_cards.h"
#include "packages/projections.h"
#include "packages/release_status.h"

namespace tovrin::dev {
namespace {

// Tests the type before get, so a number or null under the key is reported by argument name rather
// than as a JSON type error. An empty string still passes.
std::string path_arg(const Json& args, const std::string& key) {
  const Json& value = required_arg(args, key);
  if (!value.is_string()) throw DevArgumentError("The argument \"" + key + "\" must be a path.");
  return value.get<std::string>();
}

}  // namespace

TOVRIN_DEV_AREA("package_records",
                {
                    {"project_game", [](const Json& args) { return project_game(required_arg(args, "game")); }},
                    {"project_deck", [](const Json& args) { return project_deck(required_arg(args, "deck")); }},
                    {"public_card_definitions",
                     [](const Json& args) {
                       // When the lookup comes back empty the answer is an empty array, and
                       // "games" is not even checked, because required_arg for it runs only in the
                       // branch with a lookup.
                       const auto lookup = load_definition_lookup(path_arg(args, "lookup"));
                       return lookup ? public_card_definitions(required_arg(args, "games"), *lookup,
                                                               json_member(args, "deck"))
                                     : Json::array();
                     }},
                    {"observed_opponent_cards",
                     [](const Json& args) {
                       // The text is built from the same records that are returned, so the two
                       // halves of the answer agree.
                       const Json observed = observed_opponent_cards(required_arg(args, "games"));
                       return Json{{"records", observed}, {"text", observed_opponent_cards_text(observed)}};
                     }},
                    {"supplement_coaching",
                     [](const Json& args) {
                       // A copy, since required_arg returns a const reference into args; changes
                       // made to games during the call stay out of the caller's arguments.
                       Json games = required_arg(args, "games");
                       return supplement_package_coaching(games, json_member(args, "definitions"));
                     }},
                    {"validate_release",
                     [](const Json& args) {
                       // C++ leaves the evaluation order of these arguments open, so with several
                       // paths missing, which one is reported first can vary.
                       return validate_release(path_arg(args, "installation"), path_arg(args, "settings"),
                                               path_arg(args, "cards"));
                     }},
                });

}  // namespace tovrin::dev
