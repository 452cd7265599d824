// Turn presentations: for every turn of a game, its readable summary
// paragraph first, then the exact evidence (every action of the turn,
// unchanged) and the same evidence in collapsed groups, where only runs of
// equivalent low-information actions fold together.  Presentations are
// never stored; they are rebuilt from a game's actions wherever a game is
// shown or packaged, so they always match the actions.
//
// Also the turn-by-turn Markdown narratives of the first games of a parse
// (`GAME_<n>_TURN_BY_TURN.md`), written beside the other turn reports.
// Reads game maps (ActionGame records, or games read back from the game
// database under the same keys).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace tovrin {

// Names the version of the presentation rules on every game that carries
// presentations.
inline constexpr const char* TURN_PRESENTATION_SCHEMA = "tovrin-turn-presentation/4";

// Sets `turn_presentation_schema` and `turn_presentations` on the game map
// (appended, or replaced in place when present) from its `actions` and
// `player_name`, and returns the same map.  Attaching again gives the same
// result.  A value that is no map is left as it is.
Json& attach_turn_presentations(Json& game);

// Takes `turn_presentation_schema` and `turn_presentations` off the game
// map, for a holder of the record that never shows it (attaching them again
// puts back the same members in the same places).
void detach_turn_presentations(Json& game);

// One presentation per turn (`turn_number`, `readable_turn_summary`,
// `exact_turn_evidence`, `exact_turn_evidence_groups`), turns in the order
// of their first actions; actions without a whole-number turn form the
// turn "Unknown".
Json build_turn_presentations(const Json& actions, const std::optional<std::string>& player_name = std::nullopt);

// The evidence groups of one turn's actions, taken in the given order.
Json group_exact_turn_evidence(const Json& actions);

// The turn-by-turn narrative of one game, numbered `game_number`.
std::string turn_by_turn_markdown(const Json& game, int game_number);

// Writes `GAME_<game_number>_TURN_BY_TURN.md` of one game into `folder`,
// which exists.
void write_turn_by_turn_report(const Json& game, int game_number, const std::filesystem::path& folder);

// Creates `folder` (with parents) and writes `GAME_<n>_TURN_BY_TURN.md`
// for each of the first `narrative_count` games, n counting from 1.
void write_turn_by_turn_reports(const Json& action_games, const std::filesystem::path& folder, int narrative_count = 2);

}  // namespace tovrin
