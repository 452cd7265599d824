// Where MTG Arena keeps its files for this player.  On Windows that is the
// user profile; on Linux Arena runs under Wine or Steam's Proton, so its
// Windows profile is a folder inside a Wine prefix, and its registry values
// are in that prefix's user.reg.  Read by the log diagnosis, the live
// monitor, the data-root rules (Arena's folder is reserved) and the
// collection capture.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/registry.h"

namespace tovrin::platform {

// Arena's Steam app id; Proton keeps its prefix under compatdata/<id>.
inline constexpr std::string_view ARENA_STEAM_APP_ID = "2141910";
// Arena's own key under HKEY_CURRENT_USER.
inline constexpr std::string_view ARENA_REGISTRY_KEY = "Software\\Wizards Of The Coast\\MTGA";

// The Windows profile folder that holds Arena's AppData, first match wins:
// 1. USERPROFILE when set;
// 2. the first existing `steamuser` profile of Arena's Proton prefix
//    (~/.steam/steam, the Flatpak Steam's ~/.var/app/com.valvesoftware.Steam
//    /.steam/steam, ~/.local/share/Steam, the Flatpak's data/Steam, then
//    every further library that those Steam folders list in
//    steamapps/libraryfolders.vdf);
// 3. drive_c/users/<user> of WINEPREFIX, else of ~/.wine: the folder named
//    by USER, else the only folder there other than Public;
// 4. the home folder.
std::filesystem::path arena_user_profile(const Environment& env);

// <profile>/AppData/LocalLow/Wizards Of The Coast/MTGA, where Arena writes
// Player.log and Player-prev.log.
std::filesystem::path arena_log_folder(const Environment& env);

// The Wine prefix (the folder above drive_c) that holds Arena's profile;
// nullopt when the profile is not inside one.
std::optional<std::filesystem::path> arena_wine_prefix(const Environment& env);

// Every Steam library folder that may hold Arena's installation (under
// steamapps/common/MTGA): the Steam folders named above, then the further
// libraries their libraryfolders.vdf list, without repeats.  Folders that do
// not exist are included; callers test what they need.
std::vector<std::filesystem::path> steam_library_folders(const Environment& env);

// Arena's registry: the prefix's user.reg when there is one, else a
// registry without values (as on Windows before Arena first ran).  Never
// written: its write throws RegistryError.
std::unique_ptr<Registry> arena_registry(const Environment& env);

// The folders Arena may be installed in, most likely first: the Program
// Files folders the environment names; else on Windows the usual ones, and
// under Wine or Proton the prefix's Program Files and Steam's own folder in
// each library.
std::vector<std::filesystem::path> arena_installation_folders(const Environment& env);

}  // namespace tovrin::platform
