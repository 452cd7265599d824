// The global shortcut's real X11 grab on a private Xvfb: presses typed by
// xdotool reach the callback once each, under Caps Lock too, never with
// other modifiers; a combination another client holds is "already in use".
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/global_hotkey.h"
#include "platform/environment.h"
#include "support/x11_session.h"

namespace tovrin {
namespace {

using testing::X11Session;

bool type_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv{"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return platform::capture_command(argv, {}, 10).has_value();
}

TEST(HotkeyX11, EachPressOfTheCombinationCallsBackOnce) {
  TOVRIN_REQUIRE_X11();
  std::atomic<int> presses{0};
  GlobalHotkey hotkey("Ctrl+Alt+M", [&] { ++presses; });
  HotkeyStatus status = hotkey.start();
  ASSERT_TRUE(status.registered) << status.message;
  EXPECT_EQ(status.message, "Ctrl+Alt+M is active system-wide.");

  ASSERT_TRUE(type_keys({"ctrl+alt+m"}));
  ASSERT_TRUE(type_keys({"ctrl+alt+m"}));
  EXPECT_TRUE(X11Session::wait_for([&] { return presses == 2; }));
  // Caps Lock on: still the shortcut.
  ASSERT_TRUE(type_keys({"Caps_Lock", "ctrl+alt+m", "Caps_Lock"}));
  EXPECT_TRUE(X11Session::wait_for([&] { return presses == 3; }));
  // Other modifiers or another key: not the shortcut.
  ASSERT_TRUE(type_keys({"ctrl+alt+shift+m", "ctrl+alt+n", "alt+m"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(presses, 3);

  // Held by this client: another one is refused.
  GlobalHotkey second("ctrl + alt + m", [] {});
  status = second.start();
  EXPECT_FALSE(status.registered);
  EXPECT_EQ(status.message, "ctrl + alt + m is already in use. Choose another shortcut in Settings.");

  // Stopping releases the combination for others.
  hotkey.stop();
  EXPECT_FALSE(hotkey.registered());
  GlobalHotkey third("Ctrl+Alt+M", [] {});
  EXPECT_TRUE(third.start().registered);
  third.stop();
}

TEST(HotkeyX11, WaylandOrNoDisplayHasNoGrab) {
  TOVRIN_REQUIRE_X11();
  const std::string display = testing::x11_session().display();
  EXPECT_NE(platform::open_system_hotkey_grab(platform::FakeEnvironment({{"DISPLAY", display}}, "/")), nullptr);
  EXPECT_EQ(platform::open_system_hotkey_grab(
                platform::FakeEnvironment({{"DISPLAY", display}, {"WAYLAND_DISPLAY", "wayland-0"}}, "/")),
            nullptr);
  EXPECT_EQ(platform::open_system_hotkey_grab(
                platform::FakeEnvironment({{"DISPLAY", display}, {"XDG_SESSION_TYPE", "wayland"}}, "/")),
            nullptr);
  EXPECT_EQ(platform::open_system_hotkey_grab(platform::FakeEnvironment({}, "/")), nullptr);
  EXPECT_EQ(platform::open_system_hotkey_grab(platform::FakeEnvironment({{"DISPLAY", ":999"}}, "/")), nullptr);
}

}  // namespace
}  // namespace tovrin
