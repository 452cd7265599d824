// The two dialogs of AI package creation: the modal Resolve Player Note
// Association dialog, which stops creation at one selected note whose
// game does not fit and lets the player correct, convert, exclude or
// cancel, and the "AI Package Created" dialog with the summary and the
// copy status, one per main window.  Opened by the builder window; the
// decisions are carried out by package_creation.  UI thread only.
#pragma once

#include <QDialog>
#include <QWidget>

#include "common/json.h"
#include "desktop/ai_package/package_creation.h"
#include "desktop/desktop_context.h"
#include "desktop/window_placement.h"

namespace tovrin {

inline constexpr WindowSize RESOLVE_DIALOG_SIZE{720, 430};
inline constexpr WindowSize RESOLVE_DIALOG_MINIMUM{560, 360};
inline constexpr WindowSize RESULT_DIALOG_SIZE{700, 420};
inline constexpr WindowSize RESULT_DIALOG_MINIMUM{520, 320};
inline constexpr const char* RESOLVE_TITLE = "Resolve Player Note Association";
inline constexpr const char* RESULT_TITLE = "AI Package Created";

// The problem text of the dialog for one issue: its reason, a blank line
// and the note's text collapsed and cut to 240 code points.
std::string resolve_problem_text(const NoteAssociationIssue& issue);

// Shows the Resolve dialog over `owner` (modal) and returns the player's
// decision; closing it is "Cancel Package".
ResolveChoice run_resolve_dialog(QWidget* owner, DesktopContext& context, const NoteAssociationIssue& issue,
                                 const Json& games);

// Closes the main window's earlier result dialog and shows a new one owned
// by `owner`; "Open AI Exports Folder" only when the file could not be
// selected in the file manager.  Returns it; it deletes itself when closed.
QDialog* show_result_dialog(QWidget* main_window, QWidget* owner, DesktopContext& context,
                            const CreationResult& result);
// Closes the result dialog of an earlier package, if one is open: a new
// creation's questions and warnings never come up over the old result.
void close_result_dialog(QWidget* main_window);

}  // namespace tovrin
