/*
 * Runs the modal dialog that settles one player note, from building the widgets to writing the
 * choice. Candidates are loaded through the owner window, narrowed by the search text into shown_,
 * and listed in that order, so a list row leads to a candidate only by way of shown_. Each
 * button's note write goes through finish, which decides whether the dialog closes and whether the
 * owner hears of a change. The owner is told through the finished signal, after the dialog has
 * recorded the change in changed_.
 */
#include "desktop/notes/association_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include "desktop/notes/association_review.h"
#include "desktop/notes/notes_model.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "state/game_database.h"
#include "state/note_association.h"

namespace tovrin {
namespace {

QPushButton* button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  return b;
}

}  // namespace

// Builds and wires the widgets but loads no games; the list stays empty until refresh_candidates
// runs, which open_association_dialog does before showing the dialog. The owner is kept as a plain
// pointer and its widget becomes the parent, so the owner must outlive the dialog.
AssociationDialog::AssociationDialog(NoteAssociationOwner* notes, PlayerNote note)
    : QDialog(notes->owner_widget()), notes_(notes), note_(std::move(note)) {
  setObjectName("association_dialog");
  setWindowTitle(QStringLiteral("Fix Player Note Association"));
  setFont(desktop_font());
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QStringLiteral("Fix Player Note Association"), this);
  heading->setFont(desktop_font(15, true));
  layout->addWidget(heading);
  auto* explanation = new QLabel(QStringLiteral("Tovrin can suggest possible games, but only you can confirm an "
                                                "association. Keeping the note unresolved is valid when the clues are "
                                                "insufficient."),
                                 this);
  explanation->setStyleSheet(QStringLiteral("color: #5d6570;"));
  explanation->setWordWrap(true);
  layout->addWidget(explanation);
  const Json& text = json_member(note_, "text");
  auto* note_line = new QLabel(q("Note: " + (text.is_string() ? text.get<std::string>() : std::string())), this);
  note_line->setObjectName("association_note");
  note_line->setWordWrap(true);
  layout->addWidget(note_line);

  auto* search_row = new QHBoxLayout;
  search_row->addWidget(new QLabel(QStringLiteral("Find a game"), this));
  search_ = new QLineEdit(this);
  search_->setObjectName("association_search");
  search_row->addWidget(search_, 1);
  QPushButton* refresh = button("Refresh Games", "association_refresh", this);
  search_row->addWidget(refresh);
  other_recent_ = new QCheckBox(QStringLiteral("Show Other Recent Games"), this);
  other_recent_->setObjectName("association_other_recent");
  search_row->addWidget(other_recent_);
  layout->addLayout(search_row);

  list_ = new QListWidget(this);
  list_->setObjectName("association_candidates");
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Room for four lines of text plus 8 pixels, so the list stays usable when the dialog is at its
  // smallest.
  list_->setMinimumHeight(list_->fontMetrics().lineSpacing() * 4 + 8);
  layout->addWidget(list_, 1);
  details_ = new QLabel(QString::fromUtf8(SELECT_CANDIDATE_DETAILS), this);
  details_->setObjectName("association_details");
  details_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  details_->setWordWrap(true);
  details_->setMargin(6);
  layout->addWidget(details_);

  // Two rows of three, read left to right: six long labels in one row
  // would be cut on a small screen.
  auto* buttons = new QGridLayout;
  QPushButton* associate_button = button("Associate with Selected Game", "association_associate", this);
  QPushButton* unresolved = button("Keep Unresolved", "association_keep_unresolved", this);
  QPushButton* unassigned = button("Convert to Unassigned", "association_convert", this);
  QPushButton* exclude = button("Exclude from AI Packages", "association_exclude", this);
  QPushButton* remove = button("Delete Note Permanently", "association_delete", this);
  QPushButton* cancel = button("Cancel", "association_cancel", this);
  int place = 0;
  // The order of this list is the order on screen: place 2 lands in row 0, column 2, and place 3
  // starts row 1 at column 0.
  for (QPushButton* b : {associate_button, unresolved, unassigned, exclude, remove, cancel}) {
    buttons->addWidget(b, place / 3, place % 3);
    ++place;
  }
  layout->addLayout(buttons);

  // Typing only filters the candidates already loaded. The check box below needs a full reload
  // instead, because its state is an input to the choice of candidates.
  connect(search_, &QLineEdit::textChanged, this, [this] { filter(); });
  connect(refresh, &QPushButton::clicked, this, [this] { refresh_candidates(); });
  connect(other_recent_, &QCheckBox::toggled, this, [this] { refresh_candidates(); });
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { show_details(); });
  connect(associate_button, &QPushButton::clicked, this, [this] { associate(); });
  connect(unresolved, &QPushButton::clicked, this,
          [this] { finish([this] { NoteStore(notes_->arguments().notes).keep_unresolved(note_id()); }); });
  connect(unassigned, &QPushButton::clicked, this, [this] {
    if (!notes_->context().confirm(this, QStringLiteral("Confirm Unassigned Player Note"),
                                   QStringLiteral("Keep this note as general player-authored context without "
                                                  "attributing it to any specific game?")))
      return;
    finish([this] { NoteStore(notes_->arguments().notes).convert_to_unassigned(note_id()); });
  });
  connect(exclude, &QPushButton::clicked, this,
          [this] { finish([this] { NoteStore(notes_->arguments().notes).exclude_from_ai_packages(note_id()); }); });
  connect(remove, &QPushButton::clicked, this, [this] {
    const Json& text = json_member(note_, "text");
    if (!notes_->context().confirm(this, QStringLiteral("Delete This Player Note Permanently"),
                                   q(delete_question(text.is_string() ? text.get<std::string>() : ""))))
      return;
    finish([this] {
      // remove reports a missing note by returning false; turning that into the exception lets
      // finish handle it like the other operations on a note that is gone.
      if (!NoteStore(notes_->arguments().notes).remove(note_id())) throw NoteNotFoundError(note_id());
    });
  });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

