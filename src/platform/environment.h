// The process environment and the Windows known folders behind one
// interface, so that tests can give a fake.  On Linux the Windows folders
// come from the environment first (LOCALAPPDATA, USERPROFILE, OneDrive...)
// and fall back to XDG folders: LOCALAPPDATA is the XDG data home,
// Documents the XDG documents folder, the profile the home folder.
//
// A folder variable that is set but empty counts as unset: an empty path
// would silently mean the working folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or nullopt when unset.  An empty value is set.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual std::filesystem::path home() const = 0;
};

// The real process environment.  Its home is $HOME, else the account's
// home folder from the password database.
const Environment& system_environment();

// A fixed map for tests.
class FakeEnvironment : public Environment {
 public:
  FakeEnvironment(std::map<std::string, std::string> values, std::filesystem::path home)
      : values_(std::move(values)), home_(std::move(home)) {}
  std::optional<std::string> get(const std::string& name) const override;
  std::filesystem::path home() const override { return home_; }
  void set(const std::string& name, const std::string& value) { values_[name] = value; }
  void unset(const std::string& name) { values_.erase(name); }

 private:
  std::map<std::string, std::string> values_;
  std::filesystem::path home_;
};

// The variable's value when it is set and non-empty.
std::optional<std::string> non_empty(const Environment& env, const std::string& name);

// "~" and "~/..." made relative to the home folder; any other text as it is.
std::filesystem::path expand_home(const std::string& text, const Environment& env);

// %LOCALAPPDATA%: the variable, else $XDG_DATA_HOME (when absolute), else
// ~/.local/share.
std::filesystem::path local_app_data(const Environment& env);
// %USERPROFILE%: the variable, else the home folder.
std::filesystem::path user_profile(const Environment& env);
// The Documents folder: XDG_DOCUMENTS_DIR (from the environment or
// $XDG_CONFIG_HOME/user-dirs.dirs, ~/.config by default, with $HOME
// expanded), else <home>/Documents.
std::filesystem::path documents_folder(const Environment& env);
// OneDrive, OneDriveConsumer, OneDriveCommercial in that order; nullopt
// when none is set.
std::optional<std::filesystem::path> onedrive_folder(const Environment& env);
// Every one of OneDrive, OneDriveConsumer and OneDriveCommercial that is
// set, in that order (a folder inside any of them is cloud-synchronised).
std::vector<std::filesystem::path> onedrive_folders(const Environment& env);

// %WINDIR%, %ProgramFiles% and %ProgramFiles(x86)%; nullopt when unset, as
// they always are on Linux unless the player sets them.
std::optional<std::filesystem::path> windows_folder(const Environment& env);
std::optional<std::filesystem::path> program_files_folder(const Environment& env);
std::optional<std::filesystem::path> program_files_x86_folder(const Environment& env);

}  // namespace tovrin::platform
