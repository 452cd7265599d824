/*
 * Locates Arena's user profile, logs, registry and installation folders from environment variables
 * and the folders on disk. The choice made in arena_user_profile carries the rest: the log folder
 * is appended to it, and arena_wine_prefix walks back up from it to find the prefix that the
 * registry and the Wine installation paths use. The list of Steam libraries serves both the
 * profile search and the installation search. Nothing is cached, so each call follows the
 * environment and disk as they are then.
 */
#include "platform/arena_paths.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tovrin::platform {

namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Proton keeps one Windows prefix per app id under compatdata, with steamuser as its user. The
// path is only built here; the caller tests that it exists.
fs::path proton_profile(const fs::path& steam_root) {
  return steam_root / "steamapps" / "compatdata" / std::string(ARENA_STEAM_APP_ID) / "pfx" / "drive_c" / "users" /
         "steamuser";
}

// Order matters, since steam_profile takes the first library that holds a profile.
std::vector<fs::path> steam_roots(const Environment& env) {
  const fs::path home = env.home();
  const fs::path flatpak = home / ".var" / "app" / "com.valvesoftware.Steam";
  return {home / ".steam" / "steam", flatpak / ".steam" / "steam", home / ".local" / "share" / "Steam",
          flatpak / "data" / "Steam"};
}

// The "path" entries of a libraryfolders.vdf: Valve's key-value text with
// quoted keys and values, backslashes escaped.
std::vector<fs::path> library_folders(const fs::path& vdf) {
  std::vector<fs::path> folders;
  std::ifstream in(vdf, std::ios::binary);
  if (!in) return folders;
  std::string line;
  // Each line is parsed alone. A line holding "path" and "/mnt/games" yields two strings and is
  // kept; a brace or a lone section name yields none or one and is passed over.
  while (std::getline(in, line)) {
    std::vector<std::string> quoted;
    std::string current;
    bool inside = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (!inside) {
        if (c == '"') {
          inside = true;
          current.clear();
        }
        continue;
      }
      // The character after a backslash is taken literally, so an escaped quote does not end the
      // string and a doubled backslash becomes one.
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        inside = false;
        quoted.push_back(current);
      } else {
        current += c;
      }
    }
    if (quoted.size() == 2 && quoted[0] == "path" && fs::path(quoted[1]).is_absolute()) {
      folders.emplace_back(quoted[1]);
    }
  }
  return folders;
}

std::optional<fs::path> steam_profile(const Environment& env) {
  for (const auto& library : steam_library_folders(env)) {
    if (fs::path profile = proton_profile(library); is_folder(profile)) return profile;
  }
  return std::nullopt;
}

// The folder named after USER wins; otherwise a profile is returned only when a single folder
// besides Public remains.
std::optional<fs::path> wine_profile(const fs::path& prefix, const Environment& env) {
  const fs::path users = prefix / "drive_c" / "users";
  if (auto user = non_empty(env, "USER")) {
    if (fs::path profile = users / *user; is_folder(profile)) return profile;
  }
  std::optional<fs::path> only;
  std::error_code error;
  // A missing users folder sets error, so the loop never starts and the result is empty.
  // increment(error) reports failures the same way, where ++ could throw.
  for (fs::directory_iterator it(users, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == "Public" || !is_folder(it->path())) continue;
    if (only) return std::nullopt;  // several players: none can be picked
    only = it->path();
  }
  return only;
}

}  // namespace

// USERPROFILE is taken without checking the disk. After it come a Steam profile, then WINEPREFIX
// or else ~/.wine, and finally the home folder, so a path always comes back.
fs::path arena_user_profile(const Environment& env) {
  if (auto profile = non_empty(env, "USERPROFILE")) return fs::path(*profile);
  if (auto profile = steam_profile(env)) return *profile;
  fs::path prefix = env.home() / ".wine";
  if (auto value = non_empty(env, "WINEPREFIX")) prefix = expand_home(*value, env);
  if (auto profile = wine_profile(prefix, env)) return *profile;
  return env.home();
}

fs::path arena_log_folder(const Environment& env) {
  return arena_user_profile(env) / "AppData" / "LocalLow" / "Wizards Of The Coast" / "MTGA";
}

// The standard roots come first, whether or not they exist, then the libraries their files name.
// Duplicates are matched by path text, so a root that lists itself under the same spelling appears
// once.
std::vector<fs::path> steam_library_folders(const Environment& env) {
  std::vector<fs::path> folders;
  const auto add = [&](const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  };
  const auto roots = steam_roots(env);
  for (const auto& root : roots) add(root);
  for (const auto& root : roots) {
    for (const auto& library : library_folders(root / "steamapps" / "libraryfolders.vdf")) add(library);
  }
  return folders;
}

// For /home/player/.wine/drive_c/users/player this gives /home/player/.wine. The plain fallback
// /home/player has no users folder under drive_c above it and gives nothing.
std::optional<fs::path> arena_wine_prefix(const Environment& env) {
  fs::path profile = arena_user_profile(env).lexically_normal();
  // Normalizing keeps a trailing slash, which leaves the filename empty; without this step every
  // parent below would be one level off.
  if (profile.filename().empty()) profile = profile.parent_path();
  const fs::path users = profile.parent_path();
  const fs::path drive_c = users.parent_path();
  if (users.filename() != "users" || drive_c.filename() != "drive_c") return std::nullopt;
  return drive_c.parent_path();
}

std::unique_ptr<Registry> arena_registry(const Environment& env) {
  fs::path user_reg;
  if (auto prefix = arena_wine_prefix(env)) user_reg = *prefix / "user.reg";
  // Without a prefix the registry reads an absent file: no values at all.
  return std::make_unique<WineUserRegistry>(user_reg);
}

std::vector<fs::path> arena_installation_folders(const Environment& env) {
  const fs::path arena = fs::path("Wizards of the Coast") / "MTGA";
  std::vector<fs::path> folders;
  const auto program_files = non_empty(env, "ProgramFiles");
  const auto program_files_x86 = non_empty(env, "ProgramFiles(x86)");
  // Either variable settles the search, and the Wine and Steam locations are then not considered.
  if (program_files || program_files_x86) {
    if (program_files) folders.push_back(fs::path(*program_files) / arena);
    if (program_files_x86) folders.push_back(fs::path(*program_files_x86) / arena);
    return folders;
  }
#ifdef _WIN32
  folders.push_back(fs::path("C:\\Program Files") / arena);
  folders.push_back(fs::path("C:\\Program Files (x86)") / arena);
#else
  // Arena under Wine or Proton: the prefix's Program Files, and Steam's own
  // installation folder in each library.
  if (const auto prefix = arena_wine_prefix(env)) {
    folders.push_back(*prefix / "drive_c" / "Program Files" / arena);
    folders.push_back(*prefix / "drive_c" / "Program Files (x86)" / arena);
  }
  // These are candidates in order of preference, added without testing that they exist.
  for (const auto& library : steam_library_folders(env)) {
    folders.push_back(library / "steamapps" / "common" / "MTGA");
  }
#endif
  return folders;
}

}  // namespace tovrin::platform
