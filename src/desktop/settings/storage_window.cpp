/*
 * Builds a window for editing retention settings, measuring storage, previewing and running a
 * cleanup, and pinning exports. calculate() copies the policy out of the widgets and starts a
 * background plan; poll(), driven by a timer, collects the result and either hands it to a
 * follow-up or, for a preview, keeps it. run_cleanup() can only act on that kept plan, which a new
 * calculation, a saved policy or a pin change drops again. Whenever the task or the kept plan
 * changes, apply_buttons() has to run so that the enabled widgets match the new state.
 */
#include "desktop/settings/storage_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/background_task.h"
#include "desktop/qt_text.h"
#include "desktop/settings/storage_report.h"
#include "desktop/window_services.h"
#include "state/settings_writer.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

class StorageWindow : public QWidget {
 public:
  // The order of steps matters: build() creates the widgets that rebuild_exports() fills and
  // apply_buttons() enables or disables. The context is held by reference and must outlive the
  // window.
  StorageWindow(QWidget* parent, fs::path settings_path, DesktopContext& context)
      : QWidget(parent, Qt::Window),
        settings_path_(std::move(settings_path)),
        context_(context),
        layout_(layout_from_settings(settings_path_)) {
    setObjectName("storage_window");
    setWindowTitle(STORAGE_WINDOW_TITLE);
    setFont(desktop_font());
    screen_safe_geometry(this, {860, 760}, {680, 540});
    const Json policy = retention_settings(read_object_or_empty(settings_path_));
    confirmed_ = policy["automatic_cleanup_confirmed"].get<bool>();
    build(policy);
    rebuild_exports();
    apply_buttons();
    // Only the interval is set here. calculate() starts the timer and poll() stops it, so an idle
    // window does no polling.
    poll_timer_.setInterval(100);
    QObject::connect(&poll_timer_, &QTimer::timeout, this, [this] { run_guarded([this] { poll(); }); });
  }

 private:
  using Plan = Json;
  using FollowUp = std::function<void(const Plan&)>;

  // Creates the widgets once, inside a scroll area. Qt's parent links own them, so the member
  // pointers are plain and are never deleted by hand.
  void build(const Json& policy) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("storage_scroll");
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(body);
    auto text = [&](const QString& content, const char* style = nullptr) {
      auto* label = new QLabel(content, body);
      label->setWordWrap(true);
      label->setMaximumWidth(810);
      if (style) label->setStyleSheet(style);
      layout->addWidget(label);
      return label;
    };
    QLabel* title = text(STORAGE_WINDOW_TITLE);
    title->setFont(desktop_font(17, true));
    text(q("Current storage location: " + layout_.data_root.string()));
    text(
        "Storage growth depends on how often you play MTGA, parse logs, generate reports, and create AI packages. "
        "Cleanup estimates may change before deletion.",
        "color: #5d6570;");
    text(
        "Archived logs may be re-imported, and reports may be regenerated while their database history remains. "
        "Export ZIPs and diagnostic logs are not recreated automatically. Historical database cleanup removes old "
        "coaching history after making a validated backup. Player Notes and their associated games remain "
        "protected.");

    auto* retention = new QGroupBox("Retention Settings", body);
    auto* grid = new QGridLayout(retention);
    int row_index = 0;
    // The boxes are stored in the order of retention_rows(), and policy_from_widgets() passes
    // their labels on by position. Reordering one side alone would assign periods to the wrong
    // rows.
    for (const RetentionRow& row : retention_rows()) {
      grid->addWidget(new QLabel(row.label, retention), row_index, 0);
      auto* box = new QComboBox(retention);
      box->setObjectName(QString("retention_") + row.key);
      for (const RetentionChoice& choice : row.choices) box->addItem(choice.label);
      box->setCurrentText(q(retention_choice_label(row, policy)));
      box->setMinimumWidth(character_width(box, 22));
      grid->addWidget(box, row_index++, 1, Qt::AlignLeft);
      choices_.push_back(box);
    }
    grid->addWidget(new QLabel("Diagnostic maximum size (MB)", retention), row_index, 0);
    diagnostic_max_ = new QSpinBox(retention);
    diagnostic_max_->setObjectName("retention_diagnostic_max_mb");
    diagnostic_max_->setRange(1, 1000);
    // The value is clamped as a long long before it is narrowed, so a huge number in the settings
    // cannot wrap around: 5000000000 becomes 1000, and 0 becomes 1.
    diagnostic_max_->setValue(
        static_cast<int>(std::clamp<long long>(policy["diagnostic_max_mb"].get<long long>(), 1, 1000)));
    diagnostic_max_->setMinimumWidth(character_width(diagnostic_max_, 10));
    grid->addWidget(diagnostic_max_, row_index++, 1, Qt::AlignLeft);
    automatic_ = new QCheckBox("Enable automatic cleanup with these same safeguards", retention);
    automatic_->setObjectName("retention_automatic");
    automatic_->setChecked(policy["automatic_cleanup_enabled"].get<bool>());
    grid->addWidget(automatic_, row_index, 0, 1, 2);
    layout->addWidget(retention);

