/*
 * Runs the note form and the saved list of the notes window, from building the widgets to writing
 * notes through NoteStore. Actions that reach the stores run inside guarded, which shows a thrown
 * refusal as a message. deck_change_step is the common refresh path: it loads, rebuilds the
 * association choices, then refills the list. editing_ holds the id of the loaded note and
 * separates saving a new note from changing one; row_ids_ must stay parallel to the list rows.
 * Code that rebuilds or clears the list blocks its signals, so that selection_changed does not end
 * an edit in progress.
 */
#include "desktop/notes/notes_window.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/unicode_text.h"
#include "desktop/notes/association_dialog.h"
#include "desktop/notes/note_labels.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "state/game_database.h"

namespace tovrin {
namespace {

// Seconds on the steady clock, so only differences between two readings mean anything. A change of
// the system time cannot disturb the typing delay computed from them.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QLabel* caption(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFont(desktop_font(10, true));
  return label;
}

QPushButton* notes_button(const char* text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  return b;
}

// False for an unset or empty path. The error_code overload turns a failed lookup into false too,
// where the other overload would throw.
bool file_exists(const std::optional<std::filesystem::path>& path) {
  std::error_code error;
  return path && !path->empty() && std::filesystem::is_regular_file(*path, error);
}

}  // namespace

// The parent owns the window, while Qt::Window keeps it top-level. The load arrives finished, so a
// load that throws does so before any window exists. decks_ must be set before build, which fills
// the deck combo from it.
NotesWindow::NotesWindow(QWidget* parent, NotesWindowArguments arguments, DesktopContext& context,
                         NotesReconcileResult loaded)
    : QWidget(parent, Qt::Window), arguments_(std::move(arguments)), context_(context) {
  setObjectName("notes_window");
  setWindowTitle(QStringLiteral("Player Notes Companion"));
  setFont(desktop_font());
  game_data_ = std::move(loaded.game_data);
  ++loads_;
  decks_ = deck_choices(game_data_);
  // Single shot, because refresh_timer_fired decides after each timeout whether to wait again.
  refresh_timer_.setSingleShot(true);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { guarded([this] { refresh_timer_fired(); }); });
  build();
}

