// The AI Analysis Package Builder on real widgets over the sample log's
// stored dashboard data, a real notes file and a temporary export folder:
// creation end to end, the Resolve dialog's decisions, the single-game
// refusal, the export folder refusal and the privacy preference.
#include "desktop/ai_package/builder_window.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

#include "common/files.h"
#include "desktop/ai_package/package_dialogs.h"
#include "desktop/date_picker.h"
#include "desktop/window_services.h"
#include "packages/parse_pipeline.h"
#include "state/preferences.h"
#include "state/temp_folder.h"
#include "support/folder_parse.h"
#include "support/qt_test_app.h"
#include "support/zip_members.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using testing::process_events_for;

// Not the deck's most recent game: the exclude test ties a note to this id and then narrows the
// scope to the latest game, which leaves the note outside.
constexpr const char* RED_RUSH_G1 = "7b0e5a1c-3f52-4c8e-9d11-5a3e00000001:g1";

// Shares one parsed sample between the tests and gives each test its own notes file, export
// folder, parent widget and scripted desktop context. Tests act through the named widgets or the
// window's model, then read the recorded context calls and the files on disk.
class BuilderWindowTest : public ::testing::Test {
 protected:
  // The log is parsed once for the whole suite. Tests must leave this folder as it is, since later
  // ones read the same files; the one that edits the stored data works on a copy.
  static void SetUpTestSuite() {
    sample_ = new testing::TempFolder;
    testing::parse_in_folder(sample_->path(), fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "examples" / "Player.log",
                             parse_pipeline_stages());
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
  }

  // The application object comes first because Qt needs one before any widget is created. Notes
  // and output live in the test's own folder, so one test's packages never count in another.
  void SetUp() override {
    testing::test_application();
    arguments_.dashboard_index = sample_->path() / "Deck Logs" / "Dashboard" / "index.html";
    arguments_.notes = folder_.path() / NOTES_FILE_NAME;
    arguments_.output_root = folder_.path() / "out";
    arguments_.build.cards.lookup_file =
        fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "data" / "reference" / "arena_card_lookup.json.gz";
    // Names a file that the fixture never creates, so the result does not depend on a card
    // database on the machine.
    arguments_.build.cards.arena_card_database = folder_.path() / "no-card-database.mtga";
    parent_ = std::make_unique<QWidget>();
  }
  // Deleting the parent also deletes the widgets parented to it, while the arguments and the
  // context still exist.
  void TearDown() override { parent_.reset(); }

