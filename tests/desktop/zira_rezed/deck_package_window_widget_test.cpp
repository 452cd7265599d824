// The Zira Rezed AI package window on Qt's offscreen platform over a
// temporary data root and export folder: the copy button on a fresh window
// reviews, saves, records and copies (one ZIP, one workflow record, one
// TXT); a Draft request without its pool stops; a resumed workflow imports
// a routed answer without a click, and a resumed Draft has no import.
#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "deckworks/deck_building/deck_package_fixtures.h"
#include "desktop/zira_rezed/deck_package_window.h"
#include "desktop/zira_rezed/zira_rezed_deck_windows.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace deck_package_fixtures;

// The tests run the package window against real files while its outward steps are replaced. SetUp
// writes the card lookup and the settings that name the export folder, and arguments bundles these
// paths with callbacks that note each workflow record, import and clipboard text in the fixture. A
// test may change that bundle before it opens the window, then clicks buttons by name and compares
// notes, messages and file counts. files_ending returns 0 for a folder that does not exist, so a
// stopped save can be checked before anything has created the export folder.
std::size_t files_ending(const fs::path& folder, const std::string& suffix) {
  std::size_t count = 0;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().string().ends_with(suffix)) ++count;
  return count;
}

class DeckPackageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Json cards = Json::object();
    // The window is given a path and not a lookup object, so the fixture's cards are written out
    // as one JSON object keyed by card id.
    const CardLookup fixture = lookup();
    for (const auto& [id, card] : fixture.cards()) cards[id] = card;
    lookup_path_ = temp_ / "cards.json";
    testing::write_text_file(lookup_path_, cards.dump());
    settings_ = temp_ / "settings.json";
    // The setting sends exported packages into the temporary folder, where files_ending counts
    // them.
    testing::write_text_file(settings_, Json{{"ai_package_export_root", exports_.string()}}.dump());
  }

  // The result is returned by value so that a test can replace single fields, such as
  // record_workflow or resumed, before handing it to the window.
  DeckPackageWindowArguments arguments(DeckBuildRequestPreview preview) {
    DeckPackageWindowArguments a;
    a.preview = std::move(preview);
    a.snapshot = deck_package_fixtures::snapshot();
    a.data_root = temp_.path();
    a.card_lookup_path = lookup_path_;
    a.settings_path = settings_;
    // Only the ZIP path is kept, one entry for each call, so the size of recorded_ tells how often
    // a workflow was recorded.
    a.record_workflow = [this](const fs::path&, const DeckBuildRequestPreview&, const Json&, const FactProjection&,
                               const fs::path& zip, const std::string&) { recorded_.push_back(zip); };
    a.import_answer = [this](QWidget*, const fs::path& answer, const Json&) { imported_.push_back(answer); };
    // Returning true reports the copy as done, while the text goes to clipboard_ and leaves the
    // system clipboard alone.
    a.copy_text = [this](const QString& text) {
      clipboard_ = text;
      return true;
    };
    return a;
  }
  QPushButton* button(const char* name) {
    auto* found = window_->findChild<QPushButton*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  std::string summary() { return window_->findChild<QLabel*>("package_summary")->text().toStdString(); }

  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  // This initialiser reads temp_, so it has to stay declared after it.
  fs::path exports_ = temp_ / "Exports";
  fs::path lookup_path_, settings_;
  QWidget parent_;
  ScriptedDesktopContext context_;
  QWidget* window_ = nullptr;
  std::vector<fs::path> recorded_, imported_;
  QString clipboard_;
};

