// The settings, Arena profiles and deck display name windows and the
// card-data check on Qt's offscreen platform: every refusal leaves the
// settings file byte for byte as it was, profiles read "<name> · Profile
// <n>", and one check runs per parent with the updater injected.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "desktop/card_data_check.h"
#include "desktop/desktop_context.h"
#include "desktop/settings/settings_windows.h"
#include "desktop/shortcut_grammar.h"
#include "state/game_database.h"
#include "state/preferences.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::process_events_until;
using testing::read_text_file;
using testing::write_text_file;

// Each test gets its own temporary folder, settings file, parent widget and scripted context, so
// no dialog waits for a person: the context records messages as "kind title: text" strings in
// calls. The tests open a window, fill its widgets by object name, click, then compare calls and
// the file on disk. Messages accumulate in order within one test, so an index or back() picks out
// the one the last click caused. One test swaps in the system context to examine real message
// boxes.
class SettingsWindowsTest : public ::testing::Test {
 protected:
  // The one unrelated key lets a later save show that it merges into the file instead of replacing
  // it.
  void SetUp() override {
    testing::test_application();
    settings_ = temp_ / "Tovrin" / "settings.json";
    write_text_file(settings_, "{\n  \"keep\": \"this\"\n}");
  }
  // The environment belongs to the whole process, so a value set by one test would reach the next.
  // TearDown also runs after a failed ASSERT has left the test body early.
  void TearDown() override { unsetenv("ProgramFiles"); }
  // With the default argument every callback in actions is empty. The install folder is only a
  // path under the temporary folder and is not created here.
  QWidget* open_settings(SettingsWindowActions actions = {}) {
    return settings_window(&parent_, settings_, std::move(actions), context_, temp_ / "install");
  }
  // Finds a widget by type and object name. A missing one is recorded with EXPECT and returned as
  // null, because gtest's ASSERT macros work only in functions returning void.
  template <typename T>
  static T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Must stay above parent_: members are constructed in declaration order, before SetUp runs, and
  // a QWidget may only be built once a QApplication exists.
  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  fs::path settings_;
  QWidget parent_;
  ScriptedDesktopContext context_;
};

TEST(ShortcutSaveRule, OnlyAnEnabledShortcutMustParse) {
  testing::TempFolder temp;
  const fs::path settings = temp / "settings.json";
  // "Ctrl+Alt+" has modifiers but no final key. When enabled it is refused before anything is
  // written, so the file does not even come into being.
  EXPECT_THROW(save_shortcut_settings(settings, "Ctrl+Alt+", true), ShortcutError);
  EXPECT_FALSE(fs::exists(settings));
  // The same unfinished text is accepted while the shortcut is off, and is read back unchanged.
  save_shortcut_settings(settings, "Ctrl+Alt+", false);
  EXPECT_EQ(shortcut_preferences(settings).shortcut, "Ctrl+Alt+");
  // Blank text does not survive the round trip: reading gives the default Ctrl+Alt+M, while the
  // shortcut stays disabled.
  save_shortcut_settings(settings, "  ", false);
  EXPECT_EQ(shortcut_preferences(settings).shortcut, "Ctrl+Alt+M");
  EXPECT_FALSE(shortcut_preferences(settings).enabled);
}

TEST_F(SettingsWindowsTest, RefusalsLeaveTheSettingsFileAsItWas) {
  QWidget* window = open_settings();
  EXPECT_EQ(window->windowTitle(), "Tovrin Settings");
  // A second request with the same parent returns the window already open.
  EXPECT_EQ(open_settings(), window);
  // Taken before the first refused save; the three refusals below are all measured against this
  // one copy.
  const std::string before = read_text_file(settings_);
  child<QLineEdit>(window, "shortcut_entry")->setText("Ctrl+Alt+");
  child<QCheckBox>(window, "shortcut_enabled")->setChecked(true);
  child<QPushButton>(window, "save_shortcut")->click();
  // The exact count shows that one click gives one message, and as an ASSERT it guards the index
  // on the next line.
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0], "error Shortcut: The final shortcut key must be one letter or number.");

  // Pointing the variable into the temporary folder gives the reserved-folder rule something to
  // match on any platform, without touching a real program folder.
  setenv("ProgramFiles", (temp_ / "Program Files").string().c_str(), 1);
  child<QLineEdit>(window, "export_entry")->setText(QString::fromStdString((temp_ / "Program Files" / "x").string()));
  child<QPushButton>(window, "save_export")->click();
  ASSERT_EQ(context_.calls.size(), 2u);
  EXPECT_EQ(context_.calls[1], std::string("error AI Package Export Location: Tovrin could not use that folder.\n\n") +
                                   EXPORT_FOLDER_RESERVED_MESSAGE);
  // A regular file stands where a folder is needed, which is a different refusal from the reserved
  // location.
  write_text_file(temp_ / "a-file", "x");
  child<QLineEdit>(window, "export_entry")->setText(QString::fromStdString((temp_ / "a-file").string()));
  child<QPushButton>(window, "save_export")->click();
  ASSERT_EQ(context_.calls.size(), 3u);
  // rfind with position 0 is a starts-with test; the reason that follows the sentence is left
  // open.
  EXPECT_EQ(context_.calls[2].rfind("error AI Package Export Location: Tovrin could not use that folder.", 0), 0u);
  EXPECT_EQ(read_text_file(settings_), before);

  // A corrupt settings file is refused by every save.
  write_text_file(settings_, "{ not json");
  // The entry still holds "Ctrl+Alt+" from the first step. Switching the shortcut off makes that
  // text acceptable, so the refusal can only come from the unreadable settings file.
  child<QCheckBox>(window, "shortcut_enabled")->setChecked(false);
  child<QPushButton>(window, "save_shortcut")->click();
  ASSERT_EQ(context_.calls.size(), 4u);
  EXPECT_EQ(context_.calls[3].rfind("error Settings: ", 0), 0u) << context_.calls[3];
  EXPECT_EQ(read_text_file(settings_), "{ not json");
}

