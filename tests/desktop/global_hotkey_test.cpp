// The shortcut grammar and the hotkey's states over a scripted grab; the
// real X11 grab is driven in hotkey_x11_test.cpp.
#include "desktop/global_hotkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/shortcut_grammar.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using platform::FakeHotkeyGrab;
using platform::HotkeyGrabResult;

// Names match in either case and with spaces around them, and an empty part between two plus signs
// is dropped, so Ctrl++M reads as Ctrl+M. The key comes out as the ASCII code of the upper-case
// letter or the digit: m gives 77, 9 gives 57.
TEST(ParseShortcut, ReadsModifiersAndTheFinalKey) {
  struct Case {
    const char* text;
    unsigned bits, key;
  };
  // Modifier bits are combined, not added: Alt is 1 and Ctrl is 2, so together they give 3, while
  // a repeated Ctrl stays at 2.
  const Case cases[] = {
      {" ctrl + alt + m ", 3, 77},     {"Ctrl+Ctrl+1", 2, 49}, {"Ctrl++M", 2, 77},
      {"Control+Shift+Win+z", 14, 90}, {"ALT+9", 1, 57},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_shortcut(c.text), (ParsedShortcut{c.bits, c.key})) << c.text;
  }
}

TEST(ParseShortcut, RefusesTextOutsideTheGrammar) {
  // The text is a std::string because one case holds a NUL byte: with the explicit length 6 it
  // stays in the text, where a plain literal would end at "Ctrl+".
  const std::pair<std::string, std::string> cases[] = {
      {"M", "Use a shortcut such as Ctrl+Alt+M."},
      {"", "Use a shortcut such as Ctrl+Alt+M."},
      {"+ + +", "Use a shortcut such as Ctrl+Alt+M."},
      {"Hyper+M", "Unsupported modifier: HYPER"},
      {"Ctrl+F1", "The final shortcut key must be one letter or number."},
      // Not ASCII: no single key of every layout, no Windows key code.
      {"Ctrl+\xc3\x89", "The final shortcut key must be one letter or number."},
      {"Ctrl+\xff", "The final shortcut key must be one letter or number."},
      {std::string("Ctrl+\0", 6), "The final shortcut key must be one letter or number."},
      {"Ctrl+-", "The final shortcut key must be one letter or number."},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_shortcut(text);
      // Without this line a text that parses normally would pass the test unnoticed.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ShortcutError& error) {
      EXPECT_EQ(error.what(), message) << text;
    }
  }
}

// Ownership of the grab moves to the hotkey, and the raw pointer left in seen is how a test
// inspects it. That pointer is good only while the hotkey keeps the grab, and seen itself must
// outlive the factory.
HotkeyGrabFactory fake_factory(FakeHotkeyGrab** seen, HotkeyGrabResult result, std::chrono::milliseconds delay = {}) {
  return [=] {
    auto grab = std::make_unique<FakeHotkeyGrab>(result, delay);
    *seen = grab.get();
    return grab;
  };
}

TEST(GlobalHotkey, ReportsEachStateOfTheRegistration) {
  FakeHotkeyGrab* grab = nullptr;
  // The text is invalid on purpose: the disabled message and the null grab show that neither
  // parsing nor the factory gets a say when the shortcut is off.
  GlobalHotkey disabled(
      "not a shortcut", [] {}, false, fake_factory(&grab, HotkeyGrabResult::grabbed));
  HotkeyStatus status = disabled.start();
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(status.message, "The global Player Notes shortcut is disabled.");
  EXPECT_EQ(grab, nullptr);

  GlobalHotkey unavailable(
      "Ctrl+Alt+M", [] {}, true, [] { return nullptr; });
  status = unavailable.start();
  EXPECT_TRUE(status.enabled);
  EXPECT_FALSE(status.registered);
  EXPECT_EQ(status.message, "Global shortcuts are available only on Windows and X11 desktops.");

  // Here the shortcut is enabled, so the parser's error text comes back as the status message
  // instead of an exception.
  GlobalHotkey invalid(
      "Ctrl+F1", [] {}, true, fake_factory(&grab, HotkeyGrabResult::grabbed));
  EXPECT_EQ(invalid.start().message, "The final shortcut key must be one letter or number.");

  GlobalHotkey taken(
      "Ctrl+Alt+M", [] {}, true, fake_factory(&grab, HotkeyGrabResult::in_use));
  status = taken.start();
  EXPECT_FALSE(status.registered);
  EXPECT_EQ(status.message, "Ctrl+Alt+M is already in use. Choose another shortcut in Settings.");
}

TEST(GlobalHotkey, DeliversEveryPressUntilStopped) {
  FakeHotkeyGrab* grab = nullptr;
  std::atomic<int> presses{0};
  GlobalHotkey hotkey(
      " ctrl + alt + m ", [&] { ++presses; }, true, fake_factory(&grab, HotkeyGrabResult::grabbed));
  HotkeyStatus status = hotkey.start();
  EXPECT_TRUE(status.registered);
  EXPECT_EQ(status.shortcut, " ctrl + alt + m ");
  EXPECT_EQ(status.message, " ctrl + alt + m  is active system-wide.");
  EXPECT_EQ(grab->modifiers(), 3u);
  EXPECT_EQ(grab->key(), 'M');
  EXPECT_TRUE(grab->press());
  EXPECT_TRUE(grab->press());
  // The callback may run after press() has returned, so the count is polled for up to 200 times 5
  // ms, one second.
  for (int i = 0; i < 200 && presses < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(presses, 2);
  hotkey.stop();
  EXPECT_FALSE(hotkey.registered());
  // The grab is read after stop(), so stopping has to release the combination without destroying
  // the object.
  EXPECT_FALSE(grab->holding());
}

TEST(GlobalHotkey, ALateAnswerGivesUpTheGrab) {
  FakeHotkeyGrab* grab = nullptr;
  std::atomic<int> presses{0};
  GlobalHotkey hotkey(
      "Ctrl+Alt+M", [&] { ++presses; }, true, fake_factory(&grab, HotkeyGrabResult::grabbed, 300ms));
  // The grab answers after 300 ms but start() waits 50 ms, so failure is reported while the answer
  // is still on its way. If the late success were kept, the combination would stay taken although
  // the caller was told otherwise.
  HotkeyStatus status = hotkey.start(50ms);
  EXPECT_FALSE(status.registered);
  EXPECT_EQ(status.message, "Unable to register Ctrl+Alt+M.");
  for (int i = 0; i < 200 && !grab->answered(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(grab->answered());
  EXPECT_FALSE(grab->kept_after_answer());
  EXPECT_FALSE(grab->holding());
  EXPECT_FALSE(grab->press());
  EXPECT_FALSE(hotkey.registered());
  EXPECT_EQ(presses, 0);
}

}  // namespace
}  // namespace tovrin
