// The Zira Rezed hub on Qt's offscreen platform over a temporary data
// root: the profile box, the deliberate CSV import writing the profile's
// current.json, a slowed package listing dropped after a profile switch,
// the routing of returned answers, the package chooser and the saved
// briefing viewer.  Screenshots go to the test artifacts.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include "deckworks/collection/collection_snapshots.h"
#include "desktop/zira_rezed/saved_deck_briefing_window.h"
#include "desktop/zira_rezed/zira_rezed_hub.h"
#include "state/game_database.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"
#include "support/reachable_widgets.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::process_events_until;

// Opens the hub window over a temporary data root and works it by object name: choose a profile,
// click a button, read the labels. No modal dialog appears, because RecordedDialogs answers from a
// script and keeps what would have been shown. ZiraRezedHubTest uses a database and CSV files on
// disk; FakeBackendHubTest replaces back-end functions with ones in memory, so a test decides what
// they return and when a listing finishes. Results of background work arrive through the event
// loop, so tests run it with process_events_until before reading them.
struct RecordedDialogs {
  std::vector<std::string> calls;
  // One queue for both open and save dialogs, used up in the order the hub asks.
  std::deque<QString> files;
  bool answer_yes = true;

  // The functions point back to this object, so it must stay in place for as long as a window
  // holds them.
  ZiraRezedDialogs dialogs() {
    ZiraRezedDialogs result;
    result.info = [this](QWidget*, const QString& title, const QString& text) {
      calls.push_back("info " + title.toStdString() + ": " + text.toStdString());
    };
    result.error = [this](QWidget*, const QString& title, const QString& text) {
      calls.push_back("error " + title.toStdString() + ": " + text.toStdString());
    };
    // Keeps only the title of a question, so the tests compare that a question was asked and not
    // its wording.
    result.ask_yes_no = [this](QWidget*, const QString& title, const QString&) {
      calls.push_back("ask " + title.toStdString());
      return answer_yes;
    };
    result.open_file = [this](QWidget*, const QString&, const QString&) { return next_file(); };
    result.save_file = [this](QWidget*, const QString&, const QString&, const QString&, const QString&) {
      return next_file();
    };
    return result;
  }
  QString next_file() {
    // A null string is what Qt's file dialogs return on cancel, so a test that queues no file
    // plays a user who cancels.
    if (files.empty()) return {};
    QString file = files.front();
    files.pop_front();
    return file;
  }
};

void write(const fs::path& path, const std::string& text) {
  // A file stream does not create folders, so they are made first.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Makes the window at least 640 high and runs events for 100 ms, with a condition that never
// holds, so that layout and painting settle before the grab. The window keeps its new size.
void screenshot(QWidget* window, const char* name) {
  window->resize(window->width(), std::max(window->height(), 640));
  process_events_until([] { return false; }, 100);
  window->grab().save(QString::fromStdString((testing::test_artifacts() / name).string()));
}

class ZiraRezedHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::test_application();
    paths_.data_root = temp_.path();
    paths_.database = temp_ / "mtga_games.sqlite3";
    paths_.card_lookup = temp_ / "lookup.json";
    paths_.settings = temp_ / "settings.json";
    write(paths_.card_lookup, R"({"101": {"name": "Alpha", "set": "m21", "collector_number": "1"},
                                  "102": {"name": "Beta", "set": "m21", "collector_number": "2"},
                                  "103": {"name": "Gamma", "set": "m21", "collector_number": "3"}})");
  }
  // Takes the rows as SQL text: number, Arena user id, label, player name and creation time. Call
  // it before opening the hub, which then finds the profiles in place; the database is closed
  // again on return.
  void profiles(const std::string& values) {
    Database database = initialize_database(paths_.database);
    database.execute(
        "INSERT INTO arena_profiles (profile_id, arena_user_id, friendly_label, player_name, created_at) "
        "VALUES " +
        values);
  }
  ZiraRezedServices services() {
    ZiraRezedServices result;
    result.dialogs = dialogs_.dialogs();
    result.context = &context_;
    // Resolves nothing, so a CSV review depends on the lookup file alone and not on an Arena
    // installation.
    result.augment = [](const JsonRecordMap& cards, const std::vector<long long>&) {
      return AugmentedCards{cards, Json::object({{"resolved_ids", 0}})};
    };
    return result;
  }
  // Static and given its window, since the tests also look inside dialogs and the package chooser.
  template <typename T>
  static T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static std::string text(QWidget* window, const char* name) {
    return child<QLabel>(window, name)->text().toStdString();
  }
  static bool enabled(QWidget* window, const char* name) { return child<QPushButton>(window, name)->isEnabled(); }

  // First, because the widget below cannot be built without a QApplication.
  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  ZiraRezedPaths paths_;
  RecordedDialogs dialogs_;
  ScriptedDesktopContext context_;
  // Declared last and so destroyed first: a hub still open under it goes while dialogs_ and
  // context_, which its services point to, exist.
  QWidget parent_;
};

