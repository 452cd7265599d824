// The desktop application: what `tovrin` runs without a command or with
// --show.  It checks for a display, takes the single-instance guard, has
// the data root chosen, prepares the runtime, starts the process-wide
// services (the error hook, the global hotkey, the tray icon, the start-up
// storage cleanup), builds the main window and runs the UI loop.
//
// The process ends through the main window's exit handler: once the UI
// loop has ended the application log is complete and the process ends at
// once, so that no worker thread can reach objects being destroyed (a parse
// child still running is left alone).  Called by the launcher.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/environment.h"

namespace tovrin {

// 0 after the UI loop, a refused second start or a cancelled data-root
// choice; 1 with the no-display sentence on `err` when the session has no
// graphical display.
int run_desktop_application(const platform::Environment& env, std::ostream& err);

// The error dialog titled "Tovrin" with `message`, when the session has a
// display; returns once the player has closed it.  For an error that ended
// the desktop application's start: the application object it had is gone,
// so the dialog brings its own.  A failure to show it is ignored.
void show_fatal_startup_error(const std::string& message, const platform::Environment& env);

}  // namespace tovrin
