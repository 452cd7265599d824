/*
 * Builds the package builder's form and ties its controls to one BuilderModel. A user's action
 * changes the model, refills a list if its rows have changed, and ends in sync(), which writes the
 * model's state back to the controls apart from the combo boxes, date fields and list rows. Those
 * writes are made with signals blocked, so they do not return as user input. Before the window
 * exists, builder_window_data loads the games and numbers them with the help of the notes. For
 * creation the window passes itself to create_package, which asks its questions and reports
 * through the methods at the end.
 */
#include "desktop/ai_package/builder_window.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "desktop/ai_package/builder_labels.h"
#include "desktop/ai_package/package_dialogs.h"
#include "desktop/dashboard_data.h"
#include "desktop/date_picker.h"
#include "desktop/outer_canvas_wheel.h"
#include "desktop/qt_text.h"
#include "desktop/window_services.h"
#include "state/note_association.h"
#include "state/preferences.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Like the two helpers below, this returns a widget without a parent; the caller has to add it to
// a layout, whose widget then owns it.
QLabel* grey(std::string_view text, const char* name = nullptr) {
  auto* label = new QLabel(q(text));
  label->setWordWrap(true);
  label->setStyleSheet("color: #5d6570;");
  if (name) label->setObjectName(name);
  return label;
}

QCheckBox* check_box(std::string_view text, const char* name, bool ticked) {
  auto* box = new QCheckBox(q(text));
  box->setObjectName(name);
  // Set before the caller connects anything, so the opening tick does not run a handler.
  box->setChecked(ticked);
  return box;
}

QPushButton* button(const char* text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  return b;
}

// The result uses the model's own row numbers, as both lists are filled in the order of the
// model's labels.
std::set<std::size_t> selected_rows(const QListWidget* list) {
  std::set<std::size_t> rows;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) rows.insert(static_cast<std::size_t>(i));
  return rows;
}

void show_rows(QListWidget* list, const std::set<std::size_t>& rows) {
  // Without the block each setSelected would report a half-finished selection to the model, and
  // for notes it would also overwrite the status text.
  const QSignalBlocker block(list);
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSelected(rows.count(static_cast<std::size_t>(i)) > 0);
}

// Each numbered game takes the place of its unnumbered copy.
void replace_numbered(Json& games, const Json& numbered) {
  if (!games.is_array()) return;
  const auto by_id = games_by_id(numbered);
  // Games are matched by id, so the order and length of the list stay as they were, and a game
  // without a numbered copy is left alone.
  for (Json& game : games)
    if (const auto found = by_id.find(id_text(json_member(game, "game_id"))); found != by_id.end())
      game = *found->second;
}

}  // namespace

Json builder_window_data(const BuilderWindowArguments& arguments) {
  // The rows of the games: their evidence is read at creation, for the
  // chosen games only.
  Json data = _data(arguments.dashboard_index, DASHBOARD_GAME_ROWS);
  const NoteStore store(arguments.notes);
  try {
    // Both reconciliations come before the notes are listed, because the session numbers below are
    // worked out from those notes.
    store.reconcile_arena_profile_scopes(builder_game_source(data));
    store.reconcile_session_numbers(json_member(data, "games").is_array() ? data["games"] : Json::array());
  } catch (const std::exception&) {
    // An unavailable notes file lists no notes; the window still opens.
  }
  Json notes = Json::array();
  for (PlayerNote& note : store.list()) notes.push_back(std::move(note));
  const Json numbered = games_with_note_session_numbers(builder_game_source(data), notes);
  // The key is tested first because indexing a missing key would add it to the data with a null
  // value. Both lists take their numbers from the same result, so a game shown in either has the
  // same one.
  if (data.contains("games")) replace_numbered(data["games"], numbered);
  if (data.contains("coaching_games")) replace_numbered(data["coaching_games"], numbered);
  return data;
}

