// The Fix Player Note Association dialog on real widgets, opened from the
// notes window over the sample log's games.
#include "desktop/notes/association_dialog.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "desktop/notes/notes_window.h"
#include "state/sqlite.h"
#include "support/notes_fixture.h"

namespace tovrin {
namespace {

using testing::NotesFixture;
using testing::process_events_for;
using testing::process_events_until;

class AssociationDialogTest : public NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    import_sample();
  }

  // A note saved under "Unknown Deck" two minutes after the Brawl game,
  // naming its opponent.
  std::string add_note(const std::string& text = "RivalTwo raced me with fliers",
                       const std::string& timestamp = "2026-03-14T19:13:40-05:00") {
    PlayerNoteInput input;
    input.text = text;
    input.note_type = "possible_mistake";
    input.deck_identifier = UNKNOWN_DECK;
    input.deck_identity_status = "unassigned";
    input.session_game_number = 1;
    input.timestamp = timestamp;
    return id_text(store().add(input)["note_id"]);
  }

  AssociationDialog* open_dialog() {
    window_ = notes_window(parent_.get(), arguments_, context_);
    auto* list = window_->findChild<QListWidget*>("notes_list");
    list->setCurrentRow(0);
    process_events_for(10);
    window_->findChild<QPushButton*>("notes_fix_association")->click();
    process_events_for(10);
    return window_->findChild<AssociationDialog*>("association_dialog");
  }

  QStringList rows(AssociationDialog* dialog) {
    QStringList out;
    auto* list = dialog->findChild<QListWidget*>("association_candidates");
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  QString details(AssociationDialog* dialog) { return dialog->findChild<QLabel*>("association_details")->text(); }
  void click(QWidget* dialog, const char* name) {
    dialog->findChild<QPushButton*>(name)->click();
    process_events_for(10);
  }
  std::int64_t player_number() {
    Database db = Database::open(*arguments_.database);
    Statement query = db.prepare("SELECT ifnull(player_session_game_number, 0) FROM games WHERE game_id = ?");
    query.bind(1, testing::SAMPLE_BRAWL_GAME);
    query.step();
    return query.column_int64(0);
  }

  NotesWindow* window_ = nullptr;
};

TEST_F(AssociationDialogTest, ConflictIsAskedFirstAndADeclinedQuestionChangesNothing) {
  const std::string note_id = add_note();
  QPointer<AssociationDialog> dialog = open_dialog();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isModal());
  ASSERT_EQ(rows(dialog).size(), 1);
  EXPECT_TRUE(rows(dialog)[0].startsWith("3/14/2026 7:09:40 PM · Session Game 1 · Win vs RivalTwo"))
      << rows(dialog)[0].toStdString();
  EXPECT_FALSE(rows(dialog)[0].endsWith("Manual review"));
  EXPECT_TRUE(details(dialog).startsWith("1 possible game(s) shown."));
  EXPECT_EQ(window_->findChild<QLabel*>("notes_status")->text(), "Games and saved Player Notes refreshed.");

  click(dialog, "association_associate");
  EXPECT_EQ(context_.calls.back(), "warning Player Note: Select a possible game first.");
  dialog->findChild<QListWidget*>("association_candidates")->setCurrentRow(0);
  EXPECT_TRUE(details(dialog).contains("Why suggested: ")) << details(dialog).toStdString();
  EXPECT_TRUE(details(dialog).contains("opponent named in note"));
  process_events_for(50);
  dialog->grab().save(QString::fromStdString((testing::test_artifacts() / "association_dialog.png").string()));

  const std::string before = read_file(arguments_.notes);
  for (const std::deque<bool>& answers : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
    context_.calls.clear();
    context_.confirm_answers = answers;
    click(dialog, "association_associate");
    ASSERT_FALSE(context_.calls.empty());
    EXPECT_TRUE(
        context_.calls[0].starts_with("confirm Override Player Note Association Conflicts: The selected game "
                                      "conflicts with saved association context:\n\n- Deck: "))
        << context_.calls[0];
    EXPECT_EQ(read_file(arguments_.notes), before);
    EXPECT_EQ(player_number(), 0);
    EXPECT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
  }
  context_.calls.clear();
  context_.confirm_answers = {true, true};
  click(dialog, "association_associate");
  ASSERT_EQ(context_.calls.size(), 2u);
  EXPECT_TRUE(context_.calls[1].starts_with("confirm Confirm Player Note Association: Associate this note with:"));
  EXPECT_TRUE(process_events_until([&] { return dialog.isNull(); }));
  const PlayerNote note = store().list().front();
  EXPECT_EQ(note["game_id"], testing::SAMPLE_BRAWL_GAME);
  EXPECT_EQ(note["deck_identifier"], "Krenko_Mob_Boss");
  EXPECT_EQ(player_number(), 1);
  EXPECT_EQ(window_->findChild<QLabel*>("notes_mode")->text(), "Creating New Note");
  EXPECT_TRUE(window_->findChild<QListWidget*>("notes_list")->item(0)->text().contains("Win vs RivalTwo"));
}

