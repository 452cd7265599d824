// Whether this session has a graphical display the widget toolkit can
// open.  Qt's X11 platform aborts the process when it cannot connect, so
// the desktop application asks here first and ends with a sentence
// instead.  Called by the launcher before the desktop application starts.
#pragma once

#include "platform/environment.h"

namespace tovrin::platform {

// True for a Wayland session (WAYLAND_DISPLAY set), for a platform that
// needs no display server (QT_QPA_PLATFORM offscreen or minimal), and for
// an X display named by DISPLAY that accepts a connection.
bool graphical_display_available(const Environment& env);

}  // namespace tovrin::platform
