/*
 * Builds the main window and runs its actions: parsing a chosen log, live monitoring, opening the
 * dashboard and starting the tool windows. Parses run off the UI thread. Their results come back
 * either as work posted to the UI thread, which is dropped when the window is gone, or through an
 * event queue that drain empties on a timer. Shared holds the state both sides use, and detached
 * threads keep it alive. The constructor prepares that state, build then creates the widgets and
 * the monitor, and exit_app stops the monitor before it runs the exit steps.
 */
#include "desktop/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

#include "desktop/qt_text.h"
#include "desktop/settings/settings_windows.h"
#include "desktop/user_guide.h"
#include "desktop/window_services.h"
#include "platform/environment.h"
#include "reconstruction/completion_evidence.h"
#include "reconstruction/live_monitor.h"
#include "reconstruction/log_diagnostics.h"
#include "state/preferences.h"
#include "state/resource_sampler.h"
#include "state/session_import.h"
#include "state/settings.h"
#include "state/settings_writer.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// The order matters: paintEvent takes the first as the backdrop, the second as the logo and the
// third as the wordmark.
constexpr const char* BANNER_IMAGES[] = {"tovrin-swirl-background.png", "tovrin-logo.png", "tovrin-wordmark-dark.png"};
constexpr const char* REMINDER_TITLE = "Enable Arena Detailed Logs Before Playing";

// `wrap` is the greatest width in pixels; longer text runs onto further lines instead of widening
// the window.
QLabel* line_label(const QString& text, const char* name, const char* colour, int wrap, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setMaximumWidth(wrap);
  label->setStyleSheet(QString("color: %1;").arg(colour));
  return label;
}

QPushButton* push_button(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  return button;
}

// The banner: the brand images over the dark ground, or the name and the
// tagline when any image is missing, and the version line in both cases.
class Banner : public QWidget {
 public:
  Banner(const fs::path& resource_root, std::string version_line, QWidget* parent)
      : QWidget(parent), version_line_(std::move(version_line)) {
    setObjectName("banner");
    // The positions in paintEvent are absolute and count on this size; 367, for example, is half
    // of 734.
    setFixedSize(734, 166);
    const fs::path folder = resource_root / "assets" / "branding";
    for (const char* name : BANNER_IMAGES) {
      QImage image(q((folder / name).string()));
      if (image.isNull()) {
        // All or nothing: one image that fails to load drops those before it, so a list that is
        // not empty holds all three and paintEvent can index them.
        images_.clear();
        break;
      }
      images_.push_back(image);
    }
    // A dynamic property lets code outside see which look was chosen, as the class itself is local
    // to this file.
    setProperty("uses_images", !images_.empty());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), QColor("#1c1447"));
    if (!images_.empty()) {
      const QImage swirl = images_[0].scaled(images_[0].size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      // The centre lies below the banner's bottom edge at 166, so only some of the image's upper
      // half can show.
      draw_centred(painter, swirl, {367, 243});
      // The shared logo carries its own dark wordmark for light pages;
      // here only its mark, at its left, is drawn, fitted into the
      // banner's corner, beside the banner's own wordmark.
      QImage logo = images_[1];
      // A logo wider than 4:3 is cut to a strip 72% as wide as it is high: one of 400 by 150
      // passes the limit of 200 and keeps its left 108 pixels. A square logo stays whole.
      if (logo.width() > logo.height() * 4 / 3) logo = logo.copy(0, 0, logo.height() * 72 / 100, logo.height());
      // At 150 high and centred on y 83, the mark runs from 8 to 158 and stays inside the 166 of
      // the banner.
      if (logo.height() > 150) logo = logo.scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      draw_centred(painter, logo, {112, 83});
      draw_centred(painter, images_[2], {480, 66});
    } else {
      painter.setPen(QColor("#9de9f6"));
      painter.setFont(desktop_font(28, true));
      // The top is written as the centre line less half the height: 62 - 30 with a height of 60
      // centres the title on y 62.
      painter.drawText(QRect(0, 62 - 30, 734, 60), Qt::AlignCenter, APP_TITLE);
      painter.setPen(QColor("#e5e6fa"));
      painter.setFont(desktop_font(15, true));
      painter.drawText(QRect(0, 102 - 16, 734, 32), Qt::AlignCenter, TAGLINE);
    }
    painter.setPen(QColor("#c1c1e5"));
    painter.setFont(desktop_font(8));
    painter.drawText(QRect(255, 128, 450, 38), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, q(version_line_));
  }

 private:
  static void draw_centred(QPainter& painter, const QImage& image, QPoint centre) {
    painter.drawImage(centre - QPoint(image.width() / 2, image.height() / 2), image);
  }

  std::string version_line_;
  std::vector<QImage> images_;
};

}  // namespace

