// The steps behind the builder's "Copy ZIP File" and "Copy Single-Game
// Text": settle every selected Player Note whose game does not fit the
// chosen games, stop at blocking warnings, check the single-game count and
// the export folder, have build_package write the package, then put the
// ZIP (as a file) or the single-game text on the clipboard, show the file
// in the file manager and say how it went.
//
// A state machine over the builder's BuilderModel, the note store (list,
// associate_with_game, convert_to_unassigned) and a CreationDialogs that
// the window implements with its message boxes, the Resolve Player Note
// Association dialog and the result dialog (a test scripts it).  Writes
// Player Notes (the settled associations), the opponent-name preference
// and, through build_package, the package files.  UI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "desktop/ai_package/builder_model.h"
#include "packages/ai_package.h"
#include "packages/package_selection.h"
#include "platform/environment.h"
#include "state/note_store.h"

namespace tovrin {

inline constexpr const char* ATTENTION_STATUS =
    "Tovrin found something that needs your attention before it can create the package.";
inline constexpr const char* SINGLE_GAME_TITLE = "Single-Game Text Unavailable";
inline constexpr const char* SINGLE_GAME_WARNING =
    "Choose exactly one game for a single-game text package. Use Copy ZIP File when several games are included.";
inline constexpr const char* PACKAGE_EXPORT_LOCATION_TITLE = "AI Package Export Location";
inline constexpr const char* TEXT_COPIED_STATUS =
    "Single-game coaching text copied. The TXT and complete ZIP were also saved.";
inline constexpr const char* ZIP_COPIED_STATUS =
    "ZIP file copied. Switch to your AI and press Ctrl+V, or drag the highlighted file.";
// The same when no file manager highlighted the ZIP (a Linux desktop
// without one that answers): the dialog then offers the folder.
inline constexpr const char* ZIP_COPIED_UNSELECTED_STATUS =
    "ZIP file copied. Switch to your AI and press Ctrl+V, or open the AI Exports folder below and drag the ZIP.";
inline constexpr const char* COPY_DECLINED_STATUS =
    "Files were saved. Text was not copied; attach or drag the selected TXT or authoritative ZIP.";
inline constexpr const char* FILE_SELECTED_STATUS =
    "Files were saved. Clipboard copying was unavailable; use the selected file.";
inline constexpr const char* OPEN_FOLDER_STATUS =
    "Files were saved. Clipboard copying was unavailable; open the AI Exports folder below.";

enum class ResolveAction { correct_association, convert_to_unassigned, exclude_note, cancel_package };

struct ResolveChoice {
  ResolveAction action = ResolveAction::cancel_package;
  std::optional<std::size_t> game;  // position in the games, for correct_association
};

// What the result dialog shows.
struct CreationResult {
  Json package;  // the AnalysisPackageResult
  std::string summary;
  std::string status;
  bool show_open_folder = false;  // selecting the file in the file manager failed
  std::filesystem::path folder;   // the ZIP's folder
};

// The dialogs of creation, owned by the builder window.
class CreationDialogs {
 public:
  virtual ~CreationDialogs() = default;
  // The Resolve Player Note Association dialog for one issue over the games.
  virtual ResolveChoice resolve(const NoteAssociationIssue& issue, const Json& games) = 0;
  virtual void warning(const std::string& title, const std::string& message) = 0;
  virtual void error(const std::string& title, const std::string& message) = 0;
  virtual bool ask(const std::string& title, const std::string& message) = 0;
  // true only when the clipboard, read back, holds the text / the file.
  virtual bool copy_text(const std::string& text) = 0;
  virtual bool copy_file(const std::filesystem::path& file) = 0;
  virtual bool select_file(const std::filesystem::path& file) = 0;
  virtual void show_result(const CreationResult& result) = 0;
};

struct CreationPaths {
  std::filesystem::path output_root;
  std::optional<std::filesystem::path> settings;  // none: <output root>/AI Exports, no preference saved
  std::optional<std::filesystem::path> installation_folder;
  std::optional<std::filesystem::path> data_root;
  const platform::Environment* env = nullptr;  // default: the process environment
  // The dashboard's index page: the model holds only the rows of its games,
  // and the chosen games' evidence is read from the stored data beside it.
  // None: the model's games are whole.
  std::optional<std::filesystem::path> dashboard_index;
};

// The export folder before validation.
std::filesystem::path builder_export_folder(const CreationPaths& paths);

enum class CreationOutcome { created, stopped };

// Runs creation with hand-off "zip" or "single_game_text".  The model's
// note list and review status change on the way; the caller redraws.
// Errors other than the ones creation explains (a failed write, say)
// pass on; nothing is left written then.
CreationOutcome create_package(BuilderModel& model, const NoteStore& notes, CreationDialogs& dialogs,
                               const CreationPaths& paths, const std::string& handoff_kind,
                               const PackageBuildOptions& options = {});

// The games the request selects from the model's game source.
Json request_games(const BuilderModel& model, const Json& request);

// The chosen games are no longer all in the stored dashboard data.
inline constexpr const char* CHOSEN_GAMES_GONE_MESSAGE =
    "A chosen game is no longer in the stored dashboard data. Nothing was saved. Close the AI Analysis Package "
    "Builder and open it again to list the games as they are stored now.";
class ChosenGamesGone : public std::runtime_error {
 public:
  ChosenGamesGone() : std::runtime_error(CHOSEN_GAMES_GONE_MESSAGE) {}
};

// The model's data with each of `chosen` (rows of its game lists) whole:
// in each game list, the stored game of the same list and id with the
// row's values over it (the Session Game numbers given at opening).
// Throws ChosenGamesGone when the stored data beside `dashboard_index` no
// longer holds one of them.
Json data_with_whole_games(const Json& data, const Json& chosen, const std::filesystem::path& dashboard_index);

// The result dialog's text for a written package and the privacy choice.
std::string creation_summary(const Json& package, const std::string& privacy);

}  // namespace tovrin
