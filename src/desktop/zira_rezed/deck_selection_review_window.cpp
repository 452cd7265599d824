/*
 * Shows one deck selection preview, the deck text, briefing, quick reference and assumptions, and
 * hands that same preview to confirm_deck_selection when the player agrees. The opening function
 * closes any registered predecessor, then builds, registers, shows and focuses the new window.
 * Ticking the consent box enables Save, and save() asks once more before calling the deck code.
 * Copying the decklist runs beside this path and needs neither consent nor a save. Both actions
 * read the stored preview rather than the text on screen.
 */
#include "desktop/zira_rezed/deck_selection_review_window.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <utility>

#include "deckworks/deck_building/arena_decklist.h"
#include "desktop/outer_canvas_wheel.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/deck_proposal_labels.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Returns empty text when the record is not an object or the value is not a string, so a malformed
// briefing leaves a blank area instead of raising a JSON type error.
std::string text_at(const Json& record, std::string_view key) {
  if (!record.is_object()) return "";
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Wrapped text hides the sideways scroll bar because its lines fit the width; unwrapped text keeps
// the bar so long lines stay whole and can be reached.
QPlainTextEdit* read_only_text(QWidget* owner, const char* name, int lines, bool wrap) {
  auto* text = new QPlainTextEdit(owner);
  text->setObjectName(name);
  text->setReadOnly(true);
  text->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  // Fixes the height to a number of text lines plus both frame edges and 8 pixels of slack. With
  // 16-pixel lines and a 1-pixel frame, 14 lines give 224 + 2 + 8 = 234, and unwrapped text adds
  // the scroll bar's height so that the bar does not cover the last line.
  text->setFixedHeight(text->fontMetrics().lineSpacing() * lines + 2 * text->frameWidth() + 8 +
                       (wrap ? 0 : text->horizontalScrollBar()->sizeHint().height()));
  return text;
}

// Keeps its own preview and validation for its whole life, so what is saved is what was displayed.
// The desktop context is held by reference and must outlive the window.
class DeckSelectionReviewWindow : public QWidget {
 public:
  DeckSelectionReviewWindow(QWidget* parent, DeckSelectionPreview preview, Json validation, fs::path data_root,
                            DesktopContext& context)
      : QWidget(parent, Qt::Window),
        preview_(std::move(preview)),
        validation_(std::move(validation)),
        data_root_(std::move(data_root)),
        context_(context) {
    setObjectName("deck_selection_review_window");
    setWindowTitle(DECK_SELECTION_REVIEW_TITLE);
    setFont(desktop_font());
    screen_safe_geometry(this, {820, 720}, {660, 540});
    // Needs preview_ and validation_ already in place, because the labels and text areas are
    // filled while they are being built.
    build();
    close_on_escape(this);
  }

  // Puts the keyboard in the briefing, so arrow and page keys scroll it straight away; valid only
  // after build() has created it.
  void focus_start() { briefing_->setFocus(); }

 private:
  void build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    canvas_ = new QScrollArea(this);
    canvas_->setObjectName("confirmation_canvas");
    // Lets the content follow the viewport's width. With the sideways bar switched off, the
    // word-wrapped labels depend on this to wrap instead of being cut off.
    canvas_->setWidgetResizable(true);
    canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(canvas_);
    auto* content = new QWidget(canvas_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    canvas_->setWidget(content);

    auto* heading = new QLabel("Confirm Deck and Briefing", content);
    heading->setFont(desktop_font(18, true));
    column->addWidget(heading);
    auto* summary = new QLabel(q(deck_confirmation_summary(preview_.revision, validation_)), content);
    summary->setObjectName("confirmation_summary");
    // QLabel otherwise guesses the format and could render markup found in the text; plain text
    // shows the characters as they are. The quick reference and assumptions labels do the same.
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    column->addWidget(summary);

    auto* deck_frame = new QGroupBox("Exact Proposed Deck", content);
    auto* deck_layout = new QVBoxLayout(deck_frame);
    deck_ = read_only_text(deck_frame, "exact_deck_text", 14, false);
    deck_->setPlainText(q(exact_deck_text(json_member(preview_.revision, "zones"))));
    deck_layout->addWidget(deck_);
    column->addWidget(deck_frame);

    auto* briefing_frame = new QGroupBox("Complete Deck Briefing", content);
    auto* briefing_layout = new QVBoxLayout(briefing_frame);
    briefing_ = read_only_text(briefing_frame, "briefing_text", 16, true);
    briefing_->setPlainText(q(text_at(preview_.briefing, "readable_markdown")));
    briefing_layout->addWidget(briefing_);
    column->addWidget(briefing_frame);

    auto* quick_frame = new QGroupBox("Game-Day Quick Reference", content);
    auto* quick_layout = new QVBoxLayout(quick_frame);
    auto* quick =
        new QLabel(q(text_at(json_member(preview_.briefing, "quick_reference"), "readable_markdown")), quick_frame);
    quick->setObjectName("quick_reference");
    quick->setTextFormat(Qt::PlainText);
    quick->setWordWrap(true);
    quick->setTextInteractionFlags(Qt::TextSelectableByMouse);
    quick_layout->addWidget(quick);
    column->addWidget(quick_frame);

    auto* assumptions = new QLabel(q("Assumptions\n" + briefing_assumptions_text(preview_.briefing)), content);
    assumptions->setObjectName("assumptions");
    assumptions->setTextFormat(Qt::PlainText);
    assumptions->setWordWrap(true);
    column->addWidget(assumptions);

    consent_ = new QCheckBox(
        "I reviewed this exact deck and briefing and want Tovrin to save it as the current selected revision.",
        content);
    consent_->setObjectName("consent_box");
    column->addWidget(consent_);
    status_ = new QLabel("Nothing has been saved.", content);
    status_->setObjectName("confirmation_status");
    status_->setWordWrap(true);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    save_ = new QPushButton("Save Reviewed Deck and Briefing", content);
    save_->setObjectName("save_reviewed_deck");
    save_->setStyleSheet(GOLD_BUTTON_STYLE);
    // Reserves the caption's width plus 28 pixels for padding, so a 200-pixel caption gets at
    // least 228 and is not clipped when the row is narrow.
    save_->setMinimumWidth(save_->fontMetrics().horizontalAdvance(save_->text()) + 28);
    // The toggled signal fires only on a change, so the disabled state that matches the unticked
    // box has to be set by hand.
    save_->setEnabled(false);
    auto* copy = new QPushButton("Copy Arena Decklist", content);
    copy->setObjectName("copy_revision_decklist");
    auto* close = new QPushButton("Close", content);
    close->setObjectName("close_confirmation");
    buttons->addWidget(save_);
    buttons->addWidget(copy);
    buttons->addStretch();
    buttons->addWidget(close);
    column->addLayout(buttons);
    column->addStretch();

    // Works in both directions: unticking the box disables Save again.
    QObject::connect(consent_, &QCheckBox::toggled, save_, &QPushButton::setEnabled);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { run_guarded([this] { save(); }); });
    QObject::connect(copy, &QPushButton::clicked, this, [this] { run_guarded([this] { copy_decklist(); }); });
    QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);

    // Comes last because the canvas and both text areas must exist before their wheel handling is
    // wired.
    bind_outer_canvas_wheel(this, canvas_);
    scroll_text_area_before_canvas(deck_, canvas_);
    scroll_text_area_before_canvas(briefing_, canvas_);
  }

  // Declining the question or a failed save returns early, leaving the consent tick and the status
  // line as they were, so the player can try again.
  void save() {
    if (!context_.confirm(this, "Confirm Selected Deck",
                          "Save this exact reviewed deck and briefing?\n\nThe prior revision will remain preserved."))
      return;
    try {
      // The hash and revision id come from the same stored preview as the deck, which ties the
      // confirmation to the revision on display. A revision id that is not a string is passed as
      // empty text.
      confirm_deck_selection(preview_, data_root_, preview_.selection_sha256,
                             text_at(preview_.revision, "revision_id"));
    } catch (const std::exception& error) {
      context_.error(this, "Deck Selection Stopped", QString::fromUtf8(error.what()));
      return;
    }
    // Withdraws the consent that was just used. Unticking already disables Save through the
    // signal, and the direct call below gives the same result without relying on that connection.
    consent_->setChecked(false);
    save_->setEnabled(false);
    status_->setText("Saved and selected. The prior revision remains preserved.");
    context_.info(this, "Deck and Briefing Saved",
                  "The exact reviewed deck revision and briefing were saved and selected. The prior revision "
                  "remains preserved.");
  }

  void copy_decklist() {
    try {
      const std::string decklist = canonical_arena_decklist(preview_.revision);
      // A refused clipboard write is turned into an exception, so it ends in the same error
      // message as a decklist that could not be built, and the success status is not reached.
      if (!context_.copy_text_to_clipboard(q(decklist)))
        throw std::runtime_error("The clipboard did not keep the decklist.");
    } catch (const std::exception& error) {
      context_.error(this, "Arena Decklist Not Copied",
                     q("Tovrin could not copy the complete decklist.\n\n" + std::string(error.what())));
      return;
    }
    status_->setText("Complete Arena decklist copied, including every listed land and supported zone.");
  }

  DeckSelectionPreview preview_;
  Json validation_;
  fs::path data_root_;
  DesktopContext& context_;
  QScrollArea* canvas_ = nullptr;
  QPlainTextEdit* deck_ = nullptr;
  QPlainTextEdit* briefing_ = nullptr;
  QCheckBox* consent_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace

QWidget* deck_selection_review_window(QWidget* parent, DeckSelectionPreview preview, Json validation,
                                      fs::path data_root, DesktopContext& context) {
  // Each review builds a fresh preview: the window always confirms the one
  // it shows, so an older one is closed rather than raised.
  if (QWidget* open = registered_window(parent, DECK_SELECTION_REVIEW_WINDOW_KEY)) open->close();
  // The Qt parent owns the window, so callers must not delete the returned pointer.
  auto* window =
      new DeckSelectionReviewWindow(parent, std::move(preview), std::move(validation), std::move(data_root), context);
  // Registered under the same key that the lookup above uses, so the next call can find this
  // window and close it.
  register_window(parent, DECK_SELECTION_REVIEW_WINDOW_KEY, window);
  window->show();
  window->focus_start();
  return window;
}

}  // namespace tovrin
