// Where the program finds its own resources and where it keeps the user's
// state; the product version and user agent; the first-run seeding of the
// settings file and its refresh when the version changes.
//
// Pure path arithmetic except initialize_user_settings and the existence
// test of card_lookup_path.  Every operation that takes an optional data
// root uses, when none is given, the data root resolved without a dialog.
// The launcher calls these at start-up and for a parse child's arguments;
// the card-data updater, storage cleanup, the resource sampler and the
// package writers take their folders from here.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/build_config.h"
#include "common/json.h"
#include "platform/environment.h"

namespace tovrin {

inline constexpr std::string_view VERSION = TOVRIN_VERSION;
inline constexpr std::string_view USER_AGENT = "Tovrin/" TOVRIN_VERSION " card-data-updater";
inline constexpr const char* VERSION_FORM_MESSAGE = "Tovrin VERSION must use major.minor.patch form.";

// Exactly three whole numbers separated by ".".
constexpr bool is_version_text(std::string_view text) {
  int parts = 1;
  bool digits = false;
  for (char c : text) {
    if (c == '.') {
      if (!digits) return false;
      ++parts;
      digits = false;
    } else if (c >= '0' && c <= '9') {
      digits = true;
    } else {
      return false;
    }
  }
  return digits && parts == 3;
}

// A build with another version text does not compile.
static_assert(is_version_text(VERSION), "Tovrin VERSION must use major.minor.patch form.");

// Throws std::invalid_argument with VERSION_FORM_MESSAGE.
void check_version_text(std::string_view text);

// The packaged program: its resources lie in <executable folder>/../share/
// tovrin (a `cmake --install` layout).  Otherwise the program runs from its
// build tree and its resources are the source tree.
bool frozen();
// The read-only folder of the program's resources.
std::filesystem::path bundle_root();
// The folder of the running executable; the source tree in development.
std::filesystem::path install_root();
// The data root resolved without a dialog.
std::filesystem::path default_data_root(const platform::Environment& env = platform::system_environment());

using OptionalRoot = std::optional<std::filesystem::path>;

// <data root>/Tovrin and the fixed paths in and beside it.  They create
// nothing.
std::filesystem::path user_state_root(const OptionalRoot& data_root = std::nullopt,
                                      const platform::Environment& env = platform::system_environment());
std::filesystem::path settings_path(const OptionalRoot& data_root = std::nullopt,
                                    const platform::Environment& env = platform::system_environment());
std::filesystem::path logs_root(const OptionalRoot& data_root = std::nullopt,
                                const platform::Environment& env = platform::system_environment());
// <data root>/Tovrin/logs/tovrin.log, the application log.
std::filesystem::path log_path(const OptionalRoot& data_root = std::nullopt,
                               const platform::Environment& env = platform::system_environment());
// <data root>/Tovrin/logs/live_monitor_diagnostics.jsonl.
std::filesystem::path resource_samples_path(const OptionalRoot& data_root = std::nullopt,
                                            const platform::Environment& env = platform::system_environment());
std::filesystem::path cleanup_pins_path(const OptionalRoot& data_root = std::nullopt,
                                        const platform::Environment& env = platform::system_environment());
std::filesystem::path backups_root(const OptionalRoot& data_root = std::nullopt,
                                   const platform::Environment& env = platform::system_environment());
// <data root>/Tovrin/data, the root of the reference and Zira Rezed trees.
std::filesystem::path user_data_root(const OptionalRoot& data_root = std::nullopt,
                                     const platform::Environment& env = platform::system_environment());
// <data root>/Tovrin/data/reference, the card-data updater's folder.
std::filesystem::path reference_data_root(const OptionalRoot& data_root = std::nullopt,
                                          const platform::Environment& env = platform::system_environment());
// <data root>/Player Logs/Tovrin Archive, the processed-log archive.
std::filesystem::path archive_root(const OptionalRoot& data_root = std::nullopt,
                                   const platform::Environment& env = platform::system_environment());
// The updated lookup in the user state folder when it is a file, else the
// program's own copy (not checked).
std::filesystem::path card_lookup_path(const OptionalRoot& data_root = std::nullopt,
                                       const platform::Environment& env = platform::system_environment());
std::filesystem::path overrides_path();

// The program's own state files beside the game database (besides the
// notes file and the database's own), named here so that storage cleanup
// never offers them when the reports share that folder.
inline constexpr const char* PENDING_EXPORTS_FILE = "pending_automatic_exports.json";
inline constexpr const char* DISMISSALS_FILE_NAME = "recommendation_dismissals.json";

// The newest settings.json in <data root>/Parser Milestones/tovrin-version*/.
std::optional<std::filesystem::path> discover_legacy_settings(
    const OptionalRoot& data_root = std::nullopt, const platform::Environment& env = platform::system_environment());

// Seeds the settings file on the first run, refreshes application_version
// on a start with a new version and otherwise only reads it.  Returns the
// settings path.  An existing file that cannot be read or is not an object
// is left untouched.  Input/output failures propagate.
std::filesystem::path initialize_user_settings(const OptionalRoot& legacy_settings = std::nullopt,
                                               const OptionalRoot& data_root = std::nullopt,
                                               const platform::Environment& env = platform::system_environment());
// The same with the example seed named explicitly.
std::filesystem::path initialize_user_settings_from(const std::filesystem::path& data_root,
                                                    const OptionalRoot& legacy_settings,
                                                    const std::filesystem::path& example_settings,
                                                    const platform::Environment& env = platform::system_environment());

// version, frozen, install_root, bundle_root, data_root, settings.
Json installation_info(const OptionalRoot& data_root = std::nullopt,
                       const platform::Environment& env = platform::system_environment());

}  // namespace tovrin
