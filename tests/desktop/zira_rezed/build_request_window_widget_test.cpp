// The build request window on Qt's offscreen platform: a typed request
// reviews to "Request reviewed locally.", a refusal keeps the form, only
// the path and the format invalidate a review, the exclusive groups can be
// left empty, and an initial revision preselects the improve path.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "deckworks/collection/deckworks_presentation.h"
#include "deckworks/deck_building/deck_request_fixtures.h"
#include "desktop/zira_rezed/build_request_form.h"
#include "desktop/zira_rezed/deck_request_window.h"
#include "support/qt_test_app.h"
#include "support/reachable_widgets.h"

namespace tovrin {
namespace {

using namespace deck_request_fixtures;

// A test calls open() first; the helpers then search the window it stored. Dialogs are recorded in
// context_ and accepted requests in handed_on_, so no test has to deal with a real dialog or a
// package window.
class BuildRequestWindowTest : public ::testing::Test {
 protected:
  // Replaces the snapshot and the package opener in whatever arguments are passed; the other
  // arguments reach the window as the test set them.
  QWidget* open(DeckRequestWindowArguments arguments = {}) {
    arguments.snapshot = snapshot();
    arguments.open_package_window = [this](QWidget*, const DeckBuildRequestPreview& preview) {
      handed_on_.push_back(preview.request["request_id"].get<std::string>());
    };
    window_ = deck_request_window(&parent_, std::move(arguments), context_);
    return window_;
  }
  template <typename T>
  T* child(const char* name) {
    return testing::named_child<T>(window_, name);
  }
  QPushButton* button(const char* name) { return child<QPushButton>(name); }
  std::string status() { return child<QLabel>("request_status")->text().toStdString(); }

  // Stands first because members are constructed in order and a QWidget cannot exist before the
  // application.
  QApplication& app_ = testing::test_application();
  QWidget parent_;
  ScriptedDesktopContext context_;
  QWidget* window_ = nullptr;
  // Request ids in the order in which the window passed them to the package opener.
  std::vector<std::string> handed_on_;
};

TEST_F(BuildRequestWindowTest, ReviewsATypedRequestAndHandsItOn) {
  open();
  EXPECT_EQ(window_->windowTitle().toStdString(), "Zira Rezed — Build Request Review");
  EXPECT_EQ(status(), "No request preview has been created. Nothing has been saved or uploaded.");
  EXPECT_FALSE(button("continue_to_ai_package")->isEnabled());
  EXPECT_FALSE(child<QPlainTextEdit>("reference_text")->isEnabled());
  EXPECT_FALSE(child<QComboBox>("saved_revision")->isEnabled());

  child<QPlainTextEdit>("request_text")->setPlainText("A red aggro deck for the ladder");
  child<QCheckBox>("preference_Fast")->setChecked(true);
  // Checking Patient clears Fast, as in an exclusive group. Unchecking it then leaves both off,
  // which Qt's own exclusive button group would not permit.
  child<QCheckBox>("preference_Patient")->setChecked(true);
  EXPECT_FALSE(child<QCheckBox>("preference_Fast")->isChecked());
  child<QCheckBox>("preference_Patient")->setChecked(false);
  EXPECT_FALSE(child<QCheckBox>("preference_Fast")->isChecked());
  EXPECT_FALSE(child<QLineEdit>("creature_type")->isVisible());
  child<QCheckBox>("preference_Typal / Tribal")->setChecked(true);
  // A widget counts as visible only when its window is shown too, so this also shows that open()
  // displays the window.
  EXPECT_TRUE(child<QLineEdit>("creature_type")->isVisible());

  child<QLineEdit>("budget_rare")->setText("abc");
  button("review_build_request")->click();
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0].rfind("error Build Request Review Stopped: ", 0), 0u) << context_.calls[0];
  // The refused value stays in its field, so the player can correct it without typing the form
  // again.
  EXPECT_EQ(child<QLineEdit>("budget_rare")->text(), "abc");
  EXPECT_FALSE(button("continue_to_ai_package")->isEnabled());

  // An empty budget field is accepted and means Unknown, not zero, as the status below shows.
  child<QLineEdit>("budget_rare")->clear();
  button("review_build_request")->click();
  EXPECT_EQ(status().substr(0, 26), "Request reviewed locally.\n");
  EXPECT_NE(status().find("Wildcard budget: common=Unknown, uncommon=Unknown, rare=Unknown, mythic=Unknown"),
            std::string::npos);
  ASSERT_TRUE(button("continue_to_ai_package")->isEnabled());
  window_->grab().save(QString::fromStdString((testing::test_artifacts() / "build_request_window.png").string()));
  // The page is scrolled to its end so that the second picture shows the part the first one cuts
  // off.
  auto* scroll = child<QScrollArea>("deck_request_scroll");
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  window_->grab().save(
      QString::fromStdString((testing::test_artifacts() / "build_request_window_reviewed.png").string()));

