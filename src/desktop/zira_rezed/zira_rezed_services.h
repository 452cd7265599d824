// What the Zira Rezed hub and the windows it opens share, apart from the
// hub's widgets: the paths of the player's data, the hub's dialogs, the
// openings of the build request, package and debrief windows and the
// openers that bring them in, and the services a test replaces (back end,
// dialogs, openers, the card augmenter, the Arena capture, the desktop
// context).  The hub (zira_rezed_hub.h) and its Arena check frame
// (arena_check_frame.h) are built from these; plain_zira_rezed_dialogs is
// defined with the hub.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/capture/collection_capture.h"
#include "desktop/desktop_context.h"
#include "desktop/zira_rezed/collection_import_review.h"
#include "desktop/zira_rezed/zira_rezed_hub_model.h"

class QWidget;

namespace tovrin {

struct ZiraRezedPaths {
  std::filesystem::path data_root;
  std::filesystem::path database;
  std::filesystem::path card_lookup;
  std::filesystem::path settings;
};

// The hub's plain message boxes and file dialogs, owned by the window that
// shows them (a test records them instead).  A file dialog returns the
// empty text on cancel.
struct ZiraRezedDialogs {
  std::function<void(QWidget* owner, const QString& title, const QString& text)> info;
  std::function<void(QWidget* owner, const QString& title, const QString& text)> error;
  std::function<bool(QWidget* owner, const QString& title, const QString& text)> ask_yes_no;
  std::function<QString(QWidget* owner, const QString& title, const QString& filter)> open_file;
  std::function<QString(QWidget* owner, const QString& title, const QString& proposed_name, const QString& filter,
                        const QString& default_suffix)>
      save_file;
};
ZiraRezedDialogs plain_zira_rezed_dialogs();

// What the build request window receives; `saved` runs the hub's Refresh.
struct BuildRequestOpening {
  Json snapshot;
  ZiraRezedPaths paths;
  std::vector<SavedDeckPair> saved_decks;
  std::vector<std::string> saved_deck_warnings;
  std::function<void()> saved;
};

// What the Zira Rezed AI package window receives to resume a verified
// saved package, with the returned answer it routes, when there is one.
struct PackageResumeOpening {
  Json request;
  Json reference_deck;
  Json existing_revision;
  Json snapshot;
  Json workflow;
  ZiraRezedPaths paths;
  std::optional<std::filesystem::path> returned_answer;
  std::function<void()> saved;
};

struct DebriefOpening {
  std::vector<SavedDeckPair> saved_decks;
  ZiraRezedPaths paths;
  std::optional<Json> snapshot;  // none when the collection is not ready
};

struct ZiraRezedOpeners {
  std::function<void(QWidget* hub, const BuildRequestOpening&)> build_request;
  std::function<void(QWidget* hub, const PackageResumeOpening&)> resume_package;
  std::function<void(QWidget* hub, const DebriefOpening&)> debrief;
};

// The Arena collection check's one capture call (a test passes its own
// provider through it).
using ArenaCollectionCapture = std::function<Json(const CollectionCaptureRequest&)>;

struct ZiraRezedServices {
  ZiraRezedBackend backend = system_zira_rezed_backend();
  ZiraRezedDialogs dialogs = plain_zira_rezed_dialogs();
  ZiraRezedOpeners openers;
  ArenaCardAugmenter augment;            // augment_cards_from_arena when empty
  ArenaCollectionCapture arena_capture;  // capture_collection_preview when empty
  DesktopContext* context = nullptr;     // system_desktop_context() when null
};

}  // namespace tovrin
