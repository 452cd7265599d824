// Storage retention and cleanup: old archived logs, generated reports,
// export packages, diagnostic logs and old games of the game database,
// removed under the player's retention policy and never without a plan.
// A plan lists every file and game the policy allows to delete and what it
// protects, and is signed; execution rebuilds the plan at the plan's own
// time and refuses when the signature differs, then deletes the files,
// makes a verified backup of the database and deletes the planned games in
// one transaction.
//
// Always protected: games a Player Note refers to, pinned exports, the
// active Arena logs, the current dashboard and report sessions, the games
// of the newest import, incomplete games and the database file itself.
// The notes come from the note store; when it reports its file unavailable
// (nullopt here) nothing is cleaned, since those games would lose their
// note protection.
//
// Called by the desktop's Storage and Cleanup window and by the automatic
// cleanup at every start.
#pragma once

#include "common/clock.h"
#include "common/json.h"

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin {

// A refusal the player must act on (stale preview, missing confirmation,
// a pin outside the export folders, unreadable notes).
class StorageCleanupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int FILE_RETENTION_CHOICES[] = {30, 90, 180, 365};
inline constexpr int DATABASE_RETENTION_CHOICES[] = {3, 6, 12, 24};

struct StorageLayout {
  std::filesystem::path data_root;
  std::filesystem::path archive_root;
  std::filesystem::path reports_root;
  std::filesystem::path analysis_exports_root;
  std::filesystem::path automatic_exports_root;
  std::filesystem::path diagnostic_root;
  std::filesystem::path database_path;
  std::filesystem::path notes_path;
  std::filesystem::path settings_path;
  std::vector<std::filesystem::path> active_logs;
  std::filesystem::path pins_path;
  std::filesystem::path backups_root;
  // The user state folder (<data root>/Tovrin): never a report.
  std::filesystem::path user_state_root;
};

// The Player Notes a cleanup honours; nullopt when the store could not read
// its file.
using CleanupNotes = std::optional<std::vector<Json>>;

// The normalised eight-key policy of a settings map's storage_retention.
Json retention_settings(const Json& settings);
// Stores the normalised policy of `retention` in the settings file (which
// must be readable, else SettingsWriteError and the file stays) and returns it.
Json save_retention_settings(const std::filesystem::path& settings_path, const Json& retention);

StorageLayout layout_from_settings(const std::filesystem::path& settings_path);

// The pinned exports; an unreadable pins file gives nullopt (no export may
// then be deleted, and no pin may be changed).
std::optional<std::set<std::string>> load_pins(const std::filesystem::path& pins_path);
void set_export_pin(const StorageLayout& layout, const std::filesystem::path& export_file, bool pinned);

Json build_cleanup_plan(const StorageLayout& layout, const Json& retention,
                        const CleanupNotes& notes = std::vector<Json>{}, std::optional<SystemTime> now = std::nullopt);

Json execute_cleanup(const StorageLayout& layout, const Json& plan, const Json& retention, const CleanupNotes& notes,
                     bool confirmed, std::optional<SystemTime> now = std::nullopt, const std::string& mode = "manual");

Json run_automatic_cleanup(const StorageLayout& layout, const Json& retention, const CleanupNotes& notes,
                           std::optional<SystemTime> now = std::nullopt);

// The player's text of a plan or a result.
std::string cleanup_summary(const Json& plan_or_result);
std::string human_size(double bytes);

}  // namespace tovrin
