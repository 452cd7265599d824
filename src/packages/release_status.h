// The release status: whether the installation and the settings can run
// the program (validate_release, which changes nothing), and
// `RELEASE_STATUS.json` at the deck logs root with that check, the
// dashboard writer's result and this parse's automatic exports.  A release
// that is not ready is recorded as "needs_attention" and stops nothing.
//
// Called by the parse's export stage, last of its storage work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace tovrin {

inline constexpr const char* RELEASE_STATUS_FILE = "RELEASE_STATUS.json";
// The launcher's own source file, which a source build carries, and the
// executable an installation carries in its prefix.
inline constexpr const char* LAUNCHER_SOURCE_FILE = "src/app/tovrin_main.cpp";
inline constexpr const char* INSTALLED_LAUNCHER = "bin/tovrin";

// The ReleaseValidation {ready, checks, output_root, database}: the checks
// settings, card_lookup, configuration_format (only when the settings
// cannot be read, with the reader's message) or configuration_paths, and
// project_entrypoint, each {name, ok, path, help}.  `data_root` is the
// launcher's data root, which the settings reader defaults the analysis
// root to.  Never fails.
Json validate_release(const std::filesystem::path& installation_folder, const std::filesystem::path& settings_file,
                      const std::filesystem::path& card_lookup_file,
                      const std::optional<std::filesystem::path>& data_root = std::nullopt);

// Writes `<deck logs root>/RELEASE_STATUS.json` (creating the root) by
// atomic replace and returns its path.  Without `export_status` the status
// follows the export list.
std::filesystem::path write_release_status(const std::filesystem::path& deck_logs_root, const Json& validation,
                                           const Json& dashboard, const Json& exports,
                                           const std::optional<std::string>& export_status = std::nullopt);

}  // namespace tovrin
