// The system-wide key grab behind the global Player Notes shortcut.  On
// Linux it is an X11 passive grab on the root window through its own xcb
// connection; a Wayland session, where a grab through XWayland only sees
// X clients, counts as having no grab facility.  GlobalHotkey
// (desktop/global_hotkey.h) runs a grab on its listener thread; tests give
// the scripted FakeHotkeyGrab instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/environment.h"

namespace tovrin::platform {

// Modifier bits of a shortcut, as the settings' grammar names them.
constexpr unsigned HOTKEY_ALT = 1;
constexpr unsigned HOTKEY_CONTROL = 2;
constexpr unsigned HOTKEY_SHIFT = 4;
constexpr unsigned HOTKEY_WIN = 8;

enum class HotkeyGrabResult { grabbed, in_use, failed };

class HotkeyGrab {
 public:
  virtual ~HotkeyGrab() = default;
  // Blocks on the calling (listener) thread: grabs `key` (an upper-case
  // ASCII letter or digit) with exactly `modifiers`, calls `ready` once
  // with the result, and while ready returned true and stop() was not
  // called, calls `pressed` for every press of that combination.  Ungrabs
  // before returning.
  virtual void run(unsigned modifiers, char key, const std::function<bool(HotkeyGrabResult)>& ready,
                   const std::function<void()>& pressed) = 0;
  // From any thread: wakes run() and makes it return.
  virtual void stop() = 0;
};

// The X11 grab on the display of $DISPLAY; nullptr when there is none, the
// session is a Wayland one (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE is
// "wayland"), or the display cannot be opened.
std::unique_ptr<HotkeyGrab> open_system_hotkey_grab(const Environment& env);

// A scripted grab: answers `result` after `answer_delay` and then delivers
// one press per press() call.
class FakeHotkeyGrab : public HotkeyGrab {
 public:
  explicit FakeHotkeyGrab(HotkeyGrabResult result, std::chrono::milliseconds answer_delay = {})
      : result_(result), answer_delay_(answer_delay) {}
  void run(unsigned modifiers, char key, const std::function<bool(HotkeyGrabResult)>& ready,
           const std::function<void()>& pressed) override;
  void stop() override;
  // Delivers one press to a running grab; false when none is listening.
  bool press();
  // Whether a grab is held right now, and what was last asked for.
  bool holding() const;
  unsigned modifiers() const;
  char key() const;
  // Whether the grab has answered, and whether its listener kept it then.
  bool answered() const;
  bool kept_after_answer() const;

 private:
  HotkeyGrabResult result_;
  std::chrono::milliseconds answer_delay_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool holding_ = false;
  bool answered_ = false;
  bool kept_ = false;
  int pending_presses_ = 0;
  unsigned modifiers_ = 0;
  char key_ = 0;
};

}  // namespace tovrin::platform