std::string AssociationDialog::note_id() const { return id_text(json_member(note_, "note_id")); }

// Reloads in a fixed order: the owner takes the fresh load first, because game_data() is then read
// from it to choose the candidates. On a failure the error is shown and filter is skipped, so the
// rows, shown_ and candidates_ still belong together from the last good load.
void AssociationDialog::refresh_candidates() {
  try {
    notes_->take_load(load_and_reconcile(notes_->arguments()));
    candidates_ =
        association_candidate_choices(note_, coaching_games_of(notes_->game_data()), other_recent_->isChecked());
  } catch (const std::exception& failure) {
    notes_->context().error(this, QString::fromUtf8(NOTES_TITLE), QString::fromUtf8(failure.what()));
    return;
  }
  filter();
  notes_->set_status(QStringLiteral("Games and saved Player Notes refreshed."));
}

// Rebuilds shown_ and the rows together, which keeps row numbers valid as positions in shown_. The
// selection is lost, so the details label goes back to the summary line.
void AssociationDialog::filter() {
  shown_ = shown_candidates(candidates_, search_->text().toStdString());
  // Without the blocker, clearing the list could signal a selection change and run show_details
  // while shown_ is already new and the rows are still old.
  const QSignalBlocker block(list_);
  list_->clear();
  for (std::size_t index : shown_) list_->addItem(q(candidate_row_text(candidates_[index])));
  details_->setText(q(candidates_summary(candidates_, shown_, other_recent_->isChecked())));
}

void AssociationDialog::show_details() {
  // A row is translated twice: with shown_ holding 0 and 3, row 1 means candidates_[3]. The
  // selection is tested as well, since a list can have a current row with nothing selected.
  const int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size()) || list_->selectedItems().isEmpty()) return;
  details_->setText(q(candidate_details(candidates_[shown_[row]])));
}