BuilderWindow* builder_window(QWidget* parent, const BuilderWindowArguments& arguments, DesktopContext& context) {
  // Each parent has one builder at a time. A second call returns the open window as it stands: the
  // new arguments are ignored and no data is loaded. The cast relies on this key being registered
  // for a BuilderWindow.
  if (QWidget* existing = existing_window(parent, BUILDER_WINDOW_KEY)) return static_cast<BuilderWindow*>(existing);
  auto* window = new BuilderWindow(parent, arguments, context, builder_window_data(arguments));
  register_window(parent, BUILDER_WINDOW_KEY, window);
  screen_safe_geometry(window, BUILDER_WINDOW_SIZE, BUILDER_WINDOW_MINIMUM);
  window->show();
  restore_window(window);
  return window;
}

// The parent owns the window and deletes it with itself, while Qt::Window still makes it a
// separate top-level window.
BuilderWindow::BuilderWindow(QWidget* parent, BuilderWindowArguments arguments, DesktopContext& context, Json data)
    : QWidget(parent, Qt::Window), arguments_(std::move(arguments)), context_(context), model_(std::move(data)) {
  setObjectName("builder_window");
  setWindowTitle(BUILDER_TITLE);
  // An empty settings path counts as none, so the tests of settings() further on need to check
  // just one case.
  if (arguments_.settings && arguments_.settings->empty()) arguments_.settings.reset();
  // The stored privacy choice goes into the model before sync(), so the right radio button is on
  // from the start.
  if (settings()) model_.set_privacy(opponent_name_privacy(*settings()));
  // sync() touches widgets from all the frames, so it can run only after the whole form has been
  // built.
  build();
  sync();
  // The deck comes first: the keyboard starts there.
  deck_->setFocus();
}

void BuilderWindow::build() {
  auto* outer = new QVBoxLayout(this);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("builder_scroll");
  scroll_->setWidgetResizable(true);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  scroll_->setWidget(page);
  // The page scrolls inside this area, while the status and button bar is added to the outer
  // layout below it and so stays in view.
  outer->addWidget(scroll_, 1);

  // The choices are fixed when the model is made, so this hint is decided once and needs no update
  // in sync().
  if (model_.choices().empty()) {
    auto* frame = new QGroupBox("Before You Play");
    frame->setObjectName("before_you_play");
    auto* inner = new QVBoxLayout(frame);
    auto* text = new QLabel(BEFORE_YOU_PLAY_TEXT);
    text->setWordWrap(true);
    text->setStyleSheet("color: #8b2f21;");
    inner->addWidget(text);
    // The button is made only when there is a callback, so its handler can call it without a test.
    if (arguments_.diagnostics) {
      auto* diagnostics = button("Open Arena Log Diagnostics", "open_diagnostics");
      connect(diagnostics, &QPushButton::clicked, this, [this] { arguments_.diagnostics(); });
      inner->addWidget(diagnostics, 0, Qt::AlignLeft);
    }
    layout->addWidget(frame);
  }
  layout->addWidget(build_columns());
  layout->addWidget(build_notes_frame());
  layout->addWidget(build_goals_frame());
  layout->addWidget(build_privacy_frame());
  layout->addWidget(build_evidence_frame());
  layout->addWidget(build_advanced_frame());
  advanced_button_ = button("Show Advanced Options", "advanced_button");
  connect(advanced_button_, &QPushButton::clicked, this, [this] {
    model_.toggle_advanced();
    sync();
  });
  layout->addWidget(advanced_button_, 0, Qt::AlignLeft);
  layout->addWidget(
      grey("Saving a Player Note does not modify an existing ZIP. AI packages are fixed snapshots and must "
           "be recreated to include new notes."));
  layout->addStretch(1);

  auto* bar = new QHBoxLayout;
  review_status_ = new QLabel;
  review_status_->setObjectName("review_status");
  review_status_->setWordWrap(true);
  bar->addWidget(review_status_, 1);
  auto* zip = button("Copy ZIP File", "copy_zip");
  zip->setStyleSheet(GOLD_BUTTON_STYLE);
  auto* text = button("Copy Single-Game Text", "copy_text");
  auto* exports = button("Open AI Exports", "open_exports");
  // The build's own failures (a full disk, say) leave nothing written;
  // they are told, never thrown into the toolkit.
  auto guarded_create = [this](const char* handoff) {
    try {
      create(handoff);
    } catch (const std::exception& failure) {
      context_.error(this, "AI Package Not Created", q(failure.what()));
    }
  };
  // The helper is captured by copy because it is a local of build() and is gone by the time a
  // button is clicked.
  connect(zip, &QPushButton::clicked, this, [guarded_create] { guarded_create("zip"); });
  connect(text, &QPushButton::clicked, this, [guarded_create] { guarded_create("single_game_text"); });
  connect(exports, &QPushButton::clicked, this, [this] {
    try {
      // The folder is worked out anew on each click, and a failure to do so is shown as a message
      // instead of leaving the slot as an exception.
      context_.open_folder(builder_export_folder(CreationPaths{.output_root = arguments_.output_root,
                                                               .settings = settings(),
                                                               .installation_folder = arguments_.installation_folder,
                                                               .data_root = arguments_.data_root,
                                                               .dashboard_index = std::nullopt}));
    } catch (const std::exception& failure) {
      context_.error(this, "AI Exports", q(failure.what()));
    }
  });
  bar->addWidget(zip);
  bar->addWidget(text);
  bar->addWidget(exports);
  outer->addLayout(bar);
}