// Creates and connects the widgets but fills neither the games nor the saved list; the first
// deck_change_step does that.
void NotesWindow::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);

  auto* top = new QHBoxLayout;
  auto* heading = new QLabel(QStringLiteral("Player Notes Companion"), this);
  heading->setObjectName("notes_heading");
  heading->setFont(desktop_font(17, true));
  always_on_top_ = new QCheckBox(QStringLiteral("Always on top"), this);
  always_on_top_->setObjectName("notes_always_on_top");
  // Ticked before the signal is connected, so this does not touch the window flags; notes_window
  // applies the matching state itself.
  always_on_top_->setChecked(true);
  top->addWidget(heading, 1);
  top->addWidget(always_on_top_);
  layout->addLayout(top);
  connect(always_on_top_, &QCheckBox::toggled, this, [this](bool on) { set_always_on_top(this, on); });

  status_ = new QLabel(q("Global shortcut: " + arguments_.shortcut), this);
  status_->setObjectName("notes_status");
  status_->setStyleSheet(QStringLiteral("color: #315b7d;"));
  status_->setWordWrap(true);
  layout->addWidget(status_);

  auto* form = new QGridLayout;
  form->addWidget(caption("Deck", this), 0, 0);
  form->addWidget(caption("Game Association", this), 0, 1);
  form->addWidget(caption("Session Game", this), 0, 2);
  deck_ = new QComboBox(this);
  deck_->setObjectName("notes_deck");
  for (const NoteChoice& choice : decks_) deck_->addItem(q(choice.label));
  game_ = new QComboBox(this);
  game_->setObjectName("notes_game");
  game_->addItem(QString::fromUtf8(CHOOSE_GAME));
  session_ = new SessionGameField(this);
  session_->setObjectName("notes_session_game");
  form->addWidget(deck_, 1, 0);
  form->addWidget(game_, 1, 1);
  form->addWidget(session_, 1, 2);
  auto* session_buttons = new QHBoxLayout;
  QPushButton* next_game = notes_button("Next Game", "notes_next_game", this);
  QPushButton* new_session = notes_button("Start New Session", "notes_new_session", this);
  session_buttons->addWidget(next_game);
  session_buttons->addWidget(new_session);
  form->addLayout(session_buttons, 2, 2);
  form->setColumnStretch(0, 3);
  form->setColumnStretch(1, 4);
  form->setColumnStretch(2, 2);
  layout->addLayout(form);
  // activated comes only from the user's choice, not from code that sets the index. The
  // association is not kept, as it was picked among the games of the former deck.
  connect(deck_, &QComboBox::activated, this, [this](int) { guarded([this] { deck_change_step(false); }); });
  connect(next_game, &QPushButton::clicked, this, [this] {
    session_->set_text_value(QString::number(next_session_game(session_->text_value().toStdString())));
  });
  connect(new_session, &QPushButton::clicked, this, [this] { session_->set_text_value(QStringLiteral("1")); });

  layout->addWidget(caption("Note Type", this));
  type_ = new QComboBox(this);
  type_->setObjectName("notes_type");
  for (const std::string& label : note_type_choices()) type_->addItem(q(label));
  type_->setCurrentText(QString::fromUtf8(CHOOSE_NOTE_TYPE));
  layout->addWidget(type_);

  layout->addWidget(caption("Your Note", this));
  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName("notes_editor");
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Room for seven text lines plus 12 pixels: a line spacing of 16 gives 7 * 16 + 12 = 124.
  editor_->setFixedHeight(editor_->fontMetrics().lineSpacing() * 7 + 12);
  // Lets eventFilter time the typing, which holds back external refreshes.
  editor_->installEventFilter(this);
  layout->addWidget(editor_);

  include_ = new QCheckBox(QStringLiteral("Make this note available for future AI packages"), this);
  include_->setObjectName("notes_include");
  include_->setChecked(true);
  layout->addWidget(include_);
  auto* explanation =
      new QLabel(QStringLiteral("Saving this note does not modify an existing ZIP. You will choose saved "
                                "notes when creating a new AI Analysis Package."),
                 this);
  explanation->setStyleSheet(QStringLiteral("color: #5d6570;"));
  explanation->setWordWrap(true);
  layout->addWidget(explanation);
  mode_ = new QLabel(this);
  mode_->setObjectName("notes_mode");
  mode_->setFont(desktop_font(10, true));
  layout->addWidget(mode_);

  layout->addWidget(caption("Saved Player Notes", this));
  list_ = new QListWidget(this);
  list_->setObjectName("notes_list");
  // Several rows can be selected for deletion, while editing needs exactly one.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Eleven rows at the preferred size; on a short screen the list gives
  // way first, so that nothing below it is covered.
  list_->setMinimumHeight(list_->fontMetrics().lineSpacing() * 4 + 8);
  layout->addWidget(list_, 1);
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { guarded([this] { selection_changed(); }); });
  selection_ = new QLabel(this);
  selection_->setObjectName("notes_selection");
  selection_->setStyleSheet(QStringLiteral("color: #5d6570;"));
  layout->addWidget(selection_);

  auto* buttons = new QHBoxLayout;
  save_new_ = notes_button("Save New Note", "notes_save_new", this);
  save_changes_ = notes_button("Save Changes", "notes_save_changes", this);
  fix_ = notes_button("Fix Association", "notes_fix_association", this);
  delete_ = notes_button("Delete Note", "notes_delete", this);
  QPushButton* refresh = notes_button("Refresh", "notes_refresh", this);
  QPushButton* reset = notes_button("New Note / Cancel Editing", "notes_reset", this);
  for (QPushButton* b : {save_new_, save_changes_, fix_, delete_, refresh, reset}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(save_new_, &QPushButton::clicked, this, [this] { guarded([this] { save_new(); }); });
  connect(save_changes_, &QPushButton::clicked, this, [this] { guarded([this] { save_changes(); }); });
  connect(fix_, &QPushButton::clicked, this, [this] { guarded([this] { fix_association(); }); });
  connect(delete_, &QPushButton::clicked, this, [this] { guarded([this] { delete_selected(); }); });
  connect(refresh, &QPushButton::clicked, this, [this] { guarded([this] { refresh_pressed(); }); });
  connect(reset, &QPushButton::clicked, this, [this] { reset_form(); });
  // Must come last: it writes to the labels and buttons created above.
  apply_selection_state(selection_state(0));
}