// Copy is pressed on a window that has saved nothing, so this one click has to make the package
// first. Import opens up only afterwards, because there is no saved package to answer before that.
TEST_F(DeckPackageWindowTest, CopyFirstSavesRecordsAndCopiesOnce) {
  window_ = deck_package_review_window(&parent_, arguments(standard_describe().request), context_);
  EXPECT_EQ(window_->windowTitle().toStdString(), "Zira Rezed — AI Package");
  EXPECT_FALSE(button("import_returned_json")->isEnabled());
  window_->grab().save(QString::fromStdString((testing::test_artifacts() / "deck_package_window.png").string()));
  button("copy_ai_text")->click();
  EXPECT_EQ(files_ending(exports_, ".zip"), 1u);
  EXPECT_EQ(files_ending(exports_, ".txt"), 1u);
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_FALSE(clipboard_.isEmpty());
  // Once the package exists, saving is closed off, whichever button led to the save.
  EXPECT_FALSE(button("save_ai_package")->isEnabled());
  EXPECT_TRUE(button("import_returned_json")->isEnabled());
  EXPECT_EQ(summary(), "Saved locally: " + recorded_[0].filename().string() +
                           "\nReturned JSON may be imported now or after restarting Tovrin.");
  ASSERT_FALSE(context_.calls.empty());
  // rfind with start position 0 can match only at the beginning, so this compares the start of the
  // message and leaves its remaining text open.
  EXPECT_EQ(context_.calls.back().rfind("info AI Text Copied: The complete request", 0), 0u);
  window_->grab().save(QString::fromStdString((testing::test_artifacts() / "deck_package_window_saved.png").string()));

  // Without a file manager the dialog does not claim the ZIP was selected.
  context_.succeed = false;
  context_.calls.clear();
  // The second click works from the package already saved: there is still one TXT and one workflow
  // record.
  button("copy_ai_text")->click();
  EXPECT_EQ(files_ending(exports_, ".txt"), 1u);
  EXPECT_EQ(recorded_.size(), 1u);
}

TEST_F(DeckPackageWindowTest, AFailedWorkflowRecordKeepsThePackageAndSaysSo) {
  auto a = arguments(standard_describe().request);
  // The exception stands for a failure after the ZIP has been written, and its text must reach the
  // user in the warning.
  a.record_workflow = [](const fs::path&, const DeckBuildRequestPreview&, const Json&, const FactProjection&,
                         const fs::path&, const std::string&) { throw std::runtime_error("Disk full."); };
  context_.succeed = false;
  window_ = deck_package_review_window(&parent_, std::move(a), context_);
  button("save_ai_package")->click();
  EXPECT_EQ(files_ending(exports_, ".zip"), 1u);
  // The warning comes first and the save message last. The call between them is counted but its
  // text is not compared.
  ASSERT_EQ(context_.calls.size(), 3u);
  EXPECT_EQ(context_.calls[0],
            "warning Package Saved — Resume State Unavailable: The AI package was saved, but Tovrin could not record "
            "restart recovery.\n\nDisk full.");
  EXPECT_EQ(context_.calls[2].rfind("info AI Package Saved: The validated package was saved locally:\n\n", 0), 0u);
  // Import depends on the saved package and not on the workflow record, so it is available even
  // though recording failed.
  EXPECT_TRUE(button("import_returned_json")->isEnabled());
}

TEST_F(DeckPackageWindowTest, DraftWithoutAPoolStops) {
  DeckBuildRequestPreview preview = standard_describe().request;
  // Changing only the format makes a Draft request that carries no card pool.
  preview.request["format_id"] = "draft";
  window_ = deck_package_review_window(&parent_, arguments(preview), context_);
  EXPECT_FALSE(button("import_returned_json")->isVisible());
  button("save_ai_package")->click();
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0],
            "error AI Package Stopped: Draft and Sealed require a complete Arena deck-and-sideboard export.");
  // The check for the pool comes before any writing, so neither a ZIP nor a workflow record is
  // left behind.
  EXPECT_EQ(files_ending(exports_, ".zip"), 0u);
  EXPECT_TRUE(recorded_.empty());
}

TEST_F(DeckPackageWindowTest, AResumedWorkflowImportsItsRoutedAnswerWithoutAClick) {
  auto a = arguments(standard_describe().request);
  // A resumed workflow is described by its record, the path of its ZIP and a 64-character content
  // hash. The test writes no ZIP at that path; the summary needs only the file name.
  a.resumed = ResumedDeckWorkflow{Json::object(), exports_ / "Tovrin_Zira_Rezed_x.zip", std::string(64, 'a')};
  a.returned_answer = temp_ / "answer.json";
  window_ = deck_package_review_window(&parent_, std::move(a), context_);
  EXPECT_EQ(summary(), "Verified saved workflow resumed.\nPackage: Tovrin_Zira_Rezed_x.zip");
  // The resumed package is already saved, so it cannot be saved a second time from here.
  EXPECT_FALSE(button("save_ai_package")->isEnabled());
  // The test presses nothing and only runs the event loop until the import callback has been
  // called.
  ASSERT_TRUE(testing::process_events_until([this] { return !imported_.empty(); }));
  EXPECT_EQ(imported_[0], temp_ / "answer.json");
}

