// The plan-aware debrief window, "Zira Rezed — Plan-Aware Debrief": the
// player picks a saved deck revision, selects completed games proved to
// have used exactly it (deck_debrief_listing.h), adds an optional
// explanation, saves the debrief package as a ZIP or copies its text for
// the outside AI, imports the returned JSON, reviews it and saves it as an
// immutable debrief (one game) or batch (several).  From a saved debrief
// it hands the suggested deck changes to the build request window, or
// amends one comparison with later player context (the dialog of
// deck_debrief_amendment.h).  Its texts live in deck_debrief_texts.h; the
// games it lists come from deck_debrief_listing.h; the back end's calls
// come in through
// DeckDebriefBackend.  Everything runs on the UI thread.  Opened by the
// Zira Rezed hub's "Review Completed Game", one per hub.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/debrief/deck_debrief.h"
#include "deckworks/debrief/deck_debrief_package.h"
#include "deckworks/debrief/deck_debrief_response.h"
#include "desktop/debrief/deck_debrief_texts.h"
#include "desktop/desktop_context.h"
#include "desktop/zira_rezed/zira_rezed_hub_model.h"
#include "desktop/zira_rezed/zira_rezed_services.h"

namespace tovrin {

inline constexpr const char* DECK_DEBRIEF_WINDOW_TITLE = "Zira Rezed — Plan-Aware Debrief";

// The back end's debrief package calls; every one throws the player's
// sentence.  (The answer import and the debrief records are called
// directly: they touch nothing outside the data root.)
struct DeckDebriefBackend {
  std::function<DebriefPackagePreview(const DebriefPackageInput&)> preview_package;
  std::function<DebriefPackagePreview(const MultiDebriefPackageInput&)> preview_multi_package;
  std::function<std::filesystem::path(const DebriefPackagePreview&, const std::filesystem::path& folder,
                                      std::string_view confirmed_sha256)>
      save_package;
  std::function<std::filesystem::path(const std::filesystem::path& zip, std::string_view confirmed_sha256)>
      save_text_companion;
  std::function<SavedDebriefPackage(const std::filesystem::path& zip, std::string_view confirmed_sha256)>
      read_saved_package;
};

// The back end's own functions.
DeckDebriefBackend system_deck_debrief_backend();

struct DeckDebriefWindowArguments {
  std::vector<SavedDeckPair> saved_decks;  // the hub's verified pairs, newest first
  std::filesystem::path data_root;
  std::filesystem::path database;
  std::filesystem::path settings;
  std::filesystem::path card_lookup;
  std::optional<Json> snapshot;  // the hub's collection; none when it is not ready
  DeckDebriefBackend backend = system_deck_debrief_backend();
  // Asks for the returned JSON file; none when cancelled.  A file dialog
  // "Choose Returned Debrief JSON" when empty.
  std::function<std::optional<std::filesystem::path>(QWidget* owner)> choose_answer;
};

// Opens the parent's debrief window, or raises and returns the one it has.
QWidget* deck_debrief_window(QWidget* parent, DeckDebriefWindowArguments arguments, DesktopContext& context);

// The Zira Rezed hub's "Review Completed Game": the debrief window over the
// hub's verified saved decks, paths and collection.
std::function<void(QWidget* hub, const DebriefOpening& opening)> deck_debrief_opener(DesktopContext& context);

}  // namespace tovrin