TEST_F(AssociationDialogTest, OtherRecentGamesAndTheSearch) {
  add_note("Too many lands again", "2026-03-14T19:20:00-05:00");
  AssociationDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(rows(dialog).isEmpty());
  EXPECT_EQ(
      details(dialog),
      "No safe suggestions are currently shown. If parsing is complete, select Show Other Recent Games for manual "
      "review, or keep the note unresolved.");
  dialog->findChild<QCheckBox*>("association_other_recent")->setChecked(true);
  ASSERT_EQ(rows(dialog).size(), 3);
  for (const QString& row : rows(dialog)) EXPECT_TRUE(row.endsWith(" · Manual review")) << row.toStdString();
  EXPECT_TRUE(details(dialog).startsWith("3 recent game(s) shown; 3 require manual review."));
  dialog->findChild<QLineEdit*>("association_search")->setText("WIN");
  ASSERT_EQ(rows(dialog).size(), 1);
  EXPECT_TRUE(rows(dialog)[0].contains("Win vs RivalTwo"));
  dialog->findChild<QLineEdit*>("association_search")->setText("rivalone");
  EXPECT_EQ(rows(dialog).size(), 2);
  const std::string before = read_file(arguments_.notes);
  click(dialog, "association_cancel");
  EXPECT_EQ(read_file(arguments_.notes), before);
  EXPECT_EQ(window_->findChild<QLabel*>("notes_mode")->text(), "Editing Saved Note");
}

TEST_F(AssociationDialogTest, ANoteGoneMeanwhileIsSaidSoAndNothingIsWritten) {
  const std::string note_id = add_note();
  QPointer<AssociationDialog> dialog = open_dialog();
  ASSERT_FALSE(dialog.isNull());
  dialog->findChild<QListWidget*>("association_candidates")->setCurrentRow(0);
  store().remove(note_id);
  click(dialog, "association_associate");
  EXPECT_EQ(context_.calls.back(), "error Player Notes: This Player Note no longer exists.");
  EXPECT_TRUE(process_events_until([&] { return dialog.isNull(); }));
  EXPECT_EQ(player_number(), 0);
  EXPECT_EQ(window_->findChild<QListWidget*>("notes_list")->count(), 0);
}

TEST_F(AssociationDialogTest, AnotherPlayerConfirmedNumberRefusesTheAssociation) {
  add_note();
  Database::open(*arguments_.database)
      .prepare("UPDATE games SET player_session_game_number = 5 WHERE game_id = ?")
      .bind(1, testing::SAMPLE_BRAWL_GAME)
      .run();
  QPointer<AssociationDialog> dialog = open_dialog();
  ASSERT_FALSE(dialog.isNull());
  // The load renumbered the game from the database's own number.
  ASSERT_EQ(rows(dialog).size(), 1);
  Database::open(*arguments_.database)
      .prepare("UPDATE games SET player_session_game_number = 7 WHERE game_id = ?")
      .bind(1, testing::SAMPLE_BRAWL_GAME)
      .run();
  dialog->findChild<QListWidget*>("association_candidates")->setCurrentRow(0);
  const std::string before = read_file(arguments_.notes);
  context_.confirm_answers = {true, true};
  click(dialog, "association_associate");
  EXPECT_TRUE(
      context_.calls.back().starts_with("error Player Note Association: This game is already identified as "
                                        "Session Game 7."))
      << context_.calls.back();
  EXPECT_EQ(read_file(arguments_.notes), before);
  EXPECT_FALSE(dialog.isNull());
}

TEST_F(AssociationDialogTest, EachDecisionClosesTheDialogAndResetsTheWindow) {
  struct Case {
    const char* button;
    std::deque<bool> answers;
    std::function<void(const std::vector<PlayerNote>&)> check;
  };
  const Case cases[] = {
      {"association_keep_unresolved",
       {},
       [](const auto& notes) { EXPECT_EQ(notes[0]["association_status"], "unresolved"); }},
      {"association_convert",
       {true},
       [](const auto& notes) { EXPECT_EQ(notes[0]["association_status"], "unassigned"); }},
      {"association_exclude", {}, [](const auto& notes) { EXPECT_EQ(notes[0]["include_in_export"], false); }},
      {"association_delete", {true}, [](const auto& notes) { EXPECT_TRUE(notes.empty()); }},
  };
  for (const Case& c : cases) {
    for (const PlayerNote& note : store().list()) store().remove(id_text(note["note_id"]));
    add_note();
    QPointer<AssociationDialog> dialog = open_dialog();
    if (dialog.isNull()) dialog = open_dialog();  // the call hid the window: the next one shows it
    ASSERT_FALSE(dialog.isNull()) << c.button;
    context_.confirm_answers = c.answers;
    click(dialog, c.button);
    EXPECT_TRUE(process_events_until([&] { return dialog.isNull(); })) << c.button;
    c.check(store().list());
    EXPECT_EQ(window_->findChild<QLabel*>("notes_mode")->text(), "Creating New Note") << c.button;
  }
}

}  // namespace
}  // namespace tovrin
