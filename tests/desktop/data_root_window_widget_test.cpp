// The data-location chooser window on Qt's offscreen platform: its
// choices and status line follow the selection and the entry, "Cancel"
// yields nothing and writes nothing, and "Use Selected Location" writes
// the bootstrap file for another folder typed in.
#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "desktop/data_root_window.h"
#include "platform/registry.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// Runs the real chooser dialog with a callback in the place of the user. Each test passes a lambda
// that finds widgets by object name, clicks them and copies out what it needs, and then checks the
// returned path and the file system. Registry and environment are fakes and all paths lie in a
// temporary folder, so the machine's own settings are not touched.
class DataRootWindowTest : public ::testing::Test {
 protected:
  // The dialog is handed to drive while it is open; the result is the chosen folder, or nothing
  // after a cancel. No current or saved location is passed, so the chooser starts from the
  // Documents candidate.
  std::optional<fs::path> run(const std::function<void(QDialog&)>& drive) {
    WidgetDataRootDialogs dialogs(nullptr, context_, drive);
    DataRootCandidates candidates;
    candidates.documents = temp_ / "Documents";
    DataRootChooser chooser(candidates, std::nullopt, std::nullopt, dialogs, env_,
                            BootstrapTarget{bootstrap_, &registry_});
    return dialogs.run_chooser(chooser);
  }
  static QString status(QDialog& dialog) { return dialog.findChild<QLabel*>("data_root_status")->text(); }

  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  // OneDrive is disabled here, and the tests count on choice 0 being Documents and choice 1 the
  // custom folder.
  platform::FakeEnvironment env_{{{"TOVRIN_DISABLE_ONEDRIVE", "1"}}, temp_ / "home"};
  fs::path bootstrap_ = temp_ / "bootstrap" / "bootstrap.json";
  platform::FakeRegistry registry_;
  ScriptedDesktopContext context_;
};

TEST_F(DataRootWindowTest, CancelYieldsNothingAndWritesNothing) {
  QString title;
  QString shown;
  const std::optional<fs::path> chosen = run([&](QDialog& dialog) {
    // Title and status are copied inside the callback, while the dialog and its labels still
    // exist.
    title = dialog.windowTitle();
    shown = status(dialog);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("data_root_choice_0")->isChecked());
    dialog.findChild<QPushButton*>("data_root_cancel")->click();
  });
  EXPECT_EQ(chosen, std::nullopt);
  EXPECT_EQ(title, "Choose Where Tovrin Stores Your Data");
  EXPECT_EQ(shown.toStdString(), "Selected: " + (temp_ / "Documents").string());
  EXPECT_FALSE(fs::exists(bootstrap_));
  // The offered folder is not created merely by being shown or preselected.
  EXPECT_FALSE(fs::exists(temp_ / "Documents"));
}

TEST_F(DataRootWindowTest, AnotherFolderTypedInIsValidatedAndSaved) {
  const fs::path other = temp_ / "Elsewhere";
  std::vector<QString> statuses;
  const std::optional<fs::path> chosen = run([&](QDialog& dialog) {
    dialog.findChild<QRadioButton*>("data_root_choice_1")->setChecked(true);
    statuses.push_back(status(dialog));
    dialog.findChild<QLineEdit*>("data_root_other_entry")->setText("relative/folder");
    dialog.findChild<QPushButton*>("data_root_use")->click();
    // Taken after the refused click. Its text is not compared, but it is one of the three entries
    // that prove the callback went on to its end.
    statuses.push_back(status(dialog));
    dialog.findChild<QLineEdit*>("data_root_other_entry")->setText(QString::fromStdString(other.string()));
    statuses.push_back(status(dialog));
    dialog.findChild<QPushButton*>("data_root_use")->click();
  });
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "Selected: Choose a custom folder with Browse\u2026");
  EXPECT_EQ(statuses[2].toStdString(), "Selected: " + other.string());
  // The relative folder was refused with the validation's sentence and the window stayed.
  ASSERT_FALSE(context_.calls.empty());
  EXPECT_EQ(context_.calls.front(), std::string("error Tovrin Data Location: ") + NOT_FULL_PATH_MESSAGE);
  EXPECT_EQ(chosen, other);
  // The bootstrap file is read back through the production reader, so this also covers that what
  // was written can be loaded again.
  EXPECT_EQ(read_bootstrap(bootstrap_, env_)["selected_data_root"], other.string());
}

}  // namespace
}  // namespace tovrin
