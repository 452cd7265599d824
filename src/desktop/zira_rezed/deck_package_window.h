// The Zira Rezed AI package window, "Zira Rezed — AI Package": turns a
// reviewed build request into a validated package for the outside AI,
// saves the ZIP into the AI export folder, records the deck-build workflow
// for a later import, and copies the package's text for pasting.  For
// Draft and Sealed it is an advice tool: no answer comes back, so it has no
// import.  Everything runs on the UI thread.  Opened by the build request
// window for a new request and by the Zira Rezed hub to resume a verified
// saved workflow; one per opener.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "deckworks/deck_building/deck_facts.h"
#include "desktop/desktop_context.h"

namespace tovrin {

inline constexpr const char* DECK_PACKAGE_WINDOW_TITLE = "Zira Rezed — AI Package";
// A text above this many UTF-8 bytes is copied only after a question.
inline constexpr std::size_t LARGE_AI_TEXT_BYTES = 250'000;

// A saved workflow being resumed: the record's projection, ZIP and hash.
struct ResumedDeckWorkflow {
  Json projection;  // FactProjection::to_json()
  std::filesystem::path package_path;
  std::string package_sha256;
};

struct DeckPackageWindowArguments {
  DeckBuildRequestPreview preview;
  Json snapshot;
  std::filesystem::path data_root;
  std::filesystem::path card_lookup_path;
  std::filesystem::path settings_path;
  std::optional<ResumedDeckWorkflow> resumed;
  std::function<void()> after_workflow_saved;
  std::optional<std::filesystem::path> returned_answer;  // imported at once on resume
  // Records the workflow of a saved package; throws on failure.
  std::function<void(const std::filesystem::path& data_root, const DeckBuildRequestPreview& preview,
                     const Json& snapshot, const FactProjection& projection, const std::filesystem::path& package_path,
                     const std::string& package_sha256)>
      record_workflow;
  // Imports a returned answer file against the saved context; throws with
  // the import's sentence.  Opens the returned proposal review itself.
  std::function<void(QWidget* package_window, const std::filesystem::path& answer, const Json& projection)>
      import_answer;
  // Asks for the answer file; none when cancelled.
  std::function<std::optional<std::filesystem::path>(QWidget* owner)> choose_answer;
  // Puts the text on the clipboard; false when it did not stay there.
  std::function<bool(const QString& text)> copy_text;
};

// The summary after a review.
std::string deck_package_review_summary(bool limited, std::size_t included_holdings, std::size_t definitions,
                                        const Json& warnings);

// The "Large AI Text" question for `text`, or none when it is copied
// without asking.
std::optional<std::string> large_ai_text_question(std::string_view text);

// The clipboard, read back: false when it does not hold `text` afterwards.
bool copy_text_to_clipboard_checked(const QString& text);

// Opens the opener's package window, or raises the one already open.
QWidget* deck_package_review_window(QWidget* parent, DeckPackageWindowArguments arguments, DesktopContext& context);

}  // namespace tovrin
