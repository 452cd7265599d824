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

#include <QWidget>
#include <filesystem>

#include "desktop/desktop_context.h"
#include "desktop/zira_rezed/zira_rezed_services.h"

namespace tovrin {

inline constexpr const char* ZIRA_REZED_HUB_TITLE = "Zira Rezed";

// Opens the parent's hub, or restores the one it has.
QWidget* zira_rezed_hub(QWidget* parent, ZiraRezedPaths paths, ZiraRezedServices services = {});

// Opens a saved export with its default application; when that fails,
// shows it selected in the file manager and tells the player so.
void open_saved_export(QWidget* owner, const std::filesystem::path& file, bool workbook, DesktopContext& context,
                       const ZiraRezedDialogs& dialogs);

}  // namespace tovrin
