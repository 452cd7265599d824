/*
 * Runs the debrief round trip for saved decks: pick a revision, list its games, save a review
 * package for the selected ones, import the returned JSON, show it for confirmation and store it.
 * The window holds each stage's result in an optional, and a later stage refuses to run until the
 * earlier one is filled. Changing the deck, the game selection or the explanation empties them
 * all, so an answer is matched only to the package it was made for. Button states live in one
 * helper object and reach the widgets through a single method. Review dialogs are modeless and
 * therefore work on their own copies.
 */
#include "desktop/debrief/deck_debrief_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

#include "common/files.h"
#include "desktop/debrief/deck_debrief_amendment.h"
#include "desktop/debrief/deck_debrief_listing.h"
#include "desktop/debrief/deck_debrief_widgets.h"
#include "desktop/outer_canvas_wheel.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/deck_labels.h"
#include "desktop/zira_rezed/deck_request_window.h"
#include "desktop/zira_rezed/zira_rezed_deck_windows.h"
#include "state/preferences.h"

namespace tovrin {

namespace {

namespace fs = std::filesystem;

constexpr const char* DEBRIEF_INFO_TITLE = "Plan-Aware Debrief";
std::string std_text(const QString& text) { return text.toStdString(); }

QLabel* slate(const std::string& text, const char* name) {
  auto* label = new QLabel(q(text));
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setStyleSheet("color: #475569;");
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Both callers in the review dialog ask for more than 12 lines (28 and 30), so the minimum height
// is capped at 12; with a line spacing of 15 px that is 15 * 12 + 12 = 192 px. The rest is reached
// by scrolling.
QPlainTextEdit* read_only_text(const std::string& text, int lines, const char* name) {
  auto* view = new QPlainTextEdit(q(text));
  view->setObjectName(name);
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setMinimumHeight(view->fontMetrics().lineSpacing() * std::min(lines, 12) + 12);
  return view;
}

// Builds the dialog but leaves the save button unconnected. show_review finds that button and the
// checkbox by object name, so the names set here and the ones looked up there must change
// together.
QDialog* review_dialog(QWidget* owner, const char* title, WindowSize preferred, WindowSize minimum,
                       const std::string& coaching, const std::string& technical, int lines, const char* tick) {
  auto* dialog = new QDialog(owner, Qt::Window);
  dialog->setObjectName("debrief_review_dialog");
  // Closing destroys the dialog, which is why show_review keeps a QPointer to it instead of
  // relying on the raw pointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setFont(desktop_font());
  auto* column = new QVBoxLayout(dialog);
  auto* tabs = new QTabWidget;
  tabs->setObjectName("debrief_review_tabs");
  tabs->addTab(read_only_text(coaching, lines, "coaching_text"), "Coaching");
  tabs->addTab(read_only_text(technical, lines, "technical_text"), "Technical details");
  column->addWidget(tabs, 1);
  auto* box = new QCheckBox(tick);
  box->setObjectName("debrief_review_confirm");
  column->addWidget(box);
  auto* row = new QHBoxLayout;
  row->addWidget(debrief_button("Save Reviewed Debrief", "save_reviewed_debrief", true));
  auto* cancel = debrief_button("Cancel", "cancel_review");
  row->addWidget(cancel);
  row->addStretch();
  column->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
  screen_safe_geometry(dialog, preferred, minimum);
  return dialog;
}

// Every change of state follows one pattern: update the optionals, tell buttons_ what happened,
// then call apply_buttons. Leaving out the last step would leave the visible buttons out of step
// with buttons_.
class DeckDebriefWindow : public QWidget {
 public:
  DeckDebriefWindow(QWidget* parent, DeckDebriefWindowArguments arguments, DesktopContext& context)
      : QWidget(parent, Qt::Window), arguments_(std::move(arguments)), context_(context) {
    setObjectName("deck_debrief_window");
    setWindowTitle(DECK_DEBRIEF_WINDOW_TITLE);
    setFont(desktop_font());
    // The order matters from here: build fills the deck box from choices_, and refresh_games
    // writes to widgets that build creates.
    choices_ = saved_revision_choices(arguments_.saved_decks);
    build();
    screen_safe_geometry(this, {860, 760}, {680, 560});
    close_on_escape(this);
    refresh_games();
  }

 private:
  // The pair and the positions are set together or not at all, so a caller may test either one.
  // The pair points into arguments_.saved_decks, which therefore must not be changed while a
  // Selection is in use.
  struct Selection {
    const SavedDeckPair* pair = nullptr;
    std::vector<std::size_t> positions;  // oldest stored game first
  };

  void build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("deck_debrief_scroll");
    // The content follows the viewport's width and the horizontal bar is off, so long labels have
    // to wrap to stay readable.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    scroll->setWidget(content);

    auto* heading = new QLabel("Plan-Aware Debrief");
    heading->setFont(desktop_font(18, true));
    column->addWidget(heading);
    auto* intro = new QLabel(
        "Choose a saved deck, then select one or more games to review. Each game is reviewed separately before "
        "combined conclusions.");
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* deck_row = new QHBoxLayout;
    auto* deck_label = new QLabel("Saved deck");
    deck_label->setFont(desktop_font(10, true));
    deck_ = new QComboBox;
    deck_->setObjectName("saved_deck");
    for (const auto& [label, index] : choices_) deck_->addItem(q(label));
    // This placeholder gives the box an index 0 that has no entry in choices_; chosen_pair maps it
    // to null through its range check.
    if (choices_.empty()) deck_->addItem("No verified saved revision");
    deck_row->addWidget(deck_label);
    deck_row->addWidget(deck_, 1);
    column->addLayout(deck_row);

    status_ = slate("Choose a saved deck to see its completed games.", "debrief_status");
    column->addWidget(status_);

    auto* games_frame = new QGroupBox("Games Played with This Deck");
    auto* games_column = new QVBoxLayout(games_frame);
    games_ = new QListWidget;
    games_->setObjectName("debrief_games");
    games_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Room for six rows: a line spacing of 15 px gives 15 * 6 + 16 = 106 px.
    games_->setFixedHeight(games_->fontMetrics().lineSpacing() * 6 + 16);
    games_column->addWidget(games_);
    auto* selection_row = new QHBoxLayout;
    auto* select_all = debrief_button("Select All", "select_all_games");
    auto* select_match = debrief_button("Select This Match", "select_this_match");
    auto* clear = debrief_button("Clear Selection", "clear_game_selection");
    selection_row->addWidget(select_all);
    selection_row->addWidget(select_match);
    selection_row->addWidget(clear);
    selection_row->addStretch();
    games_column->addLayout(selection_row);
    column->addWidget(games_frame);

    auto* explanation_frame = new QGroupBox("Optional Player Explanation — stored as Player input");
    auto* explanation_column = new QVBoxLayout(explanation_frame);
    auto* explanation_hint = new QLabel(
        "Add intent or remembered reasoning that the game evidence cannot establish. Leave blank when there is "
        "nothing to add.");
    explanation_hint->setWordWrap(true);
    explanation_column->addWidget(explanation_hint);
    explanation_ = debrief_four_line_editor("debrief_explanation");
    explanation_column->addWidget(explanation_);
    column->addWidget(explanation_frame);

    review_status_ = slate("Select one or more games. Tovrin will validate the package when you create it.",
                           "debrief_review_status");
    column->addWidget(review_status_);

    auto* package_row = new QHBoxLayout;
    create_ = debrief_button("Create ZIP Package", "create_zip_package", true);
    // Kept local because its enabled state is not managed: copy_text creates a missing package by
    // itself, so the button is useful in any state and reports the problem when no game is
    // selected.
    auto* copy = debrief_button("Copy Text for AI", "copy_text_for_ai");
    import_ = debrief_button("Import Returned Debrief JSON", "import_returned_debrief");
    package_row->addWidget(create_);
    package_row->addWidget(copy);
    package_row->addWidget(import_);
    package_row->addStretch();
    column->addLayout(package_row);
    auto* follow_row = new QHBoxLayout;
    improve_ = debrief_button("Review Suggested Deck Improvement", "review_deck_improvement");
    amend_ = debrief_button("Amend Saved Debrief", "amend_saved_debrief");
    auto* close = debrief_button("Close", "close_debrief");
    follow_row->addWidget(improve_);
    follow_row->addWidget(amend_);
    follow_row->addStretch();
    follow_row->addWidget(close);
    column->addLayout(follow_row);
    column->addStretch();

    bind_outer_canvas_wheel(this, scroll);
    let_widget_scroll_itself(games_);
    let_widget_scroll_itself(explanation_);

    // Wraps a member function without arguments as a slot that runs through run_guarded. The
    // returned lambda copies `this` and the member pointer, so it does not depend on this local
    // helper after build returns. Signal arguments, such as the new deck index, are dropped.
    auto guarded = [this](void (DeckDebriefWindow::*action)()) {
      return [this, action] { run_guarded([this, action] { (this->*action)(); }); };
    };
    // Connected only after the box is filled. Adding the first item already changes the current
    // index, and refresh_games would then run before the other widgets exist.
    QObject::connect(deck_, &QComboBox::currentIndexChanged, this, guarded(&DeckDebriefWindow::refresh_games));
    QObject::connect(games_, &QListWidget::itemSelectionChanged, this, guarded(&DeckDebriefWindow::selection_changed));
    // Only a change of the text itself: Shift, arrows or Ctrl+C must not
    // drop the saved package the player is about to import an answer to.
    QObject::connect(explanation_, &QPlainTextEdit::textChanged, this, [this] {
      run_guarded([this] {
        const QString text = explanation_->toPlainText();
        if (text == explanation_text_) return;
        explanation_text_ = text;
        invalidate_review();
      });
    });
    QObject::connect(select_all, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::select_all));
    QObject::connect(select_match, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::select_this_match));
    QObject::connect(clear, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::clear_selection));
    // create_package takes a flag and returns a result, so it does not fit the guarded helper and
    // gets its own lambda.
    QObject::connect(create_, &QPushButton::clicked, this, [this] { run_guarded([this] { create_package(false); }); });
    QObject::connect(copy, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::copy_text));
    QObject::connect(import_, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::import_answer));
    QObject::connect(improve_, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::review_improvement));
    QObject::connect(amend_, &QPushButton::clicked, this, guarded(&DeckDebriefWindow::amend));
    QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);
  }

  // Copies buttons_ to the four managed buttons. Call it after each transition of buttons_,
  // because nothing else here changes their enabled state.
  void apply_buttons() {
    create_->setEnabled(buttons_.create);
    import_->setEnabled(buttons_.import);
    improve_->setEnabled(buttons_.improve);
    amend_->setEnabled(buttons_.amend);
  }

  // Goes from the box's index through choices_ to the position in saved_decks, since the two lists
  // need not run in parallel. Returns null when nothing is chosen, which covers both index -1 and
  // the placeholder shown for an empty list.
  const SavedDeckPair* chosen_pair() const {
    const int index = deck_->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= choices_.size()) return nullptr;
    return &arguments_.saved_decks[choices_[static_cast<std::size_t>(index)].second];
  }

  // Drops everything derived from the current package, down to the pending improvement.
  // package_positions_ stays, because it is read only after zip_ has been found set, and
  // create_package renews it before setting zip_.
  void clear_review_state() {
    preview_.reset();
    zip_.reset();
    single_.reset();
    multi_.reset();
    improvement_.reset();
  }

  // Starts over for the chosen deck. Old results go first, because package_positions_ indexes the
  // listing that is about to be replaced and must not be used with the new one.
  void refresh_games() {
    clear_review_state();
    buttons_.refreshed();
    apply_buttons();
    {
      // Clearing selected rows can emit itemSelectionChanged, which would run selection_changed in
      // the middle of the refresh.
      const QSignalBlocker block(games_);
      games_->clear();
    }
    // Emptied before the deck is checked, so an early return leaves no rows of the previous deck
    // behind an empty list.
    listing_ = {};
    const SavedDeckPair* pair = chosen_pair();
    if (pair == nullptr) {
      status_->setText("No verified revision is available for this profile.");
      return;
    }
    listing_ = list_debrief_games({arguments_.database, arguments_.card_lookup, arguments_.settings,
                                   arguments_.data_root, pair->revision, pair->briefing});
    // Rows are added in listing order, one item for each row. The methods below rely on that: item
    // i in the widget is listing_.rows[i].
    const QSignalBlocker block(games_);
    for (const CompletedGameAssociationRow& row : listing_.rows)
      games_->addItem(q(debrief_game_label(completed_game_row_json(row))));
    status_->setText(q(listing_.status));
  }

  // Reads the selection from the widget each time instead of caching it. Having no deck and having
  // no selected game both give an empty Selection, so callers need not tell the two apart.
  Selection selection() const {
    Selection chosen;
    chosen.pair = chosen_pair();
    if (chosen.pair == nullptr) return {};
    std::vector<std::size_t> positions;
    for (int i = 0; i < games_->count(); ++i)
      if (games_->item(i)->isSelected()) positions.push_back(static_cast<std::size_t>(i));
    // The widget is read from top to bottom; this puts the positions into the order used for the
    // package, its labels and its associations.
    chosen.positions = debrief_selection_order(std::move(positions));
    if (chosen.positions.empty()) return {};
    return chosen;
  }

  // Builds the label the same way as refresh_games does for the list, so status lines and review
  // dialogs name a game exactly as the player saw it.
  std::string label_at(std::size_t position) const {
    return debrief_game_label(completed_game_row_json(listing_.rows[position]));
  }

  // Makes the player create a new package after the games or the explanation have changed. Files
  // already written stay on disk; only the window's hold on them is dropped.
  void invalidate_review() {
    clear_review_state();
    buttons_.review_invalidated();
    apply_buttons();
    review_status_->setText("The selection changed. Tovrin will validate a fresh package when you create it.");
  }

  // Invalidates first, then works out whether amending is possible. That needs exactly one
  // selected game with a current debrief; with none or several selected the store is not read at
  // all.
  void selection_changed() {
    invalidate_review();
    bool has_current = false;
    const Selection chosen = selection();
    if (chosen.positions.size() == 1) {
      try {
        has_current =
            load_current_debrief(arguments_.data_root, member_text_or_empty(chosen.pair->revision, "profile_id"),
                                 listing_.rows[chosen.positions[0]].game_id)
                .has_value();
      } catch (const std::exception&) {
        has_current = false;  // an unreadable record offers nothing to amend
      }
    }
    buttons_.selection_changed(has_current);
    apply_buttons();
  }

  // Replaces the selection as a single change. With signals blocked, selecting five rows leads to
  // one selection_changed call at the end instead of one for each row, and each such call may read
  // a stored debrief.
  void select_positions(const std::vector<std::size_t>& positions) {
    {
      const QSignalBlocker block(games_);
      games_->clearSelection();
      for (std::size_t position : positions) games_->item(static_cast<int>(position))->setSelected(true);
    }
    // Called by hand because the blocker swallowed the signal; without it an old package would
    // survive the new selection.
    selection_changed();
  }

  void select_all() {
    std::vector<std::size_t> all;
    for (int i = 0; i < games_->count(); ++i) all.push_back(static_cast<std::size_t>(i));
    select_positions(all);
  }

  void clear_selection() { select_positions({}); }

  // Extends the selection to the whole match of the topmost selected game. Further selected games
  // are ignored: with keys A, A, none, B, A and rows 1 and 3 selected, row 1 decides and rows 0, 1
  // and 4 end up selected.
  void select_this_match() {
    int first = -1;
    for (int i = 0; i < games_->count() && first < 0; ++i)
      if (games_->item(i)->isSelected()) first = i;
    if (first < 0) {
      context_.info(this, DEBRIEF_INFO_TITLE, "Choose one game from the match first.");
      return;
    }
    const std::optional<std::string> key =
        debrief_match_key(completed_game_row_json(listing_.rows[static_cast<std::size_t>(first)]));
    if (!key) {
      context_.info(this, DEBRIEF_INFO_TITLE, "Tovrin could not identify a multi-game match for that game.");
      return;
    }
    std::vector<std::size_t> same;
    // `key` holds a value here, so a game without a match key compares unequal and is left out.
    for (std::size_t i = 0; i < listing_.rows.size(); ++i)
      if (debrief_match_key(completed_game_row_json(listing_.rows[i])) == key) same.push_back(i);
    select_positions(same);
  }

  std::vector<std::string> game_ids(const Selection& chosen) const {
    std::vector<std::string> ids;
    for (std::size_t position : chosen.positions) ids.push_back(listing_.rows[position].game_id);
    return ids;
  }

  std::vector<std::string> labels(const Selection& chosen) const {
    std::vector<std::string> out;
    for (std::size_t position : chosen.positions) out.push_back(label_at(position));
    return out;
  }

  // Builds the package, saves it and only then sets zip_. Returns true when the ZIP is on disk.
  // `silent` leaves out just the closing notice, for copy_text, which shows its own; errors are
  // reported either way.
  bool create_package(bool silent) {
    const Selection chosen = selection();
    if (chosen.pair == nullptr) {
      context_.info(this, DEBRIEF_INFO_TITLE, "Choose one or more completed games to review.");
      return false;
    }
    const Json player_context = debrief_player_context(std_text(explanation_->toPlainText()), game_ids(chosen));
    const std::string generated_at = debrief_now_utc(context_);
    DebriefPackagePreview preview;
    try {
      // The listing holds the games' rows; the package their evidence.
      std::vector<Json> games = debrief_whole_games(listing_, chosen.positions);
      // One game goes through the single-game back end and two or more through the multi-game one.
      // import_answer makes the same split by count, so the answer is read as the kind that was
      // asked for.
      if (chosen.positions.size() == 1) {
        const std::size_t position = chosen.positions[0];
        preview = arguments_.backend.preview_package({chosen.pair->revision, chosen.pair->briefing,
                                                      listing_.rows[position].association, std::move(games[0]),
                                                      player_context, generated_at, nullptr});
      } else {
        MultiDebriefPackageInput input{chosen.pair->revision, chosen.pair->briefing, {},     std::move(games),
                                       player_context,        generated_at,          nullptr};
        // Associations follow chosen.positions, the same list the whole games were requested with,
        // so the two can be paired by index.
        for (std::size_t position : chosen.positions) input.associations.push_back(listing_.rows[position].association);
        preview = arguments_.backend.preview_multi_package(input);
      }
    } catch (const std::exception& error) {
      context_.error(this, "Debrief Package Stopped", q(error.what()));
      return false;
    }
    // From here the new preview replaces the old package even if saving fails. zip_ is emptied at
    // the same time, so a failed save leaves import refused and makes copy_text start again,
    // instead of pairing an old ZIP with a new hash.
    preview_ = std::move(preview);
    package_positions_ = chosen.positions;
    zip_.reset();
    buttons_.package_replaced();
    apply_buttons();
    fs::path zip;
    try {
      // The export folder is looked up and validated on each save, so a changed or unusable
      // location shows up here as an error, before zip_ is set.
      const ExportLocation folder = validate_ai_export_location(ai_export_location(arguments_.settings).string(),
                                                                std::nullopt, arguments_.data_root);
      zip = arguments_.backend.save_package(*preview_, folder.folder, preview_->package_sha256);
    } catch (const std::exception& error) {
      context_.error(this, "Debrief Package Stopped", q(error.what()));
      return false;
    }
    zip_ = zip;
    const std::vector<std::string> names = labels(chosen);
    review_status_->setText(q(package_saved_status(names, zip.string())));
    buttons_.package_saved();
    apply_buttons();
    context_.select_export_file(zip);
    if (!silent) context_.info(this, "AI Review Package Saved", q(package_saved_message(names)));
    return true;
  }

  // Uses the saved package if there is one and otherwise creates it silently. Once past this check
  // preview_ is set too, because zip_ is only ever filled after it and both are cleared together.
  void copy_text() {
    if (!zip_ && !create_package(true)) return;
    fs::path text_path;
    std::string text;
    try {
      text_path = arguments_.backend.save_text_companion(*zip_, preview_->package_sha256);
      // Read back from the saved companion, so the clipboard gets the same text as the file the
      // player may attach instead.
      text = read_file(text_path);
    } catch (const std::exception& error) {
      context_.error(this, "AI Text Stopped", q(error.what()));
      return;
    }
    if (auto question = large_debrief_text_question(text)) {
      if (!context_.confirm(this, "Large AI Text", q(*question))) {
        // Declining the large copy still leaves the TXT on disk, so the player is shown where it
        // is.
        context_.select_export_file(text_path);
        return;
      }
    }
    const bool copied = context_.copy_text_to_clipboard(q(text));
    // The file is shown whether or not the clipboard accepted the text, since it is the fallback
    // when copying fails.
    context_.select_export_file(text_path);
    if (!copied) {
      context_.warning(this, "AI Text Saved",
                       q("The complete TXT was saved, but clipboard copying failed. Attach this file instead:\n\n" +
                         text_path.string()));
      return;
    }
    context_.info(this, "AI Text Copied", q(debrief_text_copied_message(preview_->multi_game(), text_path.string())));
  }

  // A chooser supplied in the arguments takes the place of the file dialog. An empty result means
  // the player cancelled, and import_answer then stops without a message.
  std::optional<fs::path> choose_answer() {
    if (arguments_.choose_answer) return arguments_.choose_answer(this);
    const QString file =
        QFileDialog::getOpenFileName(this, "Choose Returned Debrief JSON", QString(), "JSON (*.json);;All files (*)");
    if (file.isEmpty()) return std::nullopt;
    return fs::path(std_text(file));
  }

  // Needs a saved package that still belongs to the selection. Any failure in reading, importing
  // or opening the review is reported in one place, and nothing is stored until the player
  // confirms in the dialog.
  void import_answer() {
    const Selection chosen = selection();
    if (chosen.pair == nullptr || !zip_ || !preview_) {
      context_.info(this, DEBRIEF_INFO_TITLE, "Create the AI review package before importing its returned JSON.");
      return;
    }
    const std::optional<fs::path> file = choose_answer();
    if (!file) return;
    // Taken from the positions recorded with the package, in its order. One position, such as {2},
    // is imported as a single-game answer; {1, 3} as a multi-game one.
    std::vector<GameRevisionAssociation> associations;
    for (std::size_t position : package_positions_) associations.push_back(listing_.rows[position].association);
    const DebriefAnswer kind = associations.size() == 1 ? DebriefAnswer::single_game : DebriefAnswer::multi_game;
    try {
      // The context the package carried, not what the editor holds now.
      const Json player_context = arguments_.backend.read_saved_package(*zip_, preview_->package_sha256).player_context;
      const std::string content = read_debrief_response_file(*file, kind);
      const std::string created_at = debrief_now_utc(context_);
      if (kind == DebriefAnswer::single_game) {
        single_ = import_debrief_response(content, {chosen.pair->revision, chosen.pair->briefing, associations[0],
                                                    player_context, created_at, nullptr});
        open_single_review();
      } else {
        multi_ = import_multi_debrief_response(
            content, {chosen.pair->revision, chosen.pair->briefing, associations, player_context, created_at, nullptr});
        open_multi_review();
      }
    } catch (const std::exception& error) {
      context_.error(this, "Returned Debrief Stopped", q(error.what()));
    }
  }

  // Suggestions can be turned into a deck request only with a collection snapshot. Without one the
  // debrief is still saved, and the status and buttons are told of the difference.
  bool collection_ready() const { return arguments_.snapshot.has_value(); }

  void open_single_review() {
    // Copied because the dialog is modeless: the player can change the selection while it is open,
    // which resets single_. The dialog must still save exactly what it shows.
    const DebriefResponseImport result = *single_;
    const SingleDebriefView view{result.received_sha256, result.response_warnings, result.preview.debrief};
    QDialog* dialog =
        review_dialog(this, "Review Plan-Aware Debrief", {900, 720}, {680, 540}, single_coaching_text(view),
                      single_technical_text(view), 28,
                      "I reviewed this exact debrief and want to save it as the current immutable record.");
    show_review(
        dialog,
        [this, result] {
          confirm_debrief(result.preview, arguments_.data_root,
                          member_text_or_empty(result.preview.debrief, "debrief_id"));
          // A string literal, so the pointer handed back to show_review stays valid after the
          // lambda returns.
          return "The reviewed debrief was saved immutably. No deck or briefing change was made current.";
        },
        [this, result, revision = chosen_pair()->revision] { single_saved(result, revision); });
  }

  // `revision` is the one the answer was imported for, whatever the deck
  // box shows by now.
  void single_saved(const DebriefResponseImport& result, const Json& revision) {
    const Json& suggestions = result.preview.debrief.contains("deck_change_suggestions")
                                  ? result.preview.debrief["deck_change_suggestions"]
                                  : Json::array();
    const bool has_suggestions = suggestions.is_array() && !suggestions.empty();
    review_status_->setText(q(single_debrief_saved_status(member_text_or_empty(result.preview.debrief, "game_id"),
                                                          has_suggestions && !collection_ready())));
    // Keeps the revision and its suggestions together, so review_improvement does not depend on
    // what the deck box shows later.
    if (has_suggestions) improvement_.emplace(Improvement{revision, suggestions});
    buttons_.single_saved(has_suggestions, collection_ready());
    apply_buttons();
  }

  // The multi-game counterpart of open_single_review, with the same copying of result and
  // revision. Here the suggestions belong to the whole batch and not to one debrief.
  void open_multi_review() {
    const MultiDebriefResponseImport result = *multi_;
    MultiDebriefView view{result.batch_id,
                          result.received_sha256,
                          result.game_ids,
                          result.game_summaries,
                          {},
                          result.combined_summary,
                          sideboard_summary_json(result.sideboard_summary),
                          result.overall_recommendations,
                          result.response_warnings,
                          result.sample_size_statement};
    // Fills the member left empty in the initialiser above, since the view wants the bare debriefs
    // and the import holds them inside previews.
    for (const DebriefPreview& preview : result.previews) view.debriefs.push_back(preview.debrief);
    // Pairs each game id with its list label, so the coaching text can name games the way the
    // window does.
    std::vector<std::pair<std::string, std::string>> game_labels;
    for (std::size_t position : package_positions_)
      game_labels.emplace_back(listing_.rows[position].game_id, label_at(position));
    QDialog* dialog =
        review_dialog(this, "Review Multi-Game Plan-Aware Debrief", {920, 740}, {700, 560},
                      multi_coaching_text(view, game_labels), multi_technical_text(view), 30,
                      "I reviewed this exact multi-game debrief and want to save it as an immutable local record.");
    show_review(
        dialog,
        [this, result] {
          confirm_multi_debrief(result, arguments_.data_root, result.batch_id);
          return "The reviewed multi-game debrief was saved immutably. No deck or briefing change was made current.";
        },
        [this, result, revision = chosen_pair()->revision] {
          const bool has_suggestions =
              result.deck_change_suggestions.is_array() && !result.deck_change_suggestions.empty();
          review_status_->setText(
              q(multi_debrief_saved_status(result.game_ids.size(), has_suggestions && !collection_ready())));
          if (has_suggestions) improvement_.emplace(Improvement{revision, result.deck_change_suggestions});
          buttons_.multi_saved(has_suggestions, collection_ready());
          apply_buttons();
        });
  }

  // The review dialog's save: the tick first, then `confirm` (which throws
  // the back end's sentence and returns the saved message), then `saved`.
  // A refused save leaves the dialog open.
  void show_review(QDialog* dialog, std::function<const char*()> confirm, std::function<void()> saved) {
    auto* box = dialog->findChild<QCheckBox*>("debrief_review_confirm");
    // Becomes null once the dialog is destroyed. The slot shows messages before it closes the
    // dialog, so it checks this again at the end.
    QPointer<QDialog> guard(dialog);
    // The dialog is the connection's context object, so the slot is disconnected with it and
    // `box`, its child, stays valid whenever the slot starts.
    QObject::connect(dialog->findChild<QPushButton*>("save_reviewed_debrief"), &QPushButton::clicked, dialog,
                     [this, guard, box, confirm, saved] {
                       run_guarded([&] {
                         if (!box->isChecked()) {
                           context_.info(guard, "Confirm Debrief",
                                         "Review the debrief and select the confirmation checkbox first.");
                           return;
                         }
                         const char* message = nullptr;
                         try {
                           message = confirm();
                         } catch (const std::exception& error) {
                           context_.error(guard, "Debrief Save Stopped", q(error.what()));
                           return;
                         }
                         context_.info(guard, "Debrief Saved", message);
                         // Reached only after confirm returned without throwing, so the window's
                         // status, buttons and pending improvement change only for a debrief that
                         // was really stored.
                         saved();
                         if (guard) guard->close();
                       });
                     });
    pin_and_show(dialog);
  }

  // Shows without blocking, so the main window stays usable and the caller continues at once.
  // Raising and activating bring the dialog in front of its owner.
  void pin_and_show(QDialog* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  }

  // Opens the deck request window with the saved suggestions as its initial text. Does nothing
  // unless a reviewed debrief with suggestions was saved and a snapshot is available.
  void review_improvement() {
    if (!improvement_ || !arguments_.snapshot) return;
    DeckRequestWindowArguments request;
    request.snapshot = *arguments_.snapshot;
    request.data_root = arguments_.data_root;
    request.card_lookup_path = arguments_.card_lookup;
    request.settings_path = arguments_.settings;
    request.initial_revision = improvement_->revision;
    request.initial_request_text = improvement_request_text(improvement_->suggestions);
    // Offers all saved revisions under the labels used in the deck box; the index leads back to
    // the matching entry in saved_decks.
    for (const auto& [label, index] : choices_)
      request.saved_revisions.push_back({label, arguments_.saved_decks[index].revision});
    open_deck_request_window(this, std::move(request), context_);
  }

  void amend();

  struct Improvement {
    Json revision;
    Json suggestions;
  };

  DeckDebriefWindowArguments arguments_;
  // Held by reference, so the context must outlive the window.
  DesktopContext& context_;
  // Label shown in the deck box, and the index of its pair in arguments_.saved_decks.
  std::vector<std::pair<std::string, std::size_t>> choices_;
  // Parallel to the items of games_, row for row. Replace both together, as refresh_games does.
  DebriefListing listing_;
  std::optional<DebriefPackagePreview> preview_;
  // The rows of listing_ that the current package was built from. Valid only while zip_ is set,
  // because a refresh replaces the listing.
  std::vector<std::size_t> package_positions_;
  // Set only after a successful save, and then preview_ holds the matching hash.
  std::optional<fs::path> zip_;
  std::optional<DebriefResponseImport> single_;
  std::optional<MultiDebriefResponseImport> multi_;
  std::optional<Improvement> improvement_;
  DebriefButtons buttons_;
  // The explanation at its last real change, used to ignore signals that leave the text as it was.
  // It starts out empty, like the editor.
  QString explanation_text_;

  QComboBox* deck_ = nullptr;
  QLabel* status_ = nullptr;
  QListWidget* games_ = nullptr;
  QPlainTextEdit* explanation_ = nullptr;
  QLabel* review_status_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* improve_ = nullptr;
  QPushButton* amend_ = nullptr;
};

