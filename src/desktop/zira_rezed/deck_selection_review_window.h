// The deck confirmation window, "Zira Rezed — Confirm Deck and Briefing":
// the exact revision and finalised briefing a selection preview would save,
// an explicit consent box that gates the save, and the save itself, which
// writes the pair once and moves the deck's current.json (a second save of
// the same preview is refused as stale).  Nothing is written before the
// player confirms.  Opened by the returned proposal review as its child;
// reopening closes and replaces the open one.  UI thread only.
#pragma once

#include <QWidget>
#include <filesystem>

#include "common/json.h"
#include "deckworks/deck_building/deck_selection.h"
#include "desktop/desktop_context.h"

namespace tovrin {

inline constexpr const char* DECK_SELECTION_REVIEW_TITLE = "Zira Rezed — Confirm Deck and Briefing";

// `validation` is the selected proposal's tovrin.deck_validation_result.
QWidget* deck_selection_review_window(QWidget* parent, DeckSelectionPreview preview, Json validation,
                                      std::filesystem::path data_root, DesktopContext& context);

}  // namespace tovrin
