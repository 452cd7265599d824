// The Zira Rezed deck-building windows joined into one path: the hub's
// "Create Build Request" opens the build request window, whose "Continue to
// AI Package" opens the package window; the hub's resume opens the package
// window on a verified saved workflow (importing a routed answer at once).
// The package window records its workflow after a save, reads a returned
// answer (its size checked before a byte is read), imports and validates
// it against the saved request, snapshot and card facts, and opens the
// returned proposal review.  The debrief window opens the build request
// window through open_deck_request_window too.  UI thread only.
#pragma once

#include <QWidget>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "desktop/desktop_context.h"
#include "desktop/zira_rezed/deck_package_window.h"
#include "desktop/zira_rezed/deck_request_window.h"
#include "desktop/zira_rezed/zira_rezed_services.h"

namespace tovrin {

// Imports `answer` against the saved request, snapshot and projection
// (FactProjection::to_json) and opens the returned proposal review as a
// child of `package_window`.  Throws with the import's sentence.
void import_returned_answer(QWidget* package_window, const std::filesystem::path& answer, const Json& projection,
                            const DeckBuildRequestPreview& preview, const Json& snapshot,
                            const std::filesystem::path& data_root, DesktopContext& context);

// Fills the package window's workflow record and answer import from the
// arguments' own request, snapshot and data root.
void connect_deck_package_window(DeckPackageWindowArguments& arguments, DesktopContext& context);

// The build request window whose "Continue to AI Package" opens a
// connected package window (when the arguments bring no opener).
QWidget* open_deck_request_window(QWidget* opener, DeckRequestWindowArguments arguments, DesktopContext& context);

// The hub's openers for "Create Build Request" and a resumed package;
// `debrief` is left empty.
ZiraRezedOpeners zira_rezed_deck_openers(DesktopContext& context);

}  // namespace tovrin