// One set for the whole process, created at the first call. An entry may be empty, so callers test
// it before they call it. build enables the tool buttons by what is set at that moment, so entries
// have to be filled in before the window is built.
ToolWindows& tool_windows() {
  static ToolWindows windows;
  return windows;
}

// Loads each image instead of looking for the file, so that a damaged one counts as missing, just
// as it does in Banner.
bool banner_images_available(const fs::path& resource_root) {
  for (const char* name : BANNER_IMAGES) {
    if (QImage(q((resource_root / "assets" / "branding" / name).string())).isNull()) return false;
  }
  return true;
}

MainWindowServices system_main_window_services(const fs::path& arena_log_folder) {
  MainWindowServices services;
  services.run_selected_source = [](const fs::path& chosen) { return run_selected_source(chosen); };
  services.run_exact_sources = [](const std::vector<fs::path>& paths) { return run_exact_sources(paths); };
  services.open_dashboard = [] { return open_dashboard(); };
  services.unparsed_live_logs = [](const fs::path& folder, const fs::path& db) {
    return unparsed_live_logs(folder, db);
  };
  // The folder is copied into the function, which may be called long after this one returns.
  // Arena's logs and the Windows setting are examined anew for each report.
  services.arena_log_report = [arena_log_folder] {
    return inspect_arena_logs(arena_log_folder, windows_detailed_logs_enabled(platform::system_environment()));
  };
  services.card_data_update = system_card_data_update();
  services.ask_yes_no_cancel = [](QWidget* owner, const QString& title, const QString& question) {
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    owner);
    switch (box.exec()) {
      case QMessageBox::Yes: return GateAnswer::yes;
      case QMessageBox::No: return GateAnswer::no;
      // Covers the Cancel button and a box closed without a choice.
      default: return GateAnswer::cancel;
    }
  };
  return services;
}

// The state that the window and its threads have in common, held by shared_ptr so that a detached
// thread can finish after the window is gone. The two mutexes are separate on purpose:
// selection_mutex is held only for a moment around the text, parse_lock for a whole parse, so
// typing in the log field never waits for a parse.
struct MainWindow::Shared {
  MainWindowServices services;
  mutable std::mutex selection_mutex;
  std::string selection;
  std::mutex parse_lock;
  UiEventQueue events;
  std::unique_ptr<IncrementalCompletionTracker> tracker;
  std::unique_ptr<MonitoredParse> monitored;
  std::shared_ptr<RuntimeSampler> sampler;
  // Last: destroyed first, so that its thread has ended before the state
  // its callbacks reach goes away.
  std::unique_ptr<LiveLogMonitor> monitor;

  // Returns a copy made under the lock, since a reference would let a worker read the text while
  // the UI thread changes it.
  std::string selection_copy() const {
    std::lock_guard lock(selection_mutex);
    return selection;
  }
};

MainWindow::MainWindow(MainWindowPaths paths, MainWindowServices services, DesktopContext& context)
    : QWidget(nullptr), paths_(std::move(paths)), context_(context), shared_(std::make_shared<Shared>()) {
  shared_->services = std::move(services);
  // Set here, so that there is a valid selection before build creates the entry field.
  shared_->selection = paths_.live_log.string();
  setObjectName("main_window");
  setWindowTitle(q(std::string(APP_TITLE) + " " + paths_.version));
  setMinimumSize(760, 680);
  resize(820, 700);
  setFont(desktop_font());
  setStyleSheet("QWidget#main_window { background: #1c1447; }");
  drain_timer_.setInterval(100);
  QObject::connect(&drain_timer_, &QTimer::timeout, this, [this] { run_guarded([this] { drain(); }); });
}