// Wraps the slots because Qt does not support exceptions thrown through its event loop. An action
// that throws stops at that point, so whatever it had not reached, such as clearing the form,
// stays undone.
void NotesWindow::guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& refusal) {  // the form's, the store's and the database's refusals
    context_.error(this, QString::fromUtf8(NOTES_TITLE), QString::fromUtf8(refusal.what()));
  }
  // A message box may have pinned the window; its own choice holds again.
  set_always_on_top(this, always_on_top_->isChecked());
}

// Only notes the time of a key press; the event goes on to the editor unchanged.
bool NotesWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) last_key_press_ = monotonic_seconds();
  return QWidget::eventFilter(watched, event);
}

void NotesWindow::set_status(const QString& text) { status_->setText(text); }

// The load is complete before take_load runs, so one that throws leaves the former game_data_ in
// place.
void NotesWindow::reload() { take_load(load_and_reconcile(arguments_)); }

// Replaces the data only; callers must refresh the combo and the list themselves. The status line
// is overwritten only when the notes are unavailable, and otherwise keeps its text.
void NotesWindow::take_load(NotesReconcileResult loaded) {
  game_data_ = std::move(loaded.game_data);
  ++loads_;
  if (loaded.notes_status.state == NoteFileState::unavailable) {
    set_status(q("Global shortcut: " + arguments_.shortcut +
                 "\nSaved Player Notes cannot be used: " + loaded.notes_status.problem));
  }
}

// Empty both when the label is not among decks_ and when the choice itself carries no deck.
std::optional<std::string> NotesWindow::chosen_deck() const {
  const NoteChoice* choice = find_choice(decks_, deck_->currentText().toStdString());
  return choice ? choice->value : std::nullopt;
}

// Rebuilds the combo from associations_ and selects the entry whose text equals keep. With entries
// A, B and C, keep "B" selects row 1; an empty keep, or "X", which is not found, falls back to row
// 0.
void NotesWindow::fill_game_choices(const QString& keep) {
  const QSignalBlocker block(game_);
  game_->clear();
  for (const NoteChoice& choice : associations_) game_->addItem(q(choice.label));
  const int kept = keep.isEmpty() ? -1 : game_->findText(keep);
  game_->setCurrentIndex(kept >= 0 ? kept : 0);
}

// The order matters: the choices are computed from the data that reload brings in. The text, the
// note type and editing_ are not touched, so an edit survives the refresh even though the list
// loses its selection.
void NotesWindow::deck_change_step(bool keep_choice) {
  // Read now, because fill_game_choices clears the combo.
  const QString current = game_->currentText();
  reload();
  associations_ = association_choices(current_session_games(game_data_, chosen_deck()));
  fill_game_choices(keep_choice ? current : QString());
  refill_list();
}

// Shows the chosen deck's notes in the reverse of the store's order. The store is read before the
// list is cleared, so a read that throws leaves the old rows standing.
void NotesWindow::refill_list() {
  NoteListFilter filter;
  filter.deck_identifier = chosen_deck();
  std::vector<PlayerNote> notes = NoteStore(arguments_.notes).list(filter);
  std::reverse(notes.begin(), notes.end());
  const auto labels = game_labels_by_id(game_data_);
  // Without this, clearing a selected row would run selection_changed and drop editing_.
  const QSignalBlocker block(list_);
  list_->clear();
  row_ids_.clear();
  for (const PlayerNote& note : notes) {
    list_->addItem(q(note_label(note, &labels)));
    // Added in the same pass as the row, so row i of the list always belongs to row_ids_[i].
    row_ids_.push_back(id_text(json_member(note, "note_id")));
  }
}

// The one place that enables or disables the buttons. Call it after each change of selection,
// including changes made with signals blocked.
void NotesWindow::apply_selection_state(const NoteSelectionState& state) {
  mode_->setText(q(state.mode_line));
  selection_->setText(q(state.selection_line));
  delete_->setText(q(state.delete_label));
  save_new_->setEnabled(state.save_new);
  save_changes_->setEnabled(state.save_changes);
  fix_->setEnabled(state.fix_association);
  delete_->setEnabled(state.delete_notes);
}

