// The program's resources in the source tree, as the tests that read them
// name them: RESOURCES, the folder, and SAMPLE_LOG, its example Player.log
// (the log the quick start parses).  Read by the analysis, dashboard and
// packages tests.
#pragma once

#include <filesystem>

#include "support/test_paths.h"

namespace tovrin::testing {

inline const std::filesystem::path RESOURCES = TOVRIN_SOURCE_RESOURCE_ROOT;
inline const std::filesystem::path SAMPLE_LOG = RESOURCES / "examples" / "Player.log";

}  // namespace tovrin::testing
