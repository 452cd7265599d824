// The real `tovrin` on a private Xvfb with openbox, each run in a
// throwaway home, Windows profile and data root, with a recording xdg-open
// first in PATH: the main window and its reminder, a refused second start,
// live monitoring of the sample written as the live log, a manual parse
// that opens the dashboard, the settings and storage windows, the chooser
// without a data root, the exit without and with a tray, and the sentence
// without a display.  Clicks land where an identical window of this
// process, laid out but never shown, has the button.  Screenshots go to
// test-artifacts/app_*.png.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QPushButton>
#include <QUrl>

#include <fstream>
#include <map>
#include <sstream>

#include "common/build_config.h"
#include "desktop/ai_package/builder_window.h"
#include "desktop/desktop_context.h"
#include "desktop/main_window.h"
#include "desktop/settings/settings_windows.h"
#include "reconstruction/log_diagnostics.h"
#include "state/settings_writer.h"
#include "state/sqlite.h"
#include "state/temp_folder.h"
#include "support/qt_x11_app.h"

extern char** environ;

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::read_text_file;
using testing::save_screen;
using testing::write_text_file;
using testing::X11Session;

const fs::path PROGRAM = fs::path(TOVRIN_BUILD_DIR) / "tovrin";
const fs::path SAMPLE_LOG = fs::path(TOVRIN_SOURCE_RESOURCE_ROOT) / "examples" / "Player.log";

std::optional<std::string> tool(const std::vector<std::string>& argv) {
  return platform::capture_command(argv, {}, 10);
}

// A throwaway home (also the Windows profile Arena's folder is found in),
// data root and recording xdg-open.
class Throwaway {
 public:
  Throwaway() {
    write_text_file(temp_ / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened_file().string() + "'\n");
    fs::permissions(temp_ / "bin" / "xdg-open", fs::perms::owner_all);
    fs::create_directories(home());
  }
  fs::path home() const { return temp_ / "home"; }
  fs::path data() const { return temp_ / "data"; }
  fs::path arena() const { return home() / "AppData" / "LocalLow" / "Wizards Of The Coast" / "MTGA"; }
  fs::path settings() const { return data() / "Tovrin" / "settings.json"; }
  fs::path opened_file() const { return temp_ / "xdg-open.txt"; }
  std::string opened() const { return fs::exists(opened_file()) ? read_text_file(opened_file()) : ""; }
  fs::path operator/(const std::string& name) const { return temp_ / name; }

  std::map<std::string, std::string> environment(bool with_data_root = true) const {
    std::map<std::string, std::string> env = {
        {"PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH")},
        {"HOME", home().string()},
        {"USERPROFILE", home().string()},
        {"XDG_RUNTIME_DIR", (temp_ / "run").string()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"DISPLAY", testing::x11_session().display()},
        {"TOVRIN_BOOTSTRAP_PATH", (temp_ / "bootstrap" / "bootstrap.json").string()},
        {"TOVRIN_DOCUMENTS_ROOT", (temp_ / "Documents").string()},
        {"TOVRIN_DISABLE_ONEDRIVE", "1"},
    };
    if (with_data_root) env["TOVRIN_DATA_ROOT"] = data().string();
    fs::create_directories(temp_ / "run");
    fs::permissions(temp_ / "run", fs::perms::owner_all);
    return env;
  }

 private:
  testing::TempFolder temp_;
};

// One run of the program, its output in a file; killed if a test leaves it.
class Program {
 public:
  Program(const std::map<std::string, std::string>& env, fs::path output) : output_(std::move(output)) {
    std::vector<std::string> texts;
    for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = PROGRAM.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return fs::exists(output_) ? read_text_file(output_) : ""; }
  // The exit status once the program has ended within the time.
  std::optional<int> wait_exit(int timeout_ms = 10000) {
    X11Session::wait_for(
        [&] {
          if (exit_code_) return true;
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
          return exit_code_.has_value();
        },
        timeout_ms);
    return exit_code_;
  }