QWidget* BuilderWindow::build_columns() {
  auto* box = new QWidget;
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  // The combo is passed as a reference to the member pointer, so this helper both creates the
  // widget and stores it in the window.
  auto column = [&](int at, const char* title, QComboBox*& combo, const char* name) {
    grid->addWidget(new QLabel(title), 0, at);
    combo = new QComboBox;
    combo->setObjectName(name);
    // A combo box can normally take focus from the wheel; this policy leaves it to click and Tab.
    // The event filter then sends the wheel to the page.
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->installEventFilter(this);
    grid->addWidget(combo, 1, at);
  };
  column(0, "Deck", deck_, "deck_choice");
  column(1, "Games to Include", scope_, "scope_choice");
  column(2, "Coaching Response Style", style_, "style_choice");
  // The combos are filled before their signals are connected, since adding the first item changes
  // the current text. The model is therefore not told of the opening entries, and the first scope
  // and style must agree with its starting "current_session" and "balanced".
  for (const std::string& label : model_.deck_labels()) deck_->addItem(q(label));
  for (const LabelledChoice& scope : SCOPE_LABELS) scope_->addItem(q(scope.label));
  for (std::string_view style : BUILDER_STYLES) style_->addItem(q(choice_by_id(STYLE_LABELS, style)->label));
  scope_help_ = grey("", "scope_help");
  style_help_ = grey("", "style_help");
  grid->addWidget(scope_help_, 2, 1);
  grid->addWidget(style_help_, 2, 2);

  auto* dates = new QHBoxLayout;
  from_ = new QLineEdit;
  from_->setObjectName("date_from");
  to_ = new QLineEdit;
  to_->setObjectName("date_to");
  from_button_ = button("", "date_from_button");
  to_button_ = button("", "date_to_button");
  for (QPushButton* calendar : {from_button_, to_button_}) {
    calendar->setIcon(calendar_icon());
    calendar->setIconSize(QSize(18, 18));
    calendar->setFixedWidth(36);
    calendar->setToolTip("Choose a date");
    // The buttons show an icon and no text, so a screen reader depends on this name.
    calendar->setAccessibleName("Choose a date");
  }
  dates->addWidget(new QLabel("From"));
  dates->addWidget(from_);
  dates->addWidget(from_button_);
  dates->addWidget(new QLabel("To"));
  dates->addWidget(to_);
  dates->addWidget(to_button_);
  dates->addStretch(1);
  grid->addLayout(dates, 3, 0, 1, 3);
  instruction_ = new QLabel;
  instruction_->setObjectName("games_instruction");
  grid->addWidget(instruction_, 4, 0, 1, 3);
  one_game_ = check_box("Review one game at a time", "one_game_at_a_time", true);
  grid->addWidget(one_game_, 5, 0, 1, 3);
  games_ = new QListWidget;
  games_->setObjectName("games_list");
  // Room for six text lines and 12 pixels more: a line height of 16 gives 108.
  games_->setFixedHeight(games_->fontMetrics().height() * 6 + 12);
  // Wheel events of a list arrive at its viewport, not at the list itself, so the filter has to be
  // installed there.
  games_->viewport()->installEventFilter(this);
  grid->addWidget(games_, 6, 0, 1, 3);

  // The order matters: choose_deck sets the choice and empties the notes, and only then can the
  // store's notes be filtered for the new deck. Filling the notes first would use the old one.
  connect(deck_, &QComboBox::currentTextChanged, this, [this](const QString& label) {
    model_.choose_deck(label.toStdString());
    fill_games();
    refill_notes_from_store();
    sync();
  });
  // A new scope changes the games but not the deck, so the notes are not read again and their
  // selection stays.
  connect(scope_, &QComboBox::currentTextChanged, this, [this](const QString& label) {
    model_.choose_scope(label.toStdString());
    fill_games();
    sync();
  });
  connect(style_, &QComboBox::currentTextChanged, this, [this](const QString& label) {
    model_.choose_style(label.toStdString());
    sync();
  });
  // Runs at each change of the text, so while a date is half typed the range is invalid and the
  // list is empty; it fills once both dates are valid.
  auto dates_changed = [this] {
    model_.set_dates(from_->text().toStdString(), to_->text().toStdString());
    fill_games();
    sync();
  };
  // textChanged also fires for text set by code, so a date written into the field that way takes
  // the same path as a typed one.
  connect(from_, &QLineEdit::textChanged, this, dates_changed);
  connect(to_, &QLineEdit::textChanged, this, dates_changed);
  connect(from_button_, &QPushButton::clicked, this, [this] { choose_date(this, from_, "Choose Start Date"); });
  connect(to_button_, &QPushButton::clicked, this, [this] { choose_date(this, to_, "Choose End Date"); });
  connect(one_game_, &QCheckBox::toggled, this, [this](bool on) {
    model_.set_one_game_at_a_time(on);
    sync();
  });
  // The model may drop rows it does not accept, and sync() then shows the selection it kept.
  connect(games_, &QListWidget::itemSelectionChanged, this, [this] {
    model_.select_games(selected_rows(games_));
    sync();
  });
  return box;
}

