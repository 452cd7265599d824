/*
 * Shows modal message boxes in front of other applications: the four service methods differ only
 * in icon and buttons, and share one helper that restores and pins the owner, runs the box and
 * then schedules the release of the pin.
 */
#include "desktop/notifications.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include "desktop/window_services.h"

namespace tovrin {

namespace {

QMessageBox::StandardButton show_in_front(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                          const QString& message, QMessageBox::StandardButtons buttons) {
  // Both processEvents and exec can run code that destroys the owner. The QPointer then turns
  // null, so the box's parent and the later release never get a dangling pointer.
  QPointer<QWidget> guard(owner);
  if (restore_window(guard)) {
    pin_on_top(owner);
    QCoreApplication::processEvents();
  }
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
  {
    QMessageBox box(icon, title, message, buttons, guard.data());
    box.setObjectName("foreground_dialog");
    answer = static_cast<QMessageBox::StandardButton>(box.exec());
  }
  release_pin_later(guard, 120);
  return answer;
}

}  // namespace

NotificationService& notifications() {
  static NotificationService service;
  return service;
}

void NotificationService::info(QWidget* owner, const QString& title, const QString& message) {
  show_in_front(owner, QMessageBox::Information, title, message, QMessageBox::Ok);
}

void NotificationService::warning(QWidget* owner, const QString& title, const QString& message) {
  show_in_front(owner, QMessageBox::Warning, title, message, QMessageBox::Ok);
}

void NotificationService::error(QWidget* owner, const QString& title, const QString& message) {
  show_in_front(owner, QMessageBox::Critical, title, message, QMessageBox::Ok);
}

bool NotificationService::confirm(QWidget* owner, const QString& title, const QString& message) {
  // Comparing with Yes makes every other answer, NoButton included, a refusal.
  return show_in_front(owner, QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace tovrin
