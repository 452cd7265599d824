// The data root: the one folder that holds all of the player's data.
//
// Decides which folder that is (from TOVRIN_DATA_ROOT, the saved choice in
// the bootstrap file, or the candidate folders and their data markers),
// validates a folder before it is used, remembers the choice in the
// bootstrap file outside the data root (with a hint in the user registry),
// and holds the logic of the first-run chooser.  The chooser's window
// belongs to the desktop application, which implements DataRootDialogs;
// everything it decides is here.
//
// Parse children and one-off commands call noninteractive_root; the desktop
// application calls choose_data_root once at start-up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "state/path_rules.h"

namespace tovrin {

// A folder that cannot serve as the data root; the message is one of the
// sentences below.
class DataRootError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The bootstrap file exists but cannot be read or is not a JSON object, so
// it was left as it was.
class BootstrapWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* NOT_FULL_PATH_MESSAGE = "Choose a full Windows folder path.";
inline constexpr const char* NETWORK_FOLDER_MESSAGE =
    "Network folders are not supported for Tovrin data. Choose a folder on this computer.";
inline constexpr const char* DRIVE_ROOT_MESSAGE = "Choose a folder, not the root of a drive.";
inline constexpr const char* RESERVED_FOLDER_MESSAGE =
    "That folder is reserved for Windows, Tovrin program files, development files, or MTG Arena. Choose "
    "another folder.";
inline constexpr const char* NOT_A_FOLDER_MESSAGE = "The selected location is not a folder.";
inline constexpr const char* LOCATION_UNAVAILABLE_MESSAGE = "That saved location is not currently available.";
inline constexpr const char* LOCATION_NOT_WRITABLE_MESSAGE =
    "Tovrin cannot safely write to that folder. Check that it is available and choose another folder.";

inline constexpr const char* BOOTSTRAP_SCHEMA = "tovrin-data-location/1";
inline constexpr const char* DATA_ROOT_HINT_KEY = "Software\\Tovrin";
inline constexpr const char* DATA_ROOT_HINT_VALUE = "DataRoot";

// Validation over path texts in any style, reaching the disk through
// `disk`.  Returns the folder made absolute; throws DataRootError.
std::string validate_data_root_text(const std::string& folder, const std::optional<std::string>& installation_folder,
                                    const std::optional<std::string>& development_folder, bool create,
                                    const platform::Environment& env, const FolderAccess& disk);

// The same on the real disk.
std::filesystem::path validate_data_root(const std::string& folder,
                                         const std::optional<std::filesystem::path>& installation_folder = std::nullopt,
                                         const std::optional<std::filesystem::path>& development_folder = std::nullopt,
                                         bool create = true,
                                         const platform::Environment& env = platform::system_environment());

// The folders that may never hold the data: WINDIR, ProgramFiles,
// ProgramFiles(x86) (when set) and Arena's log folder, absolute.
std::vector<std::string> system_reserved_folders(const platform::Environment& env, const FolderAccess& disk);

// Candidates.
std::filesystem::path documents_root(const platform::Environment& env = platform::system_environment());
std::optional<std::filesystem::path> onedrive_root(const platform::Environment& env = platform::system_environment());
// How many of the five data markers exist under the folder.
int existing_root_score(const std::filesystem::path& folder);
// Documents first, then OneDrive, each kept when it shows two markers.
std::vector<std::filesystem::path> credible_existing_roots(
    const platform::Environment& env = platform::system_environment());

// The bootstrap file.
std::filesystem::path bootstrap_path(const platform::Environment& env = platform::system_environment());
// An empty object for a missing, unreadable or malformed file.
Json read_bootstrap(const std::optional<std::filesystem::path>& path = std::nullopt,
                    const platform::Environment& env = platform::system_environment());
// Merges the four keys into `existing` (else into the file's own content)
// and replaces the file; then writes the registry hint, whose failures are
// ignored.  `registry` defaults to the user registry.  Throws
// BootstrapWriteError when the existing file cannot be merged, and
// input/output errors when it cannot be written.
std::filesystem::path write_bootstrap(const std::filesystem::path& folder,
                                      const std::optional<std::filesystem::path>& path = std::nullopt,
                                      const std::optional<Json>& existing = std::nullopt,
                                      const platform::Environment& env = platform::system_environment(),
                                      platform::Registry* registry = nullptr);
std::optional<std::filesystem::path> saved_root(const std::optional<std::filesystem::path>& path = std::nullopt,
                                                const platform::Environment& env = platform::system_environment());
std::optional<std::filesystem::path> environment_root(
    const platform::Environment& env = platform::system_environment());

// Resolution without a dialog: TOVRIN_DATA_ROOT, else the saved choice,
// else the one credible existing root, else the Documents candidate.
// Nothing is validated or written.
std::filesystem::path noninteractive_root(const platform::Environment& env = platform::system_environment());

// The folder of a one-off command (`tovrin --log`, `--dashboard`): as
// noninteractive_root, except that a saved root that is no longer a folder
// (an unplugged drive) is refused with DataRootError
// (saved_root_unavailable_message) instead of being created again empty,
// which would put the player's games on the wrong disk.
std::filesystem::path command_data_root(const platform::Environment& env = platform::system_environment());

// "Tovrin cannot access its saved data location:", the folder and "No
// replacement database was created." followed by `advice`.
std::string saved_root_unavailable_message(const std::filesystem::path& folder, const std::string& advice);

// ---- The chooser ----

inline constexpr const char* DATA_LOCATION_TITLE = "Tovrin Data Location";
inline constexpr const char* DATA_LOCATION_UNAVAILABLE_TITLE = "Tovrin Data Location Unavailable";
inline constexpr const char* REPLACE_LOCATION_TITLE = "Replace the Saved Data Location";
inline constexpr const char* CHOOSER_TITLE = "Choose Where Tovrin Stores Your Data";
inline constexpr const char* CHOOSER_INTRODUCTION =
    "Tovrin stores your database, Player Notes, archived logs, reports, exports, settings, and card-data updates "
    "in this folder. Nothing will be moved automatically. OneDrive is optional and is never selected "
    "automatically.";
inline constexpr const char* CHOOSER_MIGRATION_NOTE =
    "Selecting a different folder does not migrate existing data. Any prior Tovrin data remains untouched in "
    "its original location.";
inline constexpr const char* CHOOSER_USE_BUTTON = "Use Selected Location";
inline constexpr const char* CHOOSER_CANCEL_BUTTON = "Cancel";
inline constexpr const char* CHOOSER_BROWSE_BUTTON = "Browse\u2026";
inline constexpr const char* CHOOSER_BROWSE_TITLE = "Choose the Tovrin MTGA Logs data folder";
inline constexpr const char* CHOOSER_OTHER_TITLE = "Choose Another Folder";

enum class DataRootChoiceKind { existing_root, documents, onedrive, other_folder };

struct DataRootChoice {
  DataRootChoiceKind kind;
  std::string title;
  std::optional<std::filesystem::path> folder;  // none for another folder
  std::string detail;                           // empty for another folder
};

// What the chooser starts from.
struct DataRootCandidates {
  std::vector<std::filesystem::path> credible_roots;
  std::filesystem::path documents;
  std::optional<std::filesystem::path> onedrive;
  // The saved folder that could not be reached and that the player
  // cancelled, when there is one.
  std::optional<std::filesystem::path> unavailable_previous;
};

DataRootCandidates current_candidates(const platform::Environment& env = platform::system_environment());

class DataRootDialogs;

// Where every bootstrap write of the chooser and of the start-up goes.
struct BootstrapTarget {
  std::optional<std::filesystem::path> path;  // default: bootstrap_path(env)
  platform::Registry* registry = nullptr;     // default: the user registry
};

// The state of the chooser window: its choices, the selection, the entry
// of another folder, the status line and the confirmation.
class DataRootChooser {
 public:
  DataRootChooser(DataRootCandidates candidates, std::optional<std::filesystem::path> installation_folder,
                  std::optional<std::filesystem::path> development_folder, DataRootDialogs& dialogs,
                  const platform::Environment& env = platform::system_environment(), BootstrapTarget bootstrap = {});

