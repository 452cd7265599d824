/*
 * Builds the request page, gathers its choices and turns them into a reviewed request that can go
 * on to the AI package. build() creates the widgets, and apply_defaults() fills them and then
 * connects the path and format handlers. Review collects a BuildRequestForm, converts it with
 * build_request_input and gives the result to review_state_; Continue hands the preview held there
 * to the opener's callback. Changing the build path or format, or a failed review, goes through
 * invalidate(), which resets the review state and updates the status and buttons from it.
 */
#include "desktop/zira_rezed/deck_request_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>
#include <utility>

#include "common/clock.h"
#include "deckworks/deck_building/deck_build_request.h"
#include "desktop/outer_canvas_wheel.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/build_request_form.h"
#include "state/contract_envelope.h"

namespace tovrin {

namespace {

std::string s(const QString& text) { return text.toStdString(); }

template <std::size_t N>
bool has_value(const std::array<LabelledValue, N>& choices, std::string_view value) {
  for (const LabelledValue& choice : choices)
    if (choice.value == value) return true;
  return false;
}

QLabel* hint(const char* text, const char* colour = "#475569") {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setWordWrap(true);
  label->setStyleSheet(QString("color: %1;").arg(colour));
  return label;
}

// The widgets belong to their Qt parents, so the raw pointers kept here are for access and are not
// deleted by this class. context_ is a reference and must outlive the window.
class DeckRequestWindow : public QWidget {
 public:
  DeckRequestWindow(QWidget* parent, DeckRequestWindowArguments arguments, DesktopContext& context)
      : QWidget(parent, Qt::Window), arguments_(std::move(arguments)), context_(context) {
    setObjectName("deck_request_window");
    setWindowTitle(DECK_REQUEST_WINDOW_TITLE);
    setFont(desktop_font());
    // build() has to come before apply_defaults(), which uses the widgets it creates. The
    // constructor's own parameter has been moved from by now, so the code reads arguments_
    // instead.
    build();
    screen_safe_geometry(this, {790, 760}, {640, 560});
    apply_defaults();
    close_on_escape(this);
  }

  void focus_request() { request_text_->setFocus(); }

 private:
  void build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setObjectName("deck_request_scroll");
    // The page takes the width of the viewport, so wrapped labels reflow with the window. The
    // vertical bar is always shown, which keeps that width from jumping when the page's height
    // changes.
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll_);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    scroll_->setWidget(content);

    auto* heading = new QLabel("Build Request");
    heading->setFont(desktop_font(18, true));
    column->addWidget(heading);
    const std::string snapshot_id = member_text_or_empty(arguments_.snapshot, "snapshot_id");
    const std::string profile_id = member_text_or_empty(arguments_.snapshot, "profile_id");
    auto* scope = new QLabel(q("Collection snapshot: " + snapshot_id + "\nArena profile scope: " + profile_id));
    scope->setObjectName("request_scope");
    scope->setStyleSheet("color: #5d6570;");
    column->addWidget(scope);

    auto* paths = new QGroupBox("1. Choose a build path");
    auto* path_row = new QVBoxLayout(paths);
    path_group_ = new QButtonGroup(this);
    for (const LabelledValue& path : BUILD_PATH_CHOICES) {
      auto* radio = new QRadioButton(q(path.label));
      radio->setObjectName(q("path_" + std::string(path.value)));
      path_group_->addButton(radio);
      path_buttons_[std::string(path.value)] = radio;
      path_row->addWidget(radio);
    }
    column->addWidget(paths);

