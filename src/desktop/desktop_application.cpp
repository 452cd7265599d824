/*
 * Takes the program from the display check to the end of the process. run_desktop_application
 * creates the QApplication first because the later dialogs need one, then the single-instance
 * guard, the data root and the runtime paths, and after those the main window, hotkey and tray
 * that use them. The guard, hotkey and tray are locals of that function and the window's exit
 * steps refer to them, so they must stay alive while the UI loop runs. Tool windows are reached
 * through the hooks that wire_tool_windows fills, and exceptions leaving Qt callbacks arrive in
 * TovrinApplication::report.
 */
#include "desktop/desktop_application.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <memory>
#include <ostream>
#include <thread>

#include "desktop/ai_package/builder_window.h"
#include "desktop/data_root_window.h"
#include "desktop/debrief/deck_debrief_window.h"
#include "desktop/global_hotkey.h"
#include "desktop/main_window.h"
#include "desktop/notes/notes_window.h"
#include "desktop/parse_runner.h"
#include "desktop/settings/storage_report.h"
#include "desktop/tray_icon.h"
#include "desktop/window_services.h"
#include "desktop/zira_rezed/zira_rezed_deck_windows.h"
#include "desktop/zira_rezed/zira_rezed_hub.h"
#include "platform/arena_paths.h"
#include "platform/display.h"
#include "state/app_paths.h"
#include "state/data_root.h"
#include "state/preferences.h"
#include "state/settings_writer.h"
#include "state/single_instance.h"
#include "state/storage_cleanup.h"

namespace tovrin {
namespace fs = std::filesystem;

namespace {

// Errors raised in Qt's callbacks reach the player's dialog instead of
// ending the program.
class TovrinApplication : public QApplication {
 public:
  TovrinApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Qt delivers the events of the UI thread through notify, so this one try block covers event
  // handlers and the slots they run. An event whose handler threw counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      report(error.what());
    } catch (...) {
      report("Unknown error.");
    }
    return false;
  }

  // A QPointer turns null when the window is destroyed, so report() falls back to the log both
  // before the window is built and after it has gone.
  QPointer<MainWindow> main_window;

 private:
  void report(const std::string& text) {
    if (main_window) {
      main_window->friendly_error(text);
    } else {
      app_log(LogLevel::error, "Unhandled error\n" + text);
    }
  }
};

// Runs on a detached thread, where an escaping exception would terminate the process; hence the
// catch for everything after the one for std::exception. std::thread passes its own copy of the
// path, so the reference does not depend on the caller's variable.
void startup_cleanup(const fs::path& settings) {
  try {
    const Json stored = read_object_or_empty(settings);
    const StorageLayout layout = layout_from_settings(settings);
    const Json& retention = json_member(stored, "storage_retention");
    // A storage_retention value that is not an object is replaced by an empty object, so the
    // cleanup gets an object whatever the settings hold.
    const Json result =
        run_automatic_cleanup(layout, retention.is_object() ? retention : Json::object(), cleanup_notes(layout));
    app_log(LogLevel::info, "Automatic storage cleanup: " + cleanup_summary(result));
  } catch (const std::exception& error) {
    app_log(LogLevel::error, "Automatic storage cleanup failed safely\n" + exception_trace(error));
  } catch (...) {
    app_log(LogLevel::error, "Automatic storage cleanup failed safely");
  }
}

// The windows the main window opens through its hooks.
void wire_tool_windows() {
  ToolWindows& tools = tool_windows();
  tools.player_notes = [](const ToolWindowContext& tool) {
    NotesWindowArguments arguments;
    arguments.dashboard = tool.dashboard_index;
    arguments.notes = tool.notes_path;
    arguments.shortcut = tool.shortcut;
    arguments.database = tool.database_path;
    arguments.deck_display_names = tool.deck_display_names;
    // The notes window may report an error after the main window has closed, so the callback holds
    // a QPointer and tests it. A parent that is not a MainWindow gives null here, and its errors
    // are then not shown.
    QPointer<MainWindow> main(dynamic_cast<MainWindow*>(tool.parent));
    open_notes(tool.parent, std::move(arguments), [main](const std::exception& error) {
      if (main) main->friendly_error(error.what());
    });
  };
  tools.analysis_package_builder = [](const ToolWindowContext& tool) {
    BuilderWindowArguments arguments;
    arguments.dashboard_index = tool.dashboard_index;
    arguments.notes = tool.notes_path;
    arguments.output_root = tool.output_root;
    if (!tool.settings_path.empty()) arguments.settings = tool.settings_path;
    arguments.diagnostics = tool.diagnostics;
    arguments.installation_folder = install_root();
    arguments.data_root = tool.data_root;
    builder_window(tool.parent, arguments, system_desktop_context());
  };
  tools.refresh_notes = [](QWidget* main_window) { refresh_notes(main_window); };
  tools.zira_rezed = [](const ToolWindowContext& tool) {
    ZiraRezedServices services;
    services.openers = zira_rezed_deck_openers(system_desktop_context());
    // Must follow the line above: that assignment replaces the whole set of openers and would wipe
    // out a debrief opener set earlier.
    services.openers.debrief = deck_debrief_opener(system_desktop_context());
    zira_rezed_hub(tool.parent,
                   {tool.data_root, tool.database_path, card_lookup_path(tool.data_root), tool.settings_path},
                   std::move(services));
  };
}

}  // namespace

