// The optional system-wide shortcut that opens or hides the Player Notes
// window.  The main window creates one at start-up from the settings'
// `player_notes_shortcut` and `player_notes_shortcut_enabled`, shows the
// returned status message, and stops it in its exit handler.  The grab
// runs on a listener thread of its own; the callback runs there and must
// hand window work to the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hotkey_grab.h"

namespace tovrin {

struct HotkeyStatus {
  bool enabled = false;
  bool registered = false;
  std::string shortcut;
  std::string message;
};

// Makes the grab facility of this session, or nullptr when it has none.
using HotkeyGrabFactory = std::function<std::unique_ptr<platform::HotkeyGrab>()>;

// The X11 grab of the process environment.
HotkeyGrabFactory system_hotkey_grab_factory();

class GlobalHotkey {
 public:
  GlobalHotkey(std::string shortcut, std::function<void()> callback, bool enabled = true,
               HotkeyGrabFactory grab_factory = system_hotkey_grab_factory());
  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // Registers the shortcut when enabled, waiting at most `wait` for the
  // listener's answer.  An answer that comes later is refused: the grab is
  // released and the listener ends, so that no shortcut works while the
  // status says it could not be registered.
  HotkeyStatus start(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  // Releases the grab and ends the listener; harmless when never started.
  void stop();
  bool registered() const;

 private:
  struct Shared;
  std::string shortcut_;
  std::function<void()> callback_;
  bool enabled_;
  HotkeyGrabFactory grab_factory_;
  std::shared_ptr<Shared> shared_;
  std::thread listener_;
};

}  // namespace tovrin