    auto* choice_row = new QHBoxLayout;
    format_ = new QComboBox;
    format_->setObjectName("request_format");
    // The label is shown and the value is kept as item data. form() and apply_defaults() work with
    // the data, so a label can be reworded without changing what the request stores.
    for (const LabelledValue& format : FORMAT_CHOICES) format_->addItem(q(format.label), q(format.value));
    play_mode_ = new QComboBox;
    play_mode_->setObjectName("request_play_mode");
    for (const LabelledValue& mode : PLAY_MODE_CHOICES) play_mode_->addItem(q(mode.label), q(mode.value));
    // They share the width; their longest labels would not fit it side by
    // side at the window's minimum size.
    for (QComboBox* box : {format_, play_mode_}) {
      box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      box->setMinimumContentsLength(14);
    }
    choice_row->addWidget(new QLabel("Format"));
    choice_row->addWidget(format_, 1);
    choice_row->addWidget(new QLabel("Play Mode"));
    choice_row->addWidget(play_mode_, 1);
    column->addLayout(choice_row);

    auto* describe = new QGroupBox("2. Describe the result you want");
    auto* describe_column = new QVBoxLayout(describe);
    request_text_ = new QPlainTextEdit;
    request_text_->setObjectName("request_text");
    request_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    request_text_->setFixedHeight(request_text_->fontMetrics().lineSpacing() * 4 + 12);
    describe_column->addWidget(request_text_);
    column->addWidget(describe);

    build_preferences(column);
    build_budget_and_outcomes(column);
    build_starting_deck(column);

    status_ = new QLabel(q(INITIAL_REQUEST_STATUS));
    status_->setObjectName("request_status");
    status_->setWordWrap(true);
    status_->setStyleSheet("color: #334155;");
    // Room for six lines is reserved, so a status up to that length doesn't push the buttons down.
    status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 6 + 6);
    column->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    review_ = new QPushButton("Review Build Request");
    review_->setObjectName("review_build_request");
    continue_ = new QPushButton("Continue to AI Package");
    continue_->setObjectName("continue_to_ai_package");
    auto* close = new QPushButton("Close");
    close->setObjectName("close_request");
    buttons->addWidget(review_);
    buttons->addWidget(continue_);
    buttons->addStretch();
    buttons->addWidget(close);
    column->addLayout(buttons);

