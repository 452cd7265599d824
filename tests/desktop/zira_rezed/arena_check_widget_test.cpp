// The hub's "Update from Arena" frame on Qt's offscreen platform, through
// the real capture composition with a fixed provider over a stand-in of
// Arena's card database: a declined consent starts nothing, a refusal
// shows its advice in the frame and a dialog, unresolved records leave
// nothing to save, a clean preview shows four lines and "Use This
// Collection" writes the profile's current.json (and is refused, keeping
// the review, once another save overtook it), and a result for a
// profile that is no longer chosen, or for a closed hub, is dropped.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <fstream>
#include <mutex>

#include "deckworks/collection/collection_snapshots.h"
#include "desktop/zira_rezed/arena_check_frame.h"
#include "desktop/zira_rezed/zira_rezed_hub.h"
#include "state/temp_folder.h"
#include "support/fake_arena_game.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::process_events_until;
using testing::read_text_file;

// The first profile of the test database; the last test inserts a second row with profile_id 2.
const std::string PROFILE = "arena-profile:1";
const std::string UNCHANGED = " Your saved collection was not changed.";

// A capture result that passes as it stands: the profile is confirmed, no match is on and the
// collection is available. Tests that need a fault change a copy of it.
DirectCollectionObservation observation() {
  DirectCollectionObservation o;
  o.provider_id = DERIZIZORE_PROVIDER_ID;
  o.provider_version = "4";
  o.arena_version = "6000.3.14.35903";
  o.layout_version = ALGORITHM_VERSION;
  o.card_database_version = "Data=1;GRP=2;sha256=abc";
  o.captured_at_utc = "2026-12-15T10:00:00Z";
  // Ids 70001 to 70030 with the quantities 1, 2, 3, 4 repeating. Seven full rounds give 70 copies
  // and the last two ids add 1 and 2, so the total is 73 and 70030 has 2.
  for (std::int64_t i = 0; i < 30; ++i) o.entries.push_back({70001 + i, 1 + i % 4});
  o.profile_binding_confirmed = true;
  o.match_state = "not_in_match";
  o.collection_state = "available";
  o.handles_closed = true;
  return o;
}

// Stands in for the hub's message boxes: records each call as one line of text and answers at
// once, so no test blocks on a modal dialog. The functions it hands out keep a pointer to this
// object, so it must outlive the hub.
struct Dialogs {
  std::vector<std::string> calls;
  bool answer_yes = true;
  std::string consent;

  ZiraRezedDialogs make() {
    // Starts from the plain set so that dialogs not replaced here still have a function.
    ZiraRezedDialogs result = plain_zira_rezed_dialogs();
    result.info = [this](QWidget*, const QString& title, const QString& text) {
      calls.push_back("info " + title.toStdString() + ": " + text.toStdString());
    };
    result.error = [this](QWidget*, const QString& title, const QString& text) {
      calls.push_back("error " + title.toStdString() + ": " + text.toStdString());
    };
    result.ask_yes_no = [this](QWidget*, const QString& title, const QString& text) {
      calls.push_back("ask " + title.toStdString());
      // Keeps the full text of the consent question alone; other questions are recorded by title.
      if (title == ARENA_CHECK_QUESTION_TITLE) consent = text.toStdString();
      return answer_yes;
    };
    return result;
  }
};

class ArenaCheckFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::test_application();
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 70001; id <= 70030; ++id) ids.push_back(id);
    // The last argument marks 70030 as the basic land whose copies count as an art grant, so it
    // leaves the usable cards.
    testing::make_arena_card_database(arena_, ids, {70030});
    testing::make_game_database(paths_.database, "ACCOUNT123");
    // The lookup holds the first 20 ids, 70001 to 70020. That includes 70001, the card in the CSV
    // import of a later test.
    testing::write_card_lookup(paths_.card_lookup, std::vector<std::int64_t>(ids.begin(), ids.begin() + 20));
  }

  // The hub over the real stores, its capture given the fixed provider
  // and the stand-in card database; `gate`, when set, holds the capture
  // until it opens.
  QPointer<QWidget> open_hub() {
    ZiraRezedServices services;
    services.dialogs = dialogs_.make();
    // Runs away from the UI thread, so the hub stays responsive while `hold_` keeps the capture
    // waiting. It reaches the fixture through `this`, so a test must not end while a capture is
    // still under way.
    services.arena_capture = [this](const CollectionCaptureRequest& request) {
      while (hold_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      CollectionCaptureRequest fixed = request;
      {
        // Guards the request list and the provider pointer, and is released before the capture
        // itself. The copy then uses the provider unguarded, so provide must not be called during
        // a capture, as it would destroy the one in use.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        fixed.provider = provider_.get();
      }
      fixed.arena_card_database_path = arena_;
      // Counts on the way out, after the result is built and also when the capture throws, so a
      // waiting test sees each ended capture.
      struct Done {
        std::atomic<int>& count;
        ~Done() { ++count; }
      } done{completed_};
      return capture_collection_preview(fixed);
    };
    return zira_rezed_hub(&parent_, paths_, services);
  }
  // Replaces what the next capture will find. The provider is picked when a capture starts, so
  // this works before or after the hub is opened.
  void provide(std::variant<DirectCollectionObservation, DirectCollectionRefusal> outcome) {
    std::lock_guard lock(mutex_);
    provider_ = std::make_unique<FakeDirectCollectionProvider>(std::move(outcome));
  }
  std::size_t capture_calls() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  static std::string status(QWidget* hub) { return hub->findChild<QLabel*>("arena_status")->text().toStdString(); }
  static QPushButton* button(QWidget* hub, const char* name) { return hub->findChild<QPushButton*>(name); }
  // The check button is disabled when a check starts and enabled again when its result has been
  // handled. It is also enabled before any check, so ask this after the click.
  static bool finished(QWidget* hub) { return button(hub, "check_arena_button")->isEnabled(); }
  // Runs a whole check: the click asks for consent, which `answer_yes` grants, and events are
  // processed until the result is in, for at most 20 seconds. A timeout ends this helper, not the
  // calling test.
  void check(QWidget* hub) {
    button(hub, "check_arena_button")->click();
    ASSERT_TRUE(process_events_until([&] { return finished(hub); }, 20000));
  }
  fs::path current_json() const { return collection_profile_folder(paths_.data_root, PROFILE) / "current.json"; }
  void screenshot(QWidget* hub, const char* name) {
    // The condition never holds, so this simply processes events for 100 ms and lets the frame
    // repaint before it is captured.
    process_events_until([] { return false; }, 100);
    hub->findChild<QWidget*>("arena_frame")
        ->grab()
        .save(QString::fromStdString((testing::test_artifacts() / name).string()));
  }

  // Must stay ahead of `parent_`. Members are built in order, before SetUp runs, and Qt ends the
  // program when a QWidget is created without a QApplication.
  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  // Built from `temp_`, so it has to be declared after it.
  ZiraRezedPaths paths_{temp_.path(), temp_ / "games.sqlite3", temp_ / "lookup.json", temp_ / "settings.json"};
  fs::path arena_ = temp_ / "Raw" / "Raw_CardDatabase_test.mtga";
  Dialogs dialogs_;
  // Parent of the hub. It is declared after `dialogs_` and so destroyed first, which takes down a
  // remaining hub while the dialog functions are still valid.
  QWidget parent_;
  std::mutex mutex_;
  std::unique_ptr<FakeDirectCollectionProvider> provider_ =
      std::make_unique<FakeDirectCollectionProvider>(observation());
  std::vector<CollectionCaptureRequest> requests_;
  // Written by the test and read by the capture thread, hence atomic. Set it before the click to
  // see the hub in the middle of a check.
  std::atomic<bool> hold_ = false;
  std::atomic<int> completed_ = 0;
};

TEST_F(ArenaCheckFrameTest, DecliningTheConsentStartsNothing) {
  QPointer<QWidget> hub = open_hub();
  EXPECT_EQ(status(hub), NO_ARENA_REVIEW);
  EXPECT_FALSE(button(hub, "use_collection_button")->isEnabled());
  dialogs_.answer_yes = false;
  button(hub, "check_arena_button")->click();
  EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"ask Check Arena Collection?"});
  EXPECT_EQ(dialogs_.consent, arena_check_consent());
  EXPECT_NE(dialogs_.consent.find("briefly use read-only access to portions"), std::string::npos);
  EXPECT_EQ(dialogs_.consent.find("Windows"), std::string::npos);
  // Gives a capture started by mistake time to show up in the request list.
  testing::process_events_for(100);
  EXPECT_EQ(capture_calls(), 0u);
  EXPECT_EQ(status(hub), NO_ARENA_REVIEW);
  EXPECT_TRUE(finished(hub));
  hub->close();
}