  // Changing the play mode or the text leaves the review standing. What is handed on is still the
  // request as reviewed, which is why its id must match the one in the status.
  child<QComboBox>("request_play_mode")->setCurrentIndex(1);
  child<QPlainTextEdit>("request_text")->setPlainText("Something else");
  EXPECT_TRUE(button("continue_to_ai_package")->isEnabled());
  button("continue_to_ai_package")->click();
  ASSERT_EQ(handed_on_.size(), 1u);
  EXPECT_NE(status().find("Request ID: " + handed_on_[0]), std::string::npos);

  // The path decides which inputs count, so changing it withdraws the review, even one that was
  // already handed on.
  child<QRadioButton>("path_use_reference_deck")->setChecked(true);
  EXPECT_FALSE(button("continue_to_ai_package")->isEnabled());
  EXPECT_TRUE(child<QPlainTextEdit>("reference_text")->isEnabled());
  // The status no longer describes a review that stands.
  EXPECT_EQ(status(), REVIEW_OUTDATED_STATUS);
  window_->grab().save(
      QString::fromStdString((testing::test_artifacts() / "build_request_review_outdated.png").string()));
}

TEST_F(BuildRequestWindowTest, DraftFillsAnEmptyBoxAndNeedsAPool) {
  open();
  auto* format = child<QComboBox>("request_format");
  auto* text = child<QPlainTextEdit>("request_text");
  format->setCurrentIndex(format->findData("draft"));
  EXPECT_EQ(text->toPlainText().toStdString(), limited_request_suggestion("draft"));
  // The draft suggestion was not edited, so the sealed one may take its place.
  format->setCurrentIndex(format->findData("sealed"));
  EXPECT_EQ(text->toPlainText().toStdString(), limited_request_suggestion("sealed"));
  button("review_build_request")->click();
  // The one recorded call is the refusal of a sealed request without cards. The count must still
  // be 1 after the second review, which shows that the pasted pool was accepted.
  ASSERT_EQ(context_.calls.size(), 1u);
  child<QRadioButton>("path_use_reference_deck")->setChecked(true);
  child<QPlainTextEdit>("reference_text")->setPlainText("Deck\n2 Lightning Strike\nSideboard\n1 Shock\n");
  button("review_build_request")->click();
  EXPECT_EQ(context_.calls.size(), 1u);
  EXPECT_TRUE(button("continue_to_ai_package")->isEnabled());
  // Words of the player's own are kept when the format changes, but the review is still withdrawn,
  // since it was made for sealed.
  text->setPlainText("My own words");
  format->setCurrentIndex(format->findData("standard"));
  EXPECT_EQ(text->toPlainText(), "My own words");
  EXPECT_FALSE(button("continue_to_ai_package")->isEnabled());
}

// The wheel over a combo box scrolls the page by the platform's wheel step
// (its lines per notch) and leaves the choice alone; over the pasted deck
// box it scrolls that box, not the page.
TEST_F(BuildRequestWindowTest, TheWheelScrollsThePageNotTheComboBoxUnderIt) {
  open();
  window_->resize(700, 560);
  // Lets the layout settle after the resize, so that the scroll range belongs to the new size.
  testing::process_events_for(50);
  QScrollBar* page = child<QScrollArea>("deck_request_scroll")->verticalScrollBar();
  // Without a range to scroll, the page could not move and the comparison below would prove
  // nothing.
  ASSERT_GT(page->maximum(), 0);
  auto* format = child<QComboBox>("request_format");
  const int chosen = format->currentIndex();
  // One wheel notch is 120 in Qt, and the negative sign turns it towards the user, which scrolls
  // down.
  testing::send_wheel(format, -120);
  EXPECT_EQ(format->currentIndex(), chosen);
  ASSERT_GE(QApplication::wheelScrollLines(), 3);
  // With 3 lines per notch and a single step of 20 the page moves to 60, or to its end if that
  // comes sooner.
  EXPECT_EQ(page->value(), std::min(page->maximum(), QApplication::wheelScrollLines() * page->singleStep()));
  window_->grab().save(
      QString::fromStdString((testing::test_artifacts() / "build_request_one_wheel_notch.png").string()));
  const int scrolled = page->value();
  auto* reference = child<QPlainTextEdit>("reference_text");
  // The default path keeps this box disabled. It is enabled directly so that the path and the rest
  // of the page stay as they are.
  reference->setEnabled(true);
  // Forty lines are meant to overflow the box, because a box that cannot scroll would not show who
  // takes the wheel.
  reference->setPlainText(QString("1 Mountain\n").repeated(40));
  testing::send_wheel(reference->viewport(), -120);
  EXPECT_EQ(page->value(), scrolled);
  EXPECT_GT(reference->verticalScrollBar()->value(), 0);
}

