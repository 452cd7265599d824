/*
 * Lets the player browse the proposals of one imported answer and act on the one shown. The chosen
 * index passes through show_proposal(), which records it, fills the detail text and enables the
 * two action buttons only if the validation allows selection. Both actions then work from that
 * recorded index: one copies the decklist, the other builds a selection preview and opens the
 * confirmation window on it. The result, request and paths stay in the window's arguments
 * throughout.
 */
#include "desktop/zira_rezed/response_review_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "common/clock.h"
#include "deckworks/deck_building/arena_decklist.h"
#include "deckworks/deck_building/deck_selection.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/deck_proposal_labels.h"
#include "desktop/zira_rezed/deck_selection_review_window.h"

namespace tovrin {
namespace {

// A shared null value for the accessors that return references. It is static because a reference
// to a local would dangle after the return.
const Json& nothing() {
  static const Json none;
  return none;
}

// Proposals and validations are paired by position, and the accessors below do the bounds checks
// for the other methods.
class ResponseReviewWindow : public QWidget {
 public:
  ResponseReviewWindow(QWidget* parent, ResponseReviewArguments arguments, DesktopContext& context)
      : QWidget(parent, Qt::Window), arguments_(std::move(arguments)), context_(context) {
    setObjectName("response_review_window");
    setWindowTitle(RESPONSE_REVIEW_TITLE);
    setFont(desktop_font());
    screen_safe_geometry(this, {790, 650}, {640, 520});
    build();
    close_on_escape(this);
    // Called by hand because the list is filled before its signal is connected, so the first item
    // becoming current triggers nothing. With no proposals it returns at once, leaving the detail
    // empty and both buttons disabled.
    show_proposal(0);
  }

  void focus_start() { choice_->setFocus(); }

 private:
  const Json& proposals() const { return json_member(arguments_.result.proposal_set, "proposals"); }
  // A proposals value that is not an array counts as zero, which also makes proposal() return null
  // for every index.
  std::size_t proposal_count() const { return proposals().is_array() ? proposals().size() : 0; }
  const Json& proposal(std::size_t i) const { return i < proposal_count() ? proposals()[i] : nothing(); }
  // There may be fewer validations than proposals: with three proposals and two validations, index
  // 2 gives null, and that null is what the selectable check receives.
  const Json& validation(std::size_t i) const {
    return i < arguments_.result.validations.size() ? arguments_.result.validations[i] : nothing();
  }

  void build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    auto* heading = new QLabel("Returned Proposal Review", this);
    heading->setFont(desktop_font(18, true));
    column->addWidget(heading);
    // Shows the file name alone, without its folders.
    auto* source = new QLabel(
        q("Source: " + arguments_.answer_path.filename().string() +
          "\nThe AI response was treated as untrusted input and checked against the exact local collection, card "
          "facts, format rules, and wildcard budget. Nothing has been saved."),
        this);
    source->setObjectName("review_source");
    source->setTextFormat(Qt::PlainText);
    source->setWordWrap(true);
    column->addWidget(source);

    choice_ = new QComboBox(this);
    choice_->setObjectName("proposal_choice");
    choice_->setEditable(false);
    // Labels count from 1 while list positions count from 0, so the item at index 0 is labelled as
    // proposal 1. Items are added in proposal order, which lets the list index serve directly as
    // the proposal index.
    for (std::size_t i = 0; i < proposal_count(); ++i)
      choice_->addItem(q(proposal_choice_label(i + 1, proposal(i), arguments_.request, validation(i))));
    column->addWidget(choice_);

    detail_ = new QPlainTextEdit(this);
    detail_->setObjectName("proposal_detail");
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // About 22 lines at the preferred size; the window's minimum may show fewer.
    detail_->setMinimumHeight(detail_->fontMetrics().lineSpacing() * 8);
    column->addWidget(detail_, 1);

    status_ = new QLabel("Nothing has been copied or saved.", this);
    status_->setObjectName("review_status");
    status_->setWordWrap(true);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    // "&&": a single ampersand would be taken as a keyboard mnemonic.
    guide_ = new QPushButton("Review Deck && Play Guide", this);
    guide_->setObjectName("review_play_guide");
    guide_->setStyleSheet(GOLD_BUTTON_STYLE);
    // The measured text still holds both ampersands although one is drawn, so the reserved width
    // is slightly generous.
    guide_->setMinimumWidth(guide_->fontMetrics().horizontalAdvance(guide_->text()) + 28);
    guide_->setEnabled(false);
    copy_ = new QPushButton("Copy Arena Decklist", this);
    copy_->setObjectName("copy_proposal_decklist");
    copy_->setEnabled(false);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("close_review");
    buttons->addWidget(guide_);
    buttons->addWidget(copy_);
    buttons->addStretch();
    buttons->addWidget(close);
    column->addLayout(buttons);