TEST_F(ArenaCheckFrameTest, ARefusalShowsItsAdviceInTheFrameAndADialog) {
  QPointer<QWidget> hub = open_hub();
  provide(DirectCollectionRefusal("match_active", "Collection capture is unavailable during a match."));
  // Without the hold the capture could finish before the checks below, and the reading state would
  // be seen by luck.
  hold_ = true;
  button(hub, "check_arena_button")->click();
  EXPECT_EQ(status(hub), ARENA_CHECK_READING);
  EXPECT_FALSE(hub->findChild<QComboBox*>("profile_box")->isEnabled());
  EXPECT_FALSE(button(hub, "check_arena_button")->isEnabled());
  hold_ = false;
  ASSERT_TRUE(process_events_until([&] { return finished(hub); }, 20000));

  const std::string advice = "Finish or leave the current Arena match before checking your collection." + UNCHANGED;
  EXPECT_EQ(status(hub), advice);
  EXPECT_EQ(dialogs_.calls,
            (std::vector<std::string>{"ask Check Arena Collection?", "error Arena Collection Not Updated: " + advice}));
  EXPECT_TRUE(hub->findChild<QComboBox*>("profile_box")->isEnabled());
  EXPECT_FALSE(button(hub, "use_collection_button")->isEnabled());
  EXPECT_FALSE(fs::exists(current_json()));
  {
    // The lock covers just this block, since the capture thread writes to the same list.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].profile_id, PROFILE);
    EXPECT_EQ(requests_[0].player_log_path, arena_player_log());
    EXPECT_EQ(requests_[0].player_log_path.filename(), "Player.log");
    // Nothing has been saved for the profile yet, so there is no snapshot to replace.
    EXPECT_EQ(requests_[0].replaces_snapshot_id, std::nullopt);
  }
  screenshot(hub, "arena_check_refused.png");
  hub->close();
}

TEST_F(ArenaCheckFrameTest, UnresolvedRecordsGiveTheirCountAndNothingToSave) {
  // Two entries get ids outside the card database's 70001 to 70030. These are the 2 records in the
  // message; the other 28 entries are not enough to allow a save.
  DirectCollectionObservation unknown = observation();
  unknown.entries[0].arena_id = 99001;
  unknown.entries[1].arena_id = 99002;
  provide(unknown);
  QPointer<QWidget> hub = open_hub();
  check(hub);
  EXPECT_EQ(status(hub),
            "Tovrin found 2 card record(s) it could not safely identify. Your saved collection was not changed.");
  EXPECT_FALSE(button(hub, "use_collection_button")->isEnabled());
  // A disabled button ignores click, so it is enabled by force to reach the handler. The handler
  // must check for a review itself and not rely on the button's state.
  button(hub, "use_collection_button")->setEnabled(true);
  button(hub, "use_collection_button")->click();
  EXPECT_EQ(dialogs_.calls.back(), "info Zira Rezed: Check the Arena collection again before saving it.");
  EXPECT_FALSE(fs::exists(current_json()));
  hub->close();
}

TEST_F(ArenaCheckFrameTest, ACleanPreviewShowsFourLinesAndUseThisCollectionSavesIt) {
  QPointer<QWidget> hub = open_hub();
  check(hub);
  // 30 ids with 1 to 4 copies each (73 in all); the Forest's 2 copies are
  // an art grant, not a card to build with.
  EXPECT_EQ(status(hub),
            "Ready to review for Arena Profile\n71 cards across 29 different Arena cards\nIgnored 2 "
            "basic-land art grants.\nCaptured " +
                local_timestamp_display("2026-12-15T10:00:00Z") + ". Nothing has been saved.");
  EXPECT_TRUE(button(hub, "use_collection_button")->isEnabled());
  // A clean result opens no dialog of its own; the consent question is still the one entry.
  EXPECT_EQ(dialogs_.calls, std::vector<std::string>{"ask Check Arena Collection?"});
  screenshot(hub, "arena_check_review.png");

  button(hub, "use_collection_button")->click();
  EXPECT_EQ(dialogs_.calls,
            (std::vector<std::string>{"ask Check Arena Collection?", "ask Use This Arena Collection?",
                                      "info Arena Collection Saved: " + std::string(ARENA_SAVED_TEXT)}));
  ASSERT_TRUE(fs::is_regular_file(current_json()));
  EXPECT_EQ(status(hub), NO_ARENA_REVIEW);
  EXPECT_FALSE(button(hub, "use_collection_button")->isEnabled());
  EXPECT_TRUE(button(hub, "export_csv_button")->isEnabled()) << "the hub was refreshed";
  // Read before the second check so that its snapshot id can be compared with the one that check
  // asks to replace.
  const Json saved = read_json_file(current_json());

  // The next check replaces the snapshot just saved.
  check(hub);
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].replaces_snapshot_id, json_member(saved, "snapshot_id").get<std::string>());
  }
  hub->close();
}

