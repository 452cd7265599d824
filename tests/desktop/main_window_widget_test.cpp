// The main window on Qt's offscreen platform over a stub parse runner: the
// texts of a successful and a failed manual parse, the builder gate's "Yes"
// opening the builder only after a successful parse, the tool buttons that
// stay disabled until a window is wired in, the banner without its images,
// the detailed-logs reminder and the dashboard that is not there yet.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <mutex>

#include "common/build_config.h"
#include "desktop/desktop_context.h"
#include "desktop/main_window.h"
#include "reconstruction/log_diagnostics.h"
#include "state/temp_folder.h"
#include "support/qt_test_app.h"

namespace tovrin {
namespace {
namespace fs = std::filesystem;
using testing::process_events_until;

// With `modal` set, an information dialog holds the UI thread in an event
// loop of its own until the player closes it, as a real one does.
class ModalScriptedContext : public ScriptedDesktopContext {
 public:
  void info(QWidget* owner, const QString& title, const QString& message) override {
    ScriptedDesktopContext::info(owner, title, message);
    if (!modal) return;
    testing::process_events_for(100);
    calls.push_back("closed " + title.toStdString());
  }
  bool modal = false;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { tool_windows() = {}; }
  void TearDown() override { tool_windows() = {}; }

  std::unique_ptr<MainWindow> make(const fs::path& resource_root, DesktopContext* context = nullptr) {
    MainWindowPaths paths;
    paths.live_log = temp_ / "Arena" / "Player.log";
    paths.resource_root = resource_root;
    paths.install_root = "/opt/tovrin";
    paths.settings_path = temp_ / "Tovrin" / "settings.json";
    paths.application_log = temp_ / "Tovrin" / "logs" / "tovrin.log";
    paths.data_root = temp_.path();
    paths.analysis_root = temp_.path();
    paths.output_root = temp_ / "Deck Logs";
    paths.dashboard_index = temp_ / "Deck Logs" / "Dashboard" / "index.html";
    paths.version = "2.0.2";
    MainWindowServices services;
    services.run_selected_source = [this](const fs::path& chosen) {
      std::lock_guard lock(mutex_);
      parsed_.push_back(chosen);
      return outcome_;
    };
    services.run_exact_sources = [](const std::vector<fs::path>&) { return SourceOutcome{true, "", 1}; };
    services.open_dashboard = [this] {
      std::lock_guard lock(mutex_);
      ++dashboards_;
      return dashboard_exists_;
    };
    services.unparsed_live_logs = [this](const fs::path&, const fs::path&) { return unparsed_; };
    const fs::path arena = temp_ / "Arena";
    services.arena_log_report = [arena] { return inspect_arena_logs(arena, std::nullopt); };
    services.card_data_update = [](const fs::path&, const fs::path&, const fs::path&) {
      return Json{{"status", "current"}};
    };
    services.ask_yes_no_cancel = [this](QWidget*, const QString& title, const QString&) {
      context_.calls.push_back("ask " + title.toStdString());
      return answer_;
    };
    auto window = std::make_unique<MainWindow>(paths, services, context ? *context : context_);
    window->build(MainWindowStartup{HotkeyStatus{false, false, "Ctrl+Alt+M", "The shortcut is off."}, false});
    return window;
  }

  std::vector<fs::path> parsed() {
    std::lock_guard lock(mutex_);
    return parsed_;
  }
  bool wait_for_call(const std::string& prefix) {
    return process_events_until([&] {
      for (const std::string& call : context_.calls) {
        if (call.rfind(prefix, 0) == 0) return true;
      }
      return false;
    });
  }
  static QString text_of(QWidget* window, const char* name) { return window->findChild<QLabel*>(name)->text(); }
  static QPushButton* button(QWidget* window, const char* name) { return window->findChild<QPushButton*>(name); }