TEST_F(SettingsWindowsTest, AValidShortcutIsSavedAndTheWindowCloses) {
  bool after = false;
  // Only the first action, called after a save, is given. The QPointer turns null by itself when
  // Qt deletes the window, which the end of the test relies on.
  QPointer<QWidget> window = open_settings({[&] { after = true; }, nullptr, nullptr, nullptr});
  // With no action behind it, the deck names button is left out of the window altogether.
  EXPECT_EQ(window->findChild<QPushButton*>("edit_deck_names"), nullptr);
  child<QLineEdit>(window, "shortcut_entry")->setText("Ctrl+Shift+N");
  child<QCheckBox>(window, "shortcut_enabled")->setChecked(true);
  child<QPushButton>(window, "save_shortcut")->click();
  // Comparing the whole list also proves that no other message was shown.
  EXPECT_EQ(context_.calls, (std::vector<std::string>{"info Settings: " + std::string(SHORTCUT_SAVED_MESSAGE)}));
  EXPECT_TRUE(after);
  const Json saved = read_json_file(settings_.string());
  EXPECT_EQ(saved["keep"], "this");
  EXPECT_EQ(saved["player_notes_shortcut"], "Ctrl+Shift+N");
  EXPECT_EQ(saved["player_notes_shortcut_enabled"], true);
  // The window's deletion needs the event loop to run. The result is ignored here because the next
  // line checks it.
  process_events_until([&] { return window.isNull(); });
  EXPECT_TRUE(window.isNull());
}

TEST_F(SettingsWindowsTest, ProfilesWithoutLabelsAreNumbered) {
  const fs::path db = temp_ / "mtga_games.sqlite3";
  {
    // The inner scope closes this connection before the window opens the same database.
    Database database = initialize_database(db);
    database.execute(
        "INSERT INTO arena_profiles (profile_id, arena_user_id, friendly_label, player_name, created_at) VALUES "
        "(1, 'U1', NULL, 'Zarnel', 't1'), (2, 'U2', NULL, 'Zarnel', 't2')");
  }
  std::vector<int64_t> saved;
  // The 2 asks for profile 2 to be preselected, which is index 1 in the list; the callback
  // collects the id of each saved label.
  QWidget* window = profile_window(&parent_, db, context_, 2, [&](std::int64_t id) { saved.push_back(id); });
  auto* choice = child<QComboBox>(window, "profile_choice");
  ASSERT_EQ(choice->count(), 2);
  // Both profiles share a player name and have no label, so only the number tells them apart.
  EXPECT_EQ(choice->itemText(0).toStdString(), "Zarnel \u00b7 Profile 1");
  EXPECT_EQ(choice->itemText(1).toStdString(), "Zarnel \u00b7 Profile 2");
  EXPECT_EQ(choice->currentIndex(), 1);
  // The entry is filled with the bare name, without the "Profile 2" suffix, so saving cannot store
  // the suffix as part of a label.
  EXPECT_EQ(child<QLineEdit>(window, "profile_label")->text(), "Zarnel");
  // Three spaces count as no label. This refusal must not reach the callback, which the single id
  // in saved confirms further down.
  child<QLineEdit>(window, "profile_label")->setText("   ");
  child<QPushButton>(window, "save_profile_label")->click();
  EXPECT_EQ(context_.calls.back(), "error Arena Profiles: Enter a friendly Arena profile label.");
  child<QLineEdit>(window, "profile_label")->setText(" Zarnel Alt ");
  child<QPushButton>(window, "save_profile_label")->click();
  EXPECT_EQ(saved, (std::vector<int64_t>{2}));
  // The spaces around the typed label are gone in the database, and back() is profile 2, the last
  // in the list.
  EXPECT_EQ(list_arena_profiles(db).back().friendly_label, "Zarnel Alt");
}