void show_fatal_startup_error(const std::string& message, const platform::Environment& env) {
  if (!platform::graphical_display_available(env)) return;
  try {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static rather than temporaries.
    static int argc = 1;
    static char name[] = "tovrin";
    static char* argv[] = {name, nullptr};
    // Declared before the message box, so the box is destroyed first and the application object
    // after it. It stays empty when an application object already exists.
    std::unique_ptr<QApplication> own;
    if (QCoreApplication::instance() == nullptr) own = std::make_unique<QApplication>(argc, argv);
    // A plain QCoreApplication cannot show widgets, so the dialog is given up rather than
    // attempted.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const QIcon icon(QString::fromStdString((bundle_root() / "assets" / "branding" / "tovrin-icon.png").string()));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    QMessageBox box(QMessageBox::Critical, QString(APP_TITLE), QString::fromStdString(message), QMessageBox::Ok);
    box.setObjectName("fatal_startup_error");
    box.exec();
  } catch (...) {
    // The error that ended the start is already logged and printed.
  }
}

int run_desktop_application(const platform::Environment& env, std::ostream& err) {
  // Has to come before the QApplication: Qt aborts the process when it cannot connect to a
  // display, and the caller would get neither the sentence nor the exit code.
  if (!platform::graphical_display_available(env)) {
    err << NO_DISPLAY_MESSAGE << "\n";
    return 1;
  }
  static int argc = 1;
  static char name[] = "tovrin";
  static char* argv[] = {name, nullptr};
  TovrinApplication app(argc, argv);
  // The window hides into the tray and dialogs come and go: only the exit
  // handler ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  app.setFont(desktop_font());
  const fs::path resources = bundle_root();
  const QIcon icon(QString::fromStdString((resources / "assets" / "branding" / "tovrin-icon.png").string()));
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
  DesktopContext& context = system_desktop_context();

  // The guard may ask for the window before it exists.
  QPointer<MainWindow>& window = app.main_window;
  SingleInstance guard(
      [&app] {
        // The window pointer is tested inside the posted work, not when the request arrives, so an
        // early request is judged by whether the window exists once the work runs.
        post_to_ui(&app, [&app] {
          if (app.main_window) app.main_window->show_app();
        });
      },
      std::string(VERSION), install_root());
  // A refused second start leaves here, before a data root is chosen or the runtime is
  // initialized.
  if (!guard.acquire()) {
    context.warning(nullptr, ALREADY_RUNNING_TITLE,
                    QString::fromStdString(already_running_message(guard.running_metadata())));
    return 0;
  }

  WidgetDataRootDialogs dialogs(nullptr, context);
  const std::optional<fs::path> root = choose_data_root(dialogs, install_root(), resources, env);
  if (!root) {
    guard.close();
    return 0;
  }
  const RuntimePaths runtime = initialize_runtime(*root);
  set_dashboard_server_allowed(true);
  register_uri_protocol({});
  const ConfiguredPaths configured = configured_paths();
  const ShortcutPreferences shortcut = shortcut_preferences(runtime.settings);

  MainWindowPaths paths;
  paths.live_log = platform::arena_log_folder(env) / "Player.log";
  paths.resource_root = resources;
  paths.install_root = install_root();
  paths.settings_path = runtime.settings;
  paths.application_log = runtime.log;
  paths.data_root = runtime.data_root;
  paths.analysis_root = configured.analysis_root;
  paths.output_root = configured.output_root;
  paths.dashboard_index = dashboard_path();
  paths.version = std::string(VERSION);
  wire_tool_windows();
  // window is a reference to app.main_window, so this assignment also switches report() from the
  // log to the dialog and lets the guard's requests show the window. The QPointer observes the
  // window and does not own it.
  window = new MainWindow(paths, system_main_window_services(paths.live_log.parent_path()), context);

  GlobalHotkey hotkey(
      shortcut.shortcut,
      [&window] {
        // The listener's thread: the window hands the work to the UI thread.
        if (MainWindow* main = window.data()) main->open_notes();
      },
      shortcut.enabled);
  // Blocks for up to the default two seconds while the listener answers. It comes before the tray
  // and build() because both take the resulting status.
  const HotkeyStatus hotkey_status = hotkey.start();
  MainWindow* main = window.data();
  std::unique_ptr<TrayIcon> tray =
      start_tray([main] { main->open_notes(); }, [main] { main->post_open_dashboard_checked(); },
                 [main] { main->open_settings(); }, [main] { main->exit_app(); },
                 QString::fromStdString(hotkey_status.shortcut), [main] { main->show_app(); });
  // Detached so that a long cleanup delays neither the window nor the exit; _exit below ends it if
  // it is still running.
  std::thread(startup_cleanup, runtime.settings).detach();

  // Given to the window before it is built and shown, so an exit has its steps from the start.
  // hotkey.stop() joins the listener, after which no shortcut press can call into the window. The
  // guard is closed last, once the hotkey, tray and dashboard server have been stopped.
  main->set_exit_steps([&hotkey, &tray, &guard] {
    hotkey.stop();
    if (tray) tray->stop();
    stop_dashboard_server();
    guard.close();
  });
  main->build(MainWindowStartup{hotkey_status, tray != nullptr});
  main->show();
  const int code = app.exec();
  app_log(LogLevel::info, "Tovrin closed");
  // _exit runs no destructors and flushes no stdio buffers, so every open output stream is written
  // out first.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tovrin
