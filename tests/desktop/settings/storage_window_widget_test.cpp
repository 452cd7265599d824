// The Storage and Cleanup window on Qt's offscreen platform: a preview
// that the player changed afterwards stops the cleanup with nothing
// deleted, a plain calculation never arms the run button, and the
// automatic-cleanup question saves only on Yes.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "desktop/desktop_context.h"
#include "desktop/settings/storage_window.h"
#include "state/storage_cleanup.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::process_events_until;

// Each test works on a settings file whose data and export folders both lie in its own temporary
// folder, with one old archive in place before the window opens. Button clicks start work that
// finishes through the event loop, so a test clicks, waits for the window to be idle, then reads
// the output box, the recorded dialogs and the files.
class StorageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::test_application();
    settings_ = temp_ / "Tovrin" / "settings.json";
    testing::write_text_file(settings_, "{\"analysis_root\": \"" + temp_.path().string() +
                                            "\", \"ai_package_export_root\": \"" + (temp_ / "Exports").string() +
                                            "\"}");
    // The archive folder is derived from the settings, so the settings file has to be written
    // first.
    archived_ = layout_from_settings(settings_).archive_root / "2026" / "old.log.gz";
    testing::write_text_file(archived_, "old log");
    // Sixty days lies between two choices: the default of 90 days keeps this file, while 30 days
    // would make it eligible for cleanup.
    fs::last_write_time(archived_, fs::file_time_type::clock::now() - std::chrono::hours(24 * 60));
    window_ = storage_window(&parent_, settings_, context_);
  }

  template <typename T>
  T* child(const char* name) {
    return testing::named_child<T>(window_, name);
  }
  QPushButton* button(const char* name) { return child<QPushButton>(name); }
  std::string output() { return child<QPlainTextEdit>("storage_output")->toPlainText().toStdString(); }
  // The calculate button is disabled while work runs, so its return marks the end. False means ten
  // seconds passed without that.
  bool wait_idle() {
    return process_events_until([this] { return button("calculate_storage")->isEnabled(); }, 10000);
  }

  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  fs::path settings_;
  fs::path archived_;
  QWidget parent_;
  ScriptedDesktopContext context_;
  QWidget* window_ = nullptr;
};

TEST_F(StorageWindowTest, AStalePreviewStopsTheCleanupWithNothingDeleted) {
  EXPECT_EQ(window_->windowTitle(), "Storage and Cleanup");
  EXPECT_FALSE(button("run_cleanup")->isEnabled());
  button("calculate_storage")->click();
  // The policy cannot change while it is being measured.
  EXPECT_FALSE(child<QComboBox>("retention_archives_days")->isEnabled());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(output().substr(0, 25), "Storage Usage Calculation");
  // A calculation leaves the run button off; only the preview below arms it.
  EXPECT_FALSE(button("run_cleanup")->isEnabled());

  button("preview_cleanup")->click();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(output().substr(0, 15), "Cleanup Preview");
  ASSERT_TRUE(button("run_cleanup")->isEnabled());
  // Changing the policy after the preview makes the preview stale: at 30 days the 60-day-old
  // archive would become a candidate the player was never shown.
  child<QComboBox>("retention_archives_days")->setCurrentText("30 days");
  // The player's answer is yes, so what stops the cleanup is the stale preview and not a refusal.
  context_.confirm_answers = {true};
  button("run_cleanup")->click();
  ASSERT_FALSE(context_.calls.empty());
  EXPECT_EQ(context_.calls.back(),
            "error Cleanup Stopped: The cleanup preview is stale. Calculate and review it again.");
  EXPECT_TRUE(fs::exists(archived_));
  // The stale preview is used up: a new one is needed before another run.
  EXPECT_FALSE(button("run_cleanup")->isEnabled());
}

TEST_F(StorageWindowTest, TheAutomaticQuestionSavesOnlyOnYes) {
  const std::string before = testing::read_text_file(settings_);
  child<QCheckBox>("retention_automatic")->setChecked(true);
  context_.confirm_answers = {false};
  button("save_retention")->click();
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(context_.calls.size(), 1u);
  // The 48 characters cover the title and the start of the text, enough to show that the question
  // contains the cleanup preview.
  EXPECT_EQ(context_.calls[0].substr(0, 48), "confirm Enable Automatic Cleanup: Cleanup Previe");
  EXPECT_EQ(output(), "Automatic cleanup was not enabled. No files or database records were changed.");
  // A no leaves the file byte for byte as it was, so the other retention choices are not saved
  // either.
  EXPECT_EQ(testing::read_text_file(settings_), before);

  // The box is still ticked after the no, so a second click is enough to ask again.
  context_.confirm_answers = {true};
  button("save_retention")->click();
  ASSERT_TRUE(wait_idle());
  const Json policy = retention_settings(read_json_file(settings_.string()));
  EXPECT_EQ(policy["automatic_cleanup_enabled"], true);
  EXPECT_EQ(policy["automatic_cleanup_confirmed"], true);
  // The settings file named no archive limit, so 90 is the window's default, now written out.
  EXPECT_EQ(policy["archives_days"], 90);

  // Saving with the box off withdraws the consent, so the next enabling asks again.
  child<QCheckBox>("retention_automatic")->setChecked(false);
  // No wait is needed here: with the box off no preview is made first, and the file is read
  // straight after the click.
  button("save_retention")->click();
  EXPECT_EQ(retention_settings(read_json_file(settings_.string()))["automatic_cleanup_confirmed"], false);
}

TEST_F(StorageWindowTest, OpeningAgainRaisesTheSameWindow) {
  // Asking again with the same parent returns the window from SetUp, not a second one.
  EXPECT_EQ(storage_window(&parent_, settings_, context_), window_);
}

}  // namespace
}  // namespace tovrin