TEST_F(SettingsWindowsTest, NoProfilesAndADatabaseThatIsNotSqlite) {
  // No database exists at this path, and the window opens all the same with a placeholder entry.
  QWidget* window = profile_window(&parent_, temp_ / "empty.sqlite3", context_);
  EXPECT_EQ(child<QComboBox>(window, "profile_choice")->currentText(), "No Arena profiles detected");
  child<QPushButton>(window, "save_profile_label")->click();
  EXPECT_EQ(context_.calls.back(), "info Arena Profiles: Play and parse a game before labeling an Arena profile.");
  window->close();
  // The condition is never true, so this simply runs the event loop for 50 ms and lets the close
  // take effect before another profile window is opened on the same parent.
  process_events_until([&] { return false; }, 50);

  const fs::path not_sqlite = temp_ / "notes.txt";
  write_text_file(not_sqlite, "These are not games.");
  profile_window(&parent_, not_sqlite, context_);
  EXPECT_EQ(context_.calls.back().rfind("error Arena Profiles: ", 0), 0u);
  // Opening a file that is not a database must report an error without turning it into one.
  EXPECT_EQ(read_text_file(not_sqlite), "These are not games.");
}

TEST_F(SettingsWindowsTest, DeckNamesComeFromTheDashboardData) {
  const fs::path index = temp_ / "Dashboard" / "index.html";
  write_text_file(
      temp_ / "Dashboard" / "dashboard_data.json",
      R"({"decks": [{"identifier": "deck-a", "display_name": "Red"},)"
      R"( {"identifier": "deck-b", "display_name": "Blue"}, {"identifier": "deck-c", "display_name": "Red"}],)"
      R"( "games": []})");
  QWidget* window = rename_window(&parent_, index, settings_, context_);
  auto* choice = child<QComboBox>(window, "deck_choice");
  // Three decks give three rows including the prompt, because deck-a and deck-c are both called
  // "Red" and share a row.
  ASSERT_EQ(choice->count(), 3);
  EXPECT_EQ(choice->itemText(0), "Choose Deck");
  child<QPushButton>(window, "save_display_name")->click();
  EXPECT_EQ(context_.calls.back(), "info Deck Name: Choose a deck first.");
  choice->setCurrentText("Red");
  child<QLineEdit>(window, "deck_name")->setText(" Burn ");
  child<QPushButton>(window, "save_display_name")->click();
  EXPECT_EQ(context_.calls.back(),
            "info Deck Name: Display name saved. Run the parser again to refresh the dashboard.");
  // The shared row stands for the later deck, deck-c. Comparing the whole object shows that deck-a
  // received no name, and that " Burn " was trimmed.
  EXPECT_EQ(read_json_file(settings_.string())["deck_display_names"], (Json{{"deck-c", "Burn"}}));
}

// A refusal's message belongs to the window it speaks about: its box is
// that window's (so the window, not the main window, is raised for it and
// gets the focus back after OK) and the window stays open.
TEST_F(SettingsWindowsTest, MessagesBelongToTheWindowTheySpeakAbout) {
  parent_.setWindowTitle("Main window");
  parent_.setGeometry(40, 40, 820, 700);
  parent_.show();
  // The open step is a function so that each window is created in its own turn of the loop, after
  // the previous one has gone.
  struct Case {
    const char* name;
    std::function<QWidget*()> open;
    std::function<void(QWidget*)> refuse;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"settings_shortcut_refusal",
       [&] { return settings_window(&parent_, settings_, {}, system_desktop_context(), temp_ / "install"); },
       [](QWidget* window) {
         child<QLineEdit>(window, "shortcut_entry")->setText("Ctrl+Alt+");
         child<QCheckBox>(window, "shortcut_enabled")->setChecked(true);
         child<QPushButton>(window, "save_shortcut")->click();
       },
       "Shortcut"},
      {"deck_name_refusal",
       [&] { return rename_window(&parent_, temp_ / "Dashboard" / "index.html", settings_, system_desktop_context()); },
       [](QWidget* window) { child<QPushButton>(window, "save_display_name")->click(); }, "Deck Name"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    QPointer<QWidget> window = each.open();
    window->activateWindow();
    // The wait is bounded and its result unused: the checks below concern the box's owner, not
    // which window was active.
    process_events_until([&] { return QApplication::activeWindow() == window; }, 1000);
    QWidget* owner = nullptr;
    QString title;
    // Must be registered before refuse runs, since the modal box blocks that call until it is
    // answered. The locals captured by reference are therefore filled by the time refuse returns.
    testing::when_message_box_opens([&](QMessageBox* box) {
      owner = box->parentWidget();
      title = box->windowTitle();
      // Gives the box 100 ms of event processing to paint before its picture is taken.
      process_events_until([] { return false; }, 100);
      box->grab().save(
          QString::fromStdString((testing::test_artifacts() / (std::string(each.name) + ".png")).string()));
      box->button(QMessageBox::Ok)->click();
    });
    each.refuse(window);
    EXPECT_EQ(title.toStdString(), each.title);
    // The owner has to be the window itself; parent_, the main window, would be the wrong answer.
    EXPECT_EQ(owner, window.data());
    EXPECT_TRUE(window->isVisible());
    window->close();
    process_events_until([&] { return window.isNull(); }, 1000);
  }
}

