// Where the program's resources (assets, docs, data, the card lookup) are
// found: the source folder of a development build, or the installed share
// folder.  Fixed at build time in one generated file.
#pragma once

namespace tovrin {

// The checkout's folder, for a program run from its build tree.
const char* source_resource_root();
// <prefix>/share/tovrin, for an installed program.
const char* installed_resource_root();

}  // namespace tovrin