// Attaches the note to the selected game in steps that can each stop it: a selection, a fresh read
// of the note, the conflict question, the final confirmation, and the saving of the game's number.
// The note itself is written last.
void AssociationDialog::associate() {
  const int row = list_->selectedItems().isEmpty() ? -1 : list_->currentRow();
  if (row < 0 || row >= static_cast<int>(shown_.size())) {
    notes_->context().warning(this, QStringLiteral("Player Note"), QStringLiteral("Select a possible game first."));
    return;
  }
  // A copy, so that the game the player is asked about stays the same even if candidates_ is
  // replaced before the write; game below refers into this copy.
  const Json candidate = candidates_[shown_[row]];
  const Json& game = candidate["game"];
  // The note is read again: one deleted meanwhile must not leave its game
  // holding a Session Game number for nothing.
  std::optional<PlayerNote> current;
  for (PlayerNote& note : NoteStore(notes_->arguments().notes).list()) {
    if (id_text(json_member(note, "note_id")) == note_id()) current = std::move(note);
  }
  if (!current) {
    // Throwing inside finish reuses its path for a vanished note: the message is shown, the dialog
    // closes and the owner is told.
    finish([this] { throw NoteNotFoundError(note_id()); });
    return;
  }
  // Conflicts are judged against the note just read, not against note_, which dates from the
  // opening of the dialog.
  const Json conflicts = association_conflicts(*current, game);
  if (!conflicts.empty() &&
      !notes_->context().confirm(this, QStringLiteral("Override Player Note Association Conflicts"),
                                 q(conflicts_question(conflicts))))
    return;
  // Asked in every case, also after the player has agreed to override conflicts.
  if (!notes_->context().confirm(this, QStringLiteral("Confirm Player Note Association"),
                                 q(association_question(candidate))))
    return;
  const auto number = positive_whole_number(json_member(game, "session_game_number"));
  const auto& database = notes_->arguments().database;
  std::error_code missing;
  // A game without a positive number, or a database that is not configured or not an existing
  // file, skips this save but not the association. The error_code overload makes a failed file
  // check count as no file instead of throwing.
  if (number && database && std::filesystem::is_regular_file(*database, missing)) {
    try {
      // Saved before the note is written: if the database refuses, the dialog stays open with the
      // note still unattached, and the player can choose another game.
      save_player_session_game_number(*database, id_text(json_member(game, "game_id")), *number);
    } catch (const std::exception& refusal) {
      notes_->context().error(this, QStringLiteral("Player Note Association"), QString::fromUtf8(refusal.what()));
      return;
    }
  }
  finish([this, game] { NoteStore(notes_->arguments().notes).associate_with_game(note_id(), game); });
}

// Runs the operation at once and sorts its outcome. Success and a vanished note both reach the
// end, since in both cases the owner's list is out of date; any other exception returns early with
// changed_ untouched, so the player can try something else.
void AssociationDialog::finish(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const NoteNotFoundError&) {
    notes_->context().error(this, QString::fromUtf8(NOTES_TITLE), QString::fromUtf8(NOTE_GONE_MESSAGE));
  } catch (const std::exception& failure) {
    // The store refused (an unusable notes file): the dialog stays open.
    notes_->context().error(this, QString::fromUtf8(NOTES_TITLE), QString::fromUtf8(failure.what()));
    return;
  }
  // Must be set before accept(), which emits finished; the handler connected in
  // open_association_dialog reads it there.
  changed_ = true;
  accept();
}

// Opens the dialog without blocking: show() returns at once and the result arrives later through
// finished. The owner's widget is the context of that connection, so the handler is dropped if the
// window is destroyed first. When the first load fails, the dialog still opens, with an empty list
// and its Refresh Games button.
AssociationDialog* open_association_dialog(NoteAssociationOwner* notes, const PlayerNote& note) {
  auto* dialog = new AssociationDialog(notes, note);
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setWindowModality(Qt::ApplicationModal);
  screen_safe_geometry(dialog, ASSOCIATION_DIALOG_SIZE, ASSOCIATION_DIALOG_MINIMUM);
  QObject::connect(dialog, &QDialog::finished, notes->owner_widget(), [notes, dialog] {
    if (dialog->changed()) notes->note_changed();
  });
  dialog->refresh_candidates();
  dialog->show();
  return dialog;
}

}  // namespace tovrin
