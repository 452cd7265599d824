// The desktop application's single preferences in the settings file: deck
// display names, the Player Notes shortcut, opponent-name privacy for AI
// Analysis Packages, the detailed-logs reminder and the AI package export
// folder.
//
// Readers never fail: a missing or unusable settings file gives the
// defaults.  Setters read the whole object, change only their own keys and
// write it back through the settings writer (characters outside ASCII kept
// as they are); one that finds the file unusable refuses with
// SettingsWriteError and leaves it as it was.  Called by the desktop
// application's windows; the dashboard data reads display_names.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "platform/environment.h"
#include "state/path_rules.h"

namespace tovrin {

// A preference value the player cannot use; the message says why.
class PreferencesError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr const char* DEFAULT_NOTES_SHORTCUT = "Ctrl+Alt+M";
inline constexpr const char* OPPONENT_NAME_PREFERENCE_MESSAGE = "Opponent-name preference must be show or hide.";
inline constexpr const char* EXPORT_FOLDER_RESERVED_MESSAGE =
    "Choose a personal writable folder outside Program Files, Windows, and the Tovrin installation folder.";
inline constexpr const char* EXPORT_FOLDER_DRIVE_ROOT_MESSAGE = "Choose a folder for exports, not the root of a drive.";
inline constexpr const char* EXPORT_FOLDER_HOME_MESSAGE =
    "Choose a folder for exports inside your home folder, not the home folder itself.";
inline constexpr const char* EXPORT_FOLDER_HOLDS_DATA_MESSAGE =
    "Choose an export folder that does not contain the Tovrin data folder.";

// Deck display names.
Json display_names(const Json& settings);
// A blank name removes the deck's entry; others are stored trimmed.
void set_deck_display_name(const std::filesystem::path& settings, const std::string& deck_id,
                           const std::string& display_name);

// The Player Notes shortcut.
struct ShortcutPreferences {
  std::string shortcut;
  bool enabled = false;
};
ShortcutPreferences shortcut_preferences(const std::filesystem::path& settings);
// Stores the trimmed shortcut (the default when blank) without checking
// its syntax, and the enabled flag.
void set_shortcut_preferences(const std::filesystem::path& settings, const std::string& shortcut, bool enabled);

// "hide" or "show".
std::string opponent_name_privacy(const std::filesystem::path& settings);
// Throws PreferencesError for any other value, writing nothing.
void set_opponent_name_privacy(const std::filesystem::path& settings, const std::string& value);

// The detailed-logs reminder.
bool detailed_logs_acknowledged(const std::filesystem::path& settings);
void acknowledge_detailed_logs(const std::filesystem::path& settings, std::optional<SystemTime> at = std::nullopt);
void defer_detailed_logs_reminder(const std::filesystem::path& settings, std::optional<SystemTime> now = std::nullopt,
                                  int hours = 24);
bool should_show_detailed_logs_reminder(const std::filesystem::path& settings, bool detailed_records_detected = false,
                                        std::optional<SystemTime> now = std::nullopt);
// ISO 8601 date and time as the reminder stores it ("Z" reads as "+00:00";
// no offset counts as UTC); none when the text is not such a time.
std::optional<SystemTime> parse_reminder_time(std::string_view text);

// The AI package export folder.
std::filesystem::path default_ai_export_location(const platform::Environment& env = platform::system_environment());
std::filesystem::path ai_export_location(const std::filesystem::path& settings,
                                         const platform::Environment& env = platform::system_environment());
// Stores the folder with "~" expanded, made absolute.
void set_ai_export_location(const std::filesystem::path& settings, const std::string& folder,
                            const platform::Environment& env = platform::system_environment());

struct ExportLocation {
  std::filesystem::path folder;
  bool cloud_synchronised = false;  // inside a OneDrive folder
};

// Refuses reserved folders, drive roots, the home folder itself and a
// folder that holds the data root (PreferencesError); creates the folder
// (input/output errors propagate) and proves it writable.  The data root
// defaults to the one resolved without a dialog.
ExportLocation validate_ai_export_location(
    const std::string& folder, const std::optional<std::filesystem::path>& installation_folder = std::nullopt,
    const std::optional<std::filesystem::path>& data_root = std::nullopt,
    const platform::Environment& env = platform::system_environment());

// The same over path texts in any style, reaching the disk through `disk`.
struct ExportLocationText {
  std::string folder;
  bool cloud_synchronised = false;
};
ExportLocationText validate_ai_export_location_text(const std::string& folder,
                                                    const std::optional<std::string>& installation_folder,
                                                    const std::string& data_root, const platform::Environment& env,
                                                    const FolderAccess& disk);

}  // namespace tovrin
