// The foreground message dialogs of the main window, the card-data check
// and the Player Notes window.  The game usually has the focus, so before
// a dialog opens its owner is restored, raised and pinned above other
// applications; the pin is released 120 ms after the dialog closes, and
// the owner then returns to its own always-on-top preference.  Every other
// window shows plain message boxes of its own.  UI thread only.
#pragma once

#include <QString>
#include <QWidget>

namespace tovrin {

class NotificationService {
 public:
  void info(QWidget* owner, const QString& title, const QString& message);
  void warning(QWidget* owner, const QString& title, const QString& message);
  void error(QWidget* owner, const QString& title, const QString& message);
  // Yes gives true, No (or closing the question) false.
  bool confirm(QWidget* owner, const QString& title, const QString& message);
};

// The shared instance.  Its dialogs are named "foreground_dialog".
NotificationService& notifications();

}  // namespace tovrin
