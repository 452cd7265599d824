// The keys of a JSON object in their written order, for the tests that pin
// the documented order of a record's keys.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace tovrin::testing {

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace tovrin::testing