QWidget* BuilderWindow::build_notes_frame() {
  auto* frame = new QGroupBox("Player Notes to Include");
  auto* layout = new QVBoxLayout(frame);
  notes_ = new QListWidget;
  notes_->setObjectName("notes_list");
  // In this mode a plain click toggles one note and leaves the others selected, with no modifier
  // key.
  notes_->setSelectionMode(QAbstractItemView::MultiSelection);
  notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  notes_->setFixedHeight(notes_->fontMetrics().height() * 5 + 30);
  notes_->viewport()->installEventFilter(this);
  layout->addWidget(notes_);
  auto* row = new QHBoxLayout;
  auto add = [&](const char* text, const char* name, auto step) {
    auto* b = button(text, name);
    // The step is captured by copy, as it must outlive this function. Afterwards the list takes
    // over the rows the step left selected in the model.
    connect(b, &QPushButton::clicked, this, [this, step] {
      step();
      show_rows(notes_, model_.selected_note_rows());
      sync();
    });
    row->addWidget(b);
  };
  add("Select Notes for Selected Games", "select_game_notes", [this] { model_.select_notes_for_selected_games(); });
  add("Select All", "select_all_notes", [this] { model_.select_all_notes(); });
  add("Clear All", "clear_notes", [this] { model_.clear_notes(); });
  // Reading the store again also clears the note selection, because set_notes starts afresh.
  add("Refresh Notes", "refresh_notes", [this] { refill_notes_from_store(); });
  row->addStretch(1);
  layout->addLayout(row);
  notes_status_ = grey("", "notes_status");
  layout->addWidget(notes_status_);
  // This is the path for a selection made by hand; the buttons above change the model directly and
  // redraw with signals blocked, so they do not pass through here.
  connect(notes_, &QListWidget::itemSelectionChanged, this, [this] {
    model_.select_notes(selected_rows(notes_));
    sync();
  });
  return frame;
}

