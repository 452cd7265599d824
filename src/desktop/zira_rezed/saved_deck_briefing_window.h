// "Zira Rezed - Saved Deck Briefing": the read-only viewer of a profile's
// saved deck briefings, one choice per verified saved deck (labels from
// deck_labels.h), showing the chosen deck's game-day quick reference and
// its complete briefing.  Writes nothing.  Opened by the Zira Rezed hub's
// "Open Deck Briefing" with the saved decks it listed.  UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "desktop/zira_rezed/zira_rezed_hub_model.h"

namespace tovrin {

inline constexpr const char* SAVED_BRIEFING_TITLE = "Zira Rezed - Saved Deck Briefing";

// The parent's open viewer, raised and unchanged; else, without saved
// decks, the information "Open Deck Briefing" through `info` (a plain
// message box when empty) and nullptr; else a new viewer.
QWidget* saved_deck_briefing_window(
    QWidget* parent, const std::vector<SavedDeckPair>& saved_decks,
    const std::function<void(QWidget*, const QString&, const QString&)>& info = nullptr);

}  // namespace tovrin
