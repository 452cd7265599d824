/*
 * Builds the widgets of both creation dialogs and turns the player's clicks into a result. The
 * resolve dialog lives on the stack and blocks in exec, so its button handlers can write straight
 * into a local choice that is returned afterwards. The result dialog lives on the heap and is
 * shown without waiting, so its handlers keep copies of what they need. It is registered under one
 * key of the main window, through which a later call finds and closes it.
 */
#include "desktop/ai_package/package_dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/notes/note_labels.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"

namespace tovrin {
namespace {

// The button is made without a parent, so the row must already belong to a dialog's layout, which
// then takes ownership of it. The object name lets the button be found without relying on its
// visible label.
QPushButton* add_button(QBoxLayout* row, const char* text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  row->addWidget(button);
  return button;
}

}  // namespace

// Only the conflicting-number reason has its own wording; every other reason is reported as a game
// outside the selection. An issue without a game ID reads "points to game ID 'none'".
std::string resolve_problem_text(const NoteAssociationIssue& issue) {
  const std::string problem =
      issue.reason == "conflicting_session_game_numbers"
          ? "This selected Player Note has a Session Game number that conflicts with another saved note attached to "
            "the same game."
          : "This selected Player Note points to game ID '" + issue.game_id.value_or("none") +
                "', which is not one of the selected games.";
  // The marker is cut only when it ends the text: it is 14 characters long, so in a 254-byte
  // preview it must start at 240. The same words earlier in a note are left alone.
  std::string note = text_preview(issue.text, 240);
  // The dialog shows the cut text without the list's preview marker.
  if (const std::size_t marker = note.rfind(" ... [preview]");
      marker != std::string::npos && marker + 14 == note.size())
    note.erase(marker);
  return problem + "\n\nNote: " + note;
}

ResolveChoice run_resolve_dialog(QWidget* owner, DesktopContext& context, const NoteAssociationIssue& issue,
                                 const Json& games) {
  QDialog dialog(owner);
  dialog.setObjectName("resolve_dialog");
  dialog.setWindowTitle(RESOLVE_TITLE);
  auto* layout = new QVBoxLayout(&dialog);
  auto* heading = new QLabel("PACKAGE CREATION STOPPED");
  heading->setFont(desktop_font(13, true));
  heading->setStyleSheet("color: #aa3333;");
  layout->addWidget(heading);
  auto* problem = new QLabel(q(resolve_problem_text(issue)));
  problem->setObjectName("resolve_problem");
  problem->setWordWrap(true);
  layout->addWidget(problem);
  layout->addWidget(new QLabel("Correct association to:"));
  auto* choice = new QComboBox;
  choice->setObjectName("resolve_game");
  // Items are added in the order of the games, so the combo box index is also the position in the
  // list that the caller gets back. Only the label counts from one: index 0 is shown as game 1.
  for (std::size_t i = 0; i < games.size(); ++i)
    choice->addItem(q(game_label(games[i], static_cast<std::int64_t>(i + 1))));
  layout->addWidget(choice);
  layout->addStretch(1);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  ResolveChoice result;
  // The choice must be complete before accept, which ends exec. The game is filled in for any
  // action while the list has an entry, so it means something only together with
  // correct_association.
  auto finish = [&](ResolveAction action) {
    result.action = action;
    if (choice->currentIndex() >= 0) result.game = static_cast<std::size_t>(choice->currentIndex());
    dialog.accept();
  };
  QObject::connect(add_button(row, "Correct Association", "resolve_correct"), &QPushButton::clicked, &dialog, [&] {
    // The index is -1 when there are no games to list. The dialog then stays open, and the other
    // three buttons still work.
    if (choice->currentIndex() < 0) {
      context.warning(&dialog, "Player Note", "Choose a selected game first.");
      return;
    }
    finish(ResolveAction::correct_association);
  });
  QObject::connect(add_button(row, "Convert to Unassigned", "resolve_convert"), &QPushButton::clicked, &dialog, [&] {
    // Declining the confirmation leaves the dialog open with nothing recorded, so another action
    // can still be chosen.
    if (context.confirm(&dialog, "Confirm Unassigned Player Note",
                        "WARNING: This removes the note's game association. The AI will be instructed not to attribute "
                        "it to any specific game.\n\nConvert this note to unassigned?"))
      finish(ResolveAction::convert_to_unassigned);
  });
  QObject::connect(add_button(row, "Exclude Note", "resolve_exclude"), &QPushButton::clicked, &dialog,
                   [&] { finish(ResolveAction::exclude_note); });
  QObject::connect(add_button(row, "Cancel Package", "resolve_cancel"), &QPushButton::clicked, &dialog,
                   [&] { finish(ResolveAction::cancel_package); });
  screen_safe_geometry(&dialog, RESOLVE_DIALOG_SIZE, RESOLVE_DIALOG_MINIMUM);
  // Escape or the window's close button ends exec without accept; the default choice returned here
  // is cancel_package.
  if (dialog.exec() != QDialog::Accepted) return ResolveChoice{};
  return result;
}

void close_result_dialog(QWidget* main_window) {
  if (QWidget* earlier = registered_window(main_window, PACKAGE_CONFIRMATION_KEY)) earlier->close();
}

QDialog* show_result_dialog(QWidget* main_window, QWidget* owner, DesktopContext& context,
                            const CreationResult& result) {
  close_result_dialog(main_window);
  auto* dialog = new QDialog(owner);
  dialog->setObjectName("package_result_dialog");
  dialog->setWindowTitle(RESULT_TITLE);
  auto* layout = new QVBoxLayout(dialog);
  auto* summary = new QPlainTextEdit(q(result.summary));
  summary->setObjectName("result_summary");
  summary->setReadOnly(true);
  layout->addWidget(summary, 1);
  auto* status = new QLabel(q(result.status));
  status->setObjectName("result_status");
  status->setWordWrap(true);
  layout->addWidget(status);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  if (result.show_open_folder) {
    // Copied because the dialog outlives this call, while the result belongs to the caller. The
    // context is captured by reference and so must outlive the dialog.
    const std::filesystem::path folder = result.folder;
    QObject::connect(add_button(row, "Open AI Exports Folder", "result_open_folder"), &QPushButton::clicked, dialog,
                     [&context, folder, dialog] {
                       // An exception must not leave a Qt click handler, so a failure to open the
                       // folder becomes an error message over this dialog.
                       try {
                         context.open_folder(folder);
                       } catch (const std::exception& error) {
                         context.error(dialog, "AI Exports", q(error.what()));
                       }
                     });
  }
  row->addStretch(1);
  QObject::connect(add_button(row, "Close", "result_close"), &QPushButton::clicked, dialog, &QDialog::close);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  register_window(main_window, PACKAGE_CONFIRMATION_KEY, dialog);
  screen_safe_geometry(dialog, RESULT_DIALOG_SIZE, RESULT_DIALOG_MINIMUM);
  dialog->show();
  return dialog;
}

}  // namespace tovrin