// Loads the debrief again instead of trusting the button state, since the stored record may have
// changed after the game was selected. A record that cannot be read is reported here, while
// selection_changed quietly treats it as absent.
void DeckDebriefWindow::amend() {
  const Selection chosen = selection();
  if (chosen.positions.size() != 1) return;
  const std::string game_id = listing_.rows[chosen.positions[0]].game_id;
  std::optional<Json> current;
  try {
    current =
        load_current_debrief(arguments_.data_root, member_text_or_empty(chosen.pair->revision, "profile_id"), game_id);
  } catch (const std::exception& error) {
    context_.error(this, "Debrief Amendment Stopped", q(error.what()));
    return;
  }
  if (!current) {
    context_.info(this, "Debrief Amendment", "This game has no saved debrief to amend.");
    return;
  }
  // The dialog's callback may run much later, so it holds the label through a QPointer and skips
  // the update if the label is gone.
  QPointer<QLabel> status(review_status_);
  QDialog* dialog =
      debrief_amendment_dialog(this, std::move(*current), game_id, arguments_.data_root, context_, [status, game_id] {
        if (status) status->setText(q("Versioned Player-context amendment saved for game " + game_id + "."));
      });
  pin_and_show(dialog);
}

}  // namespace

// Binds the back end to the functions that do the real work. The window calls them only through
// this struct, so a caller can supply others.
DeckDebriefBackend system_deck_debrief_backend() {
  DeckDebriefBackend backend;
  backend.preview_package = preview_debrief_package;
  backend.preview_multi_package = preview_multi_debrief_package;
  backend.save_package = save_confirmed_debrief_package;
  backend.save_text_companion = save_debrief_text_companion;
  backend.read_saved_package = read_saved_debrief_package;
  return backend;
}

