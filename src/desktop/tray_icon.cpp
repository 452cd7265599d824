/*
 * Draws the tray image and ties a menu and a tray icon to the caller's actions. Each menu entry
 * and a plain click on the icon run their action through run_guarded. The menu and icon have no Qt
 * parent, so TrayIcon owns them and its destructor schedules their deletion.
 */
#include "desktop/tray_icon.h"

#include <QAction>
#include <QPainter>

#include "desktop/window_services.h"

namespace tovrin {

QImage tray_icon_image() {
  const QColor ground(16, 23, 34);
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(214, 170, 80));
  painter.drawEllipse(QRect(9, 9, 47, 47));  // bounding box (9, 9) to (55, 55)
  QFont font = desktop_font(26, true);
  painter.setFont(font);
  painter.setPen(ground);
  painter.drawText(QRect(9, 9, 47, 47), Qt::AlignCenter, QStringLiteral("T"));
  return image;
}

TrayIcon::TrayIcon(TrayAction notes, TrayAction dashboard, TrayAction settings, TrayAction exit,
                   const QString& shortcut, TrayAction show) {
  // The fallback has to be settled here, before dashboard is moved into its own menu entry further
  // down; show itself is copied, as both the menu entry and the icon click use it.
  if (!show) show = dashboard;
  menu_ = new QMenu;
  menu_->setObjectName("tray_menu");
  auto add = [this](const char* name, const QString& text, TrayAction action) {
    QAction* item = menu_->addAction(text);
    item->setObjectName(name);
    QObject::connect(item, &QAction::triggered, menu_, [action = std::move(action)] { run_guarded(action); });
    return item;
  };
  QAction* show_item = add("tray_show", QStringLiteral("Show Tovrin"), show);
  add("tray_notes", QStringLiteral("Player Notes (%1)").arg(shortcut), std::move(notes));
  add("tray_dashboard", QStringLiteral("Open Dashboard"), std::move(dashboard));
  add("tray_settings", QStringLiteral("Settings"), std::move(settings));
  // The icon is hidden before the exit action runs, so it is gone even if that action takes long
  // or throws. An empty exit action only hides the icon.
  add("tray_exit", QStringLiteral("Exit Tovrin"), [this, exit = std::move(exit)] {
    stop();
    if (exit) exit();
  });
  menu_->setDefaultAction(show_item);

  icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(tray_icon_image())));
  icon_->setObjectName("tray_icon");
  icon_->setToolTip(QStringLiteral("Tovrin"));
  icon_->setContextMenu(menu_);
  // Reacts to a plain click only; other activation reasons, such as the context click that opens
  // the menu, are ignored.
  QObject::connect(icon_, &QSystemTrayIcon::activated, menu_, [show](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) run_guarded(show);
  });
  icon_->show();
}

TrayIcon::~TrayIcon() {
  stop();
  // Deleted later: the destruction may come from one of the menu's own
  // actions ("Exit Tovrin").
  if (icon_) icon_->deleteLater();
  if (menu_) menu_->deleteLater();
}

// Hiding can be repeated without effect, which lets the destructor call this after an earlier
// stop.
void TrayIcon::stop() {
  if (icon_) icon_->hide();
}

bool TrayIcon::running() const { return icon_ && icon_->isVisible(); }

std::unique_ptr<TrayIcon> start_tray(TrayAction notes, TrayAction dashboard, TrayAction settings, TrayAction exit,
                                     const QString& shortcut, TrayAction show) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  return std::make_unique<TrayIcon>(std::move(notes), std::move(dashboard), std::move(settings), std::move(exit),
                                    shortcut, std::move(show));
}

}  // namespace tovrin