  const std::vector<DataRootChoice>& choices() const { return choices_; }
  std::optional<std::size_t> selected() const { return selected_; }
  void select(std::optional<std::size_t> index);
  const std::string& custom_entry() const { return custom_entry_; }
  void set_custom_entry(std::string text);
  // A folder picked with "Browse…" fills the entry and selects another
  // folder.
  void browse_chose(const std::filesystem::path& folder);
  std::string status_line() const;
  // Whether "Use Selected Location" is enabled.
  bool can_confirm() const { return selected_.has_value(); }
  // "Use Selected Location": the folder to use, after the bootstrap file
  // was written; none keeps the window open (the dialogs have told the
  // player why).
  std::optional<std::filesystem::path> confirm();

 private:
  std::size_t other_index() const { return choices_.size() - 1; }

  DataRootCandidates candidates_;
  std::optional<std::filesystem::path> installation_folder_;
  std::optional<std::filesystem::path> development_folder_;
  DataRootDialogs& dialogs_;
  const platform::Environment& env_;
  BootstrapTarget bootstrap_;
  std::vector<DataRootChoice> choices_;
  std::optional<std::size_t> selected_;
  std::string custom_entry_;
};

// The windows that the desktop application shows for the data root.
class DataRootDialogs {
 public:
  virtual ~DataRootDialogs() = default;
  virtual void show_error(const std::string& title, const std::string& message) = 0;
  virtual void show_information(const std::string& title, const std::string& message) = 0;
  // Retry/Cancel: true for Retry.
  virtual bool ask_retry(const std::string& title, const std::string& message) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;
  // Shows the modal chooser window until chooser.confirm() yields a folder,
  // which it returns, or the player cancels or closes it (none).
  virtual std::optional<std::filesystem::path> run_chooser(DataRootChooser& chooser) = 0;
};

// Resolution with a dialog, for the desktop application's start-up.
std::optional<std::filesystem::path> choose_data_root(DataRootDialogs& dialogs,
                                                      const std::optional<std::filesystem::path>& installation_folder,
                                                      const std::optional<std::filesystem::path>& development_folder,
                                                      const platform::Environment& env = platform::system_environment(),
                                                      BootstrapTarget bootstrap = {});

}  // namespace tovrin