    // The accent style drops the platform's button margins; keep the
    // labels whole.
    for (QPushButton* button : {review_, continue_})
      button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 28);
    // Exceptions other than the two types review() catches itself leave it and reach run_guarded.
    QObject::connect(review_, &QPushButton::clicked, this, [this] { run_guarded([this] { review(); }); });
    QObject::connect(continue_, &QPushButton::clicked, this, [this] { run_guarded([this] { continue_on(); }); });
    QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);

    // The wheel scrolls the page wherever it is, so no combo box changes
    // under it; only the pasted deck box scrolls itself.
    bind_outer_canvas_wheel(this, scroll_);
    let_widget_scroll_itself(reference_text_);
  }

  // A group whose boxes uncheck each other, yet can be left empty: a
  // non-exclusive button group and a handler.
  void add_exclusive_group(QGridLayout* grid, int& row, const char* title, const std::string_view* labels,
                           std::size_t count, std::vector<QCheckBox*>& boxes) {
    grid->addWidget(new QLabel(title), row++, 0, 1, 6);
    auto* group = new QButtonGroup(this);
    group->setExclusive(false);
    for (std::size_t i = 0; i < count; ++i) {
      auto* box = new QCheckBox(q(labels[i]));
      box->setObjectName(q("preference_" + std::string(labels[i])));
      group->addButton(box);
      boxes.push_back(box);
      grid->addWidget(box, row, static_cast<int>(i));
      // The handler refers to the caller's vector, not a copy, so boxes must be a member that
      // lives as long as the window; a local vector would dangle. This also lets the first box
      // clear later ones, which are added after its handler is connected.
      QObject::connect(box, &QCheckBox::toggled, this, [&boxes, box](bool checked) {
        // Unchecking another box fires its own toggled(false). Without this return, that handler
        // would in turn uncheck the box just chosen: with the first box on and the third clicked,
        // both would end up off.
        if (!checked) return;
        for (QCheckBox* other : boxes)
          if (other != box) other->setChecked(false);
      });
    }
    ++row;
  }

  void add_boxes(QGridLayout* grid, int& row, const char* title, const std::string_view* labels, std::size_t count,
                 int per_row, std::vector<QCheckBox*>& boxes) {
    grid->addWidget(new QLabel(title), row++, 0, 1, 6);
    for (std::size_t i = 0; i < count; ++i) {
      auto* box = new QCheckBox(q(labels[i]));
      box->setObjectName(q("preference_" + std::string(labels[i])));
      boxes.push_back(box);
      grid->addWidget(box, row + static_cast<int>(i) / per_row, static_cast<int>(i) % per_row);
    }
    // Rounds up to whole rows: 7 boxes at 3 to a row take (7 + 3 - 1) / 3 = 3 rows, so the next
    // title doesn't land on a partly filled row.
    row += (static_cast<int>(count) + per_row - 1) / per_row;
  }

  void build_preferences(QVBoxLayout* column) {
    auto* group = new QGroupBox("3. Optional preferences - leave blank or unchecked for no preference");
    auto* grid = new QGridLayout(group);
    int row = 0;
    // Three to a row: six columns would make the page wider than a window
    // on a small screen, cutting off the text at its right edge.
    add_boxes(grid, row, "Colors", COLOR_CHOICES.data(), COLOR_CHOICES.size(), 3, colors_);
    add_boxes(grid, row, "Archetype", ARCHETYPE_CHOICES.data(), ARCHETYPE_CHOICES.size(), 3, archetypes_);
    add_exclusive_group(grid, row, "Pace", PACE_CHOICES.data(), PACE_CHOICES.size(), pace_);
    add_exclusive_group(grid, row, "Complexity", COMPLEXITY_CHOICES.data(), COMPLEXITY_CHOICES.size(), complexity_);
    add_exclusive_group(grid, row, "Rotation tolerance", ROTATION_CHOICES.data(), ROTATION_CHOICES.size(), rotation_);
    add_boxes(grid, row, "Mechanics or themes", MECHANIC_CHOICES.data(), MECHANIC_CHOICES.size(), 3, mechanics_);

    typal_row_ = new QWidget;
    auto* typal = new QHBoxLayout(typal_row_);
    typal->setContentsMargins(0, 0, 0, 0);
    auto* typal_label = new QLabel("Creature type for Typal / Tribal (for example, Elves or Dragons)");
    typal_label->setWordWrap(true);
    typal->addWidget(typal_label);
    creature_type_ = new QLineEdit;
    creature_type_->setObjectName("creature_type");
    typal->addWidget(creature_type_, 1);
    grid->addWidget(typal_row_, row++, 0, 1, 6);
    typal_row_->setVisible(false);
    // The row follows whichever box comes last in MECHANIC_CHOICES, because add_boxes appends in
    // list order. An entry added behind it would take over showing the creature type field.
    QObject::connect(mechanics_.back(), &QCheckBox::toggled, typal_row_, &QWidget::setVisible);

    grid->addWidget(new QLabel("Favorite cards - optional names"), row++, 0, 1, 6);
    grid->addWidget(hint("Enter one or more card names, separated by commas."), row++, 0, 1, 6);
    favorites_ = new QLineEdit;
    favorites_->setObjectName("favorite_cards");
    grid->addWidget(favorites_, row++, 0, 1, 6);
    grid->addWidget(new QLabel("Commander - optional name"), row++, 0, 1, 6);
    commander_ = new QLineEdit;
    commander_->setObjectName("commander");
    grid->addWidget(commander_, row++, 0, 1, 6);
    column->addWidget(group);
  }

  void build_budget_and_outcomes(QVBoxLayout* column) {
    auto* budget = new QGroupBox("4. Wildcard budget — blank means Unknown, zero means none");
    auto* budget_row = new QHBoxLayout(budget);
    for (const char* rarity : {"common", "uncommon", "rare", "mythic"}) {
      std::string heading = rarity;
      // Works for a lower-case ASCII first letter, which the four literals have: "rare" is shown
      // as "Rare". The map key and object name keep the lower-case word.
      heading[0] = static_cast<char>(heading[0] - 'a' + 'A');
      budget_row->addWidget(new QLabel(q(heading)));
      auto* entry = new QLineEdit;
      entry->setObjectName(q(std::string("budget_") + rarity));
      budget_row->addWidget(entry);
      budget_[rarity] = entry;
    }
    column->addWidget(budget);

    auto* outcomes = new QGroupBox("5. Proposal outcomes");
    auto* outcome_column = new QVBoxLayout(outcomes);
    for (const LabelledValue& outcome : OUTCOME_CHOICES) {
      auto* box = new QCheckBox(q(outcome.label));
      box->setObjectName(q("outcome_" + std::string(outcome.value)));
      box->setChecked(outcome.value != "ambitious_upgrade");
      outcome_column->addWidget(box);
      // Pairs in a vector keep the order of OUTCOME_CHOICES for form(); a map would sort the
      // outcomes by word.
      outcomes_.emplace_back(std::string(outcome.value), box);
    }
    column->addWidget(outcomes);
  }

  void build_starting_deck(QVBoxLayout* column) {
    auto* group = new QGroupBox("6. Choose a starting deck when needed");
    auto* box = new QVBoxLayout(group);
    box->addWidget(hint("If you chose Describe a deck, you can skip this section."));
    box->addWidget(new QLabel("Where did the inspiration deck come from? (optional)"));
    box->addWidget(
        hint("Paste the webpage URL or enter a short note such as \u2018friend's deck.\u2019 Tovrin records "
             "this for context but does not open or download the page."));
    reference_source_ = new QLineEdit;
    reference_source_->setObjectName("reference_source");
    box->addWidget(reference_source_);
    box->addWidget(new QLabel("Decklist or Draft/Sealed pool"));
    box->addWidget(
        hint("Paste the complete export from Arena. For Draft or Sealed, Tovrin will treat the exported "
             "deck and sideboard together as your available pool. A partial list is okay for inspiration "
             "if you explain what is missing in your request above."));
    reference_text_ = new QPlainTextEdit;
    reference_text_->setObjectName("reference_text");
    reference_text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    reference_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reference_text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reference_text_->setFixedHeight(reference_text_->fontMetrics().lineSpacing() * 8 + 12);
    box->addWidget(reference_text_);
    box->addWidget(new QLabel("Saved deck to improve"));
    saved_revision_ = new QComboBox;
    saved_revision_->setObjectName("saved_revision");
    // This entry takes index 0, so saved_revisions[i] sits at index i + 1. form() and
    // apply_defaults() both rely on that shift; another fixed entry or a sorted box would make
    // them pick the wrong deck.
    saved_revision_->addItem("Choose a saved revision");
    for (const SavedRevisionChoice& choice : arguments_.saved_revisions) saved_revision_->addItem(q(choice.label));
    box->addWidget(saved_revision_);
    if (arguments_.withheld_revision_count > 0) {
      auto* withheld = new QLabel(q(std::to_string(arguments_.withheld_revision_count) +
                                    " saved deck record(s) were withheld because verification failed."));
      withheld->setObjectName("withheld_revisions");
      withheld->setStyleSheet("color: #9a3412;");
      box->addWidget(withheld);
    }
    column->addWidget(group);
  }

  void apply_defaults() {
    const Json* initial = arguments_.initial_revision ? &*arguments_.initial_revision : nullptr;
    // Both words must be in BUILD_PATH_CHOICES: for an unknown one, operator[] would add a null
    // button to the map, and setChecked would be called through it.
    path_buttons_[initial ? "improve_existing_revision" : "describe_deck"]->setChecked(true);
    std::string format = "standard";
    std::string mode = "best_of_one";
    if (initial) {
      // The revision's format and mode are taken over only if the lists have them. Otherwise the
      // defaults stay, since findData would return -1 and leave the box with nothing chosen.
      if (has_value(FORMAT_CHOICES, member_text_or_empty(*initial, "format_id")))
        format = member_text_or_empty(*initial, "format_id");
      if (has_value(PLAY_MODE_CHOICES, member_text_or_empty(*initial, "play_mode")))
        mode = member_text_or_empty(*initial, "play_mode");
      const std::string revision_id = member_text_or_empty(*initial, "revision_id");
      // When no saved revision has this id, the box stays on its placeholder and form() sets no
      // existing revision.
      for (std::size_t i = 0; i < arguments_.saved_revisions.size(); ++i)
        if (member_text_or_empty(arguments_.saved_revisions[i].revision, "revision_id") == revision_id)
          saved_revision_->setCurrentIndex(static_cast<int>(i) + 1);
    }
    format_->setCurrentIndex(format_->findData(q(format)));
    play_mode_->setCurrentIndex(play_mode_->findData(q(mode)));
    request_text_->setPlainText(q(arguments_.initial_request_text));
    // Runs after the initial text and the format are in place, because it reads both and may
    // replace the text.
    apply_request_text_for_format();
    apply_path();
    apply_buttons();

    // Connected after the defaults are set, so that filling the page doesn't run invalidate().
    // Switching the path toggles two radio buttons, one off and one on; the early return makes the
    // handler act once, for the one that came on.
    QObject::connect(path_group_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
      if (!checked) return;
      apply_path();
      invalidate();
    });
    QObject::connect(format_, &QComboBox::currentIndexChanged, this, [this] {
      apply_request_text_for_format();
      invalidate();
    });
  }

  std::string chosen_path() const {
    for (const auto& [value, button] : path_buttons_)
      if (button->isChecked()) return value;
    return "describe_deck";
  }

  // Disabling a field leaves its content in place, so it is still there when the user returns to a
  // path that uses it.
  void apply_path() {
    const PathEnabling enabling = enabling_for_path(chosen_path());
    reference_source_->setEnabled(enabling.reference_editable);
    reference_text_->setEnabled(enabling.reference_editable);
    saved_revision_->setEnabled(enabling.revision_selectable);
  }

  void apply_request_text_for_format() {
    const QString current = request_text_->toPlainText();
    // No value means the present text stays. It is not simply set again, as setPlainText resets
    // the cursor and clears the undo history.
    if (auto text = review_state_.request_text_for_format(s(current), s(format_->currentData().toString())))
      request_text_->setPlainText(q(*text));
  }

  // The state goes first, because the status text and the buttons are both read from it.
  void invalidate() {
    review_state_.invalidate();
    status_->setText(q(review_state_.status()));
    apply_buttons();
  }

  // The gold style marks the next step: Review until a review stands, then Continue.
  void apply_buttons() {
    const bool reviewed = review_state_.can_continue();
    review_->setStyleSheet(reviewed ? QString() : GOLD_BUTTON_STYLE);
    continue_->setEnabled(reviewed);
    continue_->setStyleSheet(reviewed ? GOLD_BUTTON_STYLE : QString());
  }

  // Returns the visible labels, not separate codes, so rewording a choice also changes the value
  // put into the form.
  static std::vector<std::string> checked(const std::vector<QCheckBox*>& boxes) {
    std::vector<std::string> labels;
    for (QCheckBox* box : boxes)
      if (box->isChecked()) labels.push_back(s(box->text()));
    return labels;
  }
  // Meant for the groups whose handler allows one checked box at most. With none checked the
  // result is empty, which stands for no preference.
  static std::string checked_one(const std::vector<QCheckBox*>& boxes) {
    std::vector<std::string> labels = checked(boxes);
    return labels.empty() ? std::string() : labels.front();
  }

  BuildRequestForm form() const {
    BuildRequestForm form;
    form.build_path = chosen_path();
    form.format_id = s(format_->currentData().toString());
    form.play_mode = s(play_mode_->currentData().toString());
    form.request_text = s(request_text_->toPlainText());
    form.colors = checked(colors_);
    form.archetypes = checked(archetypes_);
    form.pace = checked_one(pace_);
    form.complexity = checked_one(complexity_);
    form.rotation_tolerance = checked_one(rotation_);
    form.mechanics = checked(mechanics_);
    form.creature_type = s(creature_type_->text());
    form.favorite_cards = s(favorites_->text());
    form.commander = s(commander_->text());
    // Entries are passed on as typed, without parsing, so a blank stays distinct from "0"; the
    // group's title gives the two different meanings.
    for (const auto& [rarity, entry] : budget_) form.wildcard_budget[rarity] = s(entry->text());
    // Removes whatever the form starts with, so the list holds just the checked outcomes and is
    // empty when none is checked.
    form.outcomes.clear();
    for (const auto& [value, box] : outcomes_)
      if (box->isChecked()) form.outcomes.push_back(value);
    form.reference_source = s(reference_source_->text());
    form.reference_text = s(reference_text_->toPlainText());
    const int chosen = saved_revision_->currentIndex();
    // Index 0 is the placeholder and -1 would mean no choice; both leave existing_revision
    // untouched. Index 1 stands for saved_revisions[0].
    if (chosen > 0) form.existing_revision = arguments_.saved_revisions[static_cast<std::size_t>(chosen) - 1].revision;
    return form;
  }

  void review() {
    try {
      // build_request_input finishes before review_state_ is called, so an input it refuses leaves
      // the earlier review standing until stop() drops it. The time is taken from the context at
      // this moment, not when the window opened.
      review_state_.review(build_request_input(form(), arguments_.snapshot, utc_iso_z(context_.now())));
      status_->setText(q(review_state_.status()));
    } catch (const DeckRequestError& error) {
      stop(error.what());
    } catch (const ContractValidationError& error) {
      stop(error.what());
    }
    apply_buttons();
  }

  // The review is invalidated before the message is shown, so the buttons are already up to date
  // while the user reads it. message points into the caught exception and is valid just within the
  // handler that calls this.
  void stop(const char* message) {
    invalidate();
    context_.error(this, "Build Request Review Stopped", QString::fromUtf8(message));
  }

  // Without a preview there is nothing to hand on, so the call ends even if it didn't come from an
  // enabled button. The callback may be empty, in which case a click does nothing.
  void continue_on() {
    if (!review_state_.preview()) return;
    if (arguments_.open_package_window) arguments_.open_package_window(this, *review_state_.preview());
  }

  DeckRequestWindowArguments arguments_;
  DesktopContext& context_;
  BuildRequestReview review_state_;
  QScrollArea* scroll_ = nullptr;
  QButtonGroup* path_group_ = nullptr;
  std::map<std::string, QRadioButton*> path_buttons_;
  QComboBox* format_ = nullptr;
  QComboBox* play_mode_ = nullptr;
  QPlainTextEdit* request_text_ = nullptr;
  // The handlers made in add_exclusive_group refer to pace_, complexity_ and rotation_ directly,
  // so these vectors must remain members.
  std::vector<QCheckBox*> colors_, archetypes_, pace_, complexity_, rotation_, mechanics_;
  QWidget* typal_row_ = nullptr;
  QLineEdit* creature_type_ = nullptr;
  QLineEdit* favorites_ = nullptr;
  QLineEdit* commander_ = nullptr;
  std::map<std::string, QLineEdit*> budget_;
  std::vector<std::pair<std::string, QCheckBox*>> outcomes_;
  QLineEdit* reference_source_ = nullptr;
  QPlainTextEdit* reference_text_ = nullptr;
  QComboBox* saved_revision_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* review_ = nullptr;
  QPushButton* continue_ = nullptr;
};

}  // namespace

// If the parent already has this window, the open one is returned and the new arguments are
// dropped, so they don't change what it shows. A new window is registered under the same key,
// which is how the next call finds it.
QWidget* deck_request_window(QWidget* parent, DeckRequestWindowArguments arguments, DesktopContext& context) {
  if (QWidget* open = existing_window(parent, DECK_REQUEST_WINDOW_KEY)) return open;
  auto* window = new DeckRequestWindow(parent, std::move(arguments), context);
  register_window(parent, DECK_REQUEST_WINDOW_KEY, window);
  window->show();
  window->focus_request();
  return window;
}

}  // namespace tovrin
