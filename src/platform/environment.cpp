/*
 * Turns environment variables into folder paths. Lookups go through an Environment, which is
 * either the live process environment or a map held in memory. The folder lookups rest on
 * non_empty, mostly through folder_variable, so a variable set to an empty text falls through to
 * the next source. documents_folder also reads user-dirs.dirs and passes that text, like the
 * variable's own, through xdg_dir_value. Nothing here checks that a resulting folder exists.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace tovrin::platform {

namespace {

namespace fs = std::filesystem;

class SystemEnvironment : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returned.
    return std::string(value);
  }

  fs::path home() const override {
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') return value;
    // Services started without a login shell may have no HOME at all.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives return value 0 with found left null, so both are tested. The
    // strings of entry lie in buffer, so pw_dir must be copied into the returned path before
    // buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
      return found->pw_dir;
    }
    return "/";
  }
};

std::optional<fs::path> folder_variable(const Environment& env, const std::string& name) {
  auto value = non_empty(env, name);
  if (!value) return std::nullopt;
  return fs::path(*value);
}

// "$HOME/x", "${HOME}/x" and "$HOME" name folders under home; other texts
// count only when absolute, as the XDG user-dirs rules require.
std::optional<fs::path> xdg_dir_value(const std::string& text, const Environment& env) {
  for (std::string_view prefix : {"$HOME", "${HOME}"}) {
    if (text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = text.substr(prefix.size());
    if (rest.empty()) return env.home();
    // The name must end right after the prefix: "$HOMEWORK/x" leaves "WORK/x" and is refused.
    if (rest[0] != '/') return std::nullopt;
    // The leading slash is dropped because appending an absolute path would replace the home
    // folder: "$HOME/Docs" leaves "/Docs", and "Docs" is appended.
    return env.home() / fs::path(rest.substr(1));
  }
  fs::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  auto begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return {};
  // Some non-blank character exists by now, so this search succeeds. For "  a b \r" begin is 2 and
  // end is 4, which keeps the three characters "a b".
  auto end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file, which is shell
// syntax: NAME="value" with backslash escapes inside the quotes.
std::optional<std::string> user_dirs_documents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  static const std::string KEY = "XDG_DOCUMENTS_DIR=";
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line.compare(0, KEY.size(), KEY) != 0) continue;
    std::string raw = line.substr(KEY.size());
    std::string value;
    if (!raw.empty() && raw[0] == '"') {
      bool closed = false;
      for (std::size_t i = 1; i < raw.size(); ++i) {
        // A backslash takes the next character literally, so an escaped quote does not close the
        // value.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          value += raw[++i];
        } else if (raw[i] == '"') {
          closed = true;
          break;
        } else {
          value += raw[i];
        }
      }
      // A value whose quote is not closed on its line is skipped, and an earlier valid assignment
      // stays in force.
      if (!closed) continue;
    } else {
      value = raw;
    }
    // The shell keeps the last assignment.
    found = value;
  }
  return found;
}

}  // namespace

const Environment& system_environment() {
  // Built on the first call and kept until the process exits, so callers may hold the reference.
  static const SystemEnvironment instance;
  return instance;
}

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> non_empty(const Environment& env, const std::string& name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

fs::path expand_home(const std::string& text, const Environment& env) {
  if (text == "~") return env.home();
  // "~/x" gives "x" under home. "~name/x" is not expanded and stays a relative path.
  if (text.size() >= 2 && text[0] == '~' && text[1] == '/') return env.home() / fs::path(text.substr(2));
  return fs::path(text);
}

fs::path local_app_data(const Environment& env) {
  if (auto value = folder_variable(env, "LOCALAPPDATA")) return *value;
  if (auto xdg = folder_variable(env, "XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg;
  return env.home() / ".local" / "share";
}

fs::path user_profile(const Environment& env) {
  if (auto value = folder_variable(env, "USERPROFILE")) return *value;
  return env.home();
}

fs::path documents_folder(const Environment& env) {
  if (auto value = non_empty(env, "XDG_DOCUMENTS_DIR")) {
    if (auto folder = xdg_dir_value(*value, env)) return *folder;
  }
  fs::path config = env.home() / ".config";
  // A relative XDG_CONFIG_HOME is ignored and ~/.config stays in use.
  if (auto xdg = folder_variable(env, "XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) config = *xdg;
  if (auto value = user_dirs_documents(config / "user-dirs.dirs")) {
    if (auto folder = xdg_dir_value(*value, env)) return *folder;
  }
  return env.home() / "Documents";
}

std::optional<fs::path> onedrive_folder(const Environment& env) {
  auto folders = onedrive_folders(env);
  if (folders.empty()) return std::nullopt;
  return folders.front();
}

std::vector<fs::path> onedrive_folders(const Environment& env) {
  std::vector<fs::path> folders;
  for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    if (auto value = folder_variable(env, name)) folders.push_back(*value);
  }
  return folders;
}

std::optional<fs::path> windows_folder(const Environment& env) { return folder_variable(env, "WINDIR"); }

std::optional<fs::path> program_files_folder(const Environment& env) { return folder_variable(env, "ProgramFiles"); }

std::optional<fs::path> program_files_x86_folder(const Environment& env) {
  return folder_variable(env, "ProgramFiles(x86)");
}

}  // namespace tovrin::platform
