// The tray icon on a private Xvfb: none while the desktop has no tray; in
// trayer's system tray the icon shows with its five items, the default
// one shows the program and "Exit Tovrin" stops the icon first.
#include <gtest/gtest.h>
#include <QAction>
#include <QSystemTrayIcon>

#include "desktop/tray_icon.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {

using testing::process_events_until;
using testing::x11_application;

TEST(TrayX11, AppearsOnlyInADesktopTray) {
  TOVRIN_REQUIRE_X11();
  x11_application();
  std::vector<std::string> ran;
  auto action = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_EQ(start_tray(action("notes"), action("dashboard"), action("settings"), action("exit"), "Ctrl+Alt+M",
                       action("show")),
            nullptr);

  ASSERT_TRUE(testing::x11_session().start_helper({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                   "pixel", "--width", "160", "--height", "40", "--SetDockType", "true",
                                                   "--transparent", "false", "--tint", "0x445566"}));
  ASSERT_TRUE(process_events_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  std::unique_ptr<TrayIcon> tray = start_tray(action("notes"), action("dashboard"), action("settings"), action("exit"),
                                              "Ctrl+Alt+M", action("show"));
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->running());
  EXPECT_EQ(tray->icon()->toolTip(), "Tovrin");
  QStringList items;
  for (QAction* item : tray->menu()->actions()) items << item->text();
  EXPECT_EQ(items,
            (QStringList{"Show Tovrin", "Player Notes (Ctrl+Alt+M)", "Open Dashboard", "Settings", "Exit Tovrin"}));
  EXPECT_EQ(tray->menu()->defaultAction()->text(), "Show Tovrin");
  testing::process_events_for(500);
  testing::save_screen("tray.png");

  emit tray->icon()->activated(QSystemTrayIcon::Trigger);  // a click on the icon
  tray->menu()->actions()[1]->trigger();
  tray->menu()->actions()[4]->trigger();
  EXPECT_EQ(ran, (std::vector<std::string>{"show", "notes", "exit"}));
  EXPECT_FALSE(tray->running());
}

TEST(TrayX11, TheIconImageIsTheGoldDisc) {
  TOVRIN_REQUIRE_X11();
  x11_application();
  QImage image = tray_icon_image();
  EXPECT_EQ(image.size(), QSize(64, 64));
  EXPECT_EQ(image.pixelColor(2, 2), QColor(16, 23, 34));
  EXPECT_EQ(image.pixelColor(14, 32), QColor(214, 170, 80));
}

}  // namespace
}  // namespace tovrin