TEST_F(ZiraRezedHubTest, OneProfileIsChosenAndAReviewedCsvBecomesItsCollection) {
  profiles("(1, 'U1', NULL, 'Zarnel', 't1')");
  QPointer<QWidget> hub = zira_rezed_hub(&parent_, paths_, services());
  auto* box = child<QComboBox>(hub, "profile_box");
  // A single profile is chosen without asking. Its label is NULL in the database, so the player's
  // name is shown.
  EXPECT_EQ(box->currentText().toStdString(), "Zarnel");
  EXPECT_FALSE(enabled(hub, "export_csv_button"));
  EXPECT_FALSE(enabled(hub, "open_briefing_button"));
  // Opening the hub again under the same parent returns the open window instead of a second one.
  EXPECT_EQ(zira_rezed_hub(&parent_, paths_, services()), hub.data());

  const fs::path csv = temp_ / "three.csv";
  write(csv, "arena_id,quantity\n101,1\n102,1\n103,1\n");
  // Queued before the click, because the button asks for the file at once.
  dialogs_.files.push_back(QString::fromStdString(csv.string()));
  child<QPushButton>(hub, "browse_button")->click();
  // Browsing only takes the path. Review and import are separate steps, each with its own button.
  EXPECT_EQ(text(hub, "csv_review_text"), "Selected file has not been reviewed.");
  child<QPushButton>(hub, "review_csv_button")->click();
  // A failed review would report through an error dialog, so an empty list means it went through.
  ASSERT_TRUE(dialogs_.calls.empty()) << dialogs_.calls.front();
  const std::string review = text(hub, "csv_review_text");
  // The hash is cut off before comparing. All three ids are in the lookup, hence 3 copies, 3 ids
  // and none unresolved.
  EXPECT_EQ(review.substr(0, review.find("\nSource SHA-256: ")),
            "Profile: Zarnel\nFile: three.csv\nUsable: 3 copies across 3 IDs\nUnresolved: 0");
  EXPECT_TRUE(enabled(hub, "import_snapshot_button"));
  screenshot(hub, "zira_rezed_hub_review.png");

  child<QPushButton>(hub, "import_snapshot_button")->click();
  // The question comes before the success message; with answer_yes left true the import goes
  // ahead.
  EXPECT_EQ(dialogs_.calls,
            (std::vector<std::string>{"ask Confirm Collection Import",
                                      "info Collection Imported: The confirmed collection snapshot was saved for the "
                                      "selected Arena profile."}));
  // The snapshot lands in the folder of the chosen profile's scope id, not in a shared one.
  EXPECT_TRUE(fs::is_regular_file(collection_profile_folder(paths_.data_root, "arena-profile:1") / "current.json"));
  EXPECT_TRUE(enabled(hub, "export_csv_button"));
  // The review is used up by the import, so the same one cannot be imported twice.
  EXPECT_FALSE(enabled(hub, "import_snapshot_button"));
  EXPECT_EQ(text(hub, "csv_review_text"),
            "Collection snapshot imported. The reviewed source hash and prior snapshot are preserved.");
  // The package list loads after the import; waiting for its sentence to go keeps the loading
  // state out of the screenshot.
  process_events_until([&] { return text(hub, "collection_detail").find("Loading") == std::string::npos; });
  screenshot(hub, "zira_rezed_hub.png");

  // The exported CSV; the default application fails, so the file is shown.
  dialogs_.calls.clear();
  // From here on desktop actions report failure, so the export has to fall back to showing the
  // file in its folder.
  context_.succeed = false;
  dialogs_.files.push_back(QString::fromStdString((temp_ / "out.csv").string()));
  child<QPushButton>(hub, "export_csv_button")->click();
  EXPECT_TRUE(fs::is_regular_file(temp_ / "out.csv"));
  // Two dialogs in all; the second tells how opening the file went. The CSV is on disk even though
  // opening it failed.
  ASSERT_EQ(dialogs_.calls.size(), 2u);
  EXPECT_EQ(dialogs_.calls[1],
            "info Collection CSV Saved: Tovrin could not open the spreadsheet app, so it "
            "selected the saved CSV in its folder instead.");

  // A CSV with a repeated id stops the review and keeps nothing.
  dialogs_.calls.clear();
  // Written over the file already selected, so it can be reviewed again without browsing.
  write(csv, "arena_id,quantity\n101,1\n101,2\n");
  child<QPushButton>(hub, "review_csv_button")->click();
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].rfind("error Collection Preview Stopped: ", 0), 0u);
  // A stopped review must leave nothing that could be imported.
  EXPECT_FALSE(enabled(hub, "import_snapshot_button"));

  QTest::keyClick(hub, Qt::Key_Escape);
  process_events_until([&] { return hub.isNull(); });
  EXPECT_TRUE(hub.isNull());
}

