// What the Storage and Cleanup window shows, apart from its widgets: the
// retention rows and their choices, the policy taken from the choices, the
// plan's rendering in the output area, the list of exports with their
// protection, which buttons a state enables, and the Player Notes a
// cleanup honours.  Reads the pins file and the export folders; writes
// nothing.  Called by storage_window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "state/storage_cleanup.h"

namespace tovrin {

inline constexpr const char* STORAGE_BUSY_MESSAGE =
    "Calculating storage usage\u2026 Tovrin remains available while the storage inventory is prepared.";
inline constexpr const char* AUTOMATIC_PREVIEW_BUSY_MESSAGE =
    "Preparing the automatic-cleanup preview\u2026 Tovrin remains available while the storage inventory is "
    "prepared.";
inline constexpr const char* CALCULATION_STOPPED_OUTPUT =
    "Storage calculation stopped. No files or database records were changed.";
inline constexpr const char* AUTOMATIC_NOT_ENABLED_OUTPUT =
    "Automatic cleanup was not enabled. No files or database records were changed.";
inline constexpr const char* CLEANUP_CANCELLED_OUTPUT = "Cleanup cancelled. No files or database records were changed.";
inline constexpr const char* RETENTION_SAVED_MESSAGE =
    "Retention settings saved. Manual cleanup does not change the automatic schedule unless you save that setting "
    "here.";
inline constexpr std::size_t PROTECTED_FILES_SHOWN = 20;

struct RetentionChoice {
  const char* label;
  std::optional<int> value;  // none: kept indefinitely
};

struct RetentionRow {
  const char* label;
  const char* key;
  std::vector<RetentionChoice> choices;
};

// The five choice rows, in the window's order.
const std::vector<RetentionRow>& retention_rows();
// The label of the policy's value in the row (the first label when none has it).
std::string retention_choice_label(const RetentionRow& row, const Json& policy);

// The eight policy keys from the window's values: one choice label per row
// (in retention_rows order), the diagnostic maximum, the two automatic flags.
Json edited_policy(const std::vector<std::string>& choice_labels, int diagnostic_max_mb, bool automatic_enabled,
                   bool automatic_confirmed);

// The output text of a finished calculation; `preview` tells a cleanup
// preview from a plain calculation.
std::string render_storage_plan(const Json& plan, bool preview);

struct ExportEntry {
  std::filesystem::path path;
  std::string line;  // "[Protected] <name>" or "[Cleanup eligible] <name>"
};

// The ZIPs directly inside the AI export folder, then the automatic
// coaching exports folder, each sorted by path.
std::vector<ExportEntry> export_entries(const StorageLayout& layout);

struct StorageButtons {
  bool calculate = true;
  bool preview = true;
  bool save = true;
  bool protect = true;
  bool unprotect = true;
  bool run = false;
  bool retention = true;  // the choice boxes, the spin box and the check box
};

// While a calculation runs everything is off (so the policy it was asked
// for cannot change under it); run is on only with a kept preview.
StorageButtons storage_buttons(bool calculating, bool preview_kept);

// The Player Notes of the layout's notes file; nullopt when the file is
// unavailable, so that a cleanup keeps every game.
CleanupNotes cleanup_notes(const StorageLayout& layout);

}  // namespace tovrin
