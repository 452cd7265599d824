// The tray icon that keeps the program reachable while its main window is
// hidden: "Show Tovrin" (the default item, also run by clicking the
// icon), "Player Notes (<shortcut>)", "Open Dashboard", "Settings" and
// "Exit Tovrin".  It sits in the desktop's tray (StatusNotifierItem or the
// X11 system tray, as Qt finds one); without a tray there is no icon.
// Its menu runs on the UI thread.  Created by the main window at start-up,
// stopped by its exit handler.
#pragma once

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

namespace tovrin {

using TrayAction = std::function<void()>;

class TrayIcon {
 public:
  TrayIcon(TrayAction notes, TrayAction dashboard, TrayAction settings, TrayAction exit, const QString& shortcut,
           TrayAction show);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Removes the icon; its menu stays valid until the TrayIcon is gone.
  void stop();
  bool running() const;
  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }

 private:
  QPointer<QMenu> menu_;
  QPointer<QSystemTrayIcon> icon_;
};

// The icon or nullptr when the desktop has no tray.  A missing `show`
// action shows the dashboard.  Each action runs guarded: an error goes to
// the application log, never into Qt.
std::unique_ptr<TrayIcon> start_tray(TrayAction notes, TrayAction dashboard, TrayAction settings, TrayAction exit,
                                     const QString& shortcut, TrayAction show = nullptr);

// 64 x 64: a gold disc on the dark ground with the letter T.
QImage tray_icon_image();

}  // namespace tovrin