// Keeps one window per parent. If one is already registered it is returned as it is, and the new
// arguments are not used; otherwise the new window is registered before it is shown.
QWidget* deck_debrief_window(QWidget* parent, DeckDebriefWindowArguments arguments, DesktopContext& context) {
  if (QWidget* open = existing_window(parent, DECK_DEBRIEF_WINDOW_KEY)) return open;
  auto* window = new DeckDebriefWindow(parent, std::move(arguments), context);
  register_window(parent, DECK_DEBRIEF_WINDOW_KEY, window);
  window->show();
  return window;
}

// The returned function keeps a reference to the context, which must outlive it. Arguments not
// assigned here, such as the back end and the answer chooser, stay as DeckDebriefWindowArguments
// initialises them.
std::function<void(QWidget* hub, const DebriefOpening& opening)> deck_debrief_opener(DesktopContext& context) {
  return [&context](QWidget* hub, const DebriefOpening& opening) {
    DeckDebriefWindowArguments arguments;
    arguments.saved_decks = opening.saved_decks;
    arguments.data_root = opening.paths.data_root;
    arguments.database = opening.paths.database;
    arguments.settings = opening.paths.settings;
    arguments.card_lookup = opening.paths.card_lookup;
    arguments.snapshot = opening.snapshot;
    deck_debrief_window(hub, std::move(arguments), context);
  };
}

}  // namespace tovrin