  // The program's window with that exact title, shown or (when `visible`
  // is false) not necessarily.
  std::optional<std::string> window(const std::string& title, bool visible = true) const {
    std::vector<std::string> argv = {"xdotool", "search", "--all"};
    if (visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--pid", std::to_string(pid_), "--name", "^" + title + "$"});
    std::optional<std::string> found = tool(argv);
    if (!found || found->empty()) return std::nullopt;
    return found->substr(0, found->find('\n'));
  }
  // Every caller expects the window, so a long bound costs nothing when it
  // comes: a first start on a busy 2-core machine took over 15 s.
  std::optional<std::string> wait_window(const std::string& title, int timeout_ms = 60000) const {
    std::optional<std::string> found;
    X11Session::wait_for([&] { return (found = window(title)).has_value(); }, timeout_ms);
    // Mapped is not yet painted and focusable: give the window manager and
    // the program a moment before keys or a screenshot reach it.
    if (found) testing::process_events_for(600);
    return found;
  }

 private:
  fs::path output_;
  pid_t pid_ = 0;
  std::optional<int> exit_code_;
};

void activate(const std::string& window) {
  tool({"xdotool", "windowactivate", window});
  X11Session::wait_for([&] { return tool({"xdotool", "getactivewindow"}) == window + "\n"; }, 3000);
  testing::process_events_for(200);
}

// Real key presses (through XTEST, so the window manager sees alt+F4 as
// well) once the window has the focus.
void keys(const std::string& window, const std::vector<std::string>& names) {
  activate(window);
  std::vector<std::string> argv = {"xdotool", "key"};
  argv.insert(argv.end(), names.begin(), names.end());
  tool(argv);
}

void click(const std::string& window, QPoint at) {
  activate(window);
  tool({"xdotool", "mousemove", "--window", window, std::to_string(at.x()), std::to_string(at.y())});
  testing::process_events_for(100);
  tool({"xdotool", "click", "1"});
}

// Where the named button's centre lies in a laid-out twin of the window.
QPoint centre_of(QWidget* twin, const char* name) {
  auto* button = twin->findChild<QPushButton*>(name);
  EXPECT_NE(button, nullptr) << name;
  return button ? button->mapTo(twin, button->rect().center()) : QPoint();
}

// A main window laid out as the program's is at start-up, never shown.
std::unique_ptr<MainWindow> twin_main_window(const Throwaway& place, DesktopContext& context) {
  MainWindowPaths paths;
  paths.live_log = place.arena() / "Player.log";
  paths.resource_root = TOVRIN_SOURCE_RESOURCE_ROOT;
  paths.install_root = TOVRIN_SOURCE_RESOURCE_ROOT;
  paths.settings_path = place / "twin-settings.json";
  paths.application_log = place / "twin.log";
  paths.version = "2.0.2";
  // Not due, never acknowledged: the program's status line without the
  // reminder's dialog in this process.
  write_text_file(paths.settings_path, "{\"detailed_logs_remind_after\": \"2200-01-01T00:00:00+00:00\"}");
  MainWindowServices services;
  const fs::path arena = place.arena();
  services.arena_log_report = [arena] { return inspect_arena_logs(arena, std::nullopt); };
  auto twin = std::make_unique<MainWindow>(paths, services, context);
  twin->build(MainWindowStartup{
      HotkeyStatus{false, false, "Ctrl+Alt+M", "The global Player Notes shortcut is disabled."}, false});
  twin->setAttribute(Qt::WA_DontShowOnScreen, true);
  twin->resize(820, 700);
  twin->show();
  testing::process_events_for(100);
  return twin;
}

long long games_in(const fs::path& database) {
  if (!fs::exists(database)) return 0;
  try {
    Database db = Database::open_read_only(database);
    Statement count = db.prepare("SELECT count(*) FROM games");
    return count.step() ? count.column_int64(0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

class TovrinAppX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVRIN_REQUIRE_X11();
    testing::x11_application();
    if (!fs::exists(PROGRAM)) GTEST_SKIP() << "tovrin is not built";
  }
};

TEST_F(TovrinAppX11, MainWindowSecondStartLiveMonitoringAndManualParse) {
  Throwaway place;
  ScriptedDesktopContext twin_context;
  std::unique_ptr<MainWindow> twin = twin_main_window(place, twin_context);
  Program app(place.environment(), place / "first.out");
  const std::optional<std::string> main = app.wait_window("Tovrin 2.0.2");
  ASSERT_TRUE(main) << app.output();

  // No Arena log yet: the reminder opens; "Remind Me Later" is its second button.
  const std::optional<std::string> reminder = app.wait_window("Enable Arena Detailed Logs Before Playing");
  ASSERT_TRUE(reminder);
  save_screen("app_reminder.png");
  keys(*reminder, {"Tab", "space"});
  ASSERT_TRUE(X11Session::wait_for(
      [&] { return read_object_or_empty(place.settings()).contains("detailed_logs_remind_after"); }));
  EXPECT_FALSE(read_object_or_empty(place.settings()).contains("detailed_logs_instruction_acknowledged"));
  testing::process_events_for(300);
  save_screen("app_main.png");

  {
    Program second(place.environment(), place / "second.out");
    const std::optional<std::string> warning = second.wait_window("Tovrin Already Running");
    ASSERT_TRUE(warning) << second.output();
    save_screen("app_already_running.png");
    keys(*warning, {"Return"});
    EXPECT_EQ(second.wait_exit(), 0);
  }

  // Live monitoring, then the sample written as the live log.
  click(*main, centre_of(twin.get(), "monitor_button"));
  testing::process_events_for(1500);
  fs::create_directories(place.arena());
  fs::copy_file(SAMPLE_LOG, place.arena() / "Player.log");
  const fs::path database = place.data() / "mtga_games.sqlite3";
  ASSERT_TRUE(X11Session::wait_for([&] { return games_in(database) > 0; }, 60000)) << app.output();
  const long long games = games_in(database);
  testing::process_events_for(1000);
  save_screen("app_live.png");
  EXPECT_EQ(place.opened(), "");  // a monitored parse never opens the dashboard

  // The manual parse of the same live log, which opens the dashboard.
  click(*main, centre_of(twin.get(), "parse_button"));
  const std::optional<std::string> done = app.wait_window("Tovrin", 60000);
  ASSERT_TRUE(done) << app.output();
  testing::process_events_for(300);
  save_screen("app_parsed.png");
  EXPECT_EQ(games_in(database), games);
  // The browser is handed the player's own forwarding page to the served
  // dashboard, never the address that carries the capability.
  std::string opened = place.opened();
  while (!opened.empty() && opened.back() == '\n') opened.pop_back();
  ASSERT_EQ(opened.rfind("file://", 0), 0u) << opened;
  EXPECT_EQ(opened.find("capability"), std::string::npos) << opened;
  EXPECT_NE(read_file(fs::path(opened.substr(std::string("file://").size()))).find("http://127.0.0.1:"),
            std::string::npos);
  keys(*done, {"Return"});

  // The settings window and, from it, the storage window.
  click(*main, centre_of(twin.get(), "settings_button"));
  const std::optional<std::string> settings = app.wait_window("Tovrin Settings");
  ASSERT_TRUE(settings);
  testing::process_events_for(300);
  save_screen("app_settings.png");
  QWidget twin_parent;
  SettingsWindowActions actions{nullptr, [] {}, [] {}, [] {}};
  QWidget* twin_settings =
      settings_window(&twin_parent, place / "twin-settings.json", actions, twin_context, TOVRIN_SOURCE_RESOURCE_ROOT);
  testing::process_events_for(100);
  const QPoint storage_button = centre_of(twin_settings, "open_storage");
  twin_settings->close();
  testing::process_events_for(300);  // the twin is gone from the screen before the click
  click(*settings, storage_button);
  const std::optional<std::string> storage = app.wait_window("Storage and Cleanup");
  ASSERT_TRUE(storage);
  testing::process_events_for(300);
  save_screen("app_storage.png");
  keys(*storage, {"alt+F4"});
  keys(*settings, {"alt+F4"});

  // The builder over the parsed data: the first deck, then "Copy ZIP File",
  // whose place is found in an empty twin of the window's size.
  click(*main, centre_of(twin.get(), "builder_button"));
  const std::optional<std::string> builder = app.wait_window("AI Analysis Package Builder");
  ASSERT_TRUE(builder) << app.output();
  activate(*builder);
  const std::optional<std::string> geometry = tool({"xdotool", "getwindowgeometry", "--shell", *builder});
  ASSERT_TRUE(geometry);
  auto value = [&](const std::string& key) {
    const std::size_t at = geometry->find(key + "=");
    return std::stoi(geometry->substr(at + key.size() + 1));
  };
  BuilderWindowArguments same;
  for (const auto& entry : fs::recursive_directory_iterator(place / ""))
    if (entry.path().filename() == "index.html" && entry.path().parent_path().filename() == "Dashboard")
      same.dashboard_index = entry.path();
  same.notes = place / "twin-notes.json";
  QWidget twin_builder_parent;
  BuilderWindow twin_builder(&twin_builder_parent, same, twin_context, builder_window_data(same));
  twin_builder.setAttribute(Qt::WA_DontShowOnScreen, true);
  twin_builder.resize(value("WIDTH"), value("HEIGHT"));
  twin_builder.show();
  testing::process_events_for(100);
  QWidget* deck_box = twin_builder.findChild<QWidget*>("deck_choice");
  ASSERT_NE(deck_box, nullptr);
  click(*builder, deck_box->mapTo(&twin_builder, deck_box->rect().center()));
  testing::process_events_for(300);
  tool({"xdotool", "key", "Down", "Return"});
  testing::process_events_for(300);
  save_screen("app_builder.png");
  click(*builder, centre_of(&twin_builder, "copy_zip"));
  const std::optional<std::string> result = app.wait_window("AI Package Created");
  ASSERT_TRUE(result) << app.output();
  save_screen("app_package_created.png");
  std::vector<fs::path> zips;
  for (const auto& entry : fs::recursive_directory_iterator(place / ""))
    if (entry.path().filename().string().ends_with("_AI_Analysis.zip")) zips.push_back(entry.path());
  ASSERT_EQ(zips.size(), 1u);
  const std::optional<std::string> uris = tool({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"});
  ASSERT_TRUE(uris);
  EXPECT_NE(uris->find(QUrl::fromLocalFile(QString::fromStdString(zips[0].string())).toEncoded().toStdString()),
            std::string::npos)
      << *uris;
  keys(*result, {"alt+F4"});
  keys(*builder, {"alt+F4"});

  // Without a tray, closing the window ends the program.
  keys(*main, {"alt+F4"});
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

TEST_F(TovrinAppX11, WithoutADataRootTheChooserOpensAndClosingItEndsTheProgram) {
  Throwaway place;
  Program app(place.environment(false), place / "chooser.out");
  const std::optional<std::string> chooser = app.wait_window("Choose Where Tovrin Stores Your Data");
  ASSERT_TRUE(chooser) << app.output();
  testing::process_events_for(300);
  save_screen("app_chooser.png");
  keys(*chooser, {"alt+F4"});
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
  EXPECT_FALSE(fs::exists(place / "bootstrap" / "bootstrap.json"));
  EXPECT_FALSE(fs::exists(place / "Documents"));
}

TEST_F(TovrinAppX11, WithoutADisplayItSaysSoAndEndsWithOne) {
  Throwaway place;
  std::map<std::string, std::string> env = place.environment();
  env.erase("DISPLAY");
  Program app(env, place / "nodisplay.out");
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_EQ(app.output(), "Tovrin needs a graphical desktop session; no display was found.\n");
  EXPECT_FALSE(fs::exists(place.data()));
}

// A start that fails after the data root is known (its settings file is a
// folder) says so in the "Tovrin" dialog, not only on the terminal a
// player who started from a menu never sees, and ends with 1 once closed.
TEST_F(TovrinAppX11, AStartThatFailsSaysWhyInADialogAndEndsWithOne) {
  Throwaway place;
  fs::create_directories(place.settings());
  Program app(place.environment(), place / "fatal.out");
  const std::optional<std::string> dialog = app.wait_window("Tovrin");
  ASSERT_TRUE(dialog) << app.output();
  testing::process_events_for(300);
  save_screen("app_fatal_startup_error.png");
  EXPECT_FALSE(app.window("Tovrin 2.0.2").has_value());
  keys(*dialog, {"Return"});
  EXPECT_EQ(app.wait_exit(), 1) << app.output();
  EXPECT_NE(app.output().find("Tovrin could not start"), std::string::npos) << app.output();
}

TEST_F(TovrinAppX11, TheShortcutShowsPlayerNotesOnTopAndTheNextPressHidesIt) {
  Throwaway place;
  write_text_file(place.settings(),
                  "{\"detailed_logs_instruction_acknowledged\": true, \"player_notes_shortcut_enabled\": true}");
  Program app(place.environment(), place / "notes.out");
  const std::optional<std::string> main = app.wait_window("Tovrin 2.0.2");
  ASSERT_TRUE(main) << app.output();
  save_screen("app_shortcut_on.png");
  const auto press = [] { tool({"xdotool", "key", "--clearmodifiers", "ctrl+alt+m"}); };
  press();
  const std::optional<std::string> notes = app.wait_window("Player Notes Companion");
  ASSERT_TRUE(notes) << app.output();
  const std::optional<std::string> state = tool({"xprop", "-id", *notes, "_NET_WM_STATE"});
  ASSERT_TRUE(state);
  EXPECT_NE(state->find("_NET_WM_STATE_ABOVE"), std::string::npos) << *state;
  save_screen("app_player_notes.png");
  press();
  EXPECT_TRUE(X11Session::wait_for([&] { return !app.window("Player Notes Companion").has_value(); }));
  keys(*main, {"alt+F4"});
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

// Last: the tray stays for the rest of the session.
TEST_F(TovrinAppX11, WithATrayClosingHidesAndTheMenuExits) {
  ASSERT_TRUE(testing::x11_session().start_helper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                   "pixel", "--width", "160", "--height", "40", "--SetDockType", "true",
                                                   "--transparent", "false", "--tint", "0x445566"}));
  testing::process_events_for(1000);
  Throwaway place;
  write_text_file(place.settings(), "{\"detailed_logs_instruction_acknowledged\": true}");
  Program app(place.environment(), place / "tray.out");
  const std::optional<std::string> main = app.wait_window("Tovrin 2.0.2");
  ASSERT_TRUE(main) << app.output();
  // The tray icon is the program's small window inside the tray.
  std::optional<std::string> icon;
  QPoint icon_centre;
  ASSERT_TRUE(X11Session::wait_for(
      [&] {
        const std::optional<std::string> windows =
            tool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid())});
        if (!windows) return false;
        std::istringstream ids(*windows);
        for (std::string id; std::getline(ids, id);) {
          const std::optional<std::string> shell = tool({"xdotool", "getwindowgeometry", "--shell", id});
          if (!shell) continue;
          std::map<std::string, int> values;
          std::istringstream lines(*shell);
          for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
          }
          if (values["WIDTH"] > 0 && values["WIDTH"] < 100) {
            icon = id;
            icon_centre = QPoint(values["X"] + values["WIDTH"] / 2, values["Y"] + values["HEIGHT"] / 2);
            return true;
          }
        }
        return false;
      },
      10000));

  keys(*main, {"alt+F4"});
  ASSERT_TRUE(X11Session::wait_for([&] { return !app.window("Tovrin 2.0.2").has_value(); }));
  EXPECT_FALSE(app.wait_exit(500).has_value());

  tool({"xdotool", "mousemove", std::to_string(icon_centre.x()), std::to_string(icon_centre.y()), "click", "1"});
  ASSERT_TRUE(app.wait_window("Tovrin 2.0.2"));
  tool({"xdotool", "mousemove", std::to_string(icon_centre.x()), std::to_string(icon_centre.y()), "click", "3"});
  testing::process_events_for(800);
  save_screen("app_tray_menu.png");
  tool({"xdotool", "key", "Up", "Return"});
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

}  // namespace
}  // namespace tovrin
