// The deck confirmation window on Qt's offscreen platform over a
// temporary data root: the summary and exact deck, the consent box that
// gates the save, a saved revision moving the deck's current.json, a
// second save refused as stale, the decklist copy, the wheel over a text
// area that cannot move handed to the canvas; and the window's texts.
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "desktop/zira_rezed/deck_proposal_labels.h"
#include "desktop/zira_rezed/deck_selection_review_window.h"
#include "desktop/zira_rezed/proposal_review_fixtures.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace proposal_review_fixtures;

// Each test opens a window from a selection_preview through deck_selection_review_window and finds
// its widgets by object name with child. What the window does is then read in three places: the
// status label, the questions and messages kept in context_.calls, and the files under the
// temporary root. Replies to questions are scripted beforehand in context_.confirm_answers. calls
// grows until a test clears it, so an index such as calls[1] counts from the last clear.
class DeckConfirmationWindowTest : public ::testing::Test {
 protected:
  template <typename T>
  T* child(const char* name) {
    // A Qt object name is the only link between test and widget, so renaming a widget in the
    // window breaks these lookups.
    return testing::named_child<T>(window_, name);
  }
  QPushButton* save() { return child<QPushButton>("save_reviewed_deck"); }
  std::string status() { return child<QLabel>("confirmation_status")->text().toStdString(); }

  // Members are initialised in the order they are declared, so the application is fetched before
  // parent_, because Qt needs a QApplication before the first QWidget is made.
  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  QWidget parent_;
  ScriptedDesktopContext context_;
  // The QPointer does not own the window; it turns null by itself if the widget is deleted.
  QPointer<QWidget> window_;
};

// One window is taken through refusal, save and second save in that order. Each stage relies on
// the files and the check box as the stage before left them.
TEST_F(DeckConfirmationWindowTest, ConsentGatesTheSaveAndASecondSaveIsStale) {
  const DeckSelectionPreview preview = selection_preview('a');
  window_ = deck_selection_review_window(&parent_, preview, contract_fixtures::deck_validation_result(), temp_.path(),
                                         context_);
  EXPECT_EQ(window_->windowTitle().toStdString(), "Zira Rezed — Confirm Deck and Briefing");
  EXPECT_EQ(child<QLabel>("confirmation_summary")->text().toStdString(),
            "Format: Standard · Mode: Best-of-Three\nMainboard: 4 · Sideboard: 0 · Commanders: 0 · Companions: 0\n"
            "Tovrin result: Ready to Build");
  EXPECT_EQ(child<QPlainTextEdit>("exact_deck_text")->toPlainText().toStdString(),
            "Commanders (0)\nCompanions (0)\nMainboard (4)\n  4 Lightning Strike\nSideboard (0)");
  EXPECT_EQ(child<QLabel>("assumptions")->text().toStdString(), "Assumptions\n• The opponent plays creatures.");
  EXPECT_EQ(status(), "Nothing has been saved.");
  window_->grab().save(QString::fromStdString((testing::test_artifacts() / "deck_confirmation_window.png").string()));

  auto* canvas = child<QScrollArea>("confirmation_canvas");
  // The canvas is scrolled to its end so that the second picture shows the part the first one cuts
  // off.
  canvas->verticalScrollBar()->setValue(canvas->verticalScrollBar()->maximum());
  window_->grab().save(
      QString::fromStdString((testing::test_artifacts() / "deck_confirmation_window_bottom.png").string()));

  auto* consent = child<QCheckBox>("consent_box");
  EXPECT_FALSE(save()->isEnabled());
  consent->setChecked(true);
  EXPECT_TRUE(save()->isEnabled());
  // Clearing the box has to disable the button again; a button that was only ever switched on
  // would pass the check above.
  consent->setChecked(false);
  EXPECT_FALSE(save()->isEnabled());

  // "No" to the question writes nothing.
  consent->setChecked(true);
  // No answer has been scripted yet, and the confirmation then counts as a refusal: only the
  // question is recorded and no message follows it.
  save()->click();
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0],
            "confirm Confirm Selected Deck: Save this exact reviewed deck and briefing?\n\nThe "
            "prior revision will remain preserved.");
  // The folder is built from the profile id and the deck id inside the preview, so the check looks
  // where this very deck would be saved.
  const fs::path deck =
      deck_profile_folder(temp_.path(), contract_fixtures::PROFILE_ID) / preview.revision["deck_id"].get<std::string>();
  EXPECT_FALSE(fs::exists(deck / "current.json"));

  context_.calls.clear();
  // One Yes is scripted for one click. With calls cleared, entry 0 is the question again and entry
  // 1 is the outcome.
  context_.confirm_answers = {true};
  save()->click();
  ASSERT_EQ(context_.calls.size(), 2u);
  EXPECT_EQ(context_.calls[1],
            "info Deck and Briefing Saved: The exact reviewed deck revision and briefing were saved "
            "and selected. The prior revision remains preserved.");
  // The pointer file has to name the revision that was previewed, not merely exist.
  const Json pointer = read_json_file((deck / "current.json").string());
  EXPECT_EQ(pointer["revision_id"], preview.revision["revision_id"]);
  // A successful save takes the consent back, so the button is disabled until the box is ticked
  // anew.
  EXPECT_FALSE(consent->isChecked());
  EXPECT_FALSE(save()->isEnabled());
  EXPECT_EQ(status(), "Saved and selected. The prior revision remains preserved.");
  ASSERT_EQ(list_current_deck_revisions(temp_.path(), contract_fixtures::PROFILE_ID).pairs.size(), 1u);

  context_.calls.clear();
  context_.confirm_answers = {true};
  // The same window still holds the preview made before the first save, while current.json has
  // moved on since. The box must be ticked again because the save cleared it.
  consent->setChecked(true);
  save()->click();
  ASSERT_EQ(context_.calls.size(), 2u);
  EXPECT_EQ(context_.calls[1],
            "error Deck Selection Stopped: Selection preview is stale; current deck revision "
            "changed before confirmation.");
  // The refusal appears only as an error message; the status line keeps the text of the save that
  // did succeed.
  EXPECT_EQ(status(), "Saved and selected. The prior revision remains preserved.");
}

