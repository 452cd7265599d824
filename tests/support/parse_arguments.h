// The parse command's arguments as the launcher passes them, with the card
// lookup and the overrides of this source tree, for tests that run whole
// parses (in this process or as `tovrin-parse`).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/build_config.h"

namespace tovrin::testing {

inline std::vector<std::string> parse_arguments(const std::filesystem::path& log, const std::filesystem::path& settings,
                                                const std::filesystem::path& archive) {
  const std::filesystem::path resources = TOVRIN_SOURCE_RESOURCE_ROOT;
  return {log.string(),
          "--config",
          settings.string(),
          "--cards",
          (resources / "data" / "reference" / "arena_card_lookup.json.gz").string(),
          "--overrides",
          (resources / "card_overrides.json").string(),
          "--archive",
          archive.string()};
}

}  // namespace tovrin::testing