MainWindow::~MainWindow() {
  // The timer goes first so that no drain runs during the teardown. The monitor and the sampler
  // are created in build, so they are null in a window that was never built, and exit_app may have
  // stopped them already.
  drain_timer_.stop();
  if (shared_->monitor) shared_->monitor->stop(2.0);
  if (shared_->sampler) shared_->sampler->stop();
}

void MainWindow::post(std::function<void()> work) {
  // The application object outlives the window: the work checks the
  // window on the UI thread.
  QPointer<MainWindow> window(this);
  post_to_ui(QCoreApplication::instance(), [window, work = std::move(work)] {
    // Because of this test, work handed to post may capture `this`: it is skipped once the window
    // has been destroyed.
    if (window) work();
  });
}

// Fills the window from top to bottom and creates the monitor with its helpers. Call it once,
// before any action that needs the widgets: set_selection and refresh_detailed_logs check that
// theirs exist, but manual_parse and drain do not.
void MainWindow::build(const MainWindowStartup& startup) {
  tray_available_ = startup.tray_available;
  shortcut_ = startup.hotkey.shortcut.empty() ? DEFAULT_NOTES_SHORTCUT : startup.hotkey.shortcut;
  // Read once: a display name changed later reaches the notes window at the
  // next start.
  deck_display_names_ = display_names(read_object_or_empty(paths_.settings_path));
  // Used for tool windows opened without `fresh_database`. The package builder and the profile
  // window read the setting again when they open.
  database_at_start_ = configured_database_path(paths_.settings_path, paths_.data_root);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 12, 40, 12);
  layout->setSpacing(8);
  layout->addWidget(
      new Banner(paths_.resource_root,
                 "Version " + paths_.version + " \u00b7 Installed at " + paths_.install_root.string(), this),
      0, Qt::AlignHCenter);
  detailed_status_ = line_label("", "detailed_logs_status", "#9de9f6", 720, this);
  detailed_status_->setFont(desktop_font(9, true));
  layout->addWidget(detailed_status_);
  // The status label has to exist by now, since this call writes to it. The report is kept for the
  // reminder, which then need not inspect the logs a second time.
  first_report_ = refresh_detailed_logs();
  // Runs from the event loop after build has returned, and not at all if the window is destroyed
  // before then.
  QTimer::singleShot(350, this, [this] { run_guarded([this] { show_detailed_logs_reminder(); }); });

  auto* panel = new QWidget(this);
  panel->setObjectName("log_panel");
  panel->setAttribute(Qt::WA_StyledBackground, true);
  panel->setStyleSheet("QWidget#log_panel { background: #271d5a; }");
  auto* panel_row = new QHBoxLayout(panel);
  auto* log_label = new QLabel("Arena log", panel);
  log_label->setStyleSheet("color: white;");
  log_entry_ = new QLineEdit(q(shared_->selection_copy()), panel);
  log_entry_->setObjectName("log_entry");
  log_entry_->setFont(desktop_font(10));
  QPushButton* browse = push_button("Browse\u2026", "browse_log", panel);
  panel_row->addWidget(log_label);
  panel_row->addWidget(log_entry_, 1);
  panel_row->addWidget(browse);
  layout->addWidget(panel);
  // The workers never read the widget: every edit updates the copy they take.
  QObject::connect(log_entry_, &QLineEdit::textChanged, this, [this](const QString& text) {
    std::lock_guard lock(shared_->selection_mutex);
    shared_->selection = text.toStdString();
  });
  QObject::connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(
        this, "Choose an Arena log or ZIP archive", q(fs::path(selection()).parent_path().string()),
        "Arena logs and ZIP archives (*.log *.zip);;Arena logs (*.log);;ZIP archives (*.zip);;All files (*)");
    // An empty name means the file dialog was cancelled; the selection then stays as it was.
    if (!chosen.isEmpty()) set_selection(chosen);
  });

  status_ = line_label(INITIAL_STATUS, "status_line", "#e5e6fa", 670, this);
  // Room for two lines, so that a longer status never moves the buttons.
  status_->setMinimumHeight(status_->fontMetrics().lineSpacing() * 2);
  layout->addWidget(status_);
  auto* parse_row = new QHBoxLayout;
  parse_button_ = push_button("Parse and Open Dashboard", "parse_button", this);
  parse_button_->setStyleSheet(GOLD_BUTTON_STYLE);
  monitor_button_ = push_button(START_MONITORING_LABEL, "monitor_button", this);
  QPushButton* open_existing = push_button("Open Existing Dashboard", "open_dashboard_button", this);
  parse_row->addWidget(parse_button_);
  parse_row->addWidget(monitor_button_);
  parse_row->addWidget(open_existing);
  parse_row->addStretch(1);
  layout->addLayout(parse_row);
  QObject::connect(parse_button_, &QPushButton::clicked, this, [this] { run_guarded([this] { manual_parse(); }); });
  QObject::connect(open_existing, &QPushButton::clicked, this,
                   [this] { run_guarded([this] { open_dashboard_checked(); }); });

  // The live monitor and what it reaches; idle until monitoring starts.
  Shared* shared = shared_.get();
  const fs::path folder = paths_.live_log.parent_path();
  // Watches both names in the live log's folder, whatever the live log itself is called.
  shared->tracker = std::make_unique<IncrementalCompletionTracker>(
      std::vector<fs::path>{folder / "Player.log", folder / "Player-prev.log"});
  shared->monitored = std::make_unique<MonitoredParse>(
      paths_.live_log,
      [shared] {
        std::vector<fs::path> gained;
        // Only the files that gained completed games matter here, as they are the sources to
        // parse; the tokens are left aside.
        for (const auto& [path, tokens] : shared->tracker->poll_by_path()) gained.push_back(path);
        return gained;
      },
      [shared](const std::vector<fs::path>& sources) { return shared->services.run_exact_sources(sources); },
      shared->parse_lock, shared->events);
  shared->sampler = std::make_shared<RuntimeSampler>(
      paths_.application_log.parent_path() / "live_monitor_diagnostics.jsonl", "interface");
  // Created last, because its callbacks use the tracker, the monitored parse, the event queue and
  // the sampler.
  shared->monitor = std::make_unique<LiveLogMonitor>(
      paths_.live_log, [shared] { return shared->monitored->run(); },
      [shared](const std::string& state, const std::string& message) {
        // Posts to the queue instead of setting the label, because widgets may be touched only on
        // the UI thread; drain picks the status up there.
        shared->events.post_status(state, message);
        shared->sampler->set_phase(state);
      },
      LiveLogMonitor::DEFAULT_POLL_SECONDS, LiveLogMonitor::DEFAULT_SETTLE_SECONDS,
      [shared] { return shared->monitored->completed_game_ready(); });
  QObject::connect(monitor_button_, &QPushButton::clicked, this, [this] { run_guarded([this] { toggle_monitor(); }); });

  live_status_ = line_label(INITIAL_LIVE_STATUS, "live_status", "#9de9f6", 720, this);
  live_status_->setMinimumHeight(live_status_->fontMetrics().lineSpacing() * 2);
  layout->addWidget(live_status_);

  const ToolWindows& tools = tool_windows();
  auto* tool_row = new QHBoxLayout;
  // `wired` is false when no tool window is registered for the button, which then shows but cannot
  // be clicked. The action is moved into the click handler, since this helper's arguments are gone
  // once it returns.
  auto add_tool = [&](const char* text, const char* name, bool wired, std::function<void()> action) {
    QPushButton* button = push_button(text, name, this);
    button->setEnabled(wired);
    QObject::connect(button, &QPushButton::clicked, this, [action = std::move(action)] { run_guarded(action); });
    tool_row->addWidget(button);
    return button;
  };
  add_tool("Zira Rezed", "zira_rezed_button", static_cast<bool>(tools.zira_rezed), [this] {
    if (tool_windows().zira_rezed) tool_windows().zira_rezed(tool_context());
  });
  // Goes through the gate instead of opening the builder directly, so that unparsed games can be
  // offered for parsing first.
  add_tool("Create AI Analysis Package", "builder_button", static_cast<bool>(tools.analysis_package_builder),
           [this] { builder_gate(); });
  add_tool("Player Notes", "notes_button", static_cast<bool>(tools.player_notes), [this] { open_notes(); });
  tool_row->addStretch(1);
  layout->addLayout(tool_row);

  auto* second_row = new QHBoxLayout;
  card_data_button_ = push_button(CHECK_CARD_DATA_LABEL, "card_data_button", this);
  QPushButton* settings = push_button("Settings", "settings_button", this);
  second_row->addWidget(card_data_button_);
  second_row->addWidget(settings);
  second_row->addStretch(1);
  layout->addLayout(second_row);
  QObject::connect(card_data_button_, &QPushButton::clicked, this, [this] {
    run_guarded([this] {
      start_card_data_update(this, paths_.settings_path, status_, card_data_button_, context_,
                             shared_->services.card_data_update);
    });
  });
  QObject::connect(settings, &QPushButton::clicked, this, [this] { open_settings(); });
  QPushButton* guide = push_button("Open User Guide", "user_guide_button", this);
  layout->addWidget(guide, 0, Qt::AlignLeft);
  QObject::connect(guide, &QPushButton::clicked, this, [this] { run_guarded([this] { open_user_guide_action(); }); });

  layout->addWidget(line_label(q(startup.hotkey.message), "shortcut_status",
                               startup.hotkey.registered ? "#9de9f6" : "#ef9a9a", 720, this));
  layout->addWidget(
      line_label(tray_available_ ? TRAY_AVAILABLE_LINE : TRAY_MISSING_LINE, "tray_line", "#c1c1e5", 720, this));
  layout->addStretch(1);

  // Started from the event loop, when build is complete and the labels and buttons that drain
  // updates exist.
  QTimer::singleShot(100, this, [this] { drain_timer_.start(); });
}