TEST(CardDataTexts, StatusAndDialogs) {
  EXPECT_EQ(card_data_status_text(Json{{"status", "current"}, {"updated_at", "2026-12-01T09:00:00+00:00"}}),
            "Card data status: current. Updated: 2026-12-01T09:00:00+00:00");
  // A result without updated_at reads "unknown" instead of failing.
  EXPECT_EQ(card_data_status_text(Json{{"status", "updated"}}), "Card data status: updated. Updated: unknown");
  EXPECT_EQ(card_data_success_message(Json{{"status", "updated"}}), "New card data was validated and installed.");
  EXPECT_EQ(card_data_success_message(Json{{"status", "current"}}), "The installed card data is already current.");
  EXPECT_EQ(card_data_failure_message("timed out"),
            "Tovrin could not contact or validate Scryfall card data. Check your internet connection and try "
            "again.\n\nThe previous working card data remains in place.\n\nDetails: timed out");
}

TEST_F(SettingsWindowsTest, OneCardDataCheckPerParent) {
  QLabel status;
  QPushButton check(CHECK_CARD_DATA_LABEL);
  // Holds the first check inside the updater, so the second start below is certain to meet one
  // still running. Both counters are atomic because the updater runs off the test's thread.
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  fs::path bulk_seen;
  auto update = [&](const fs::path& bulk, const fs::path&, const fs::path&) {
    ++runs;
    bulk_seen = bulk;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Json{{"status", "current"}, {"updated_at", "2026-12-01T09:00:00+00:00"}};
  };
  // Returns while the updater is still waiting for release, with the button already disabled and
  // relabelled.
  EXPECT_TRUE(start_card_data_update(&parent_, settings_, &status, &check, context_, update));
  EXPECT_FALSE(check.isEnabled());
  EXPECT_EQ(check.text(), "Checking Card Data...");
  // The refused start only changes the status text; runs staying at 1 shows the updater was not
  // called again.
  EXPECT_FALSE(start_card_data_update(&parent_, settings_, &status, &check, context_, update));
  EXPECT_EQ(status.text(), "Card data is already being checked and validated...");
  release = true;
  // The button is enabled again once the check has ended, which makes it the signal for reading
  // the results below.
  ASSERT_TRUE(process_events_until([&] { return check.isEnabled(); }));
  EXPECT_EQ(runs, 1);
  // The card file's place follows from the settings path: Tovrin/settings.json leads to
  // Tovrin/data/reference.
  EXPECT_EQ(bulk_seen, temp_ / "Tovrin" / "data" / "reference" / "scryfall-default-cards.jsonl");
  EXPECT_EQ(status.text(), "Card data status: current. Updated: 2026-12-01T09:00:00+00:00");
  EXPECT_EQ(check.text(), "Check Card Data");
  EXPECT_EQ(context_.calls.back(), "info Scryfall Card Data: The installed card data is already current.");

  auto failing = [](const fs::path&, const fs::path&, const fs::path&) -> Json {
    throw std::runtime_error("validation failed");
  };
  // Starting again succeeds, so a finished check frees its parent. The updater's exception does
  // not escape: its text ends up in the details of the error dialog.
  EXPECT_TRUE(start_card_data_update(&parent_, settings_, &status, &check, context_, failing));
  ASSERT_TRUE(process_events_until([&] { return check.isEnabled(); }));
  EXPECT_EQ(status.text(), "The update was not installed; the previous working data remains in place.");
  EXPECT_EQ(context_.calls.back(), "error Scryfall Card Data: " + card_data_failure_message("validation failed"));
}

}  // namespace
}  // namespace tovrin
