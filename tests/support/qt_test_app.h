// One QApplication per desktop test program, and the folder its
// screenshots go to.  Widget tests run on Qt's offscreen platform (their
// ctest environment sets QT_QPA_PLATFORM); X11 tests create it only after
// x11_session.h has started their display.
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace tovrin::testing {

inline QApplication*& test_application_instance() {
  static QApplication* app = nullptr;
  return app;
}

inline QApplication& test_application() {
  static int argc = 1;
  static char name[] = "tovrin-test";
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication*& app = test_application_instance();
  if (app == nullptr) app = new QApplication(argc, argv);
  return *app;
}

// Ends the application (before its X server goes away).
inline void end_test_application() {
  delete test_application_instance();
  test_application_instance() = nullptr;
}

inline std::filesystem::path test_artifacts() {
  const char* set = std::getenv("TOVRIN_TEST_ARTIFACTS");
  std::filesystem::path folder =
      set && *set ? std::filesystem::path(set) : std::filesystem::path(TOVRIN_BUILD_DIR) / "test-artifacts";
  std::filesystem::create_directories(folder);
  return folder;
}

// Runs the event loop until `done` holds or `timeout_ms` passed.
inline bool process_events_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

inline void process_events_for(int ms) {
  process_events_until([] { return false; }, ms);
}

// Runs `answer` on the next message box that opens modally (to read it,
// save its picture and press one of its buttons), once it is up: the
// check runs every 20 ms, also inside the event loops a window runs before
// it shows the box.
inline void when_message_box_opens(std::function<void(QMessageBox*)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    answer(box);
  });
  poll->start();
}

// The child of `window` named `name`; a missing one fails the test with its
// name.
template <typename T>
T* named_child(const QWidget* window, const char* name) {
  T* found = window->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// One mouse-wheel notch (delta 120 up, -120 down) sent straight to `target`.
inline void send_wheel(QWidget* target, int delta) {
  QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

}  // namespace tovrin::testing