    auto* buttons = new QHBoxLayout;
    // Each action is moved into its connection because this helper's own variables end with
    // build(). Passing the window as context object ends the connection when the window is
    // destroyed.
    auto add_button = [&](const char* label, const char* name, std::function<void()> action) {
      auto* created = new QPushButton(label, body);
      created->setObjectName(name);
      QObject::connect(created, &QPushButton::clicked, this, [action = std::move(action)] { run_guarded(action); });
      buttons->addWidget(created);
      return created;
    };
    add_button("Open Storage Folder", "open_storage_folder", [this] { context_.open_folder(layout_.data_root); });
    save_ = add_button("Save Retention Settings", "save_retention", [this] { save_retention(); });
    calculate_ = add_button("Calculate Storage Usage", "calculate_storage",
                            [this] { calculate(false, STORAGE_BUSY_MESSAGE, nullptr); });
    preview_ =
        add_button("Preview Cleanup", "preview_cleanup", [this] { calculate(true, STORAGE_BUSY_MESSAGE, nullptr); });
    run_ = add_button("Run Cleanup Now", "run_cleanup", [this] { run_cleanup(); });
    run_->setStyleSheet(GOLD_BUTTON_STYLE);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* exports = new QGroupBox("Protected Exports", body);
    auto* exports_layout = new QVBoxLayout(exports);
    export_list_ = new QListWidget(exports);
    export_list_->setObjectName("export_list");
    export_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Room for six text lines plus 8 pixels; with a line spacing of 16 that is 6 * 16 + 8 = 104
    // pixels.
    export_list_->setFixedHeight(export_list_->fontMetrics().lineSpacing() * 6 + 8);
    exports_layout->addWidget(export_list_);
    auto* pin_row = new QHBoxLayout;
    protect_ = new QPushButton("Protect Selected Export", exports);
    protect_->setObjectName("protect_export");
    unprotect_ = new QPushButton("Remove Protection", exports);
    unprotect_->setObjectName("unprotect_export");
    pin_row->addWidget(protect_);
    pin_row->addWidget(unprotect_);
    pin_row->addStretch(1);
    exports_layout->addLayout(pin_row);
    QObject::connect(protect_, &QPushButton::clicked, this, [this] { run_guarded([this] { pin_selected(true); }); });
    QObject::connect(unprotect_, &QPushButton::clicked, this, [this] { run_guarded([this] { pin_selected(false); }); });
    layout->addWidget(exports);

