/*
 * Computes a window's size and centred position from plain numbers.
 */
#include "desktop/window_placement.h"

#include <algorithm>

namespace tovrin {

std::string WindowGeometry::text() const {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

WindowGeometry safe_window_geometry(WindowSize screen, WindowSize preferred, WindowSize minimum) {
  WindowGeometry geometry;
  // Integer arithmetic: 90 % and 82 % of a pixel count, rounded down.
  geometry.width = std::max(minimum.width, std::min(preferred.width, screen.width * 9 / 10));
  geometry.height = std::max(minimum.height, std::min(preferred.height, screen.height * 82 / 100));
  // The minimum may exceed the screen: on a width of 640 with a minimum of 680 the centred x would
  // be -20, so 0 keeps the left edge visible.
  geometry.x = std::max(0, (screen.width - geometry.width) / 2);
  geometry.y = std::max(0, (screen.height - geometry.height) / 2);
  return geometry;
}

}  // namespace tovrin