TEST_F(DeckConfirmationWindowTest, CopiesTheRevisionsDecklistAndHandsAStuckWheelToTheCanvas) {
  window_ = deck_selection_review_window(&parent_, selection_preview('c'), contract_fixtures::deck_validation_result(),
                                         temp_.path(), context_);
  child<QPushButton>("copy_revision_decklist")->click();
  ASSERT_EQ(context_.calls.size(), 1u);
  EXPECT_EQ(context_.calls[0], "copy_text_to_clipboard Deck\n4 Lightning Strike\n");
  EXPECT_EQ(status(), "Complete Arena decklist copied, including every listed land and supported zone.");

  // The window is made small so that its content is taller than the canvas, and events are run to
  // let the layout settle. Without a scroll range the wheel checks below would have nothing to
  // move.
  window_->resize(700, 560);
  testing::process_events_for(50);
  auto* canvas = child<QScrollArea>("confirmation_canvas");
  QScrollBar* bar = canvas->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Starting at the bottom leaves the canvas room to move up.
  bar->setValue(bar->maximum());
  auto* deck = child<QPlainTextEdit>("exact_deck_text");
  // The deck text is at its top: a step up scrolls the canvas instead.
  const int before = bar->value();
  // In Qt a wheel delta of 120 is one notch, positive when turned up, and a smaller scroll bar
  // value means nearer the top.
  testing::send_wheel(deck->viewport(), 120);
  EXPECT_LT(bar->value(), before);
  // Over any other widget the wheel scrolls the canvas.
  const int middle = bar->value();
  // The canvas has just moved up from its maximum, so there is room for this notch down to raise
  // the value.
  testing::send_wheel(child<QCheckBox>("consent_box"), -120);
  EXPECT_GT(bar->value(), middle);
}

TEST(DeckConfirmationTextsTest, ZoneTotalsNamesAndAssumptions) {
  // Mainboard holds 20 named cards and 2 whose card_ref has no name, so its total is 20 + 2 = 22
  // and the nameless row reads "Unknown card".
  Json zones{{"commanders", Json::array()},
             {"companions", Json::array()},
             {"mainboard", Json::array({{{"card_ref", {{"canonical_name", "Mountain"}}}, {"quantity", 20}},
                                        {{"card_ref", Json::object()}, {"quantity", 2}}})},
             {"sideboard", Json::array({{{"card_ref", {{"canonical_name", "Shock"}}}, {"quantity", 3}}})}};
  EXPECT_EQ(
      exact_deck_text(zones),
      "Commanders (0)\nCompanions (0)\nMainboard (22)\n  20 Mountain\n  2 Unknown card\nSideboard (3)\n  3 Shock");
  const Json revision{{"zones", zones}, {"format_id", "standard_brawl"}, {"play_mode", "not_applicable"}};
  EXPECT_EQ(deck_confirmation_summary(revision, Json{{"overall_result", "pass_within_budget"}}),
            "Format: Standard Brawl · Mode: Not Applicable\nMainboard: 22 · Sideboard: 3 · Commanders: 0 · "
            "Companions: 0\nTovrin result: Ready Within Wildcard Budget");
  // Empty records must still give a summary. Only the first 14 characters are compared, which
  // leaves the rest of the fallback text open.
  EXPECT_EQ(deck_confirmation_summary(Json::object(), Json::object()).substr(0, 14), "Format: Unknow");
  EXPECT_EQ(briefing_assumptions_text(Json{{"assumptions", Json::array()}}), "None stated.");
  // The heading "Assumptions" seen in the window is not part of this function's text, which holds
  // just the bullets.
  EXPECT_EQ(briefing_assumptions_text(Json{{"assumptions", {"One.", "Two."}}}), "• One.\n• Two.");
}

}  // namespace
}  // namespace tovrin