    output_ = new QPlainTextEdit(body);
    output_->setObjectName("storage_output");
    output_->setReadOnly(true);
    output_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    output_->setMinimumHeight(output_->fontMetrics().lineSpacing() * 16 + 8);
    layout->addWidget(output_);
  }

  // The consent comes from confirmed_, not from the checkbox, so ticking automatic cleanup does
  // not by itself count as having confirmed it.
  Json policy_from_widgets() const {
    std::vector<std::string> labels;
    for (const QComboBox* box : choices_) labels.push_back(box->currentText().toStdString());
    return edited_policy(labels, diagnostic_max_->value(), automatic_->isChecked(), confirmed_);
  }

  // Derives the enabled state from two facts alone: whether a task exists and whether a plan is
  // kept. Call it after changing either one, since nothing updates the widgets on its own.
  void apply_buttons() {
    const StorageButtons state = storage_buttons(task_ != nullptr, kept_plan_.has_value());
    calculate_->setEnabled(state.calculate);
    preview_->setEnabled(state.preview);
    save_->setEnabled(state.save);
    protect_->setEnabled(state.protect);
    unprotect_->setEnabled(state.unprotect);
    run_->setEnabled(state.run);
    for (QComboBox* box : choices_) box->setEnabled(state.retention);
    diagnostic_max_->setEnabled(state.retention);
    automatic_->setEnabled(state.retention);
  }

  // Starts at most one calculation; a call while a task exists changes nothing. The previous plan
  // is dropped at the start, so a failed or plain calculation leaves nothing for run_cleanup() to
  // use.
  void calculate(bool preview, const char* busy, FollowUp follow_up) {
    if (task_) return;
    asked_policy_ = policy_from_widgets();
    kept_plan_.reset();
    preview_requested_ = preview;
    follow_up_ = std::move(follow_up);
    output_->setPlainText(busy);
    // The task works on copies of the layout and policy, so it needs neither the window's members
    // nor its widgets, which belong to the UI thread.
    task_ = std::make_unique<BackgroundTask<Plan>>([layout = layout_, policy = asked_policy_] {
      return build_cleanup_plan(layout, policy, cleanup_notes(layout));
    });
    task_->start();
    // Must come after task_ is set, because the task's existence is what apply_buttons() reports
    // as busy.
    apply_buttons();
    poll_timer_.start();
  }

  // Without an outcome the timer simply keeps running. Once there is one, the timer and task are
  // cleared before anything is shown or called, so a follow-up could start another calculation
  // without being turned away by the busy check.
  void poll() {
    if (!task_) return;
    std::optional<BackgroundOutcome<Plan>> outcome = task_->poll();
    if (!outcome) return;
    poll_timer_.stop();
    task_.reset();
    // The follow-up is moved to a local so that it stays alive while it runs, even if it starts a
    // calculation that replaces follow_up_.
    FollowUp follow_up = std::exchange(follow_up_, nullptr);
    if (!outcome->success) {
      kept_plan_.reset();
      apply_buttons();
      output_->setPlainText(CALCULATION_STOPPED_OUTPUT);
      context_.error(this, "Storage Calculation Stopped", q(outcome->error_text));
      return;
    }
    // A plan handed to a follow-up is not kept: the preview made for the automatic cleanup
    // question cannot be executed with the run button afterwards.
    if (follow_up) {
      apply_buttons();
      follow_up(*outcome->result);
      return;
    }
    // A plain storage calculation also yields a plan, but only a requested preview becomes one
    // that can be run.
    if (preview_requested_) kept_plan_ = *outcome->result;
    apply_buttons();
    output_->setPlainText(q(render_storage_plan(*outcome->result, preview_requested_)));
  }

  // Turning on automatic cleanup without earlier consent takes the long way: a preview first, then
  // a question, and a save only on yes. With the box clear, or consent already given, the policy
  // is saved at once.
  void save_retention() {
    if (automatic_->isChecked() && !confirmed_) {
      calculate(true, AUTOMATIC_PREVIEW_BUSY_MESSAGE, [this](const Plan& plan) {
        const std::string question = cleanup_summary(plan) +
                                     "\n\nUse these retention settings for automatic cleanup when Tovrin starts? "
                                     "The same protected-item rules and database backup safeguard apply.";
        if (!context_.confirm(this, "Enable Automatic Cleanup", q(question))) {
          output_->setPlainText(AUTOMATIC_NOT_ENABLED_OUTPUT);
          return;
        }
        // Exactly the policy the preview was built from: the widgets were
        // locked while it was measured.
        Json policy = asked_policy_;
        policy["automatic_cleanup_confirmed"] = true;
        save_policy(policy);
      });
      return;
    }
    save_policy(policy_from_widgets());
  }

  // Takes the policy by value because it may change the consent. Saving with automatic cleanup off
  // withdraws the consent, so turning it on later asks again. If writing fails, confirmed_ and the
  // kept plan stay as they were.
  void save_policy(Json policy) {
    if (!policy["automatic_cleanup_enabled"].get<bool>()) policy["automatic_cleanup_confirmed"] = false;
    try {
      save_retention_settings(settings_path_, policy);
    } catch (const std::exception& error) {
      context_.error(this, STORAGE_WINDOW_TITLE, q(error.what()));
      return;
    }
    confirmed_ = policy["automatic_cleanup_confirmed"].get<bool>();
    // The kept plan was measured under the policy in force before this save, so a new preview is
    // needed.
    kept_plan_.reset();
    apply_buttons();
    context_.info(this, STORAGE_WINDOW_TITLE, RETENTION_SAVED_MESSAGE);
  }

  // Needs a kept plan and does nothing without one. Declining the question leaves the plan in
  // place, so the user can press the button again without a new preview.
  void run_cleanup() {
    if (!kept_plan_) return;
    const std::string question =
        cleanup_summary(*kept_plan_) + "\n\nDelete only the eligible, unprotected items shown in this preview?";
    if (!context_.confirm(this, "Confirm Cleanup", q(question))) {
      output_->setPlainText(CLEANUP_CANCELLED_OUTPUT);
      return;
    }
    // Takes the plan out before executing it, so each preview serves one attempt at most, even
    // when execute_cleanup() throws halfway.
    const Plan plan = *std::exchange(kept_plan_, std::nullopt);
    apply_buttons();
    try {
      // The policy is read from the widgets again instead of from asked_policy_, so edits made
      // since the preview are passed along with the plan.
      const Json result =
          execute_cleanup(layout_, plan, policy_from_widgets(), cleanup_notes(layout_), true, std::nullopt, "manual");
      output_->setPlainText(q(cleanup_summary(result)));
    } catch (const std::exception& error) {
      context_.error(this, "Cleanup Stopped", q(error.what()));
    }
  }

  // Fills exports_ and the list from the same loop order, so a row number is also an index into
  // exports_.
  void rebuild_exports() {
    exports_ = export_entries(layout_);
    export_list_->clear();
    for (const ExportEntry& entry : exports_) export_list_->addItem(q(entry.line));
  }

  void pin_selected(bool pinned) {
    const int row = export_list_->currentRow();
    // The current row is -1 when the list has none, for example right after a rebuild of an empty
    // list.
    if (row < 0 || row >= static_cast<int>(exports_.size())) return;
    try {
      set_export_pin(layout_, exports_[static_cast<std::size_t>(row)].path, pinned);
    } catch (const std::exception& error) {
      context_.error(this, STORAGE_WINDOW_TITLE, q(error.what()));
    }
    // Runs after a failure as well, so the list shows what is stored and not what was asked for.
    // The plan is dropped too, since protection affects what may be deleted.
    rebuild_exports();
    kept_plan_.reset();
    apply_buttons();
  }

  // Must stay declared before layout_: members are initialised in declaration order, and layout_
  // is computed from this path.
  fs::path settings_path_;
  DesktopContext& context_;
  StorageLayout layout_;
  bool confirmed_ = false;
  std::vector<QComboBox*> choices_;
  QSpinBox* diagnostic_max_ = nullptr;
  QCheckBox* automatic_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* calculate_ = nullptr;
  QPushButton* preview_ = nullptr;
  QPushButton* run_ = nullptr;
  QPushButton* protect_ = nullptr;
  QPushButton* unprotect_ = nullptr;
  QListWidget* export_list_ = nullptr;
  QPlainTextEdit* output_ = nullptr;
  std::vector<ExportEntry> exports_;
  // Set only by a finished preview; its presence is what permits a cleanup.
  std::optional<Plan> kept_plan_;
  // Non-null exactly while a calculation is under way, which makes it the busy flag as well.
  std::unique_ptr<BackgroundTask<Plan>> task_;
  FollowUp follow_up_;
  // The policy of the latest calculation, kept so that the consent follow-up saves what was
  // previewed.
  Json asked_policy_;
  bool preview_requested_ = false;
  QTimer poll_timer_;
};

}  // namespace

// When a window is already open, the other arguments are ignored and it keeps its own settings
// path. Registration makes the window delete itself on close, so callers should not hold the
// returned pointer beyond that. With a null parent nothing is registered, and each call creates
// another window.
QWidget* storage_window(QWidget* parent, const fs::path& settings_path, DesktopContext& context) {
  if (QWidget* open = existing_window(parent, STORAGE_WINDOW_KEY)) return open;
  auto* window = new StorageWindow(parent, settings_path, context);
  register_window(parent, STORAGE_WINDOW_KEY, window);
  window->show();
  return window;
}

}  // namespace tovrin
