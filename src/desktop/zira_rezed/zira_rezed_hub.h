// The "Zira Rezed" hub window: one Arena profile at a time, the status and
// exports of its saved collection, the check of Arena's collection
// (arena_check_frame.h), the deliberate collection CSV import,
// the saved deck-build packages (resume, routing of a returned answer,
// missing-package notices), and the saved deck briefings.  It holds no
// Zira Rezed logic: the model (zira_rezed_hub_model.h) decides what it
// shows, the back end's stores do the work, and the build request,
// package and debrief windows come in through ZiraRezedOpeners (their
// buttons stay disabled while an opener is missing).  The listing, the
// verification, the workbook export and the notice check run on
// short-lived threads whose results come back through post_to_ui, so a
// closed hub drops them.  Opened by the main window's "Zira Rezed"
// button; UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "deckworks/capture/collection_capture.h"
#include "desktop/zira_rezed/collection_import_review.h"
#include "desktop/desktop_context.h"
#include "desktop/zira_rezed/zira_rezed_hub_model.h"

namespace tovrin {

inline constexpr const char* ZIRA_REZED_HUB_TITLE = "Zira Rezed";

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
  ArenaCardAugmenter augment;  // augment_cards_from_arena when empty
  ArenaCollectionCapture arena_capture;  // capture_collection_preview when empty
  DesktopContext* context = nullptr;  // system_desktop_context() when null
};

// Opens the parent's hub, or restores the one it has.
QWidget* zira_rezed_hub(QWidget* parent, ZiraRezedPaths paths, ZiraRezedServices services = {});

// Opens a saved export with its default application; when that fails,
// shows it selected in the file manager and tells the player so.
void open_saved_export(QWidget* owner, const std::filesystem::path& file, bool workbook, DesktopContext& context,
                       const ZiraRezedDialogs& dialogs);

}  // namespace tovrin