  // A second call with the same parent returns the window that is already open, so a test that
  // changes the arguments has to close the window or replace the parent first.
  BuilderWindow* open() { return builder_window(parent_.get(), arguments_, context_); }
  fs::path exports() const { return arguments_.output_root / "AI Exports"; }
  // Lists what has been exported so far. The folder may not exist before the first package, and
  // iterating over a missing folder would throw, hence the check. Directory order is unspecified,
  // so the paths are sorted.
  std::vector<fs::path> written() const {
    std::vector<fs::path> files;
    if (fs::is_directory(exports()))
      for (const auto& entry : fs::directory_iterator(exports())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  // Looks a child up by object name and type. It uses EXPECT because ASSERT can only leave a
  // function that returns void; the name in the message tells which widget was missing.
  template <typename T>
  T* widget(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Picks an entry by its visible text, and changing the index sends the signals the window
  // listens to. A failed ASSERT here leaves only this helper, not the test that called it.
  void choose(QWidget* window, const char* name, const QString& label) {
    auto* box = widget<QComboBox>(window, name);
    const int index = box->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    box->setCurrentIndex(index);
  }
  void click(QWidget* window, const char* name) { widget<QPushButton>(window, name)->click(); }
  void screenshot(QWidget* window, const char* name) {
    // Lets pending layout and paint events run, so the picture shows the settled window.
    process_events_for(50);
    window->grab().save(QString::fromStdString((testing::test_artifacts() / name).string()));
  }
  // Presses a button of the Resolve dialog once it is up, after saving its
  // picture and problem text.
  void answer_resolve(const char* button_name) {
    // Has to be called before the click that opens the dialog: that click does not return until
    // the dialog closes. The timer waits for the next turn of an event loop, which is the dialog's
    // own, and presses the button from there.
    QTimer::singleShot(0, [this, button_name] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      // Read before the button is pressed, since the press ends the dialog.
      resolve_problem_ = widget<QLabel>(dialog, "resolve_problem")->text().toStdString();
      screenshot(dialog, "builder_resolve_dialog.png");
      widget<QPushButton>(dialog, button_name)->click();
    });
  }
  // Writes straight to the notes file, so a window that is already open sees the note only after a
  // refresh. Without a game the note gets the live game hint, the state that brings up the Resolve
  // dialog until the note is converted.
  std::string add_note(const std::string& text, const std::string& deck, std::optional<std::string> game) {
    PlayerNoteInput input;
    input.text = text;
    input.note_type = "possible_mistake";
    input.deck_identifier = deck;
    input.game_id = std::move(game);
    if (!input.game_id) input.association_hint = "live_game";
    input.timestamp = "2026-03-14T19:10:00";
    return NoteStore(arguments_.notes).add(input)["note_id"];
  }
  std::vector<std::string> members(const fs::path& zip) {
    std::vector<std::string> names;
    for (const auto& [name, content] : testing::zip_members(zip)) names.push_back(name);
    return names;
  }
  // Null when no result dialog is registered for this parent, so callers check it before use.
  QDialog* result_dialog() {
    return dynamic_cast<QDialog*>(registered_window(parent_.get(), PACKAGE_CONFIRMATION_KEY));
  }

  inline static testing::TempFolder* sample_ = nullptr;
  testing::TempFolder folder_;
  BuilderWindowArguments arguments_;
  // Records each desktop action as a line of text in calls and answers from settings such as
  // succeed and confirm_answers.
  ScriptedDesktopContext context_;
  std::unique_ptr<QWidget> parent_;
  std::string resolve_problem_;
};

TEST_F(BuilderWindowTest, CopyZipWritesThePackageAndReplacesTheResultDialog) {
  BuilderWindow* window = open();
  EXPECT_EQ(window->windowTitle(), "AI Analysis Package Builder");
  // Opening again must not make a second builder.
  EXPECT_EQ(open(), window);
  EXPECT_EQ(window->findChild<QWidget*>("before_you_play"), nullptr);
  EXPECT_EQ(widget<QLabel>(window, "games_instruction")->text(),
            "0 game(s) match this scope and will be included automatically.");
  // This deck has a single game in the sample, so the starting scope is enough and the single-game
  // rule is never in the way.
  choose(window, "deck_choice", "Krenko Mob Boss");
  EXPECT_EQ(widget<QListWidget>(window, "games_list")->count(), 1);
  screenshot(window, "builder_window.png");

  click(window, "copy_zip");
  const std::vector<fs::path> files = written();
  // On failure the last recorded call is printed, which usually holds the warning or error that
  // stopped the creation.
  ASSERT_EQ(files.size(), 1u) << context_.calls.back();
  EXPECT_TRUE(files[0].string().ends_with("_AI_Analysis.zip"));
  const std::vector<std::string> names = members(files[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), "manifest.json"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "ai_coaching_package.json"), names.end());
  // No note was selected, so the package has no notes member.
  EXPECT_EQ(std::find(names.begin(), names.end(), "PLAYER_NOTES.json"), names.end());
  EXPECT_NE(std::find(context_.calls.begin(), context_.calls.end(), "copy_file_to_clipboard " + files[0].string()),
            context_.calls.end());
  // A QPointer turns null when its dialog is deleted, which lets the check after the second
  // creation run without touching a dead object.
  QPointer<QDialog> first = result_dialog();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle(), "AI Package Created");
  EXPECT_EQ(widget<QLabel>(first, "result_status")->text(), ZIP_COPIED_STATUS);
  const QString summary = widget<QPlainTextEdit>(first, "result_summary")->toPlainText();
  EXPECT_TRUE(summary.startsWith("AI package created successfully.\n\nZIP: ")) << summary.toStdString();
  EXPECT_TRUE(summary.contains("Opponent names: Hidden for sharing"));
  // The file was highlighted in its folder, so the dialog has no need to offer a button for
  // opening it.
  EXPECT_EQ(first->findChild<QPushButton*>("result_open_folder"), nullptr);
  screenshot(first, "builder_result_dialog.png");
  EXPECT_EQ(widget<QLabel>(window, "review_status")->text(), REVIEW_STATUS_TEXT);

  // Without a clipboard or file manager the dialog points at the folder.
  context_.succeed = false;
  click(window, "copy_zip");
  // Runs events before the check, so that a deferred deletion of the first dialog can take place.
  process_events_for(20);
  EXPECT_FALSE(first);
  QDialog* second = result_dialog();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(widget<QLabel>(second, "result_status")->text(), OPEN_FOLDER_STATUS);
  EXPECT_NE(second->findChild<QPushButton*>("result_open_folder"), nullptr);
  // The same choices made twice give two files; the earlier ZIP is not overwritten, and failing
  // desktop actions do not stop the writing.
  EXPECT_EQ(written().size(), 2u);
}

