// Screen-safe placement of a window: its preferred size, but at most 90 %
// of the screen's width and 82 % of its height, never below its minimum,
// centred.  The arithmetic is here, apart from widgets;
// screen_safe_geometry (window_services.h) applies it to a window.
#pragma once

#include <string>

namespace tovrin {

struct WindowSize {
  int width = 0;
  int height = 0;
};

constexpr WindowSize DEFAULT_PREFERRED_SIZE{980, 850};
constexpr WindowSize DEFAULT_MINIMUM_SIZE{680, 560};

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  // "<width>x<height>+<x>+<y>"
  std::string text() const;
};

WindowGeometry safe_window_geometry(WindowSize screen, WindowSize preferred = DEFAULT_PREFERRED_SIZE,
                                    WindowSize minimum = DEFAULT_MINIMUM_SIZE);

}  // namespace tovrin
