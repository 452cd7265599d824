// The game objects of each game: every map of a game's log lines whose
// instanceId and grpId are whole numbers, the last one of each instance id
// winning, kept as its minified JSON.  Reads the log snapshot's lines, on
// the workers, handing each game's pages back once read; writes nothing.
// The session import stores what it returns in game_objects.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "reconstruction/log_snapshot.h"

namespace tovrin {

// Instance id -> the object's minified JSON.
using ObjectsByInstance = std::map<std::int64_t, std::string>;

// Per game, every map of its lines whose instanceId and grpId are whole
// numbers, the last one of each instance id winning.  A game's lines are
// read from its last one back, so that each instance's map is written out
// once, at its last appearance, instead of at every state the log repeats
// it in.  Each game reads its own lines with a parser of its own, so the
// games are walked on the workers; a line that two games' ranges share is
// read for each of them.
std::vector<ObjectsByInstance> walk_game_objects(const LogSnapshot& log, const Json& games);

}  // namespace tovrin