// At its minimum size every line and button of the window can be read
// whole and scrolled into view.
TEST_F(BuildRequestWindowTest, AtItsMinimumSizeEveryLineAndButtonIsReachable) {
  QWidget* window = open();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->resize(window->minimumSize());
  testing::process_events_for(100);
  // Fixes the minimum size itself, so lowering or raising it in the window needs a change here as
  // well.
  EXPECT_EQ(window->size(), QSize(640, 560));
  EXPECT_EQ(testing::unreachable_widgets(window), std::vector<std::string>{});
  // Nothing needs scrolling sideways.
  EXPECT_EQ(child<QScrollArea>("deck_request_scroll")->horizontalScrollBar()->maximum(), 0);
  window->grab().save(QString::fromStdString((testing::test_artifacts() / "build_request_minimum.png").string()));
}

// Escape on an open drop-down list closes the list; the typed request and
// the window stay.
TEST_F(BuildRequestWindowTest, EscapeOnAnOpenListClosesOnlyTheList) {
  // A QPointer becomes null when its widget is deleted, so the checks after each Escape never
  // touch a window that is gone.
  QPointer<QWidget> window = open();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  child<QPlainTextEdit>("request_text")->setPlainText("A red aggro deck for the ladder");
  child<QComboBox>("request_format")->showPopup();
  ASSERT_TRUE(testing::process_events_until([] { return QApplication::activePopupWidget() != nullptr; }));
  // The key goes to the popup, which holds the keyboard while the list is open.
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  EXPECT_TRUE(testing::process_events_until([] { return QApplication::activePopupWidget() == nullptr; }));
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(child<QPlainTextEdit>("request_text")->toPlainText(), "A red aggro deck for the ladder");
  window->grab().save(
      QString::fromStdString((testing::test_artifacts() / "build_request_after_list_escape.png").string()));
  // With no list open, Escape closes the window. Both hiding and deleting it count as closed.
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_TRUE(testing::process_events_until([&] { return window.isNull() || !window->isVisible(); }));
}

TEST_F(BuildRequestWindowTest, AnInitialRevisionPreselectsTheImprovePath) {
  Json saved = revision();
  // Format and mode are set on the saved revision so that the selections checked below must have
  // come from it.
  saved["format_id"] = "historic";
  saved["play_mode"] = "best_of_three";
  DeckRequestWindowArguments arguments;
  arguments.initial_revision = saved;
  arguments.saved_revisions = {{"Older deck · Standard", revision()}, {"Red deck · Historic", saved}};
  // Both entries are built from the same fixture and would share one id. A separate id for the
  // older deck makes the preselection of the second entry unambiguous.
  arguments.saved_revisions[0].revision["revision_id"] = "00000000-0000-4000-8000-000000000001";
  arguments.withheld_revision_count = 2;
  open(std::move(arguments));
  EXPECT_TRUE(child<QRadioButton>("path_improve_existing_revision")->isChecked());
  EXPECT_EQ(child<QComboBox>("request_format")->currentText(), "Historic");
  EXPECT_EQ(child<QComboBox>("request_play_mode")->currentText(), "Best-of-Three");
  EXPECT_EQ(child<QComboBox>("saved_revision")->currentText(), "Red deck · Historic");
  EXPECT_EQ(child<QLabel>("withheld_revisions")->text(),
            "2 saved deck record(s) were withheld because verification failed.");
  // A second call for the same parent returns the window already open and does not build another,
  // even with empty arguments.
  EXPECT_EQ(deck_request_window(&parent_, {}, context_), window_);

  // The preselected path is only a start: the player can leave it, and the new request is reviewed
  // without an error although a revision was supplied.
  child<QRadioButton>("path_describe_deck")->setChecked(true);
  child<QPlainTextEdit>("request_text")->setPlainText("A fresh deck");
  button("review_build_request")->click();
  EXPECT_TRUE(context_.calls.empty()) << context_.calls.front();
  EXPECT_TRUE(button("continue_to_ai_package")->isEnabled());
}

}  // namespace
}  // namespace tovrin
