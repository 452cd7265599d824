/*
 * Derives a type line from a card name: an optional snow prefix is cut off and the rest must equal
 * a listed name exactly, letter case included.
 */
#include "carddata/basic_lands.h"

#include <algorithm>

namespace tovrin {

std::string basic_land_type_line(std::string_view name) {
  const bool snow = name.starts_with(SNOW_COVERED_PREFIX);
  if (snow) name.remove_prefix(SNOW_COVERED_PREFIX.size());
  if (std::find(BASIC_LAND_NAMES.begin(), BASIC_LAND_NAMES.end(), name) == BASIC_LAND_NAMES.end()) return {};
  std::string type_line = snow ? "Basic Snow Land" : "Basic Land";
  // Wastes has no basic land type.
  if (name != "Wastes") type_line += " \u2014 " + std::string(name);
  return type_line;
}

std::string known_type_line(const Json& record, std::string_view name) {
  const Json& type_line = json_member(record, "type_line");
  if (type_line.is_string() && !type_line.get_ref<const std::string&>().empty())
    return type_line.get_ref<const std::string&>();
  const Json& own_name = json_member(record, "name");
  // A record whose name is an empty string still overrides the argument, so the result is then
  // empty.
  return basic_land_type_line(own_name.is_string() ? std::string_view(own_name.get_ref<const std::string&>()) : name);
}

}  // namespace tovrin
