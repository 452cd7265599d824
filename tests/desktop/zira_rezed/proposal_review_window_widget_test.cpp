// The returned proposal review on Qt's offscreen platform: list entries
// and the action buttons follow each proposal's local validation, an
// answer whose proposals all fail offers nothing, "Review Deck & Play
// Guide" opens the confirmation (a second one replaces the first) or stops
// on a briefing that cites a card outside the deck, and the decklist copy.
// The package window's import path: a routed answer opens the review, one
// past the size limit is refused unread, one of another request is refused.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "desktop/zira_rezed/deck_selection_review_window.h"
#include "desktop/zira_rezed/proposal_review_fixtures.h"
#include "desktop/zira_rezed/response_review_window.h"
#include "desktop/zira_rezed/zira_rezed_deck_windows.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace proposal_review_fixtures;

// Opens the review window on import results built from the fixtures, then works it through its
// named child widgets: a test selects an entry in proposal_choice or clicks a button, and reads
// labels, button states and the calls the scripted context recorded. open() must run first, since
// enabled() and confirmation() look inside the window_ it sets. The last test leaves open() aside
// and goes through import_returned_answer, which takes an answer file from disk, checks it and
// opens the review under the package window; there a refusal arrives as an exception, not as a
// recorded call.
class ProposalReviewWindowTest : public ::testing::Test {
 protected:
  // answer.json is only named here, not written: the tests look for that name in the source line,
  // and the proposals come from the result passed in.
  QWidget* open(DeckResponseImportResult result) {
    ResponseReviewArguments arguments;
    arguments.result = std::move(result);
    arguments.answer_path = temp_ / "answer.json";
    arguments.request = request();
    arguments.data_root = temp_.path();
    arguments.allowed_definition_refs = {STRIKE_KEY};
    window_ = response_review_window(&parent_, std::move(arguments), context_);
    return window_;
  }
  // Searches all descendants by type and object name together, so a renamed widget or one of
  // another class gives null. The name is printed because every caller fails on this same line.
  template <typename T>
  T* child(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  bool enabled(const char* name) { return child<QPushButton>(window_, name)->isEnabled(); }
  // Null when no confirmation is open, which is how the stopped selection is checked.
  QWidget* confirmation() { return window_->findChild<QWidget*>("deck_selection_review_window"); }

  // Stays ahead of parent_: members are built in order, and Qt needs its QApplication before the
  // first widget.
  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  QWidget parent_;
  ScriptedDesktopContext context_;
  // Turns null once the widget is deleted, so a test can tell a deleted window from one that is
  // only hidden.
  QPointer<QWidget> window_;
};

TEST_F(ProposalReviewWindowTest, EntriesAndButtonsFollowEachProposalsValidation) {
  const Json set = imported();
  // The first proposal passes and the second fails with 3 missing cards, so one window shows both
  // states.
  open(import_result(set, {passing_validation(set, 0), failing_validation(set, 1, 3)}));
  EXPECT_EQ(window_->windowTitle().toStdString(), "Zira Rezed — Returned Proposal Review");
  auto* choice = child<QComboBox>(window_, "proposal_choice");
  ASSERT_EQ(choice->count(), 2);
  EXPECT_EQ(choice->itemText(0).toStdString(), "1. Strike no_crafts — Ready to Build — No missing cards");
  EXPECT_EQ(choice->itemText(1).toStdString(), "2. Strike within_budget — Over Wildcard Budget — 3 missing cards");
  EXPECT_EQ(choice->currentIndex(), 0);
  // The 20 characters are the whole first line with its line break: the file name alone, without
  // the temporary folder.
  EXPECT_EQ(child<QLabel>(window_, "review_source")->text().toStdString().substr(0, 20), "Source: answer.json\n");
  EXPECT_TRUE(enabled("review_play_guide"));
  // A doubled ampersand is Qt's way to show one; a single one would mark a keyboard mnemonic
  // instead.
  EXPECT_EQ(child<QPushButton>(window_, "review_play_guide")->text().toStdString(), "Review Deck && Play Guide");
  EXPECT_TRUE(enabled("copy_proposal_decklist"));
  const std::string detail = child<QPlainTextEdit>(window_, "proposal_detail")->toPlainText().toStdString();
  // 70 is the length of the expected text, which breaks off inside "Ready to Build". Change both
  // together.
  EXPECT_EQ(detail.substr(0, 70), "Strike no_crafts\n\nProposal: No Crafts Required\nTovrin result: Ready to");
  EXPECT_NE(detail.find("Mainboard (4)\n  4 Lightning Strike"), std::string::npos);
  window_->grab().save(QString::fromStdString((testing::test_artifacts() / "proposal_review_window.png").string()));

  choice->setCurrentIndex(1);
  EXPECT_FALSE(enabled("review_play_guide"));
  EXPECT_FALSE(enabled("copy_proposal_decklist"));
  EXPECT_NE(child<QPlainTextEdit>(window_, "proposal_detail")
                ->toPlainText()
                .toStdString()
                .find("Must be fixed before saving\n• Needs 3 rare wildcards."),
            std::string::npos);

  // Back to the passing proposal first: click() does nothing on a disabled button.
  choice->setCurrentIndex(0);
  child<QPushButton>(window_, "copy_proposal_decklist")->click();
  // Stops here if nothing was recorded, as the next line indexes the list. Exactly one call also
  // shows that selecting entries copies nothing.
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0], "copy_text_to_clipboard Deck\n4 Lightning Strike\n");
  EXPECT_EQ(child<QLabel>(window_, "review_status")->text().toStdString(),
            "Complete Arena decklist copied, including every listed land and supported zone. Nothing was saved.");
  // The same click with a failing clipboard. rfind with position 0 is a prefix test, so the cause
  // after the blank line is left open.
  context_.succeed = false;
  child<QPushButton>(window_, "copy_proposal_decklist")->click();
  EXPECT_EQ(context_.calls.back().rfind("error Arena Decklist Not Copied: Tovrin could not copy the complete "
                                        "decklist. Nothing was saved.\n\n",
                                        0),
            0u);
}

