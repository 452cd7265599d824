// The Fix Player Note Association dialog: the player's own way to settle
// one saved note.  It lists the completed games that could be the note's
// game with the clues for each, and attaches the note to the chosen one
// (asking first about conflicts), keeps it unresolved, makes it a general
// note, excludes it from AI packages or deletes it.  Suggestions are
// clues; nothing is attached without the player's confirmation.
//
// Opened modal by the notes window's "Fix Association" button; reloads
// games through the notes window (its NoteAssociationOwner side), writes
// through NoteStore and the game database's player-confirmed Session Game
// number.  When it changed the note, the notes window refills its list and
// resets its form.  UI thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <vector>

#include "common/json.h"
#include "desktop/desktop_context.h"
#include "desktop/notes/notes_games.h"
#include "desktop/window_placement.h"
#include "state/note_store.h"

namespace tovrin {

// What the dialog asks of the window it opens over (the Player Notes
// window, which implements it).
class NoteAssociationOwner {
 public:
  // The window the dialog opens over.
  virtual QWidget* owner_widget() = 0;
  virtual const NotesWindowArguments& arguments() const = 0;
  virtual DesktopContext& context() = 0;
  // The games the window lists.
  virtual const Json& game_data() const = 0;
  // Takes a fresh load and reconciliation of the notes and games.
  virtual void take_load(NotesReconcileResult loaded) = 0;
  virtual void set_status(const QString& text) = 0;
  // The dialog changed the note.
  virtual void note_changed() = 0;

 protected:
  ~NoteAssociationOwner() = default;
};

inline constexpr WindowSize ASSOCIATION_DIALOG_SIZE{860, 650};
inline constexpr WindowSize ASSOCIATION_DIALOG_MINIMUM{680, 520};

class AssociationDialog : public QDialog {
 public:
  AssociationDialog(NoteAssociationOwner* notes, PlayerNote note);

  // Reloads the games and the candidates, then filters them.
  void refresh_candidates();
  bool changed() const { return changed_; }
  const Json& candidates() const { return candidates_; }

 private:
  void filter();
  void show_details();
  void associate();
  // One store operation on the note, then the dialog closes; a note gone
  // meanwhile is said so and closes it too.
  void finish(const std::function<void()>& operation);
  std::string note_id() const;

  NoteAssociationOwner* notes_;
  PlayerNote note_;
  Json candidates_ = Json::array();
  std::vector<std::size_t> shown_;
  bool changed_ = false;
  QLineEdit* search_ = nullptr;
  QCheckBox* other_recent_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* details_ = nullptr;
};

// Opens the dialog over the notes window for the note being edited (read
// afresh by the caller); returns it.  It deletes itself when closed.
AssociationDialog* open_association_dialog(NoteAssociationOwner* notes, const PlayerNote& note);

}  // namespace tovrin
