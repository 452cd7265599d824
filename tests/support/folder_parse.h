// A whole parse of one log kept inside a test's own folder: its settings
// name `<folder>/data` as the analysis root (so the game database and the
// notes file land there) and `<folder>/Deck Logs` for the reports, and the
// archive copy goes to `<folder>/archive`.  Cards and overrides default to
// the program's bundled ones.
#pragma once

#include <filesystem>
#include <sstream>

#include "analysis/parse_command.h"
#include "common/build_config.h"
#include "common/files.h"
#include "common/json.h"

namespace tovrin::testing {

// The options of a parse of `log` with the bundled cards and overrides, the
// settings `<folder>/settings.json` and the archive `<folder>/archive`.
inline ParseOptions folder_parse_options(const std::filesystem::path& folder, const std::filesystem::path& log) {
  const std::filesystem::path resources = TOVRIN_SOURCE_RESOURCE_ROOT;
  ParseOptions options;
  options.log = log;
  options.cards = resources / "data" / "reference" / "arena_card_lookup.json.gz";
  options.overrides = resources / "card_overrides.json";
  options.config = folder / "settings.json";
  options.archive = folder / "archive";
  return options;
}

inline Json parse_in_folder(const std::filesystem::path& folder, const std::filesystem::path& log,
                            const ParseStages& stages = default_parse_stages()) {
  write_file(
      folder / "settings.json",
      Json{{"analysis_root", (folder / "data").string()}, {"deck_logs_root", (folder / "Deck Logs").string()}}.dump());
  std::ostringstream warnings;
  return run_parse(folder_parse_options(folder, log), stages, warnings);
}

}  // namespace tovrin::testing