  QApplication& app_ = testing::test_application();
  testing::TempFolder temp_;
  ModalScriptedContext context_;
  std::mutex mutex_;
  std::vector<fs::path> parsed_;
  SourceOutcome outcome_{true, "done", 2};
  int dashboards_ = 0;
  bool dashboard_exists_ = true;
  Json unparsed_ = Json::array();
  GateAnswer answer_ = GateAnswer::cancel;
};

TEST_F(MainWindowTest, ManualParseTellsSuccessAndFailure) {
  auto window = make(temp_ / "no-resources");
  EXPECT_EQ(window->windowTitle(), "Tovrin 2.0.2");
  EXPECT_EQ(text_of(window.get(), "status_line"), "Choose a log, then select Parse and Open Dashboard.");
  // The worker takes the text as typed, never the widget.
  window->findChild<QLineEdit*>("log_entry")->setText("/logs/chosen.zip");
  button(window.get(), "parse_button")->click();
  EXPECT_EQ(text_of(window.get(), "status_line"), "Processing the log. This may take a minute\u2026");
  ASSERT_TRUE(wait_for_call("info Tovrin: "));
  EXPECT_EQ(context_.calls.back(), std::string("info Tovrin: ") + PARSE_SUCCESS_MESSAGE);
  EXPECT_EQ(parsed(), (std::vector<fs::path>{"/logs/chosen.zip"}));
  EXPECT_EQ(dashboards_, 1);
  EXPECT_EQ(text_of(window.get(), "status_line").toStdString(),
            "Complete. 2 source log(s) were processed. The dashboard opened in your browser; Tovrin is still running.");

  context_.calls.clear();
  outcome_ = SourceOutcome{false, std::string(3000, 'e'), 0};
  button(window.get(), "parse_button")->click();
  ASSERT_TRUE(wait_for_call("error Tovrin: "));
  EXPECT_EQ(context_.calls.back(), "error Tovrin: Parsing could not be completed.\n\n" + std::string(2500, 'e') +
                                       "\n\nDetails were saved to " +
                                       (temp_ / "Tovrin" / "logs" / "tovrin.log").string());
  EXPECT_EQ(text_of(window.get(), "status_line"), "The parser needs attention.");
  EXPECT_EQ(dashboards_, 1);
}

// Without a browser that takes the dashboard, neither the status nor the
// dialog says it opened: both give its path.
TEST_F(MainWindowTest, AParseWhoseDashboardNoBrowserOpenedSaysWhereItIs) {
  auto window = make(temp_ / "no-resources");
  dashboard_exists_ = false;
  button(window.get(), "parse_button")->click();
  ASSERT_TRUE(wait_for_call("info Tovrin: "));
  const std::string dashboard = (temp_ / "Deck Logs" / "Dashboard" / "index.html").string();
  EXPECT_EQ(context_.calls.back(),
            "info Tovrin: Parsing completed successfully.\n\nNo browser could open the dashboard. It is saved at:\n" +
                dashboard + "\n\nTovrin remains available from the taskbar, system tray, or the Open Tovrin button.");
  EXPECT_EQ(text_of(window.get(), "status_line").toStdString(),
            "Complete. 2 source log(s) were processed. No browser could open the dashboard; it is saved at " +
                dashboard + ". Tovrin is still running.");
  window->resize(820, 700);
  window->show();
  testing::process_events_for(50);
  window->grab().save(
      QString::fromStdString((testing::test_artifacts() / "main_window_dashboard_not_opened.png").string()));
}

// After "Yes: Parse Latest Games" the builder opens once the success
// dialog has closed, never under it.
TEST_F(MainWindowTest, TheGatesBuilderOpensAfterTheSuccessDialogCloses) {
  tool_windows().analysis_package_builder = [&](const ToolWindowContext&) { context_.calls.push_back("builder"); };
  auto window = make(temp_ / "no-resources");
  unparsed_ = Json::array({Json{{"path", "Player.log"}}});
  answer_ = GateAnswer::yes;
  context_.modal = true;
  button(window.get(), "builder_button")->click();
  ASSERT_TRUE(process_events_until([&] { return !context_.calls.empty() && context_.calls.back() == "builder"; }));
  EXPECT_EQ(context_.calls,
            (std::vector<std::string>{"ask Latest Arena Games", std::string("info Tovrin: ") + PARSE_SUCCESS_MESSAGE,
                                      "closed Tovrin", "builder"}));
}

// The desktop's opener that fails for both guides (xdg-open's "no
// application", as for a Markdown file whose editor needs a terminal)
// brings up the "Tovrin User Guide" dialog with both paths and the reasons.
TEST_F(MainWindowTest, AGuideThatNoApplicationOpensIsExplained) {
  const fs::path resources = temp_ / "resources";
  testing::write_text_file(resources / "docs" / "TOVRIN_USER_GUIDE.pdf", "%PDF-1.4");
  testing::write_text_file(resources / "docs" / "TOVRIN_USER_MANUAL.md", "# Tovrin");
  const fs::path bin = temp_ / "bin";
  testing::write_text_file(bin / "xdg-open",
                           "#!/bin/sh\necho \"$1\" >> '" + (temp_ / "asked.txt").string() + "'\nexit 4\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  // No reminder over the dialog.
  testing::write_text_file(temp_ / "Tovrin" / "settings.json",
                           "{\"detailed_logs_remind_after\": \"2200-01-01T00:00:00+00:00\"}");
  auto window = make(resources, &system_desktop_context());
  window->resize(820, 700);
  window->show();
  QString title, text;
  testing::when_message_box_opens([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    testing::process_events_for(100);
    box->grab().save(
        QString::fromStdString((testing::test_artifacts() / "main_window_user_guide_failed.png").string()));
    box->button(QMessageBox::Ok)->click();
  });
  button(window.get(), "user_guide_button")->click();
  setenv("PATH", saved_path.c_str(), 1);
  const fs::path pdf = resources / "docs" / "TOVRIN_USER_GUIDE.pdf";
  const fs::path manual = resources / "docs" / "TOVRIN_USER_MANUAL.md";
  EXPECT_EQ(title, "Tovrin User Guide");
  EXPECT_EQ(text.toStdString(), "Tovrin could not open the User Guide.\n\nPDF location:\n" + pdf.string() +
                                    "\n\nText-guide location:\n" + manual.string() +
                                    "\n\nThe program will remain open.\n\nDetails:\nCould not open " + pdf.string() +
                                    ": the desktop has no application to open it\nCould not open " + manual.string() +
                                    ": the desktop has no application to open it");
  EXPECT_EQ(testing::read_text_file(temp_ / "asked.txt"), pdf.string() + "\n" + manual.string() + "\n");
}

TEST_F(MainWindowTest, TheGatesYesOpensTheBuilderOnlyAfterASuccessfulParse) {
  int builders = 0;
  fs::path database;
  tool_windows().analysis_package_builder = [&](const ToolWindowContext& tool) {
    ++builders;
    database = tool.database_path;
  };
  auto window = make(temp_ / "no-resources");
  ASSERT_TRUE(button(window.get(), "builder_button")->isEnabled());
  window->set_selection("/logs/other.log");

  unparsed_ = Json::array({Json{{"path", "Player.log"}}});
  answer_ = GateAnswer::yes;
  outcome_ = SourceOutcome{false, "broken", 0};
  button(window.get(), "builder_button")->click();
  ASSERT_TRUE(wait_for_call("error Tovrin: "));
  testing::process_events_for(50);
  EXPECT_EQ(builders, 0);
  EXPECT_EQ(parsed(), (std::vector<fs::path>{temp_ / "Arena" / "Player.log"}));

  outcome_ = SourceOutcome{true, "done", 1};
  button(window.get(), "builder_button")->click();
  ASSERT_TRUE(process_events_until([&] { return builders == 1; }));
  EXPECT_EQ(context_.calls.back(), std::string("info Tovrin: ") + PARSE_SUCCESS_MESSAGE);

  answer_ = GateAnswer::no;
  button(window.get(), "builder_button")->click();
  EXPECT_EQ(builders, 2);
  EXPECT_EQ(context_.calls.back(), std::string("info AI Analysis Package: ") + CONTINUE_WITHOUT_PARSING_MESSAGE);
  EXPECT_EQ(database, temp_ / "mtga_games.sqlite3");
  // A database renamed in the settings reaches the gate at once.
  testing::write_text_file(temp_ / "Tovrin" / "settings.json", "{\"database_name\": \"renamed.sqlite3\"}");
  unparsed_ = Json::array();
  button(window.get(), "builder_button")->click();
  EXPECT_EQ(builders, 3);
  EXPECT_EQ(database, temp_ / "renamed.sqlite3");
  EXPECT_EQ(parsed().size(), 2u);
}

TEST_F(MainWindowTest, ToolButtonsWaitForTheirWindowsAndTheBannerForItsImages) {
  auto bare = make(temp_ / "no-resources");
  for (const char* name : {"zira_rezed_button", "builder_button", "notes_button"}) {
    EXPECT_FALSE(button(bare.get(), name)->isEnabled()) << name;
  }
  EXPECT_FALSE(bare->findChild<QWidget*>("banner")->property("uses_images").toBool());
  EXPECT_EQ(text_of(bare.get(), "tray_line"),
            "System tray support is unavailable; keep this window open for Player Notes.");
  bare->resize(820, 700);
  bare->show();
  testing::process_events_for(50);
  bare->grab().save(QString::fromStdString((testing::test_artifacts() / "main_window_without_images.png").string()));

  std::vector<std::string> opened;
  tool_windows().player_notes = [&](const ToolWindowContext& tool) { opened.push_back("notes " + tool.shortcut); };
  auto wired = make(TOVRIN_SOURCE_RESOURCE_ROOT);
  EXPECT_TRUE(wired->findChild<QWidget*>("banner")->property("uses_images").toBool());
  ASSERT_TRUE(button(wired.get(), "notes_button")->isEnabled());
  button(wired.get(), "notes_button")->click();
  ASSERT_TRUE(process_events_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::string>{"notes Ctrl+Alt+M"}));
}

TEST_F(MainWindowTest, TheReminderDefersByADayAndAMissingDashboardIsExplained) {
  auto window = make(temp_ / "no-resources");
  QDialog* reminder = nullptr;
  ASSERT_TRUE(process_events_until([&] {
    reminder = window->findChild<QDialog*>("detailed_logs_reminder");
    return reminder != nullptr && reminder->isVisible();
  }));
  EXPECT_EQ(reminder->windowTitle(), "Enable Arena Detailed Logs Before Playing");
  reminder->findChild<QPushButton*>("reminder_later")->click();
  const Json settings = read_json_file((temp_ / "Tovrin" / "settings.json").string());
  EXPECT_TRUE(settings.contains("detailed_logs_remind_after"));
  EXPECT_FALSE(settings.contains("detailed_logs_acknowledged"));

  dashboard_exists_ = false;
  button(window.get(), "open_dashboard_button")->click();
  EXPECT_EQ(context_.calls.back(), std::string("info Tovrin Dashboard: ") + NO_DASHBOARD_MESSAGE);
}

}  // namespace
}  // namespace tovrin