QWidget* BuilderWindow::build_goals_frame() {
  auto* frame = new QGroupBox("What Help Do You Want?");
  auto* layout = new QVBoxLayout(frame);
  layout->addWidget(new QLabel("Choose one primary Coaching Goal and, if useful, one secondary goal."));
  auto* grid = new QGridLayout;
  int at = 0;
  for (const LabelledChoice& goal : GOAL_LABELS) {
    const std::string id(goal.id);
    // The temporary name lives until the end of this statement, which is enough because
    // setObjectName takes its own copy.
    auto* box = check_box(goal.label, ("goal_" + id).c_str(), false);
    goal_boxes_[id] = box;
    // Three boxes to a row: the fifth goal has at = 4 and lands in row 1, column 1.
    grid->addWidget(box, at / 3, at % 3);
    ++at;
    // clicked comes from the user's action and not from setChecked, and it carries the new state
    // of the box.
    connect(box, &QCheckBox::clicked, this, [this, id](bool ticked) {
      if (const auto refusal = model_.click_goal(id, ticked)) {
        // Qt has already ticked the box by now. Syncing before the message takes the refused tick
        // away while the dialog is still open.
        sync();
        context_.info(this, TOO_MANY_GOALS_TITLE, q(*refusal));
      }
      sync();
    });
  }
  layout->addLayout(grid);
  goal_help_ = grey("", "goal_help");
  layout->addWidget(goal_help_);
  return frame;
}

QWidget* BuilderWindow::build_privacy_frame() {
  auto* frame = new QGroupBox("Opponent Names");
  auto* layout = new QVBoxLayout(frame);
  show_names_ = new QRadioButton("Show names for private review with your AI");
  show_names_->setObjectName("privacy_show");
  hide_names_ = new QRadioButton("Hide names before sharing");
  hide_names_->setObjectName("privacy_hide");
  // The group makes the two choices exclusive.
  auto* group = new QButtonGroup(frame);
  group->addButton(show_names_);
  group->addButton(hide_names_);
  layout->addWidget(show_names_);
  layout->addWidget(hide_names_);
  privacy_help_ = grey("", "privacy_help");
  layout->addWidget(privacy_help_);
  auto changed = [this](const char* value) {
    model_.set_privacy(value);
    if (settings()) {
      try {
        // Saves the value the model settled on, not the raw argument. If the write fails the user
        // is told, but the choice still holds in this window; without a settings path nothing is
        // saved.
        set_opponent_name_privacy(*settings(), model_.privacy());
      } catch (const std::exception& failure) {
        context_.error(this, "Opponent Names", q(failure.what()));
      }
    }
    sync();
  };
  connect(show_names_, &QRadioButton::clicked, this, [changed] { changed("show"); });
  connect(hide_names_, &QRadioButton::clicked, this, [changed] { changed("hide"); });
  return frame;
}

QWidget* BuilderWindow::build_evidence_frame() {
  auto* frame = new QGroupBox("Information to Include");
  auto* layout = new QVBoxLayout(frame);
  turn_by_turn_ = check_box("Include turn-by-turn evidence for gameplay coaching — Recommended", "turn_by_turn", true);
  layout->addWidget(turn_by_turn_);
  layout->addWidget(
      grey("Includes action timelines and replay data so your AI can review sequencing, combat, turning "
           "points, and alternative plays. Turn this off only for high-level trends or a smaller package."));
  auto* row = new QHBoxLayout;
  deck_list_ = check_box("Include deck list", "include_deck_list", false);
  opponent_cards_ = check_box("Observed Opponent Cards", "observed_opponent_cards", false);
  row->addWidget(deck_list_);
  row->addWidget(opponent_cards_);
  row->addWidget(grey("Selected Player Notes are included automatically."), 1);
  layout->addLayout(row);
  // This switch also sets the timelines and replay boxes in the advanced frame, and sync() is what
  // makes them follow.
  connect(turn_by_turn_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_turn_by_turn(on);
    sync();
  });
  connect(deck_list_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_include_deck_list(on);
    sync();
  });
  connect(opponent_cards_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_observed_opponent_cards(on);
    sync();
  });
  return frame;
}