// The builder holds the rows of the games; the package gets the chosen
// game's evidence from the stored data, and a game gone from it by then
// stops creation with nothing written.
TEST_F(BuilderWindowTest, ThePackageCarriesTheEvidenceOfTheChosenGamesOnly) {
  BuilderWindow* window = open();
  // If the rows already held the evidence, the package checks below would pass without the stored
  // data being read.
  for (const Json& game : window->model().data()["coaching_games"])
    EXPECT_FALSE(game.contains("actions") || game.contains("replay")) << game["game_id"];
  choose(window, "deck_choice", "Krenko Mob Boss");
  click(window, "copy_zip");
  ASSERT_EQ(written().size(), 1u) << context_.calls.back();
  Json package;
  // Should the member be missing, the package stays null, its games have size 0 and the next
  // assertion stops the test.
  for (const auto& [name, content] : testing::zip_members(written()[0]))
    if (name == "ai_coaching_package.json") package = Json::parse(content);
  ASSERT_EQ(package["games"].size(), 1u);
  EXPECT_FALSE(package["games"][0]["actions"].empty());
  EXPECT_TRUE(package["games"][0].contains("replay"));

  testing::TempFolder moved;
  // The stored data is about to be changed, so the test works on a copy. Without the recursive
  // option this copies just the files directly inside the folder, dashboard_data.json among them.
  fs::copy(arguments_.dashboard_index.parent_path(), moved.path() / "Dashboard");
  arguments_.dashboard_index = moved.path() / "Dashboard" / "index.html";
  // With the old parent, open() would hand back the earlier window, which still reads the first
  // folder.
  parent_ = std::make_unique<QWidget>();
  window = open();
  choose(window, "deck_choice", "Krenko Mob Boss");
  // The games are removed only after the deck is chosen, so the window still lists a game that the
  // file no longer has.
  Json stored = read_json_file((moved.path() / "Dashboard" / "dashboard_data.json").string());
  stored["coaching_games"] = Json::array();
  write_file(moved.path() / "Dashboard" / "dashboard_data.json", stored.dump());
  click(window, "copy_zip");
  // The one file is from the first creation above; the export folder did not move with the
  // dashboard.
  EXPECT_EQ(written().size(), 1u);
  EXPECT_EQ(context_.calls.back(), std::string("error AI Package: ") + CHOSEN_GAMES_GONE_MESSAGE);
}

// A copied ZIP that no file manager highlighted is not called the
// highlighted file: the result points at the folder it offers.
TEST_F(BuilderWindowTest, ACopiedZipThatNothingHighlightedPointsAtTheFolder) {
  // Only the highlighting fails here; the clipboard still works. With succeed set to false both
  // would fail and the dialog would show a different status.
  class NoFileManager : public ScriptedDesktopContext {
    bool select_export_file(const fs::path& file) override {
      calls.push_back("select_export_file " + file.string());
      return false;
    }
  } context;
  // Built directly, because open() would pass the fixture's context.
  BuilderWindow* window = builder_window(parent_.get(), arguments_, context);
  choose(window, "deck_choice", "Krenko Mob Boss");
  click(window, "copy_zip");
  QDialog* result = result_dialog();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(widget<QLabel>(result, "result_status")->text(), ZIP_COPIED_UNSELECTED_STATUS);
  EXPECT_NE(result->findChild<QPushButton*>("result_open_folder"), nullptr);
  screenshot(result, "builder_result_zip_not_highlighted.png");
  // The local context is destroyed at the end of this body, before TearDown deletes the parent, so
  // both windows are closed and their events run while it still exists.
  result->close();
  window->close();
  process_events_for(20);
}

// A new creation closes the earlier result first, so its questions and
// warnings never come up over the old package's result.
TEST_F(BuilderWindowTest, ANewCreationClosesTheEarlierResultBeforeItAsksOrWarns) {
  BuilderWindow* window = open();
  choose(window, "deck_choice", "Krenko Mob Boss");
  click(window, "copy_zip");
  QPointer<QDialog> first = result_dialog();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->isVisible());
  // This deck has two games, so the single-game text is refused with a warning, and no new result
  // replaces the old one.
  choose(window, "deck_choice", "Red Rush");
  click(window, "copy_text");
  EXPECT_EQ(context_.calls.back(), std::string("warning ") + SINGLE_GAME_TITLE + ": " + SINGLE_GAME_WARNING);
  // Hidden and already deleted both count as closed, since deletion may wait for the event loop.
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  screenshot(window, "builder_warning_without_earlier_result.png");
}