TEST_F(ZiraRezedHubTest, TwoProfilesAskForAChoice) {
  profiles("(1, 'U1', NULL, 'Zarnel', 't1'), (2, 'U2', NULL, 'Zarnel', 't2')");
  QWidget* hub = zira_rezed_hub(&parent_, paths_, services());
  auto* box = child<QComboBox>(hub, "profile_box");
  // Index -1 means no entry is selected, and the box then shows its placeholder text. Two profiles
  // share a player name here, so nothing may be picked for the user.
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(box->placeholderText().toStdString(), CHOOSE_PROFILE_PROMPT);
  EXPECT_EQ(text(hub, "collection_heading"), "Choose an Arena profile");
  EXPECT_EQ(text(hub, "collection_detail"), "No collection data has been read.");
  // The button stays clickable without a profile but only answers with a message; no file is asked
  // for or read.
  child<QPushButton>(hub, "review_csv_button")->click();
  EXPECT_EQ(dialogs_.calls, (std::vector<std::string>{"info Zira Rezed: Choose an Arena profile first."}));
  hub->close();
}

// At its minimum size every line and button of the hub can be read whole
// and scrolled into view.
TEST_F(ZiraRezedHubTest, AtItsMinimumSizeEveryLineAndButtonIsReachable) {
  profiles("(1, 'U1', NULL, 'Zarnel', 't1')");
  QWidget* hub = zira_rezed_hub(&parent_, paths_, services());
  hub->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(hub));
  // Asks for the smallest size the window allows, then lets the layout settle. Content that needs
  // more room would show up as a larger size in the check below.
  hub->resize(hub->minimumSize());
  process_events_until([] { return false; }, 100);
  EXPECT_EQ(hub->size(), QSize(620, 520));
  // Compared with an empty list so that a failure names the widgets out of reach.
  EXPECT_EQ(testing::unreachable_widgets(hub), std::vector<std::string>{});
  // Its lines wrap to the width: nothing needs scrolling sideways.
  EXPECT_EQ(child<QScrollArea>(hub, "hub_scroll")->horizontalScrollBar()->maximum(), 0);
  // Grabbed directly, since screenshot() would make the window taller than its minimum.
  hub->grab().save(QString::fromStdString((testing::test_artifacts() / "zira_rezed_hub_minimum.png").string()));
  hub->close();
}