TEST_F(DeckPackageWindowTest, AResumedDraftHasNoImport) {
  auto a = arguments(draft_pool().request);
  // Both a resumed package and a routed answer are present, the same conditions that start an
  // import for a Standard request, so the format alone makes the difference.
  a.resumed = ResumedDeckWorkflow{Json::object(), exports_ / "Tovrin_Zira_Rezed_y.zip", std::string(64, 'b')};
  a.returned_answer = temp_ / "answer.json";
  window_ = deck_package_review_window(&parent_, std::move(a), context_);
  EXPECT_FALSE(button("import_returned_json")->isVisible());
  EXPECT_FALSE(button("import_returned_json")->isEnabled());
  // Events are run for a while so that an import queued by the window would have had its chance;
  // checking at once would prove little.
  testing::process_events_for(100);
  EXPECT_TRUE(imported_.empty());
}

// The names a file dialog's list shows.
QStringList listed_names(QFileDialog* dialog) {
  QStringList names;
  // "listView" is the object name inside Qt's own file dialog, so the lookup depends on that
  // dialog being used and not a native one. If it is not found the result is empty, which a
  // polling caller treats as not ready.
  auto* list = dialog->findChild<QListView*>("listView");
  if (list == nullptr || list->model() == nullptr) return names;
  // The model is a tree of folders, and the root index is the folder on show, so rows are counted
  // beneath it.
  const QModelIndex root = list->rootIndex();
  for (int row = 0; row < list->model()->rowCount(root); ++row)
    names << list->model()->index(row, 0, root).data().toString();
  return names;
}

// The answer chooser offers every file under "All files": a saved answer
// without an extension is listed beside the JSON file.
TEST_F(DeckPackageWindowTest, TheAnswerChoosersAllFilesListsFilesWithoutAnExtension) {
  const fs::path answers = temp_ / "answers";
  testing::write_text_file(answers / "returned.json", "{}");
  testing::write_text_file(answers / "returned answer", "{}");
  auto a = arguments(standard_describe().request);
  // The workflow is resumed so that the import button is enabled from the start, without saving a
  // package first.
  a.resumed = ResumedDeckWorkflow{Json::object(), exports_ / "Tovrin_Zira_Rezed_x.zip", std::string(64, 'a')};
  window_ = deck_package_review_window(&parent_, std::move(a), context_);
  QStringList filters, listed;
  // The click below does not return while the modal dialog is open, so this work is queued
  // beforehand and runs inside the dialog's own event loop. Capturing by reference is sound
  // because the locals outlive that click.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    filters = dialog->nameFilters();
    dialog->setDirectory(QString::fromStdString(answers.string()));
    dialog->selectNameFilter("All files (*)");
    // Qt's file model reads a folder in the background, so the names are polled until both files
    // have appeared.
    testing::process_events_until([&] { return listed_names(dialog).size() >= 2; });
    listed = listed_names(dialog);
    dialog->grab().save(QString::fromStdString((testing::test_artifacts() / "package_answer_chooser.png").string()));
    // Rejecting closes the dialog and lets the click return. No file was chosen, so nothing may be
    // imported.
    dialog->reject();
  });
  button("import_returned_json")->click();
  EXPECT_EQ(filters, (QStringList{"JSON response (*.json)", "All files (*)"}));
  // Sorting makes the comparison independent of the dialog's order; a space sorts before a dot, so
  // "returned answer" comes first.
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"returned answer", "returned.json"}));
  EXPECT_TRUE(imported_.empty());
}