// Escape on the open proposal list closes the list; the next one the window.
TEST_F(ProposalReviewWindowTest, EscapeOnTheOpenListClosesOnlyTheList) {
  const Json set = imported();
  open(import_result(set, {passing_validation(set, 0), passing_validation(set, 1)}));
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  child<QComboBox>(window_, "proposal_choice")->showPopup();
  // The list may open only after some events have run, so the test waits for it instead of reading
  // the state at once.
  ASSERT_TRUE(testing::process_events_until([] { return QApplication::activePopupWidget() != nullptr; }));
  // Sent to the list itself, since an open popup is what receives the keys.
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  EXPECT_TRUE(testing::process_events_until([] { return QApplication::activePopupWidget() == nullptr; }));
  ASSERT_FALSE(window_.isNull());
  EXPECT_TRUE(window_->isVisible());
  window_->grab().save(
      QString::fromStdString((testing::test_artifacts() / "proposal_review_after_list_escape.png").string()));
  // Closing may delete the window or just hide it; either counts. isNull() comes first so that a
  // deleted window is not dereferenced.
  QTest::keyClick(window_, Qt::Key_Escape);
  EXPECT_TRUE(testing::process_events_until([&] { return window_.isNull() || !window_->isVisible(); }));
}

TEST_F(ProposalReviewWindowTest, AnAnswerWhoseProposalsAllFailOffersNothing) {
  const Json set = imported();
  open(import_result(set, {failing_validation(set, 0, 1), failing_validation(set, 1, 2)}));
  auto* choice = child<QComboBox>(window_, "proposal_choice");
  EXPECT_EQ(choice->itemText(0).toStdString(), "1. Strike no_crafts — Over Wildcard Budget — 1 missing card");
  for (int i = 0; i < choice->count(); ++i) {
    // Selecting an entry that is already current changes nothing, so that pass checks the state
    // the window opened with; the other checks the state after a switch.
    choice->setCurrentIndex(i);
    EXPECT_FALSE(enabled("review_play_guide")) << i;
    EXPECT_FALSE(enabled("copy_proposal_decklist")) << i;
  }
}