// Escape on the open profile list closes the list; the next Escape the hub.
TEST_F(ZiraRezedHubTest, EscapeOnAnOpenListClosesOnlyTheList) {
  profiles("(1, 'U1', NULL, 'Zarnel', 't1'), (2, 'U2', NULL, 'Zarnel', 't2')");
  QPointer<QWidget> hub = zira_rezed_hub(&parent_, paths_, services());
  hub->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(hub));
  auto* box = child<QComboBox>(hub, "profile_box");
  box->showPopup();
  ASSERT_TRUE(process_events_until([] { return QApplication::activePopupWidget() != nullptr; }));
  // The key goes to the open list, and the hub must remain afterwards: one Escape closes one
  // thing.
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  EXPECT_TRUE(process_events_until([] { return QApplication::activePopupWidget() == nullptr; }));
  ASSERT_FALSE(hub.isNull());
  EXPECT_TRUE(hub->isVisible());
  screenshot(hub, "zira_rezed_hub_after_list_escape.png");
  // Makes the hub the active window again, waiting up to a second, before it gets the second
  // Escape.
  hub->activateWindow();
  process_events_until([&] { return QApplication::activeWindow() == hub; }, 1000);
  QTest::keyClick(hub, Qt::Key_Escape);
  EXPECT_TRUE(process_events_until([&] { return hub.isNull() || !hub->isVisible(); }));
}

// A back end whose profiles all have a ready collection, with saved
// packages listed slowly for profile 1.
class FakeBackendHubTest : public ZiraRezedHubTest {
 protected:
  // Starts from services() and replaces single functions. They read the fixture's fields at each
  // call, so a test can change an answer while the hub is open.
  ZiraRezedServices fake_services() {
    ZiraRezedServices result = services();
    result.backend.collection_status = [](const fs::path&, const std::string&) {
      CollectionStatus status;
      status.state = "ready";
      status.ready = true;
      status.headline = "Collection ready";
      status.detail = "Ready to use.";
      status.snapshot = Json::object({{"snapshot_id", "s"}});
      return status;
    };
    result.backend.list_saved_packages = [this](const fs::path&, const std::string& profile_id) {
      if (profile_id == "arena-profile:1") {
        while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return SavedPackageListing{{row("slow")}, {}};
      }
      return SavedPackageListing{rows_, {}};
    };
    // Takes the request id from loaded_request_ instead of the listed row, so a verified package
    // can be made to differ from its listing.
    result.backend.load_saved_package = [this](const fs::path&, const std::string&, const std::string& id) {
      return Json::object({{"workflow_id", id}, {"request", Json::object({{"request_id", loaded_request_}})}});
    };
    // Ignores the file's content; returned_request_ alone decides which answer was imported.
    result.backend.response_request_id = [this](const std::string&) { return returned_request_; };
    // Notes the workflow id in place of opening a package window.
    result.openers.resume_package = [this](QWidget*, const PackageResumeOpening& opening) {
      opened_.push_back(opening.workflow["workflow_id"].get<std::string>());
    };
    return result;
  }
  static SavedPackageRow row(const std::string& request_id) {
    return {"wf-" + request_id, request_id, "2026-03-07T21:05:09Z", "standard", "A deck for " + request_id};
  }
  std::atomic<bool> release_{false};
  // "a" matches one record and "b" two, so the same list serves both a found and an ambiguous
  // answer.
  std::vector<SavedPackageRow> rows_{row("a"), row("b"), row("b")};
  std::string loaded_request_ = "a";
  std::optional<std::string> returned_request_;
  std::vector<std::string> opened_;
};

// A missing package's notice names it as the chooser does: its date,
// format and request, not its internal id.
TEST_F(FakeBackendHubTest, MissingPackageNoticesNameThePackageAndItsDate) {
  profiles("(1, 'U1', NULL, 'Zarnel', 't1'), (2, 'U2', NULL, 'Zarnel', 't2')");
  release_ = true;
  ZiraRezedServices services = fake_services();
  // wf-a belongs to a listed package and wf-unlisted to none, giving one line of each kind.
  services.backend.load_notices = [](const fs::path&, const std::string&) {
    return std::vector<SavedPackageNotice>{{"wf-a", "package_missing", "gone", "", false},
                                           {"wf-unlisted", "package_missing", "gone", "", true}};
  };
  QWidget* hub = zira_rezed_hub(&parent_, paths_, std::move(services));
  auto* box = child<QComboBox>(hub, "profile_box");
  box->setCurrentIndex(1);
  // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
  // sends it itself.
  emit box->activated(1);
  ASSERT_TRUE(process_events_until([&] { return enabled(hub, "notices_button"); }));
  child<QPushButton>(hub, "notices_button")->click();
  auto* dialog = hub->findChild<QDialog*>("notices_dialog");
  ASSERT_NE(dialog, nullptr);
  auto* list = child<QListWidget>(dialog, "notices_list");
  // The notices are filled in after the dialog has opened, so the test waits for both.
  ASSERT_TRUE(process_events_until([&] { return list->count() == 2; }));
  EXPECT_EQ(list->item(0)->text().toStdString(), "Visible - 2026-03-07T21:05:09Z · standard · A deck for a");
  EXPECT_EQ(list->item(1)->text().toStdString(), "Dismissed - wf-unlisted");
  screenshot(dialog, "zira_rezed_missing_package_notices.png");
  dialog->close();
}

