// Foreground dialogs under a real window manager: while the dialog is
// open its owner carries _NET_WM_STATE_ABOVE (read back with xprop), and
// shortly after it closes the owner is released, unless the window keeps
// itself on top; the flag changes on the same native window.
#include <gtest/gtest.h>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "desktop/notifications.h"
#include "desktop/window_services.h"
#include "support/qt_x11_app.h"

namespace tovrin {
namespace {

using testing::process_events_until;
using testing::x11_application;

bool above(const QWidget& window) {
  auto state = platform::capture_command({"xprop", "-id", std::to_string(window.winId()), "_NET_WM_STATE"}, {}, 5);
  return state && state->find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

bool becomes(const QWidget& window, bool wanted) {
  return process_events_until([&] { return above(window) == wanted; }, 3000);
}

void answer_dialog_later(const std::function<void()>& while_open) {
  QTimer::singleShot(200, [while_open] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    while_open();
    box->button(QMessageBox::Ok)->click();
  });
}

TEST(PinX11, ADialogPinsItsOwnerAndReleasesItAfterwards) {
  TOVRIN_REQUIRE_X11();
  x11_application();
  QWidget owner;
  owner.setWindowTitle("Tovrin");
  screen_safe_geometry(&owner, {640, 420}, {400, 300});
  owner.show();
  ASSERT_TRUE(process_events_until([&] { return owner.isVisible() && !above(owner); }));
  WId native = owner.winId();

  bool pinned_while_open = false;
  answer_dialog_later([&] {
    // Past restore_window's own 150 ms pin: the dialog's pin still holds.
    testing::process_events_for(250);
    pinned_while_open = becomes(owner, true);
    testing::save_screen("foreground_dialog_x11.png");
  });
  notifications().info(&owner, "Manual parse", "The parse finished: 3 games imported.");
  EXPECT_TRUE(pinned_while_open);
  EXPECT_TRUE(becomes(owner, false));
  EXPECT_EQ(owner.winId(), native);

  // Kept on top by its own choice: still on top after its dialog.
  set_always_on_top(&owner, true);
  EXPECT_TRUE(becomes(owner, true));
  answer_dialog_later([] {});
  notifications().error(&owner, "Player Notes", "The note could not be saved.");
  testing::process_events_for(300);
  EXPECT_TRUE(above(owner));
  set_always_on_top(&owner, false);
  EXPECT_TRUE(becomes(owner, false));
  EXPECT_EQ(owner.winId(), native);
}

}  // namespace
}  // namespace tovrin