QWidget* BuilderWindow::build_advanced_frame() {
  // Hiding this frame resets nothing: its topics and evidence switches go into the request whether
  // or not it is shown.
  advanced_ = new QGroupBox("Advanced Options");
  advanced_->setObjectName("advanced_options");
  auto* layout = new QVBoxLayout(advanced_);
  auto* topics = new QGroupBox("Individual Coaching Topics");
  auto* topics_layout = new QVBoxLayout(topics);
  auto* grid = new QGridLayout;
  int at = 0;
  for (std::string_view topic : TOPICS) {
    const std::string id(topic);
    auto* box = check_box(topic_label(topic), ("topic_" + id).c_str(), false);
    topic_boxes_[id] = box;
    grid->addWidget(box, at / 3, at % 3);
    ++at;
    // A topic changed by hand moves the goals to the custom one, so sync() also redraws the goal
    // boxes in another frame.
    connect(box, &QCheckBox::clicked, this, [this, id](bool ticked) {
      model_.set_topic(id, ticked);
      sync();
    });
  }
  topics_layout->addLayout(grid);
  auto* restore = button("Restore Selected Goal Topics", "restore_goal_topics");
  connect(restore, &QPushButton::clicked, this, [this] {
    model_.restore_goal_topics();
    sync();
  });
  topics_layout->addWidget(restore, 0, Qt::AlignLeft);
  layout->addWidget(topics);
  auto* evidence = new QGroupBox("Detailed Evidence Controls");
  auto* evidence_layout = new QVBoxLayout(evidence);
  timelines_ = check_box("Include action timelines", "action_timelines", true);
  replay_ = check_box("Include replay data", "replay_data", true);
  unresolved_ = check_box("Exclude unidentified game objects", "exclude_unresolved", false);
  evidence_layout->addWidget(timelines_);
  evidence_layout->addWidget(replay_);
  evidence_layout->addWidget(unresolved_);
  layout->addWidget(evidence);
  // Switching timelines or replay off here also clears the turn-by-turn box, which stands for both
  // being on.
  connect(timelines_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_action_timelines(on);
    sync();
  });
  connect(replay_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_replay(on);
    sync();
  });
  connect(unresolved_, &QCheckBox::clicked, this, [this](bool on) {
    model_.set_exclude_unresolved(on);
    sync();
  });
  return advanced_;
}

void BuilderWindow::fill_games() {
  // Clearing a list that has selected rows would otherwise tell the model that the user had
  // deselected them.
  const QSignalBlocker block(games_);
  games_->clear();
  for (const std::string& label : model_.game_labels()) games_->addItem(q(label));
  // In automatic scopes the games are listed for information and cannot be clicked. The selected
  // rows are not restored here; the callers' sync() does that.
  games_->setSelectionMode(model_.games_selectable() ? QAbstractItemView::MultiSelection
                                                     : QAbstractItemView::NoSelection);
}

void BuilderWindow::fill_notes() {
  const QSignalBlocker block(notes_);
  notes_->clear();
  for (const std::string& label : model_.note_labels()) notes_->addItem(q(label));
  // The blocker inside show_rows puts back the state it found, so signals remain blocked until
  // this function ends.
  show_rows(notes_, model_.selected_note_rows());
}

void BuilderWindow::refill_notes_from_store() {
  // The store is read anew each time, so notes saved since the window opened appear. The model
  // keeps those for the chosen deck, or none when nothing is chosen, and clears the selection.
  model_.set_notes(NoteStore(arguments_.notes).list());
  fill_notes();
}

// Handlers call this last. It may run at any time once the form is built, because it reads the
// model without changing it and its writes to boxes and lists send no signals.
void BuilderWindow::sync() {
  scope_help_->setText(q(model_.scope_help()));
  style_help_->setText(q(model_.style_help()));
  // The casts give the fields and buttons one common type, which the braced list needs.
  for (QWidget* date : {static_cast<QWidget*>(from_), static_cast<QWidget*>(to_), static_cast<QWidget*>(from_button_),
                        static_cast<QWidget*>(to_button_)})
    date->setEnabled(model_.dates_enabled());
  instruction_->setText(q(model_.instruction()));
  show_rows(games_, model_.selected_game_rows());
  show_rows(notes_, model_.selected_note_rows());
  notes_status_->setText(q(model_.notes_status()));
  // All goal boxes are written, not just the clicked one, since one click can clear others or tick
  // the general review.
  for (auto& [id, box] : goal_boxes_) {
    const QSignalBlocker block(box);
    box->setChecked(model_.goal_ticked(id));
  }
  goal_help_->setText(q(model_.goal_help()));
  for (auto& [id, box] : topic_boxes_) {
    const QSignalBlocker block(box);
    box->setChecked(model_.topic_ticked(id));
  }
  // The block matters most for the box that reports toggled: setChecked would run its handler
  // again, and that resets the review status.
  auto set = [](QAbstractButton* box, bool on) {
    const QSignalBlocker block(box);
    box->setChecked(on);
  };
  set(show_names_, model_.privacy() == "show");
  set(hide_names_, model_.privacy() == "hide");
  privacy_help_->setText(q(model_.privacy_help()));
  set(turn_by_turn_, model_.turn_by_turn());
  set(timelines_, model_.action_timelines());
  set(replay_, model_.replay());
  set(unresolved_, model_.exclude_unresolved());
  set(deck_list_, model_.include_deck_list());
  set(opponent_cards_, model_.observed_opponent_cards());
  set(one_game_, model_.one_game_at_a_time());
  advanced_->setVisible(model_.advanced_shown());
  advanced_button_->setText(model_.advanced_shown() ? "Hide Advanced Options" : "Show Advanced Options");
  review_status_->setText(q(model_.review_status()));
}