TEST_F(FakeBackendHubTest, SlowListingOfAnEarlierProfileIsDropped) {
  profiles("(1, 'U1', NULL, 'Zarnel', 't1'), (2, 'U2', NULL, 'Zarnel', 't2')");
  QWidget* hub = zira_rezed_hub(&parent_, paths_, fake_services());
  auto* box = child<QComboBox>(hub, "profile_box");
  box->setCurrentIndex(0);
  emit box->activated(0);
  // Profile 1's listing is still held back, so the hub shows its loading sentence.
  EXPECT_NE(text(hub, "collection_detail").find("Loading the saved Zira Rezed package list."), std::string::npos);
  box->setCurrentIndex(1);
  emit box->activated(1);
  ASSERT_TRUE(process_events_until([&] { return enabled(hub, "resume_button"); }));
  // Only now does profile 1's listing finish, with its single row. The 200 ms give it time to
  // reach the hub, where it must be dropped: the detail still counts the 3 records of profile 2,
  // not 1.
  release_ = true;
  process_events_until([] { return false; }, 200);
  EXPECT_EQ(text(hub, "collection_detail"),
            "Ready to use.\n\n3 saved Zira Rezed package record(s) found. Tovrin will verify only the package you "
            "select.");
  EXPECT_FALSE(enabled(hub, "create_request_button"));  // no build request opener yet

  // Answers: no request id, two matching records, one whose verified
  // request differs, and one that opens.
  const fs::path answer = temp_ / "answer.json";
  write(answer, "{}");
  // Plays one import: sets the request id the answer will report, clears earlier dialogs, queues
  // the file and clicks. The button is off while a package is verified, so its return marks the
  // end; the further 50 ms let late dialogs or openings arrive.
  const auto import = [&](std::optional<std::string> request_id) {
    returned_request_ = std::move(request_id);
    dialogs_.calls.clear();
    dialogs_.files.push_back(QString::fromStdString(answer.string()));
    child<QPushButton>(hub, "import_json_button")->click();
    process_events_until([&] { return enabled(hub, "import_json_button"); });
    process_events_until([] { return false; }, 50);
  };
  import(std::nullopt);
  ASSERT_EQ(dialogs_.calls.size(), 1u);
  EXPECT_EQ(dialogs_.calls[0].rfind("info Older Returned Response: ", 0), 0u);
  import("b");
  // Two records carry "b", so neither is opened.
  EXPECT_EQ(dialogs_.calls, (std::vector<std::string>{"error Matching Package Not Found: Tovrin could not find "
                                                      "exactly one saved package record for this response. Nothing "
                                                      "was saved."}));
  // The listed row matches "a", but the package loaded for it names another request; the id is
  // checked again after loading.
  loaded_request_ = "other";
  import("a");
  EXPECT_EQ(dialogs_.calls, (std::vector<std::string>{"error Matching Package Not Verified: The verified package "
                                                      "does not match the returned response request ID. Nothing was "
                                                      "saved."}));
  // None of the three refused answers may have opened a package.
  EXPECT_TRUE(opened_.empty());
  loaded_request_ = "a";
  import("a");
  // Success shows no dialog; the package opens directly.
  EXPECT_TRUE(dialogs_.calls.empty());
  EXPECT_EQ(opened_, std::vector<std::string>({"wf-a"}));

  // Several candidates: the chooser.
  child<QPushButton>(hub, "resume_button")->click();
  QWidget* chooser = hub->findChild<QWidget*>("package_chooser");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(child<QListWidget>(chooser, "package_list")->count(), 3);
  screenshot(chooser, "zira_rezed_package_chooser.png");
  // Row 1 is the first of the two "b" records. Choosing by hand needs no unique match, and
  // loaded_request_ is still "a", so this path does not compare request ids.
  child<QListWidget>(chooser, "package_list")->setCurrentRow(1);
  child<QPushButton>(chooser, "resume_selected_button")->click();
  // The package is loaded before it opens, so the test waits for the second entry.
  ASSERT_TRUE(process_events_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_.back(), "wf-b");
  hub->close();
}