// Collects what a tool window needs from this one. With `fresh_database` the database path is read
// from the settings again; otherwise it is the path found at start. The casts are needed because
// the method is const while a tool window takes a parent it may change.
ToolWindowContext MainWindow::tool_context(bool fresh_database) const {
  ToolWindowContext tool;
  tool.parent = const_cast<MainWindow*>(this);
  tool.dashboard_index = paths_.dashboard_index;
  tool.notes_path = paths_.analysis_root / "player_notes.json";
  tool.database_path =
      fresh_database ? configured_database_path(paths_.settings_path, paths_.data_root) : database_at_start_;
  tool.output_root = paths_.output_root;
  tool.settings_path = paths_.settings_path;
  tool.data_root = paths_.data_root;
  tool.shortcut = shortcut_;
  tool.deck_display_names = deck_display_names_;
  // The tool window may keep the diagnostics callback longer than this window lives; the callback
  // then does nothing.
  QPointer<MainWindow> window(const_cast<MainWindow*>(this));
  tool.diagnostics = [window] {
    if (window) window->diagnostics();
  };
  return tool;
}

void MainWindow::set_selection(const QString& path) {
  if (log_entry_ != nullptr) {
    // Do not hold selection_mutex here: setText runs the textChanged handler before it returns,
    // and that handler takes the same mutex, which cannot be locked twice by one thread. If the
    // text is unchanged no signal comes, but the copy already matches.
    log_entry_->setText(path);  // updates the workers' copy too
  } else {
    std::lock_guard lock(shared_->selection_mutex);
    shared_->selection = path.toStdString();
  }
}