    // Connected after the list is filled, so adding items does not call show_proposal() while the
    // window is half built.
    QObject::connect(choice_, &QComboBox::currentIndexChanged, this,
                     [this](int index) { run_guarded([this, index] { show_proposal(index); }); });
    QObject::connect(guide_, &QPushButton::clicked, this, [this] { run_guarded([this] { review_guide(); }); });
    QObject::connect(copy_, &QPushButton::clicked, this, [this] { run_guarded([this] { copy_decklist(); }); });
    QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);
  }

  void show_proposal(int index) {
    // Qt reports -1 when nothing is selected, so the sign is tested before the cast to an unsigned
    // type. A rejected index leaves the previous proposal on display.
    if (index < 0 || static_cast<std::size_t>(index) >= proposal_count()) return;
    // The buttons act on this index instead of asking the list again, so they always match the
    // proposal in the detail text.
    shown_ = static_cast<std::size_t>(index);
    detail_->setPlainText(q(proposal_review_detail(proposal(shown_), validation(shown_), arguments_.request,
                                                   json_member(arguments_.result.proposal_set, "response_warnings"))));
    detail_->moveCursor(QTextCursor::Start);
    // One result drives both buttons, so a proposal that cannot be selected can still be read but
    // neither copied nor taken further.
    const bool selectable = proposal_is_selectable(validation(shown_));
    guide_->setEnabled(selectable);
    copy_->setEnabled(selectable);
  }

  // Gathers the shown proposal and its context into a selection input, builds a preview and opens
  // the confirmation window. The selectable check is repeated here so the method does not rely on
  // the button's state.
  void review_guide() {
    if (!proposal_is_selectable(validation(shown_))) return;
    DeckSelectionInput input;
    input.proposal_set = arguments_.result.proposal_set;
    input.validation = validation(shown_);
    input.request = arguments_.request;
    const Json& id = json_member(proposal(shown_), "proposal_id");
    input.selected_proposal_id = id.is_string() ? id.get<std::string>() : std::string();
    input.allowed_definition_refs = arguments_.allowed_definition_refs;
    input.existing_revision = arguments_.existing_revision;
    // The time is read from the context's clock at the click, so reviewing the same proposal again
    // gets a fresh timestamp.
    input.selected_at_utc = utc_iso_z(context_.now());
    // Declared outside the try block so the preview outlives it, and optional so that no empty
    // preview has to be constructed first.
    std::optional<DeckSelectionPreview> preview;
    try {
      // Only invalid_argument is reported here as a proposal that cannot be selected; other
      // exceptions leave this method and reach the run_guarded call around it.
      preview.emplace(preview_deck_selection(input));
    } catch (const std::invalid_argument& error) {
      context_.error(
          this, "Proposal Selection Stopped",
          q("The proposal could not become a selectable revision. Nothing was saved.\n\n" + std::string(error.what())));
      return;
    }
    // The preview is moved because it is not needed again, while the validation and data root stay
    // in this window for the next review. This window becomes the parent of the confirmation.
    deck_selection_review_window(this, std::move(*preview), validation(shown_), arguments_.data_root, context_);
  }

  void copy_decklist() {
    if (!proposal_is_selectable(validation(shown_))) return;
    try {
      // Built from the proposal itself, so copying needs no selection preview. A failure here and
      // a refused clipboard write share the error message below.
      const std::string decklist = canonical_arena_proposal_decklist(proposal(shown_));
      if (!context_.copy_text_to_clipboard(q(decklist)))
        throw std::runtime_error("The clipboard did not keep the decklist.");
    } catch (const std::exception& error) {
      context_.error(
          this, "Arena Decklist Not Copied",
          q("Tovrin could not copy the complete decklist. Nothing was saved.\n\n" + std::string(error.what())));
      return;
    }
    status_->setText(
        "Complete Arena decklist copied, including every listed land and supported zone. Nothing was "
        "saved.");
  }

  ResponseReviewArguments arguments_;
  DesktopContext& context_;
  // Zero is a real index only when there is at least one proposal; the bounds-checked accessors
  // cover the empty case.
  std::size_t shown_ = 0;
  QComboBox* choice_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* guide_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace

// Takes the arguments by value and moves them into the window, which belongs to its Qt parent.
QWidget* response_review_window(QWidget* parent, ResponseReviewArguments arguments, DesktopContext& context) {
  // A new import replaces the review of an older one instead of raising it.
  if (QWidget* open = registered_window(parent, DECK_RESPONSE_REVIEW_WINDOW_KEY)) open->close();
  auto* window = new ResponseReviewWindow(parent, std::move(arguments), context);
  register_window(parent, DECK_RESPONSE_REVIEW_WINDOW_KEY, window);
  window->show();
  window->focus_start();
  return window;
}

}  // namespace tovrin
