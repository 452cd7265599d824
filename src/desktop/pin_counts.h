// Who keeps a window always-on-top.  A window is pinned above other
// applications while it is being raised (150 ms) or while one of its
// foreground dialogs is open (until 120 ms after it closes); pins of one
// window are counted, so that the release of one never unpins the window
// while another pin is still held, and when the last pin goes the window
// returns to its own always-on-top preference (the Player Notes window's
// "Always on top", for instance), even when the player changed that
// preference while it was pinned.  Plain bookkeeping; window_services.h
// applies the answers to real windows on the UI thread.
#pragma once

#include <cstdint>
#include <map>

namespace tovrin {

class PinCounts {
 public:
  using WindowId = std::uintptr_t;

  // The always-on-top state the window should have after one more pin
  // (always true).  For a window not pinned yet, `on_top_now` is its own
  // preference.
  bool pin(WindowId window, bool on_top_now);
  // One pin released: the state to apply.  The window's own preference
  // once its last pin is gone, true while others are held; a release
  // without a pin changes nothing and answers the preference.
  bool release(WindowId window);
  // The window's own preference changed: the state to apply now.
  bool set_preference(WindowId window, bool on_top);
  int pins(WindowId window) const;
  bool preference(WindowId window) const;
  // The window is gone: forget it.
  void forget(WindowId window);

 private:
  struct Entry {
    int pins = 0;
    bool preference = false;
  };
  std::map<WindowId, Entry> entries_;
};

}  // namespace tovrin