std::string MainWindow::selection() const { return shared_->selection_copy(); }

bool MainWindow::monitoring() const { return shared_->monitor && shared_->monitor->running(); }

// Goes through post like the other entry points below, so the window is touched on the UI thread
// and only while it exists.
void MainWindow::show_app() {
  post([this] { restore_window(QPointer<QWidget>(this)); });
}

void MainWindow::open_notes() {
  post([this] {
    if (tool_windows().player_notes) tool_windows().player_notes(tool_context());
  });
}

void MainWindow::open_settings() {
  post([this] {
    QPointer<MainWindow> window(this);
    SettingsWindowActions actions;
    actions.edit_deck_names = [window] {
      if (window) rename_window(window, window->paths_.dashboard_index, window->paths_.settings_path, window->context_);
    };
    actions.diagnostics = [window] {
      if (window) window->diagnostics();
    };
    actions.profiles = [window] {
      if (window) {
        // The path is read at the moment of the click, so a database chosen in the settings since
        // the start is the one whose profiles are shown.
        profile_window(window, configured_database_path(window->paths_.settings_path, window->paths_.data_root),
                       window->context_);
      }
    };
    settings_window(this, paths_.settings_path, std::move(actions), context_, paths_.install_root);
  });
}

void MainWindow::post_open_dashboard_checked() {
  post([this] { open_dashboard_checked(); });
}