// The calendar buttons show a picture of their own, whatever fonts are
// installed: its red header is on the rendered button.
TEST_F(BuilderWindowTest, TheCalendarButtonsShowTheirPictureWithoutAnyFont) {
  BuilderWindow* window = open();
  // The date buttons are enabled in this scope, which the assertion in the loop relies on.
  choose(window, "scope_choice", "Custom Date Range");
  window->resize(900, 760);
  window->show();
  for (const char* name : {"date_from_button", "date_to_button"}) {
    SCOPED_TRACE(name);
    auto* calendar = widget<QPushButton>(window, name);
    ASSERT_TRUE(calendar->isEnabled());
    // The button shows a picture and no words, so this name is what a screen reader can announce.
    EXPECT_EQ(calendar->accessibleName(), "Choose a date");
    process_events_for(20);
    const QImage shown = calendar->grab().toImage();
    int header = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QColor pixel = shown.pixelColor(x, y);
        const QColor wanted = QColor::fromRgb(CALENDAR_ICON_HEADER);
        // Counts a pixel when its red, green and blue differences add up to less than 40, which
        // allows for smoothing at the edges. Being off by 10 in each channel gives 30 and counts;
        // 15 in each gives 45 and does not.
        header += std::abs(pixel.red() - wanted.red()) + std::abs(pixel.green() - wanted.green()) +
                      std::abs(pixel.blue() - wanted.blue()) <
                  40;
      }
    // Asks for more than 20 pixels, so a few stray matches do not pass for the picture.
    EXPECT_GT(header, 20);
  }
  screenshot(window, "builder_calendar_buttons.png");
}

TEST_F(BuilderWindowTest, SingleGameTextWithTwoGamesWarnsAndWritesNothing) {
  BuilderWindow* window = open();
  choose(window, "deck_choice", "Red Rush");
  // Two games match the starting scope, one more than the single-game text can hold.
  EXPECT_EQ(widget<QListWidget>(window, "games_list")->count(), 2);
  click(window, "copy_text");
  EXPECT_EQ(context_.calls.back(), std::string("warning ") + SINGLE_GAME_TITLE + ": " + SINGLE_GAME_WARNING);
  EXPECT_TRUE(written().empty());

  // No deck and no topics: both blocking warnings, in order.
  choose(window, "deck_choice", "Choose Deck");
  // Set through the model and not by clicking. Custom has no topics of its own, so restoring its
  // topics empties the list.
  window->model().click_goal("custom", true);
  window->model().restore_goal_topics();
  click(window, "copy_zip");
  // Both problems come in one message, so the player does not meet them one at a time.
  EXPECT_EQ(context_.calls.back(),
            "warning AI Package Needs Attention: Please resolve the following before creating the package:\n\n"
            "- Choose a deck.\n- Choose at least one coaching topic.");
  EXPECT_EQ(widget<QLabel>(window, "review_status")->text(), ATTENTION_STATUS);
  EXPECT_TRUE(written().empty());
}

TEST_F(BuilderWindowTest, ExcludeNoteLeavesItOutOfThisPackageOnly) {
  const std::string note = add_note("Should have held the burn spell.", "Red_Rush", RED_RUSH_G1);
  BuilderWindow* window = open();
  choose(window, "deck_choice", "Red Rush");
  // Narrows the package to the latest game, while the note points to another one.
  choose(window, "scope_choice", "Most Recent Game for This Deck");
  // Takes the note although its game is out of scope. Selecting notes by the included games would
  // have left it out and no question would come up.
  click(window, "select_all_notes");
  answer_resolve("resolve_exclude");
  click(window, "copy_zip");
  EXPECT_EQ(resolve_problem_,
            std::string("This selected Player Note points to game ID '") + RED_RUSH_G1 +
                "', which is not one of the selected games.\n\nNote: Should have held the burn spell.");
  const std::vector<fs::path> files = written();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> names = members(files[0]);
  // The only selected note was excluded, so the notes member is left out altogether.
  EXPECT_EQ(std::find(names.begin(), names.end(), "PLAYER_NOTES.json"), names.end());
  // Read again from disk: the choice must leave the stored note as it was, still exportable and
  // still tied to its game.
  const std::vector<PlayerNote> stored = NoteStore(arguments_.notes).list();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(note_included_in_export(stored[0]));
  EXPECT_EQ(stored[0]["game_id"], RED_RUSH_G1);
  EXPECT_EQ(widget<QListWidget>(window, "notes_list")->count(), 1);
}