// The hub resumes a package it has just verified: a package window it
// opened before gives way, so a routed answer never lands on the raised
// window of another package.  A resumed Draft shows no import.
TEST_F(DeckPackageWindowTest, TheHubsResumeReplacesItsOpenPackageWindow) {
  const ZiraRezedOpeners openers = zira_rezed_deck_openers(context_);
  // This set of openers provides building and resuming but leaves debrief empty, so a caller has
  // to test an opener before calling it.
  ASSERT_TRUE(openers.build_request && openers.resume_package);
  EXPECT_FALSE(openers.debrief);
  PackageResumeOpening opening;
  opening.request = standard_describe().request.request;
  opening.snapshot = deck_package_fixtures::snapshot();
  // The workflow record carries the package path and hash that the resumed window needs; the
  // summary takes its file name from this path.
  opening.workflow =
      Json{{"projection", Json::object()},
           {"package",
            {{"path", (exports_ / "Tovrin_Zira_Rezed_a.zip").string()}, {"content_sha256", std::string(64, 'a')}}}};
  opening.paths = {temp_.path(), {}, lookup_path_, settings_};
  openers.resume_package(&parent_, opening);
  // The QPointer is what reveals the replacement later: it becomes null when the first window is
  // deleted, where a plain pointer would dangle.
  QPointer<QWidget> first = parent_.findChild<QWidget*>("deck_package_window");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->findChild<QLabel*>("package_summary")->text().toStdString(),
            "Verified saved workflow resumed.\nPackage: Tovrin_Zira_Rezed_a.zip");
  EXPECT_TRUE(first->findChild<QPushButton*>("import_returned_json")->isEnabled());

  // The same opening is reused with another request, pool and path, so the second call stands for
  // a different package under the same parent.
  opening.request = draft_pool().request.request;
  opening.reference_deck = *draft_pool().request.reference_deck;
  opening.workflow["package"]["path"] = (exports_ / "Tovrin_Zira_Rezed_b.zip").string();
  openers.resume_package(&parent_, opening);
  // The test runs no events between the two calls, so the old window has to be gone by the time
  // the opener returns.
  EXPECT_TRUE(first.isNull());
  // Searching by name under the parent must find exactly one window, which rules out an old one
  // left beside the new.
  const QList<QWidget*> open = parent_.findChildren<QWidget*>("deck_package_window");
  ASSERT_EQ(open.size(), 1);
  EXPECT_EQ(open[0]->findChild<QLabel*>("package_summary")->text().toStdString(),
            "Verified saved workflow resumed.\nPackage: Tovrin_Zira_Rezed_b.zip");
  EXPECT_FALSE(open[0]->findChild<QPushButton*>("import_returned_json")->isVisible());
}

TEST(DeckPackageTextsTest, LargeTextAsksAboveTheLimitCountingCharacters) {
  // A text of exactly 250,000 bytes passes without a question; the last such check below shows
  // that one more byte brings it up.
  EXPECT_FALSE(large_ai_text_question(std::string(250'000, 'a')));
  // 125,001 two-byte characters: 250,002 bytes.
  std::string wide;
  // Each round adds one character of two bytes. The 125,001 characters are far below 250,000, yet
  // the question appears, so the limit is measured in bytes while the number shown to the user
  // counts characters.
  for (int i = 0; i < 125'001; ++i) wide += "\xc3\xa9";
  const auto question = large_ai_text_question(wide);
  ASSERT_TRUE(question);
  EXPECT_EQ(question->substr(0, 41), "The complete text is 125,001 characters. ");
  EXPECT_TRUE(large_ai_text_question(std::string(250'001, 'a')));
  // Numbers get thousands separators, and the warnings are joined on one line with semicolons.
  EXPECT_EQ(deck_package_review_summary(false, 1234, 5, Json::array({"One.", "Two."})),
            "Owned rows validated: 1,234\nLocal definitions included: 5\nAutomatic upload: No\n"
            "Fact-source warnings: One.; Two.");
  // The flag swaps the label of the first line, from owned rows to an imported pool.
  EXPECT_EQ(deck_package_review_summary(true, 0, 0, Json::array()).substr(0, 25), "Imported pool validated: ");
}

}  // namespace
}  // namespace tovrin