// Starts the parse on its own thread and returns at once; the outcome reaches the status line and
// a dialog through on_ui. `follow_up` runs after a successful parse even when the dashboard did
// not open, and not at all after a failed one.
void MainWindow::manual_parse(std::function<void()> follow_up) {
  status_->setText(PROCESSING_STATUS);
  QPointer<MainWindow> window(this);
  // Copied before the thread starts, because the thread must not read members of a window that may
  // be gone by then.
  const fs::path log_path = paths_.application_log;
  // Hands the live window to the work as an argument, so that the thread's lambdas need no `this`
  // and cannot reach a destroyed window.
  auto on_ui = [window](std::function<void(MainWindow&)> work) {
    post_to_ui(QCoreApplication::instance(), [window, work = std::move(work)] {
      if (window) work(*window);
    });
  };
  std::thread([shared = shared_, on_ui, log_path, follow_up = std::move(follow_up)] {
    try {
      SourceOutcome outcome;
      {
        // Held for the parse only, so a monitored parse need not wait for the browser or a dialog.
        // The selection is read once the lock is held, so an edit made during the wait still
        // counts.
        std::lock_guard lock(shared->parse_lock);
        outcome = shared->services.run_selected_source(shared->selection_copy());
      }
      if (!outcome.ok) {
        const std::string message = manual_parse_failure_message(outcome.text, log_path);
        on_ui([message](MainWindow& window) {
          window.status_->setText(PARSER_ATTENTION_STATUS);
          window.context_.error(&window, APP_TITLE, q(message));
        });
        return;
      }
      // The status says what the browser did, so the opener's verdict comes first.
      const bool opened = shared->services.open_dashboard();
      on_ui([opened, count = outcome.count, follow_up](MainWindow& window) {
        const fs::path dashboard = window.paths_.dashboard_index;
        window.status_->setText(q(manual_parse_success_status(count, opened, dashboard)));
        window.context_.info(&window, APP_TITLE, q(manual_parse_success_message(opened, dashboard)));
        // Only once the player has closed the dialog: a window opened under
        // it would end up behind this one when the dialog hands back focus.
        if (follow_up) follow_up();
      });
    } catch (const std::exception& error) {
      // Copied out because the exception no longer exists when the UI thread runs the posted work.
      const std::string text = error.what();
      on_ui([text](MainWindow& window) { window.friendly_error(text); });
    } catch (...) {
      // An exception that leaves a std::thread ends the whole process, so those not derived from
      // std::exception are caught as well.
      on_ui([](MainWindow& window) { window.friendly_error("Unknown error."); });
    }
  }).detach();
}

void MainWindow::toggle_monitor() {
  if (shared_->monitor->running()) {
    // Stays disabled until drain receives the next status, so a second click cannot try to start
    // the monitor while it is still stopping.
    monitor_button_->setEnabled(false);
    shared_->sampler->stop();
    // The stop waits for a running processor: never on the UI thread.
    std::thread([shared = shared_] { shared->monitor->stop(); }).detach();
    return;
  }
  // The sampler goes first, so that it is already running when the monitor's first status sets its
  // phase.
  shared_->sampler->start();
  shared_->monitor->start();
}

// The UI side of the event queue, called every 100 ms. A status is a pair: the state decides the
// monitor button's label, the message becomes the live status line. Its arrival also enables the
// button that toggle_monitor disabled.
void MainWindow::drain() {
  const UiEventQueue::Drained drained = shared_->events.drain();
  if (drained.status) {
    live_status_->setText(q(drained.status->second));
    monitor_button_->setText(q(monitor_button_label(drained.status->first)));
    monitor_button_->setEnabled(true);
  }
  if (drained.refresh_notes && tool_windows().refresh_notes) tool_windows().refresh_notes(this);
}