TEST_F(BuilderWindowTest, LiveGameNoteConvertedToUnassignedGoesIn) {
  // A live note has no game id yet, which is why the problem text below says 'none'.
  add_note("Opponent kept a slow hand.", "Krenko_Mob_Boss", std::nullopt);
  BuilderWindow* window = open();
  choose(window, "deck_choice", "Krenko Mob Boss");
  click(window, "select_all_notes");
  // Converting asks the player to confirm, and the scripted context answers yes.
  context_.confirm_answers = {true};
  answer_resolve("resolve_convert");
  click(window, "copy_zip");
  EXPECT_EQ(resolve_problem_,
            "This selected Player Note points to game ID 'none', which is not one of the selected games.\n\nNote: "
            "Opponent kept a slow hand.");
  const std::vector<fs::path> files = written();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> names = members(files[0]);
  EXPECT_NE(std::find(names.begin(), names.end(), "PLAYER_NOTES.json"), names.end());
  // Unlike excluding, converting changes the stored note, so it will not raise the question again.
  EXPECT_EQ(NoteStore(arguments_.notes).list()[0]["association_status"], "unassigned");

  // Cancel Package writes nothing.
  add_note("Another live note.", "Krenko_Mob_Boss", std::nullopt);
  // The note was added behind the open window's back; without the refresh it could not be
  // selected. The first note is already unassigned, so one queued answer is enough.
  click(window, "refresh_notes");
  click(window, "select_all_notes");
  answer_resolve("resolve_cancel");
  click(window, "copy_zip");
  // Still the ZIP from the first half of the test.
  EXPECT_EQ(written().size(), 1u);
  EXPECT_EQ(widget<QLabel>(window, "review_status")->text(), REVIEW_STATUS_TEXT);
}

TEST_F(BuilderWindowTest, ExportFolderInsideTheWindowsFolderIsRefused) {
  // The test's own output root plays the Windows folder, so the refusal can be tested on any
  // system that has setenv.
  const fs::path windows = arguments_.output_root;
  fs::create_directories(windows);
  ::setenv("WINDIR", windows.c_str(), 1);
  BuilderWindow* window = open();
  choose(window, "deck_choice", "Krenko Mob Boss");
  // The variable has to stay set until creation has run its check, and is removed straight after
  // so that later tests in this process do not see it.
  click(window, "copy_zip");
  ::unsetenv("WINDIR");
  // Guards the next line, since back() on an empty list is undefined.
  ASSERT_FALSE(context_.calls.empty());
  EXPECT_TRUE(context_.calls.back().starts_with(std::string("error ") + PACKAGE_EXPORT_LOCATION_TITLE + ": "))
      << context_.calls.back();
  // The refusal comes before the export folder is made, so nothing is left behind.
  EXPECT_FALSE(fs::exists(exports()));
}

TEST_F(BuilderWindowTest, OpponentNameChoiceIsSavedAtOnceAndMissingDataShowsBeforeYouPlay) {
  // The fixture leaves this path unset; naming a file here gives the window somewhere to keep the
  // preference.
  arguments_.settings = folder_.path() / "settings.json";
  BuilderWindow* window = open();
  // No choice has been saved yet, so names are hidden by default.
  EXPECT_EQ(opponent_name_privacy(*arguments_.settings), "hide");
  widget<QAbstractButton>(window, "privacy_show")->click();
  // Read from the file while the window is still open, so the choice does not depend on closing it
  // or creating a package.
  EXPECT_EQ(opponent_name_privacy(*arguments_.settings), "show");
  EXPECT_EQ(widget<QLabel>(window, "privacy_help")->text(), SHOW_NAMES_HELP);
  // Closed first, because open() would otherwise return this window and not one built on the new
  // path.
  window->close();
  process_events_for(20);

  arguments_.dashboard_index = folder_.path() / "nowhere" / "index.html";
  BuilderWindow* empty = open();
  EXPECT_NE(empty->findChild<QWidget*>("before_you_play"), nullptr);
  // With no stored data the list holds a single entry and no decks.
  EXPECT_EQ(widget<QComboBox>(empty, "deck_choice")->count(), 1);
  // The new window takes the choice from the settings file, even when there is no dashboard data.
  EXPECT_TRUE(widget<QRadioButton>(empty, "privacy_show")->isChecked());
}

}  // namespace
}  // namespace tovrin
