// The launcher: the command line of the one executable `tovrin`.  Options
// are tested in a fixed order and the first present decides; one-off
// commands run without starting the widget toolkit.
#pragma once

#include <iosfwd>

namespace tovrin {

// Runs the program for argv and returns the process exit code.
int launcher_main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tovrin