// Stays silent when the dashboard opens. Otherwise the window is brought back, as it may be hidden
// in the tray, and the message is shown with it as owner.
void MainWindow::open_dashboard_checked() {
  if (shared_->services.open_dashboard()) return;
  show_app();
  context_.info(this, DASHBOARD_TITLE, NO_DASHBOARD_MESSAGE);
}

void MainWindow::builder_gate() {
  const fs::path database = configured_database_path(paths_.settings_path, paths_.data_root);
  // Supplies the steps, while run_builder_gate decides which of them run. The first step refers to
  // the local `database`, so it may be called only before this method returns. The last one may
  // come much later, after a parse, and so checks that the window still exists.
  run_builder_gate(BuilderGateSteps{
      [&] {
        try {
          const Json logs = shared_->services.unparsed_live_logs(paths_.live_log.parent_path(), database);
          // Only a list with entries means that games wait to be parsed; an empty list or any
          // other value lets the builder go ahead.
          return logs.is_array() && !logs.empty();
        } catch (const std::exception& error) {
          // A log that cannot be read may hold unparsed games: ask.
          app_log(LogLevel::warning, std::string("Latest-games check failed: ") + error.what());
          return true;
        }
      },
      [this] { return shared_->services.ask_yes_no_cancel(this, LATEST_GAMES_TITLE, LATEST_GAMES_QUESTION); },
      [this](std::function<void()> follow_up) {
        // The question is about the latest games, so the live log replaces whatever the entry
        // field held before the parse starts.
        set_selection(q(paths_.live_log.string()));
        manual_parse(std::move(follow_up));
      },
      [this](const std::string& title, const std::string& message) { context_.info(this, q(title), q(message)); },
      [window = QPointer<MainWindow>(this)] {
        if (window && tool_windows().analysis_package_builder) {
          // Asks for the fresh path so that the builder opens the same database setting that the
          // gate checked, not the one from the start.
          tool_windows().analysis_package_builder(window->tool_context(true));
        }
      },
  });
}

void MainWindow::diagnostics() {
  const Json report = shared_->services.arena_log_report();
  context_.info(this, "Arena Log Diagnostics", q(diagnostics_text(report)));
  // Passes the same report on, so the status line agrees with the text just shown and the logs are
  // not inspected twice.
  refresh_detailed_logs(report);
}

// Uses the given report or fetches a new one, and returns it so that build can keep the first. The
// acknowledgment is read from the settings each time, so one just stored shows at once.
Json MainWindow::refresh_detailed_logs(const std::optional<Json>& report) {
  const Json current = report ? *report : shared_->services.arena_log_report();
  const Json state = detailed_logs_onboarding_state(current, detailed_logs_acknowledged(paths_.settings_path));
  if (detailed_status_ != nullptr) {
    detailed_status_->setText(q(json_member(state, "message").is_string() ? state["message"].get<std::string>() : ""));
    // Comparing with a JSON true makes a missing or non-boolean member count as no attention
    // needed, where a conversion to bool could throw.
    detailed_status_->setStyleSheet(json_member(state, "needs_attention") == Json(true) ? "color: #ffe08a;"
                                                                                        : "color: #9de9f6;");
  }
  return current;
}

