/*
 * Decides from the environment first and opens a trial X connection only when neither the Qt
 * platform name nor a Wayland display has settled the answer.
 */
#include "platform/display.h"

#include <xcb/xcb.h>

namespace tovrin::platform {

bool graphical_display_available(const Environment& env) {
  const std::optional<std::string> platform = env.get("QT_QPA_PLATFORM");
  if (platform && (platform->rfind("offscreen", 0) == 0 || platform->rfind("minimal", 0) == 0)) return true;
  const std::optional<std::string> wayland = env.get("WAYLAND_DISPLAY");
  if (wayland && !wayland->empty() && (!platform || platform->rfind("wayland", 0) == 0)) return true;
  const std::optional<std::string> display = env.get("DISPLAY");
  if (!display || display->empty()) return false;
  xcb_connection_t* connection = xcb_connect(display->c_str(), nullptr);
  // xcb_connect reports failure through the connection's error state, and even a failed connection
  // must be disconnected to free it.
  const bool connected = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  return connected;
}

}  // namespace tovrin::platform