// Reads the store afresh and without a deck filter, so the result reflects changes made since the
// list was filled. An empty id is turned away first, so it cannot match a note whose own id text
// is empty.
std::optional<PlayerNote> NotesWindow::stored_note(const std::string& note_id) const {
  if (note_id.empty()) return std::nullopt;
  for (PlayerNote& note : NoteStore(arguments_.notes).list()) {
    if (id_text(json_member(note, "note_id")) == note_id) return std::move(note);
  }
  return std::nullopt;
}

// For a listed or edited note that the store no longer has: refilling removes the stale row, and
// the reset ends the edit.
void NotesWindow::note_gone() {
  context_.error(this, QString::fromUtf8(NOTES_TITLE), QString::fromUtf8(NOTE_GONE_MESSAGE));
  refill_list();
  reset_form();
}

// Exactly one selected row loads its note for editing. With none or several, editing_ is dropped
// but the editor keeps its text: three rows give selection_state(3) and no note being edited.
void NotesWindow::selection_changed() {
  std::vector<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  apply_selection_state(selection_state(rows.size()));
  if (rows.size() != 1) {
    editing_.reset();
    return;
  }
  // A row beyond row_ids_ yields an empty id, which stored_note answers with nothing, so it ends
  // in note_gone.
  const std::string id = rows.front() < static_cast<int>(row_ids_.size()) ? row_ids_[rows.front()] : "";
  const std::optional<PlayerNote> note = stored_note(id);
  if (!note) {
    editing_.reset();
    note_gone();
    return;
  }
  // Set only once the note has been found, so editing_ does not start out naming a missing note.
  editing_ = id;
  load_note(*note);
}

// Fills the form from a stored note and tolerates odd fields: text that is not a string shows as
// empty, and a session number that is not a positive whole number clears that field.
void NotesWindow::load_note(const PlayerNote& note) {
  editor_->setPlainText(q(json_member(note, "text").is_string() ? note["text"].get<std::string>() : ""));
  const auto number = positive_whole_number(json_member(note, "session_game_number"));
  session_->set_text_value(number ? QString::number(*number) : QString());
  const Json& include = json_member(note, "include_in_export");
  // Only an explicit false unticks the box; null counts as included.
  include_->setChecked(include.is_null() || include != Json(false));
  const QString type = q(note_type_shown(note));
  // Types added for notes loaded earlier go first, so they do not pile up in the combo.
  remove_unoffered_types();
  if (type_->findText(type) < 0) type_->addItem(type);  // a type the form no longer offers, shown as it is
  type_->setCurrentText(type);

  const std::string game_id = id_text(json_member(note, "game_id"));
  const NoteChoice* match = nullptr;
  // Compared by game id, not by label, since the label of the same game can differ. The first
  // match wins.
  for (const NoteChoice& choice : associations_) {
    if (!game_id.empty() && choice.value == game_id) {
      match = &choice;
      break;
    }
  }
  if (match != nullptr) {
    game_->setCurrentText(q(match->label));
  } else if (const Json* game = find_game(json_member(game_data_, "games"), game_id)) {
    const std::int64_t shown =
        positive_whole_number(json_member(*game, "session_game_number")).value_or(number.value_or(1));
    const std::string label = ASSOCIATED_GAME_PREFIX + game_label(*game, shown);
    put_choice(associations_, {label, game_id, std::nullopt});
    fill_game_choices(q(label));
  } else {
    game_->setCurrentIndex(0);
  }
}

// The combos give labels, not ids. note_input receives them with decks_ and associations_, so
// those lists must be the ones the combos were filled from.
NoteFormValues NotesWindow::form_values() const {
  return {deck_->currentText().toStdString(),   game_->currentText().toStdString(),
          session_->text_value().toStdString(), type_->currentText().toStdString(),
          editor_->toPlainText().toStdString(), include_->isChecked()};
}

