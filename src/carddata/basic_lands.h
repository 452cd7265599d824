// Basic lands by name: a card lookup without type lines (the program's own
// lookup until the online card-data update brings them) still knows that
// Plains, Island, Swamp, Mountain, Forest and Wastes, and their
// Snow-Covered forms, are basic lands, so they are neither limited to four
// copies nor paired with spells as if they were spells.  Pure; called by
// the card facts of deck building and the card performance roles.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

inline constexpr std::array<std::string_view, 6> BASIC_LAND_NAMES = {"Plains",   "Island", "Swamp",
                                                                     "Mountain", "Forest", "Wastes"};
inline constexpr std::string_view SNOW_COVERED_PREFIX = "Snow-Covered ";

// The type line of a basic land named `name` ("Basic Land — Plains",
// "Basic Snow Land — Forest", "Basic Land" for Wastes), or empty for any
// other name.
std::string basic_land_type_line(std::string_view name);

// The card's type line: the record's own text when it has one, else the
// basic land type line its name (the record's `name`, else `name`) implies,
// else empty.
std::string known_type_line(const Json& record, std::string_view name = {});

}  // namespace tovrin