TEST_F(ArenaCheckFrameTest, AReviewOvertakenByAnotherSaveIsRefusedAndStays) {
  QPointer<QWidget> hub = open_hub();
  check(hub);
  ASSERT_TRUE(button(hub, "use_collection_button")->isEnabled());
  // Another window saves a collection for the profile meanwhile.
  const fs::path csv = temp_ / "other.csv";
  // The temporary stream is closed at the end of this statement, so the row is on disk before the
  // review reads the file.
  std::ofstream(csv) << "arena_id,quantity\n70001,4\n";
  const Json other = review_collection_csv(csv, PROFILE, paths_.card_lookup, std::nullopt);
  // The review in the hub was made when the profile had no snapshot. This import creates one, so
  // what that review was meant to replace no longer matches.
  confirm_collection_import(other, paths_.data_root, PROFILE, preview_source_sha256(other));
  // The exact text of the other save, compared at the end to show that the refused one wrote
  // nothing over it.
  const std::string saved = read_text_file(current_json());

  button(hub, "use_collection_button")->click();
  ASSERT_EQ(dialogs_.calls.size(), 3u);
  EXPECT_EQ(dialogs_.calls[2],
            "error Collection Not Saved: Collection preview is stale; current snapshot changed "
            "before confirmation.");
  EXPECT_TRUE(button(hub, "use_collection_button")->isEnabled()) << "the review stays";
  EXPECT_EQ(read_text_file(current_json()), saved);
  hub->close();
}

TEST_F(ArenaCheckFrameTest, AResultForAnotherProfileOrAClosedHubIsDropped) {
  // The second profile goes in before the hub opens, so that the profile box lists both from the
  // start.
  Database database = Database::open(paths_.database);
  database.execute("INSERT INTO arena_profiles (profile_id, arena_user_id, created_at) VALUES (2, 'OTHER', 't2')");
  database.close();
  QPointer<QWidget> hub = open_hub();
  auto* box = hub->findChild<QComboBox*>("profile_box");
  box->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, which Qt keeps for choices by the user, so the signal
  // is sent by hand. The later change of index leaves it out on purpose: the box shows another
  // profile without the hub being told.
  emit box->activated(0);
  hold_ = true;
  button(hub, "check_arena_button")->click();
  // The profile list was rebuilt while the check ran.
  box->setCurrentIndex(1);
  hold_ = false;
  ASSERT_TRUE(process_events_until([&] { return finished(hub); }, 20000));
  // The capture itself succeeded, yet its cards belong to the profile chosen at the start, so no
  // review is offered for the one on show now.
  EXPECT_EQ(status(hub), ARENA_CHECK_PROFILE_CHANGED);
  EXPECT_FALSE(button(hub, "use_collection_button")->isEnabled());

  hold_ = true;
  button(hub, "check_arena_button")->click();
  hub->close();
  process_events_until([&] { return hub.isNull(); });
  // The hub must be gone before the gate opens; otherwise the result might still reach a live
  // window and the test would prove nothing.
  ASSERT_TRUE(hub.isNull());
  hold_ = false;
  // The first check counts as one and this one as two. Waiting here also keeps the fixture alive
  // until the capture has stopped using it.
  ASSERT_TRUE(process_events_until([&] { return completed_.load() == 2; }, 20000));
  // The count rises before the result is handed back to the UI thread, so this leaves time for a
  // late delivery to arrive and be dropped.
  testing::process_events_for(300);
  // Two consent questions and nothing else: neither dropped result led to an error or a message.
  EXPECT_EQ(dialogs_.calls, (std::vector<std::string>{"ask Check Arena Collection?", "ask Check Arena Collection?"}));
  EXPECT_FALSE(fs::exists(collection_profile_folder(paths_.data_root, PROFILE) / "current.json"));
  EXPECT_FALSE(fs::exists(collection_profile_folder(paths_.data_root, "arena-profile:2") / "current.json"));
}

}  // namespace
}  // namespace tovrin