bool BuilderWindow::eventFilter(QObject* watched, QEvent* event) {
  // This test has to come first: the combos already send other events through here while the form
  // is being built, when the two lists below do not exist yet.
  if (event->type() != QEvent::Wheel) return QWidget::eventFilter(watched, event);
  // A turned wheel scrolls the page, never a choice under the pointer by
  // accident; over a list it scrolls that list only.
  QScrollBar* bar = scroll_->verticalScrollBar();
  // The page's bar is the default, which covers the combo boxes; the two list viewports replace it
  // with their own.
  if (watched == games_->viewport()) bar = games_->verticalScrollBar();
  if (watched == notes_->viewport()) bar = notes_->verticalScrollBar();
  // angleDelta counts in eighths of a degree, so one notch of a common mouse is 120, positive when
  // turned away from the user.
  step_scroll_bar(bar, static_cast<QWheelEvent*>(event)->angleDelta().y());
  // Returning true consumes the event, so a combo box does not see the wheel and keeps its value.
  return true;
}

void BuilderWindow::create(const std::string& handoff_kind) {
  // The result of an earlier run is closed first. The owner is picked in the same way as in
  // show_result, so this looks where that dialog was opened.
  close_result_dialog(parentWidget() ? parentWidget() : this);
  // The values are given by position and must keep the order in which CreationPaths declares its
  // members.
  const CreationPaths paths{arguments_.output_root, settings(), arguments_.installation_folder,
                            arguments_.data_root,   nullptr,    arguments_.dashboard_index};
  try {
    // The window passes itself as the party that answers questions, shows messages and handles the
    // clipboard, so create_package needs no widgets of its own.
    create_package(model_, NoteStore(arguments_.notes), *this, paths, handoff_kind, arguments_.build);
  } catch (...) {
    // Even a failed run may have changed the model, so the form is redrawn before the exception
    // goes on to the button's handler, which reports it.
    fill_notes();
    sync();
    throw;
  }
  // Redraws from the model instead of calling refill_notes_from_store, which would clear the note
  // selection.
  fill_notes();
  sync();
}

ResolveChoice BuilderWindow::resolve(const NoteAssociationIssue& issue, const Json& games) {
  return run_resolve_dialog(this, context_, issue, games);
}
void BuilderWindow::warning(const std::string& title, const std::string& message) {
  // The form is brought up to date first, so the page behind the message shows the model's current
  // state while the user reads it.
  sync();
  context_.warning(this, q(title), q(message));
}
void BuilderWindow::error(const std::string& title, const std::string& message) {
  context_.error(this, q(title), q(message));
}
bool BuilderWindow::ask(const std::string& title, const std::string& message) {
  return context_.confirm(this, q(title), q(message));
}
bool BuilderWindow::copy_text(const std::string& text) { return context_.copy_text_to_clipboard(q(text)); }
bool BuilderWindow::copy_file(const fs::path& file) { return context_.copy_file_to_clipboard(file); }
bool BuilderWindow::select_file(const fs::path& file) { return context_.select_export_file(file); }
void BuilderWindow::show_result(const CreationResult& result) {
  // The builder's parent owns the result dialog when there is one; the builder itself is handed
  // over separately.
  show_result_dialog(parentWidget() ? parentWidget() : this, this, context_, result);
}

}  // namespace tovrin
