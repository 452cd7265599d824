/*
 * Shows the stored briefing of one saved deck at a time in a window that edits nothing. The entry
 * function returns a viewer already open under the parent, or reports that there are no decks, or
 * builds a window on its own copy of the deck list. In that window the position in the combo box
 * leads through choices_ to an entry of saved_decks_, and show_choice writes that deck's two texts
 * into the label and the text box. Both texts pass through one tolerant reader, so a briefing with
 * an unusable field shows as blank.
 */
#include "desktop/zira_rezed/saved_deck_briefing_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/deck_labels.h"

namespace tovrin {
namespace {

// Gives empty text both for a record that is not an object and for a member that is not a string.
// show_choice relies on this when it passes the nested quick_reference on without looking at its
// type.
std::string briefing_text_at(const Json& record, std::string_view key) {
  if (!record.is_object()) return "";
  const Json& value = json_member(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

class SavedDeckBriefingWindow : public QWidget {
 public:
  SavedDeckBriefingWindow(QWidget* parent, std::vector<SavedDeckPair> saved_decks)
      : QWidget(parent, Qt::Window), saved_decks_(std::move(saved_decks)) {
    setObjectName("saved_deck_briefing_window");
    setWindowTitle(SAVED_BRIEFING_TITLE);
    setFont(desktop_font());
    screen_safe_geometry(this, {900, 760}, {680, 540});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* heading = new QLabel("Saved Deck Briefing", this);
    heading->setFont(desktop_font(18, true));
    layout->addWidget(heading);
    auto* help = new QLabel(
        "Choose a saved deck to reopen its complete play guide, including mulligan, matchup and sideboarding "
        "guidance.",
        this);
    help->setWordWrap(true);
    help->setStyleSheet("color: #334155;");
    layout->addWidget(help);

    choice_ = new QComboBox(this);
    choice_->setObjectName("briefing_choice");
    choices_ = saved_revision_choices(saved_decks_);
    // Items are added in the order of choices_, so the combo box position is also the position in
    // choices_. Sorting or filtering one without the other would show the wrong deck.
    for (const auto& [label, index] : choices_) choice_->addItem(q(label));
    layout->addWidget(choice_);

    auto* quick_frame = new QGroupBox("Game-Day Quick Reference", this);
    auto* quick_layout = new QVBoxLayout(quick_frame);
    quick_ = new QLabel(quick_frame);
    quick_->setObjectName("quick_reference");
    quick_->setWordWrap(true);
    quick_->setTextFormat(Qt::PlainText);
    // Mouse selection lets the user copy from a label that cannot be edited.
    quick_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    quick_layout->addWidget(quick_);
    layout->addWidget(quick_frame);

    auto* full_frame = new QGroupBox("Complete Deck Briefing", this);
    auto* full_layout = new QVBoxLayout(full_frame);
    briefing_ = new QPlainTextEdit(full_frame);
    briefing_->setObjectName("briefing_text");
    briefing_->setReadOnly(true);
    briefing_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    briefing_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    briefing_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    full_layout->addWidget(briefing_);
    layout->addWidget(full_frame, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close_button = new QPushButton("Close", this);
    close_button->setObjectName("close_button");
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    QObject::connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    close_on_escape(this);
    // Connected after the items are added, because adding the first item already changes the
    // current index. The first deck is therefore shown by the explicit show_choice(0) below.
    QObject::connect(choice_, &QComboBox::currentIndexChanged, this,
                     [this](int index) { run_guarded([this, index] { show_choice(index); }); });
    show_choice(0);
    briefing_->setFocus();
  }

 private:
  void show_choice(int index) {
    // Qt reports -1 when nothing is selected; that and a position past the end leave the shown
    // texts as they are.
    if (index < 0 || static_cast<std::size_t>(index) >= choices_.size()) return;
    // Two steps: the box position picks a choice, and the choice's second value is the deck's
    // index in saved_decks_. With a choice {label, 2} at position 0, position 0 shows
    // saved_decks_[2].
    const SavedDeckPair& pair = saved_decks_[choices_[static_cast<std::size_t>(index)].second];
    quick_->setText(q(briefing_text_at(json_member(pair.briefing, "quick_reference"), "readable_markdown")));
    briefing_->setPlainText(q(briefing_text_at(pair.briefing, "readable_markdown")));
    briefing_->verticalScrollBar()->setValue(0);
    briefing_->moveCursor(QTextCursor::Start);
  }

  // The window's own copy, so the indexes in choices_ stay valid when the opener later lists its
  // decks again. Neither vector changes after construction.
  std::vector<SavedDeckPair> saved_decks_;
  std::vector<std::pair<std::string, std::size_t>> choices_;
  QComboBox* choice_ = nullptr;
  QLabel* quick_ = nullptr;
  QPlainTextEdit* briefing_ = nullptr;
};

}  // namespace

QWidget* saved_deck_briefing_window(QWidget* parent, const std::vector<SavedDeckPair>& saved_decks,
                                    const std::function<void(QWidget*, const QString&, const QString&)>& info) {
  // This comes before the empty check, so an open viewer is returned even when the new list is
  // empty, and it keeps the decks it was built with.
  if (QWidget* open = existing_window(parent, SAVED_DECK_BRIEFING_WINDOW_KEY)) return open;
  if (saved_decks.empty()) {
    const QString title = "Open Deck Briefing";
    const QString text = "No verified saved deck briefing is available for this Arena profile.";
    if (info) {
      info(parent, title, text);
    } else {
      QMessageBox::information(parent, title, text);
    }
    return nullptr;
  }
  auto* window = new SavedDeckBriefingWindow(parent, saved_decks);
  register_window(parent, SAVED_DECK_BRIEFING_WINDOW_KEY, window);
  window->show();
  return window;
}

}  // namespace tovrin
