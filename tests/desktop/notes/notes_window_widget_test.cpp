// The Player Notes window on real widgets over a real notes file and a
// game database holding the sample log's games.
#include "desktop/notes/notes_window.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "desktop/window_services.h"
#include "state/sqlite.h"
#include "support/notes_fixture.h"

namespace tovrin {
namespace {

using testing::NotesFixture;
using testing::process_events_for;
using testing::process_events_until;

// Drives the window as a player would, through named widgets, and reads the outcome from the notes
// file, the database and the scripted context, which records each dialog as a line of text.
class NotesWindowTest : public NotesFixture {
 protected:
  // Acts as the shortcut does: the first call creates the window, and later calls hide or show it
  // in turn. Tests that call it to force a load must keep track of which state it leaves behind.
  NotesWindow* open() { return notes_window(parent_.get(), arguments_, context_); }

  // A missing widget is reported by its name and returned as null, so the failure points at the
  // object name.
  template <typename T>
  T* widget(NotesWindow* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // QPushButton::click does nothing on a disabled button, so a click cannot get past the window's
  // own enabling rules. The short event run lets queued work finish before the test looks at the
  // result.
  void click(NotesWindow* window, const char* name) {
    widget<QPushButton>(window, name)->click();
    process_events_for(10);
  }
  // Setting the index from code does not make Qt emit activated, which is reserved for the user's
  // choice, so the signal is sent by hand. Without it, a slot that listens for the player's choice
  // would not run.
  void choose(NotesWindow* window, const char* name, const QString& label) {
    auto* box = widget<QComboBox>(window, name);
    const int index = box->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  QStringList rows(NotesWindow* window) {
    QStringList out;
    auto* list = widget<QListWidget>(window, "notes_list");
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  // Gives an empty text when no dialog has been recorded, so a comparison fails in a readable way
  // and does not read past an empty list.
  std::string last_call() const { return context_.calls.empty() ? "" : context_.calls.back(); }
  void screenshot(QWidget* window, const char* name) {
    process_events_for(50);
    window->grab().save(QString::fromStdString((testing::test_artifacts() / name).string()));
  }

  // A note as taken during play: it has the live_game hint, a session number and a time but no
  // game id. A later load must find the game from these.
  PlayerNoteInput live_note(const std::string& text, const std::string& timestamp) {
    PlayerNoteInput input;
    input.text = text;
    input.note_type = "possible_mistake";
    input.deck_identifier = "Krenko_Mob_Boss";
    input.deck_identity_status = "known";
    input.association_hint = "live_game";
    input.session_game_number = 1;
    input.timestamp = timestamp;
    return input;
  }
};

TEST_F(NotesWindowTest, ThreeCallsCreateHideAndShowEachAfterALoad) {
  import_sample();
  NotesWindow* first = open();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Player Notes Companion");
  EXPECT_TRUE(is_always_on_top(first));
  EXPECT_EQ(widget<QLabel>(first, "notes_status")->text(), "Global shortcut: Ctrl+Alt+M");
  EXPECT_EQ(widget<QLabel>(first, "notes_mode")->text(), "Creating New Note");
  const int loads = first->loads();
  EXPECT_EQ(open(), first);
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(open(), first);
  EXPECT_TRUE(first->isVisible());
  // Hiding loads as well as showing, so the two calls add two loads.
  EXPECT_EQ(first->loads(), loads + 2);
  // The deck choices: latest deck first, then the fixed entries.
  auto* deck = widget<QComboBox>(first, "notes_deck");
  QStringList decks;
  for (int i = 0; i < deck->count(); ++i) decks << deck->itemText(i);
  // The sample's two decks stand between the prompt and the three fixed entries.
  EXPECT_EQ(decks, (QStringList{"Choose Deck", "Krenko Mob Boss", "Red Rush", "Detect from Game", "Unknown Deck",
                                "Unassigned Note"}));
  widget<QCheckBox>(first, "notes_always_on_top")->setChecked(false);
  // Once the short pin of the raise is gone, the player's choice holds.
  EXPECT_TRUE(process_events_until([&] { return !is_always_on_top(first); }, 1000));
  // Closing destroys the window and empties the slot.
  QPointer<NotesWindow> gone = first;
  first->close();
  // QPointer turns null when the object is destroyed, which may come after close() returns, so the
  // events must run first.
  EXPECT_TRUE(process_events_until([&] { return gone.isNull(); }));
  EXPECT_EQ(registered_window(parent_.get(), NOTES_WINDOW_KEY), nullptr);
}

TEST_F(NotesWindowTest, LiveGameNoteIsAttachedOnTheLoadAfterItsGameIsImported) {
  store().add(live_note("Should have held the removal for Linden", "2026-03-14T19:10:30-05:00"));
  NotesWindow* window = open();  // no database yet: nothing to attach to
  // The note is listed although its game is unknown, and its game id is stored as null.
  EXPECT_TRUE(store().list().front()["game_id"].is_null());
  EXPECT_EQ(rows(window).size(), 1);
  import_sample();
  open();  // hides, after the load that attaches
  open();
  const PlayerNote note = store().list().front();
  // Attaching fills in the game id and leaves the note's deck as it was.
  EXPECT_EQ(note["game_id"], testing::SAMPLE_BRAWL_GAME);
  EXPECT_EQ(note["deck_identifier"], "Krenko_Mob_Boss");
  EXPECT_TRUE(rows(window).front().contains("3/14/2026 · Game 1 — Win vs RivalTwo - Linden, the Steadfast Queen"))
      << rows(window).front().toStdString();
  // Its Session Game number went into the database.
  Database db = Database::open(*arguments_.database);
  // The number is read from the file through a connection of the test's own, so the check does not
  // depend on what the window holds in memory. Parameters count from 1 and columns from 0.
  Statement query = db.prepare("SELECT player_session_game_number FROM games WHERE game_id = ?");
  query.bind(1, testing::SAMPLE_BRAWL_GAME);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64(0), 1);
}

TEST_F(NotesWindowTest, RefreshRequestsAreCoalescedAndWaitWhileThePlayerTypes) {
  import_sample();
  NotesWindow* window = open();
  choose(window, "notes_deck", "Red Rush");
  // A deck and a game other than the defaults are chosen, so a reload that reset the form would
  // show up in the checks below.
  choose(window, "notes_game", "3/14/2026 · Game 2 — Loss vs RivalOne");
  int loads = window->loads();
  // Ten requests inside the 150 ms window (one after another, so that a
  // slow machine cannot spread them past it) make one reload.
  for (int i = 0; i < 10; ++i) window->refresh_games();
  EXPECT_TRUE(process_events_until([&] { return window->loads() == loads + 1; }, 1000));
  // The extra wait gives a second, unwanted reload time to appear before the count is checked
  // again.
  process_events_for(300);
  EXPECT_EQ(window->loads(), loads + 1);
  EXPECT_EQ(widget<QComboBox>(window, "notes_game")->currentText(), "3/14/2026 · Game 2 — Loss vs RivalOne");

  loads = window->loads();
  auto* editor = widget<QPlainTextEdit>(window, "notes_editor");
  QTest::keyClicks(editor, "Held two lands");
  // The request comes right after a key press, so it must be kept and not run at once, or the form
  // would be rebuilt under the player's hands.
  window->refresh_games();
  // 600 ms is longer than the 150 ms window for joining requests but shorter than the 1250 ms
  // typing pause, so what holds the reload back is the typing.
  process_events_for(600);
  EXPECT_EQ(window->loads(), loads);
  QTest::keyClicks(editor, " too long");
  // By now 1300 ms have passed since the first words, more than the typing pause, but only 700 ms
  // since the last key. Still no reload shows that each key starts the pause again.
  process_events_for(700);
  EXPECT_EQ(window->loads(), loads);
  // The held request was not lost: it runs once after the pause, and the text and the chosen game
  // come through it unchanged.
  EXPECT_TRUE(process_events_until([&] { return window->loads() == loads + 1; }, 2500));
  EXPECT_EQ(editor->toPlainText(), "Held two lands too long");
  EXPECT_EQ(widget<QComboBox>(window, "notes_game")->currentText(), "3/14/2026 · Game 2 — Loss vs RivalOne");
}

TEST_F(NotesWindowTest, SavesEditsAndDeletesNotes) {
  import_sample();
  NotesWindow* window = open();
  choose(window, "notes_deck", "Red Rush");
  choose(window, "notes_game", "Live Game");
  choose(window, "notes_type", "Possible Mistake");
  widget<QPlainTextEdit>(window, "notes_editor")->setPlainText("  Attacked into open mana  ");
  click(window, "notes_save_new");
  // The confirmation repeats what was stored. Session Game 1 is the field's starting value, as the
  // test did not set it.
  EXPECT_EQ(last_call(),
            "info Player Notes: Note saved locally.\n\nDeck: Red Rush\nAssociation: Live Game\nSession Game: 1\nAI "
            "package eligibility: Yes\n\nThis note has not been added to a ZIP yet.");
  std::vector<PlayerNote> notes = store().list();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["text"], "Attacked into open mana");
  EXPECT_EQ(notes[0]["association_hint"], "live_game");
  // A save empties the text but keeps the deck, so the next note on the same deck needs no new
  // choice.
  EXPECT_EQ(widget<QPlainTextEdit>(window, "notes_editor")->toPlainText(), "");
  EXPECT_EQ(widget<QComboBox>(window, "notes_deck")->currentText(), "Red Rush");

  // A legacy type outside the offered five shows its label and must be
  // replaced before saving again.
  PlayerNoteInput legacy;
  // The form cannot produce this type, so the note goes straight into the store and the window
  // learns of it through Refresh.
  legacy.text = "The race turned here";
  legacy.note_type = "turning_point";
  legacy.deck_identifier = "Red_Rush";
  store().add(legacy);
  click(window, "notes_refresh");
  ASSERT_EQ(rows(window).size(), 2);
  EXPECT_TRUE(rows(window).front().contains("| Turning Point | The race turned here"))
      << rows(window).front().toStdString();
  auto* list = widget<QListWidget>(window, "notes_list");
  // The list has the newest note first, so row 0 is the legacy note and row 1 the one saved
  // through the form.
  list->setCurrentRow(0);
  process_events_for(10);
  EXPECT_EQ(widget<QLabel>(window, "notes_mode")->text(), "Editing Saved Note");
  EXPECT_EQ(widget<QComboBox>(window, "notes_type")->currentText(), "Turning Point");
  // Another note selected: the unoffered type is no longer a choice.
  list->setCurrentRow(1);
  process_events_for(10);
  EXPECT_EQ(widget<QComboBox>(window, "notes_type")->currentText(), "Possible Mistake");
  // The label was added to the box for the legacy note alone. If it stayed, the player could give
  // an unoffered type to another note.
  EXPECT_EQ(widget<QComboBox>(window, "notes_type")->findText("Turning Point"), -1);
  list->setCurrentRow(0);
  process_events_for(10);
  EXPECT_EQ(widget<QComboBox>(window, "notes_type")->currentText(), "Turning Point");
  EXPECT_FALSE(widget<QPushButton>(window, "notes_save_new")->isEnabled());
  EXPECT_TRUE(widget<QPushButton>(window, "notes_fix_association")->isEnabled());
  // It has no Session Game number: the field is empty and refused.
  auto* field = window->findChild<SessionGameField*>("notes_session_game");
  EXPECT_EQ(field->text_value(), "");
  // The file's bytes are kept to prove that the two refused saves below write nothing.
  const std::string before = read_file(arguments_.notes);
  click(window, "notes_save_changes");
  EXPECT_EQ(last_call(), "error Player Notes: Session Game must be a positive whole number.");
  // The session number is checked before the type, so the field must be valid before the second
  // refusal can appear.
  field->set_text_value("2");
  click(window, "notes_save_changes");
  EXPECT_EQ(last_call(), "error Player Notes: Choose a note type.");
  EXPECT_EQ(read_file(arguments_.notes), before);
  choose(window, "notes_type", "Other");
  click(window, "notes_save_changes");
  EXPECT_EQ(last_call(), "info Player Notes: Changes saved locally. This does not modify an existing AI ZIP.");
  // A successful save ends the editing and returns the form to a new note.
  EXPECT_EQ(widget<QLabel>(window, "notes_mode")->text(), "Creating New Note");

  list->setCurrentRow(1);
  screenshot(window, "notes_window.png");
  // Reset drops the selection made for the screenshot, so the next step starts from a clean form.
  click(window, "notes_reset");

  // Two rows, one of them deleted meanwhile: the count says what went.
  list->selectAll();
  process_events_for(10);
  EXPECT_EQ(widget<QLabel>(window, "notes_mode")->text(), "2 Saved Notes Selected");
  EXPECT_EQ(widget<QPushButton>(window, "notes_delete")->text(), "Delete Selected Notes");
  // Removes one note behind the window's back. The window has not reloaded, so both rows are still
  // selected when Delete is pressed.
  store().remove(id_text(store().list().front()["note_id"]));
  // The scripted answer to the delete question, which must be in place before the click because
  // the dialog asks during it.
  context_.confirm_answers = {true};
  click(window, "notes_delete");
  EXPECT_EQ(last_call(), "info Player Notes: Deleted 1 saved note(s).");
  EXPECT_TRUE(store().list().empty());
  EXPECT_EQ(rows(window).size(), 0);
}

TEST_F(NotesWindowTest, SessionGameFieldTakesFreeText) {
  NotesWindow* window = open();
  auto* field = window->findChild<SessionGameField*>("notes_session_game");
  ASSERT_NE(field, nullptr);
  // The deck and type are valid, so the session number is the one thing that can refuse the save.
  // A refusal keeps both choices, and the loop need not make them again.
  choose(window, "notes_deck", "Unassigned Note");
  choose(window, "notes_type", "Other");
  for (const char* refused : {"0", "-3", "", "4a"}) {
    field->set_text_value(refused);
    widget<QPlainTextEdit>(window, "notes_editor")->setPlainText("x");
    click(window, "notes_save_new");
    EXPECT_EQ(last_call(), "error Player Notes: Session Game must be a positive whole number.") << refused;
  }
  EXPECT_TRUE(store().list().empty());
  field->set_text_value(" 7 ");
  click(window, "notes_next_game");
  // Next Game reads " 7 " as 7 and writes the plain number 8.
  EXPECT_EQ(field->text_value(), "8");
  field->stepBy(-20);
  // 8 - 20 would be -12, so the step stops at 1, the lowest valid game.
  EXPECT_EQ(field->text_value(), "1");
  field->set_text_value(" 7 ");
  click(window, "notes_save_new");
  ASSERT_EQ(store().list().size(), 1u);
  // The file gets the number 7, while the field keeps the text exactly as typed, blanks included.
  EXPECT_EQ(store().list()[0]["session_game_number"], 7);
  EXPECT_EQ(field->text_value(), " 7 ");  // consecutive notes keep their count
  click(window, "notes_new_session");
  EXPECT_EQ(field->text_value(), "1");
}

TEST_F(NotesWindowTest, AnUnreadableNotesFileIsListedAsNothingAndNeverWritten) {
  import_sample();
  // The first text is not JSON at all. The second is valid JSON in a form that the store does not
  // accept, and it must be treated with the same care, as saving over it would lose what it holds.
  for (const std::string& bytes : {std::string("{not json"), std::string("{\"notes\": []}")}) {
    testing::write_text_file(arguments_.notes, bytes);
    NotesWindow* window = open();
    // In the second round the window already exists and is visible, so the first call hides it and
    // another one is needed to show it.
    if (!window->isVisible()) open();
    EXPECT_TRUE(rows(window).isEmpty());
    EXPECT_TRUE(widget<QLabel>(window, "notes_status")->text().contains("Saved Player Notes cannot be used"));
    choose(window, "notes_deck", "Unassigned Note");
    choose(window, "notes_type", "Other");
    widget<QPlainTextEdit>(window, "notes_editor")->setPlainText("Keep me out of that file");
    click(window, "notes_save_new");
    // The start of the message is enough here, as the reason after it may differ between the two
    // files.
    EXPECT_TRUE(last_call().starts_with("error Player Notes: ")) << last_call();
    // Comparing bytes shows that the refused save did not repair, reformat or replace the file.
    EXPECT_EQ(read_file(arguments_.notes), bytes);
  }
}

TEST_F(NotesWindowTest, ADamagedDatabaseFailsTheCallAndIsNeverWritten) {
  // One full page of text with no SQLite header: the file exists and can be opened, but reading it
  // as a database fails.
  const std::string garbage(4096, 'x');
  testing::write_text_file(*arguments_.database, garbage);
  EXPECT_THROW(open(), SqliteError);
  // The failure comes before the window takes its slot, so a later call starts afresh and does not
  // toggle a half-built window.
  EXPECT_EQ(registered_window(parent_.get(), NOTES_WINDOW_KEY), nullptr);
  EXPECT_EQ(read_file(*arguments_.database), garbage);
  // open_notes hands the failure to the main window's dialog.
  std::string reported;
  open_notes(
      parent_.get(), arguments_, [&](const std::exception& failure) { reported = failure.what(); }, context_);
  // open_notes does not throw. It passes the failure to the callback, and the wait allows for that
  // happening in the event loop.
  EXPECT_TRUE(process_events_until([&] { return !reported.empty(); }));
  EXPECT_EQ(registered_window(parent_.get(), NOTES_WINDOW_KEY), nullptr);
}

TEST_F(NotesWindowTest, ABusyDatabaseStillOpensTheWindowAndTheNextLoadWritesTheNumbers) {
  import_sample();
  store().add(live_note("Linden came down early", "2026-03-14T19:10:30-05:00"));
  // No window has been created yet, so there is nothing to refresh and the result is false. The
  // last line gets true from a window that exists but is hidden.
  EXPECT_FALSE(refresh_notes(parent_.get()));
  NotesWindow* window = open();
  ASSERT_EQ(store().list().front()["game_id"], testing::SAMPLE_BRAWL_GAME);
  // Opens a new connection for each reading and turns a missing number into 0, so "not written"
  // and "written as 1" can be compared as plain integers.
  auto stored_number = [&] {
    Database db = Database::open(*arguments_.database);
    Statement query = db.prepare("SELECT ifnull(player_session_game_number, 0) FROM games WHERE game_id = ?");
    query.bind(1, testing::SAMPLE_BRAWL_GAME);
    query.step();
    return query.column_int64(0);
  };
  // Clears what the first load wrote while the note stays attached, so a later load has the number
  // to write again.
  Database::open(*arguments_.database).execute("UPDATE games SET player_session_game_number = NULL");
  {
    Database importer = Database::open(*arguments_.database);
    // BEGIN IMMEDIATE takes the write lock at once. Another connection can no longer write but can
    // still read, so the window can load its games and yet not store the numbers.
    importer.execute("BEGIN IMMEDIATE");  // a parse child importing
    open();
    EXPECT_FALSE(window->isVisible());
    open();
    EXPECT_TRUE(window->isVisible());
    // A busy database is no reason to disturb the player: both calls toggled the window and no
    // dialog was recorded.
    EXPECT_TRUE(context_.calls.empty());
  }
  // The importer's connection closed at the end of the block, which rolls back its open
  // transaction and frees the lock. The 0 shows that neither load inside the block wrote the
  // number.
  EXPECT_EQ(stored_number(), 0);
  // This call hides the window, but it loads first, and that load writes the number the locked
  // ones had to skip.
  open();
  EXPECT_EQ(stored_number(), 1);
  EXPECT_TRUE(refresh_notes(parent_.get()));
}

}  // namespace
}  // namespace tovrin
