// The records of one kind (actions, combat reports, commander games,
// gameplay insights) by the game they belong to, for the analyses that
// join several kinds game by game: core statistics and match reviews.
#pragma once

#include <map>
#include <string>

#include "common/json.h"

namespace tovrin {

// The records of the list `records` by their text "game_id": the first
// record of an id wins, as a look-up over the list would; a record without
// a text id is left out, and so is everything when `records` is no list.
// The pointers point into `records`.
inline std::map<std::string, const Json*> records_by_game_id(const Json& records) {
  std::map<std::string, const Json*> index;
  if (!records.is_array()) return index;
  for (const Json& record : records) {
    const Json& id = json_member(record, "game_id");
    if (id.is_string()) index.emplace(id.get<std::string>(), &record);
  }
  return index;
}

}  // namespace tovrin