void MainWindow::show_detailed_logs_reminder() {
  // Judged by the report from build, not by the logs as they are now.
  const bool detected = json_member(first_report_, "gameplay_records_detected") == Json(true);
  if (!should_show_detailed_logs_reminder(paths_.settings_path, detected)) return;
  auto* dialog = new QDialog(this);
  dialog->setObjectName("detailed_logs_reminder");
  dialog->setWindowTitle(REMINDER_TITLE);
  // The dialog is opened with show, which returns at once, so nothing here waits for an answer:
  // the buttons' signals carry it, and Qt deletes the dialog after it closes.
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setModal(true);
  screen_safe_geometry(dialog, {620, 335}, {500, 300});
  auto* layout = new QVBoxLayout(dialog);
  auto text = [&](const QString& content) {
    auto* label = new QLabel(content, dialog);
    label->setWordWrap(true);
    label->setMaximumWidth(570);
    label->setAlignment(Qt::AlignLeft);
    layout->addWidget(label);
    return label;
  };
  text("One setting now prevents a future vocabulary lesson in regret.")->setFont(desktop_font(14, true));
  text(
      "Before playing games you want Tovrin to capture, open MTG Arena and select Options > Account > Detailed "
      "Logs (Plugin Support). Then restart Arena. Without those detailed records, Tovrin cannot reconstruct the "
      "games afterward.");
  text(
      "Selecting I Enabled Detailed Logs records your acknowledgment; it does not claim Tovrin has verified "
      "Arena's setting.")
      ->setStyleSheet("color: #5d6570;");
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  QPushButton* enabled = push_button("I Enabled Detailed Logs", "reminder_enabled", dialog);
  QPushButton* later = push_button("Remind Me Later", "reminder_later", dialog);
  QPushButton* open_diagnostics = push_button("Open Arena Log Diagnostics", "reminder_diagnostics", dialog);
  buttons->addWidget(enabled);
  buttons->addWidget(later);
  buttons->addWidget(open_diagnostics);
  layout->addLayout(buttons);
  // Acknowledging accepts; every other way out, the close button too,
  // defers by a day.
  QObject::connect(enabled, &QPushButton::clicked, dialog, [this, dialog] {
    run_guarded([this] { acknowledge_detailed_logs(paths_.settings_path); });
    // Accepting does not emit rejected, so an acknowledgment is never followed by the one-day
    // deferral.
    dialog->accept();
  });
  QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
  // Leaves the reminder open, so the player can still answer it after reading the diagnostics.
  QObject::connect(open_diagnostics, &QPushButton::clicked, dialog, [this] { run_guarded([this] { diagnostics(); }); });
  QObject::connect(dialog, &QDialog::rejected, this,
                   [this] { run_guarded([this] { defer_detailed_logs_reminder(paths_.settings_path); }); });
  // finished comes whether the dialog was accepted or rejected, so the status line is brought up
  // to date in both cases.
  QObject::connect(dialog, &QDialog::finished, this, [this] { run_guarded([this] { refresh_detailed_logs(); }); });
  dialog->show();
}

void MainWindow::open_user_guide_action() {
  try {
    open_user_guide(paths_.resource_root, [this](const std::string& path) {
      // Turns a refusal by the desktop into an exception, so that it ends in the same message as a
      // guide that cannot be found.
      if (!context_.open(path)) throw std::runtime_error("the desktop has no application to open it");
    });
  } catch (const std::exception& error) {
    // Both locations are worked out again, so the message can tell the player where to look by
    // hand.
    const auto [pdf, text] = guide_candidates(paths_.resource_root);
    context_.error(
        this, "Tovrin User Guide",
        q("Tovrin could not open the User Guide.\n\nPDF location:\n" + pdf.string() + "\n\nText-guide location:\n" +
          text.string() + "\n\nThe program will remain open.\n\nDetails:\n" + error.what()));
  }
}

// Logs before it shows the dialog, so the record exists while the dialog is still open. It must
// run on the UI thread; the parse thread gets here through on_ui.
void MainWindow::friendly_error(const std::string& error) {
  app_log(LogLevel::error, "Unhandled error\n" + error);
  context_.error(this, APP_TITLE, q(friendly_error_message(error, paths_.application_log)));
}

void MainWindow::exit_app() {
  // closeEvent calls this too, so a close that arrives during the exit would otherwise run the
  // steps twice.
  if (exiting_) return;
  exiting_ = true;
  if (shared_->monitor) shared_->monitor->stop(2.0);
  if (shared_->sampler) shared_->sampler->stop();
  // Runs after the monitor and the sampler were told to stop, and before the event loop is asked
  // to end.
  if (exit_steps_) run_guarded(exit_steps_);
  // The zero timer lets the current handler, such as closeEvent, return before the event loop
  // ends. It is tied to the application and not to the window, so the exit still happens if the
  // window is destroyed first.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // With a tray, closing only hides the window and monitoring goes on. Without one there would be
  // no way back to a hidden window, so closing ends the program; once exit_app has begun, a close
  // is accepted in either case.
  if (tray_available_ && !exiting_) {
    hide();
    event->ignore();
    return;
  }
  event->accept();
  exit_app();
}

}  // namespace tovrin
