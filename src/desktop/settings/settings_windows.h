// The small windows that write the player's preferences: "Tovrin Settings"
// (the Player Notes shortcut, the AI package export folder, maintenance
// actions and the way to the storage window), "Arena Profiles" (a local
// label per Arena profile of the game database) and "Edit Deck Display
// Name" (a deck's name on the dashboard and in the other windows).
//
// Each window is one per parent (window_services.h) and writes through the
// preference setters, which refuse an unusable settings file and leave it
// as it was.  Opened by the main window and its tray, the profile window
// also by the Zira Rezed hub.  Dialogs go through the DesktopContext.
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "desktop/desktop_context.h"
#include "state/game_database.h"

namespace tovrin {

inline constexpr const char* SETTINGS_WINDOW_TITLE = "Tovrin Settings";
inline constexpr const char* PROFILE_WINDOW_TITLE = "Arena Profiles";
inline constexpr const char* RENAME_WINDOW_TITLE = "Edit Deck Display Name";
inline constexpr const char* SHORTCUT_SAVED_MESSAGE =
    "Settings saved. Restart Tovrin to activate the changed global shortcut.";
inline constexpr const char* EXPORT_LOCATION_TITLE = "AI Package Export Location";
inline constexpr const char* NO_PROFILES_CHOICE = "No Arena profiles detected";
inline constexpr const char* CHOOSE_DECK_CHOICE = "Choose Deck";

// "Save Shortcut Settings": an enabled shortcut must parse (ShortcutError
// with the grammar's sentence, nothing written); a disabled one is stored
// as typed, a blank one as the default.
void save_shortcut_settings(const std::filesystem::path& settings, const std::string& text, bool enabled);

// "<friendly label, else player name, else Arena Profile> · Profile <n>"
std::string profile_choice_label(const ArenaProfileRow& row);

// The dashboard data's decks as (display name, deck identifier), by name; a
// later deck with the same display name wins.
std::vector<std::pair<std::string, std::string>> deck_display_choices(const Json& dashboard_data);

struct SettingsWindowActions {
  std::function<void()> after_save;
  std::function<void()> edit_deck_names;
  std::function<void()> diagnostics;
  std::function<void()> profiles;
};

// Opens or raises the parent's settings window.  `install_folder` is kept
// out of the export folder.
QWidget* settings_window(QWidget* parent, const std::filesystem::path& settings_path, SettingsWindowActions actions,
                         DesktopContext& context, const std::filesystem::path& install_folder);

// Opens or raises the parent's Arena profiles window.
QWidget* profile_window(QWidget* parent, const std::filesystem::path& database_path, DesktopContext& context,
                        std::optional<std::int64_t> preselected = std::nullopt,
                        std::function<void(std::int64_t)> after_save = nullptr);

// Opens or raises the parent's deck display name window.
QWidget* rename_window(QWidget* parent, const std::filesystem::path& dashboard_index,
                       const std::filesystem::path& settings_path, DesktopContext& context);

}  // namespace tovrin
