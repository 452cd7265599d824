// The main window: the banner, the detailed-logs status, the log to parse,
// the manual parse, live monitoring, the dashboard, the tool windows, the
// settings and card-data check, the user guide, and the exit handler.
//
// Parses never run on the UI thread: a manual parse runs on a worker
// thread of its own and the live monitor's processor on the monitor's
// thread, both under one parse lock, and both hand their outcome back
// through posted calls or the UI event queue drained every 100 ms
// (main_window_model.h).  The parse runner, the dashboard opener and the
// other outside services come in a MainWindowServices, so tests run the
// window over stubs.
//
// The Player Notes window, the AI Analysis Package Builder and the Zira
// Rezed hub are not part of this module: they wire in through
// tool_windows(), and their buttons stay disabled while nothing is wired.
// Created by the desktop application (desktop_application.h).
#pragma once

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "desktop/card_data_check.h"
#include "desktop/desktop_context.h"
#include "desktop/global_hotkey.h"
#include "desktop/main_window_model.h"

namespace tovrin {

inline constexpr const char* TAGLINE = "Every game on the record, with its evidence.";

// What a tool window opened from the main window receives.
struct ToolWindowContext {
  QWidget* parent = nullptr;
  std::filesystem::path dashboard_index;
  std::filesystem::path notes_path;
  std::filesystem::path database_path;
  std::filesystem::path output_root;
  std::filesystem::path settings_path;
  std::filesystem::path data_root;
  std::string shortcut;
  Json deck_display_names = Json::object();
  std::function<void()> diagnostics;
};

// The windows that later modules provide.  An empty entry leaves its
// button disabled.
struct ToolWindows {
  std::function<void(const ToolWindowContext&)> player_notes;
  std::function<void(const ToolWindowContext&)> analysis_package_builder;
  std::function<void(const ToolWindowContext&)> zira_rezed;
  // Called once per drain that saw a successful monitored parse.
  std::function<void(QWidget* main_window)> refresh_notes;
};

// The program's one set, filled before the main window is built.
ToolWindows& tool_windows();

struct MainWindowServices {
  std::function<SourceOutcome(const std::filesystem::path&)> run_selected_source;
  ExactSourcesRunner run_exact_sources;
  std::function<bool()> open_dashboard;
  // UnparsedLiveLog records of (Arena log folder, database).
  std::function<Json(const std::filesystem::path&, const std::filesystem::path&)> unparsed_live_logs;
  // A fresh ArenaLogReport of the Arena log folder.
  std::function<Json()> arena_log_report;
  CardDataUpdate card_data_update;
  // The yes/no/cancel question of the builder gate.
  std::function<GateAnswer(QWidget* owner, const QString& title, const QString& question)> ask_yes_no_cancel;
};

// The parse runner, the browser, the database, Arena's logs and registry
// of the process, the card-data updater over HTTPS and a message box.
MainWindowServices system_main_window_services(const std::filesystem::path& arena_log_folder);

struct MainWindowPaths {
  std::filesystem::path live_log;       // <Arena log folder>/Player.log
  std::filesystem::path resource_root;  // assets/branding, docs
  std::filesystem::path install_root;
  std::filesystem::path settings_path;
  std::filesystem::path application_log;
  std::filesystem::path data_root;
  std::filesystem::path analysis_root;
  std::filesystem::path output_root;
  std::filesystem::path dashboard_index;
  std::string version;
};

// What the start-up made before the widgets: the hotkey's status and
// whether a tray icon exists.
struct MainWindowStartup {
  HotkeyStatus hotkey;
  bool tray_available = false;
};

class MainWindow : public QWidget {
 public:
  MainWindow(MainWindowPaths paths, MainWindowServices services, DesktopContext& context);
  ~MainWindow() override;

  // Builds the widgets (start-up steps 14 to 19) and starts the drain.
  void build(const MainWindowStartup& startup);

  // The callbacks other components get; each may be called from any thread.
  void show_app();
  void open_notes();
  void open_settings();
  // Posted to the UI thread.
  void post_open_dashboard_checked();

  // UI thread.
  void manual_parse(std::function<void()> follow_up = nullptr);
  void toggle_monitor();
  void open_dashboard_checked();
  void builder_gate();
  void diagnostics();
  Json refresh_detailed_logs(const std::optional<Json>& report = std::nullopt);
  void show_detailed_logs_reminder();
  void open_user_guide_action();
  void friendly_error(const std::string& error);
  // Stops monitoring, the sampler and what `set_exit_steps` added, then
  // ends the UI loop.
  void exit_app();
  // Stops the hotkey, the tray, the dashboard server and the guard, in order.
  void set_exit_steps(std::function<void()> steps) { exit_steps_ = std::move(steps); }

  void set_selection(const QString& path);
  std::string selection() const;
  bool monitoring() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Shared;
  // The database path as read at start-up, or read afresh (the builder).
  ToolWindowContext tool_context(bool fresh_database = false) const;
  void drain();
  void post(std::function<void()> work);

  MainWindowPaths paths_;
  DesktopContext& context_;
  std::shared_ptr<Shared> shared_;
  bool tray_available_ = false;
  std::string shortcut_;
  Json first_report_ = Json::object();
  Json deck_display_names_ = Json::object();
  std::filesystem::path database_at_start_;
  std::function<void()> exit_steps_;
  bool exiting_ = false;
  QTimer drain_timer_;
  QLabel* detailed_status_ = nullptr;
  QLineEdit* log_entry_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* parse_button_ = nullptr;
  QPushButton* monitor_button_ = nullptr;
  QLabel* live_status_ = nullptr;
  QPushButton* card_data_button_ = nullptr;
};

// The banner's images under <resource root>/assets/branding; false when
// any is missing or unreadable (the banner then draws its text instead).
bool banner_images_available(const std::filesystem::path& resource_root);

}  // namespace tovrin