TEST_F(ZiraRezedHubTest, BriefingViewerShowsTheChosenSavedDeck) {
  QWidget parent;
  std::vector<std::string> infos;
  const auto info = [&](QWidget*, const QString& title, const QString& text) {
    infos.push_back(title.toStdString() + ": " + text.toStdString());
  };
  // Without saved decks there is no window: the caller gets null and the user one message.
  EXPECT_EQ(saved_deck_briefing_window(&parent, {}, info), nullptr);
  EXPECT_EQ(infos, (std::vector<std::string>{
                       "Open Deck Briefing: No verified saved deck briefing is available for this Arena profile."}));

  // Builds a pair with only the fields set that the viewer needs here. The title is the first
  // heading of the briefing text, not a field of its own.
  const auto pair = [](const char* title, const char* quick) {
    SavedDeckPair result;
    result.revision = Json::object({{"format_id", "standard"}, {"selected_at_utc", "2026-03-07T21:05:09Z"}});
    result.briefing =
        Json::object({{"readable_markdown", std::string("# ") + title + "\n\n## Mulligan\nKeep two lands."},
                      {"quick_reference", Json::object({{"readable_markdown", quick}})}});
    return result;
  };
  const std::vector<SavedDeckPair> pairs = {pair("Mono Red", "Attack early."), pair("Mono Red", "Burn late.")};
  QPointer<QWidget> viewer = saved_deck_briefing_window(&parent, pairs, info);
  ASSERT_FALSE(viewer.isNull());
  EXPECT_EQ(viewer->windowTitle().toStdString(), SAVED_BRIEFING_TITLE);
  auto* choice = child<QComboBox>(viewer, "briefing_choice");
  ASSERT_EQ(choice->count(), 2);
  // Both decks have the same title, format and time, so the second entry is the first one's text
  // with a counter added.
  EXPECT_EQ(choice->itemText(1).toStdString().substr(choice->itemText(0).toStdString().size()), " (2)");
  EXPECT_EQ(child<QLabel>(viewer, "quick_reference")->text().toStdString(), "Attack early.");
  choice->setCurrentIndex(1);
  // Changing the entry must replace the quick reference as well as the long text.
  EXPECT_EQ(child<QLabel>(viewer, "quick_reference")->text().toStdString(), "Burn late.");
  EXPECT_NE(child<QPlainTextEdit>(viewer, "briefing_text")->toPlainText().toStdString().find("Keep two lands."),
            std::string::npos);
  screenshot(viewer, "saved_deck_briefing.png");
  // Opened again: the open viewer, not refilled.
  EXPECT_EQ(saved_deck_briefing_window(&parent, {pair("Other", "x")}, info), viewer.data());
  // The new list with one deck is ignored while the viewer is open, so callers must close it to
  // show other decks.
  EXPECT_EQ(choice->count(), 2);
  // Escape on the open list closes the list only.
  viewer->show();
  choice->showPopup();
  ASSERT_TRUE(process_events_until([] { return QApplication::activePopupWidget() != nullptr; }));
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  EXPECT_TRUE(process_events_until([] { return QApplication::activePopupWidget() == nullptr; }));
  ASSERT_FALSE(viewer.isNull());
  EXPECT_TRUE(viewer->isVisible());
  QTest::keyClick(viewer, Qt::Key_Escape);
  // Here the viewer has to be deleted, not just hidden, for the test to pass.
  process_events_until([&] { return viewer.isNull(); });
  EXPECT_TRUE(viewer.isNull());
}

}  // namespace
}  // namespace tovrin