// Null when the choice is not offered or has no game id. Both saves call it after their reload, so
// it looks in the current game_data_.
const Json* NotesWindow::most_recent_game() const {
  const NoteChoice* choice = find_choice(associations_, MOST_RECENT_GAME);
  if (choice == nullptr || !choice->value) return nullptr;
  return find_game(coaching_games_of(game_data_), *choice->value);
}

// A refusal from note_input or the store leaves the form filled in, because the reset comes only
// after the note is stored.
void NotesWindow::save_new() {
  if (editing_) throw NotesFormError(EDITING_EXISTING_MESSAGE);
  // Reloads so that "most recent" is judged on the games as they are at saving, not as they were
  // when the choice was made. The choice and the typed text are kept.
  if (game_->currentText() == QString::fromUtf8(MOST_RECENT_GAME)) deck_change_step(true);
  const PlayerNoteInput input =
      note_input(form_values(), decks_, associations_, true, most_recent_game(), context_.now());
  NoteStore(arguments_.notes).add(input);
  // Composed before reset_form, which clears the association shown here.
  const std::string message =
      "Note saved locally.\n\nDeck: " + deck_->currentText().toStdString() +
      "\nAssociation: " + game_->currentText().toStdString() +
      "\nSession Game: " + (input.session_game_number ? std::to_string(*input.session_game_number) : "Not specified") +
      "\nAI package eligibility: " + (input.include_in_export ? "Yes" : "No") +
      "\n\nThis note has not been added to a ZIP yet.";
  context_.info(this, QString::fromUtf8(NOTES_TITLE), q(message));
  refill_list();
  reset_form();
}

// Writes the form over the note named by editing_, and does nothing when no note is being edited.
void NotesWindow::save_changes() {
  if (!editing_) return;
  if (game_->currentText() == QString::fromUtf8(MOST_RECENT_GAME)) deck_change_step(true);
  const PlayerNoteInput input =
      note_input(form_values(), decks_, associations_, false, most_recent_game(), context_.now());
  // Fetched again because note_changes works from the stored note, and that note may have been
  // deleted since it was loaded.
  const std::optional<PlayerNote> stored = stored_note(*editing_);
  if (!stored) {
    note_gone();
    return;
  }
  const PlayerNote updated = NoteStore(arguments_.notes).update(*editing_, note_changes(*stored, input));
  const std::string game_id = id_text(json_member(updated, "game_id"));
  const auto number = positive_whole_number(json_member(updated, "session_game_number"));
  // The game's number is corrected only for a note tied to a game and holding a valid number.
  // file_exists also ensures that the optional path is set before it is dereferenced. The note is
  // already stored here, so a failure does not undo it.
  if (file_exists(arguments_.database) && !game_id.empty() && number)
    correct_player_session_game_number(*arguments_.database, game_id, *number);
  context_.info(this, QString::fromUtf8(NOTES_TITLE),
                QStringLiteral("Changes saved locally. This does not modify an existing AI ZIP."));
  refill_list();
  reset_form();
}

void NotesWindow::delete_selected() {
  // Ids are copied before the question is asked, so a list refilled while it is open cannot change
  // which notes are deleted.
  std::vector<std::string> ids;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    if (index.row() < static_cast<int>(row_ids_.size())) ids.push_back(row_ids_[index.row()]);
  }
  if (ids.empty()) return;
  if (!context_.confirm(this, QStringLiteral("Delete Player Notes"),
                        q("Delete " + std::to_string(ids.size()) + " saved note(s)? This cannot be undone.")))
    return;
  const NoteStore store(arguments_.notes);
  int removed = 0;
  // Counts only the removals that succeed: three ids of which one returns false report 2.
  for (const std::string& id : ids) removed += store.remove(id) ? 1 : 0;
  context_.info(this, QString::fromUtf8(NOTES_TITLE), q("Deleted " + std::to_string(removed) + " saved note(s)."));
  refill_list();
  reset_form();
}

// Unlike the timed refresh, this one also ends the edit and clears the form.
void NotesWindow::refresh_pressed() {
  deck_change_step(true);
  reset_form();
  set_status(QStringLiteral("Games and saved Player Notes refreshed."));
}

