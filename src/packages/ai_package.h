// The AI Analysis Package: one ZIP for an outside AI assistant, written at
// once from the stored dashboard data and the Player Notes store, with the
// analysis directive, README, manifest, coaching package and, as asked,
// the Player Notes, the deck list and the observed opponent cards; for one
// game also a plain-text companion of the same name to paste into a chat.
// Nothing is sent anywhere.
//
// Reads the dashboard data (given), the notes store (list only), the card
// lookup file and Arena's card database (read-only).  Writes
// `<deck>_<stamp>[_n]_AI_Analysis.zip` (and `.txt`) into the export
// folder through exclusive `.tmp` siblings; a failure leaves neither a
// package file nor a temporary.  Called by the package builder window and
// by tovrin-ai-package.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "packages/package_record_steps.h"
#include "packages/package_selection.h"
#include "packages/runtime_card_lookup.h"
#include "state/note_store.h"

namespace tovrin {

inline constexpr std::string_view SINGLE_GAME_TEXT_MESSAGE =
    "Single-game text is available only when exactly one game is selected.";
inline constexpr std::size_t CLIPBOARD_ADVISORY_BYTES = 250000;

// A request the package cannot be built for (besides
// PackageAssociationError and PackageRequestError).
class AnalysisPackageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct PackageBuildOptions {
  std::optional<SystemTime> generated_at;  // default: now
  RuntimeCardLookupSource cards;
  const PackageRecordSteps* steps = nullptr;  // default: package_record_steps()
  // Called before each write step ("text_temporary", "zip_temporary",
  // "zip_name", "text_name"): lets a test fail the write at any of them.
  std::function<void(const std::string& step)> write_observer;
};

// Builds and writes one package and returns its AnalysisPackageResult
// {path, text_path, manifest, preview}.  The export folder is created when
// missing.  Throws PackageRequestError, PackageAssociationError and
// AnalysisPackageError before the folder is touched; other errors pass on
// after everything written has been removed.
Json build_package(const Json& dashboard_data, const NoteStore& notes, const std::filesystem::path& export_folder,
                   const Json& request, const PackageBuildOptions& options = {});

// The file name stem part of a deck identifier: every run of characters
// other than ASCII letters and digits one "_", none at either end,
// "Tovrin" when nothing is left.
std::string package_deck_slug(std::string_view deck_identifier);

}  // namespace tovrin
