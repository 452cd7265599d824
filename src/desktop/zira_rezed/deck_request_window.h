// The build request window, "Zira Rezed — Build Request Review": the
// player's build path, format, play mode, request text, preferences,
// wildcard budget, wanted outcomes and starting deck, reviewed locally into
// a DeckBuildRequestPreview that "Continue to AI Package" hands on.
// Nothing is saved or uploaded here.  The form's rules live in
// build_request_form.h; this is its view.  Opened by the Zira Rezed hub
// ("Create Build Request") and by the debrief window, one per opener.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "desktop/desktop_context.h"

namespace tovrin {

inline constexpr const char* DECK_REQUEST_WINDOW_TITLE = "Zira Rezed — Build Request Review";

// One verified saved revision as the opener labels it (unique labels, in
// the opener's order, newest first).
struct SavedRevisionChoice {
  std::string label;
  Json revision;  // tovrin.selected_deck_revision
};

struct DeckRequestWindowArguments {
  Json snapshot;  // the confirmed tovrin.normalized_collection_snapshot
  std::filesystem::path data_root;
  std::filesystem::path card_lookup_path;
  std::filesystem::path settings_path;
  std::optional<Json> initial_revision;  // a saved revision to improve
  std::string initial_request_text;
  std::function<void()> after_workflow_saved;
  std::vector<SavedRevisionChoice> saved_revisions;
  std::size_t withheld_revision_count = 0;
  // Opens the package window as a child of the request window for the
  // reviewed request, or raises the one already open.
  std::function<void(QWidget* request_window, const DeckBuildRequestPreview& preview)> open_package_window;
};

// Opens the parent's build request window, or raises the one already open.
QWidget* deck_request_window(QWidget* parent, DeckRequestWindowArguments arguments, DesktopContext& context);

}  // namespace tovrin