// Leaves the deck and the Session Game number alone, so the next note starts with the same ones.
// The selection is cleared with signals blocked, which is why the state for zero rows is applied
// by hand at the end.
void NotesWindow::reset_form() {
  editing_.reset();
  {
    const QSignalBlocker block(list_);
    list_->clearSelection();
  }
  editor_->clear();
  remove_unoffered_types();
  type_->setCurrentText(QString::fromUtf8(CHOOSE_NOTE_TYPE));
  game_->setCurrentIndex(0);
  include_->setChecked(true);
  apply_selection_state(selection_state(0));
}

void NotesWindow::remove_unoffered_types() {
  // Runs from the end, since removing an item shifts only those after it, which have already been
  // checked. The prompt entry is spared by its text.
  for (int i = type_->count() - 1; i >= 0; --i) {
    if (note_type_for_label(type_->itemText(i).toStdString()).empty() &&
        type_->itemText(i) != QString::fromUtf8(CHOOSE_NOTE_TYPE))
      type_->removeItem(i);
  }
}

// The refresh comes first so that the dialog works on current games; it leaves editing_ set. The
// dialog reports a change back through note_changed.
void NotesWindow::fix_association() {
  if (!editing_) return;
  deck_change_step(true);
  const std::optional<PlayerNote> note = stored_note(*editing_);
  if (!note) {
    note_gone();
    return;
  }
  open_association_dialog(this, *note);
}

void NotesWindow::refresh_games() {
  // A waiting request is not restarted, so a steady stream of requests cannot keep pushing the
  // refresh away.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  refresh_timer_.start(REFRESH_COALESCE_MS);
}

void NotesWindow::refresh_timer_fired() {
  // Cleared before the work, so a reload that throws does not block later requests.
  refresh_pending_ = false;
  const int delay = _typing_refresh_delay(last_key_press_, monotonic_seconds());
  if (delay > 0) {
    refresh_pending_ = true;
    // A very short remaining delay is raised to the minimum, which keeps the timer from firing in
    // quick succession.
    refresh_timer_.start(std::max(delay, MIN_TYPING_RETRY_MS));
    return;
  }
  // The form (text, note being edited, type, Session Game) stays as it is.
  deck_change_step(true);
}

// Acts as a toggle: a window in view is hidden, while a hidden or minimised one is brought back.
// The load precedes the lookup, so a throw changes neither case.
NotesWindow* notes_window(QWidget* parent, const NotesWindowArguments& arguments, DesktopContext& context) {
  NotesReconcileResult loaded = load_and_reconcile(arguments);
  if (auto* existing = dynamic_cast<NotesWindow*>(registered_window(parent, NOTES_WINDOW_KEY))) {
    existing->take_load(std::move(loaded));
    existing->refill_list();
    if (existing->isVisible() && !existing->isMinimized()) {
      existing->hide();
    } else {
      restore_window(existing);
    }
    return existing;
  }
  auto* window = new NotesWindow(parent, arguments, context, std::move(loaded));
  register_window(parent, NOTES_WINDOW_KEY, window);
  screen_safe_geometry(window, NOTES_WINDOW_SIZE, NOTES_WINDOW_MINIMUM);
  // Matches the box that build ticked without a signal.
  set_always_on_top(window, true);
  // The first fill of the games and the list, done before the window is shown.
  window->deck_change_step(false);
  restore_window(window);
  return window;
}

// The closure runs later, so it owns copies of the arguments and the handler. The main window and
// the context are only referred to and must still exist then. Without a handler the exception is
// passed on.
void open_notes(QWidget* main_window, NotesWindowArguments arguments,
                std::function<void(const std::exception&)> on_failure, DesktopContext& context) {
  post_to_ui(main_window,
             [main_window, arguments = std::move(arguments), on_failure = std::move(on_failure), &context] {
               try {
                 notes_window(main_window, arguments, context);
               } catch (const std::exception& failure) {
                 if (!on_failure) throw;
                 on_failure(failure);
               }
             });
}

// Visibility is not tested, so a hidden window is refreshed as well.
bool refresh_notes(QWidget* main_window) {
  auto* window = dynamic_cast<NotesWindow*>(registered_window(main_window, NOTES_WINDOW_KEY));
  if (window == nullptr) return false;
  window->refresh_games();
  return true;
}

}  // namespace tovrin
