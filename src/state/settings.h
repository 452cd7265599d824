// The parse side's reading of settings.json: the configuration map with
// its defaults, and the folder rules that follow from it (deck logs root,
// game database path, one deck's routed-session folder).  The writers of
// the same file live in settings_writer.h.  Read by the parse command and
// its stages.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tovrin {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* DEFAULT_DATABASE_NAME = "mtga_games.sqlite3";
inline constexpr const char* PARSE_SIDE_ANALYSIS_ROOT = "output";

// The parse side's defaults: analysis_root "output", output_root null,
// deck_logs_root null, deck_folder_map {}, database_name
// "mtga_games.sqlite3", the six archive-only event patterns and no tracked
// patterns.  A fresh copy on every call.
Json default_config();

// The settings file laid over the defaults key by key (a key present with
// null stays null).  A missing file gives the defaults; with a data root
// (a parse run for the launcher) the analysis root defaults to it, as the
// first run writes it.  Throws SettingsError "Could not read config file
// <path>: <error>" for an unreadable or invalid file, "Config file <path>
// must contain a JSON object" for any other JSON value, and a message
// naming the key when analysis_root or deck_logs_root is there but names no
// folder (empty, blank, not a text; analysis_root null), or when the file
// is a link to nothing.  The file is never changed.
Json load_config(const std::filesystem::path& settings_path,
                 const std::optional<std::filesystem::path>& data_root = std::nullopt);

// Why the settings object `file` is refused, when analysis_root or
// deck_logs_root is there but names no folder: "the setting analysis_root
// must name a folder, but it is not a text"; nullopt when both can be used.
// load_config refuses such a file, and no writer of the settings file
// touches it.
std::optional<std::string> damaged_folder_setting(const Json& file);

// deck_logs_root, else output_root, else <analysis_root>/Deck Logs, with a
// leading "~" made the home folder.
std::filesystem::path configured_deck_logs_root(const Json& config);
std::filesystem::path configured_deck_logs_root(const std::filesystem::path& settings_path,
                                                const std::optional<std::filesystem::path>& data_root = std::nullopt);

// <analysis_root>/<database_name>.
std::filesystem::path configured_database_path(const Json& config);
std::filesystem::path configured_database_path(const std::filesystem::path& settings_path,
                                               const std::optional<std::filesystem::path>& data_root = std::nullopt);

// The folder name of one deck's outputs: the deck_folder_map entry for the
// identifier when non-empty, else the cleaned deck name (or identifier, or
// "Unknown") followed by " Logs".
std::string deck_folder_name(std::string_view deck_identifier, const std::optional<std::string>& deck_name,
                             const Json& config);

// <shared root>/<deck folder name>/Parser Output/<deck identifier>.
std::filesystem::path deck_output_root(const std::filesystem::path& shared_root, std::string_view deck_identifier,
                                       const std::optional<std::string>& deck_name, const Json& config);

// "~" or "~/..." relative to the home folder; other texts unchanged.
std::filesystem::path expand_home_folder(std::string_view text);

}  // namespace tovrin
