// The Player Notes window ("Player Notes Companion"): a small companion
// that stays above the game while the player writes notes about their
// decisions, says which deck and game each belongs to (or that the game is
// still being played) and edits, deletes or fixes saved notes.
//
// Every opening reloads the game rows and reconciles the saved notes with
// them (notes_games.h), then shows, hides or creates the one notes window
// of the main window.  The form's rules live in notes_model.h; notes are
// read and written through NoteStore, Session Game numbers through the
// game database.  Opened by the main window's "Player Notes" button, its
// tray item and the global hotkey through open_notes; the main window's
// event drain calls refresh_notes after every monitored parse.  UI thread
// only, except open_notes.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "desktop/desktop_context.h"
#include "desktop/notes/association_dialog.h"
#include "desktop/notes/notes_games.h"
#include "desktop/notes/notes_model.h"
#include "desktop/notes/session_game_field.h"
#include "desktop/window_placement.h"

namespace tovrin {

inline constexpr WindowSize NOTES_WINDOW_SIZE{820, 760};
inline constexpr WindowSize NOTES_WINDOW_MINIMUM{660, 540};

class NotesWindow : public QWidget, public NoteAssociationOwner {
 public:
  NotesWindow(QWidget* parent, NotesWindowArguments arguments, DesktopContext& context, NotesReconcileResult loaded);

  // Asks for an external refresh: requests within 150 ms are one, and the
  // refresh waits until the note editor has been idle for 1.25 s.
  void refresh_games();

  // The deck change step: reloads and reconciles, rebuilds the game
  // association choices (keeping the chosen one when still offered and
  // `keep_choice`) and refills the saved notes list.
  void deck_change_step(bool keep_choice);
  // Takes a load made for an opening.
  void take_load(NotesReconcileResult loaded) override;
  void refill_list();
  void reset_form();
  void set_status(const QString& text) override;

  QWidget* owner_widget() override { return this; }
  const Json& game_data() const override { return game_data_; }
  const NotesWindowArguments& arguments() const override { return arguments_; }
  DesktopContext& context() override { return context_; }
  // The association dialog changed the note: the list is refilled and the
  // form reset.
  void note_changed() override {
    refill_list();
    reset_form();
  }
  // Loads and reconciles made so far (openings included), for tests.
  int loads() const { return loads_; }
  const std::optional<std::string>& editing_note_id() const { return editing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void reload();
  void fill_game_choices(const QString& keep);
  void selection_changed();
  void load_note(const PlayerNote& note);
  // Drops a loaded note's type that the form does not offer.
  void remove_unoffered_types();
  NoteFormValues form_values() const;
  const Json* most_recent_game() const;
  std::optional<PlayerNote> stored_note(const std::string& note_id) const;
  void note_gone();
  void save_new();
  void save_changes();
  void delete_selected();
  void refresh_pressed();
  void fix_association();
  void refresh_timer_fired();
  void apply_selection_state(const NoteSelectionState& state);
  // Runs an action; the form's and the store's refusals are shown.
  void guarded(const std::function<void()>& action);
  std::optional<std::string> chosen_deck() const;

  NotesWindowArguments arguments_;
  DesktopContext& context_;
  Json game_data_;
  std::vector<NoteChoice> decks_;
  std::vector<NoteChoice> associations_;
  std::optional<std::string> editing_;
  std::vector<std::string> row_ids_;
  QTimer refresh_timer_;
  bool refresh_pending_ = false;
  double last_key_press_ = 0;
  int loads_ = 0;

  QCheckBox* always_on_top_ = nullptr;
  QLabel* status_ = nullptr;
  QComboBox* deck_ = nullptr;
  QComboBox* game_ = nullptr;
  SessionGameField* session_ = nullptr;
  QComboBox* type_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QCheckBox* include_ = nullptr;
  QLabel* mode_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* selection_ = nullptr;
  QPushButton* save_new_ = nullptr;
  QPushButton* save_changes_ = nullptr;
  QPushButton* fix_ = nullptr;
  QPushButton* delete_ = nullptr;
};

// Loads and reconciles, then hides the parent's shown notes window, shows
// a hidden or minimised one, or creates it.  Throws what the load throws
// (a damaged game database), touching no window.
NotesWindow* notes_window(QWidget* parent, const NotesWindowArguments& arguments,
                          DesktopContext& context = system_desktop_context());

// The main window's entry (from any thread): notes_window on the UI
// thread; a failure goes to `on_failure` (the unexpected-error dialog).
void open_notes(QWidget* main_window, NotesWindowArguments arguments,
                std::function<void(const std::exception&)> on_failure,
                DesktopContext& context = system_desktop_context());

// The event drain's call: refresh_games of the registered notes window;
// false when there is none.
bool refresh_notes(QWidget* main_window);

}  // namespace tovrin