TEST_F(ProposalReviewWindowTest, PlayGuideOpensTheConfirmationAndAReopenReplacesIt) {
  const Json set = imported();
  open(import_result(set, {passing_validation(set, 0), passing_validation(set, 1)}));
  child<QPushButton>(window_, "review_play_guide")->click();
  // Errors are recorded as context calls, so an empty list means the selection went through. The
  // message is built only on failure, when calls[0] exists.
  ASSERT_TRUE(context_.calls.empty()) << context_.calls[0];
  QPointer<QWidget> first = confirmation();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowTitle().toStdString(), "Zira Rezed — Confirm Deck and Briefing");
  EXPECT_TRUE(first->isVisible());

  child<QComboBox>(window_, "proposal_choice")->setCurrentIndex(1);
  child<QPushButton>(window_, "review_play_guide")->click();
  // Waits for the first confirmation to be deleted before counting: one still awaiting deletion
  // would be found as a child and make two.
  testing::process_events_until([&] { return first.isNull(); });
  EXPECT_TRUE(first.isNull());
  const QList<QWidget*> open = window_->findChildren<QWidget*>("deck_selection_review_window");
  ASSERT_EQ(open.size(), 1);
  EXPECT_NE(open[0]->findChild<QLabel*>("confirmation_summary"), nullptr);

  // Closing the review closes its confirmation.
  QPointer<QWidget> second = open[0];
  window_->close();
  // The confirmation is a descendant of the review, and Qt deletes children with their parent, so
  // waiting for the review covers both.
  testing::process_events_until([&] { return window_.isNull(); });
  EXPECT_TRUE(second.isNull());
}

TEST_F(ProposalReviewWindowTest, ABriefingCitingACardOutsideTheDeckStopsTheSelection) {
  Json answer_value = answer();
  // Replaces the cited cards with an array of one object naming shock, while the deck holds only
  // Lightning Strike. The validation passed in still succeeds, so the button is enabled and the
  // stop comes after the click.
  answer_value["proposals"][0]["briefing_draft"]["plan_items"][0]["related_card_refs"] =
      Json::array({{{"logical_card_id", "shock"}}});
  const Json set = imported(answer_value);
  open(import_result(set, {passing_validation(set, 0), passing_validation(set, 1)}));
  child<QPushButton>(window_, "review_play_guide")->click();
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0],
            "error Proposal Selection Stopped: The proposal could not become a selectable revision. Nothing was "
            "saved.\n\nBriefing refers to a card absent from the selected exact revision.");
  EXPECT_EQ(confirmation(), nullptr);
}

// The package window's import: the review opens for an answer of the
// saved request; the bytes never reach the import past the size limit.
TEST_F(ProposalReviewWindowTest, TheImportPathReadsChecksAndOpensTheReview) {
  QWidget package_window;
  DeckBuildRequestPreview preview;
  preview.request = request();
  // A projection of one card: its facts and the legal list share STRIKE_KEY, and Arena id 68500
  // leads to its reference.
  const Json projection{
      {"card_facts", {{STRIKE_KEY, {{"rarity", "uncommon"}, {"color_identity", {"R"}}}}}},
      {"card_refs_by_arena_id", {{"68500", strike_ref()}}},
      {"format_rules", {{"format_id", "standard"}, {"source_state", "current"}, {"legal_card_keys", {STRIKE_KEY}}}}};
  const fs::path answer_file = temp_ / "answer.json";
  testing::write_text_file(answer_file, bytes(answer()));
  // Unlike open(), this gets no validation results, only the file, projection, preview and
  // collection, so both list entries below come from the import's own work.
  import_returned_answer(&package_window, answer_file, projection, preview, contract_fixtures::collection_snapshot(),
                         temp_.path(), context_);
  auto* review = package_window.findChild<QWidget*>("response_review_window");
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->findChild<QComboBox*>("proposal_choice")->count(), 2);

  // Turns a refusal into its message, and an accepted file into "imported", so a wrong outcome
  // shows up as readable text in the comparison.
  const auto refusal = [&](const fs::path& file) -> std::string {
    try {
      import_returned_answer(&package_window, file, projection, preview, contract_fixtures::collection_snapshot(),
                             temp_.path(), context_);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "imported";
  };
  // A sparse file one byte past the limit: refused by its size alone.
  const fs::path huge = temp_ / "huge.json";
  testing::write_text_file(huge, "{");
  // The file would read as "{" followed by zero bytes, which is not JSON; getting the size message
  // instead shows that the size is checked first.
  fs::resize_file(huge, MAX_DECK_RESPONSE_BYTES + 1);
  EXPECT_EQ(refusal(huge), "AI response must be non-empty bytes within the import size limit.");
  Json other = answer();
  // Only the request id differs from the answer accepted above, so the refusal can come from
  // nothing else.
  other["request_id"] = contract_fixtures::OTHER_ID;
  testing::write_text_file(answer_file, bytes(other));
  EXPECT_EQ(refusal(answer_file), "AI response request_id does not match this saved package.");
  // A folder in place of a file is refused as well.
  EXPECT_NE(refusal(temp_.path()).find("Not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace tovrin
