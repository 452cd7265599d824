// The QApplication of an x11 test program, on the xcb platform of the
// program's private display (x11_session.h), ended before the display.
#pragma once

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include "support/qt_test_app.h"
#include "support/x11_session.h"

namespace tovrin::testing {

inline QApplication& x11_application() {
  if (test_application_instance() == nullptr) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    x11_session().before_teardown([] { end_test_application(); });
  }
  return test_application();
}

// Runs a tool to its end while the event loop keeps serving (the tool may
// ask this process for the clipboard); its standard output.
inline std::optional<QByteArray> run_tool_serving_events(const QString& program, const QStringList& arguments,
                                                         int timeout_ms = 10000) {
  QProcess tool;
  tool.start(program, arguments);
  if (!tool.waitForStarted(timeout_ms)) return std::nullopt;
  if (!process_events_until([&] { return tool.state() == QProcess::NotRunning; }, timeout_ms)) {
    tool.kill();
    tool.waitForFinished();
    return std::nullopt;
  }
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
  return tool.readAllStandardOutput();
}

// The whole screen, saved as test-artifacts/<name>.
inline void save_screen(const std::string& name) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    screen->grabWindow(0).save(QString::fromStdString((test_artifacts() / name).string()));
  }
}

}  // namespace tovrin::testing
